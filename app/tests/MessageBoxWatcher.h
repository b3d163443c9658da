#pragma once
// Watches the real message boxes the program shows while it lives: keeps the text of each, and
// answers it from the keyboard once the box is the active window, as a user would: Space on the
// chosen button, or Escape when the box has no such button (Cancel, or the only button).

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

class MessageBoxWatcher : public QObject
{
public:
    explicit MessageBoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Cancel) : m_answer(answer)
    {
        qApp->installEventFilter(this);
    }
    ~MessageBoxWatcher() override { qApp->removeEventFilter(this); }

    void setAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }
    // The text of every box shown, in order.
    QStringList texts;
    // Whether each box had become the active window when it was answered.
    QList<bool> wasActive;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* box = qobject_cast<QMessageBox*>(watched);
            if (box && box->isWindow()) {
                texts << box->text();
                const QMessageBox::StandardButton answer = m_answer;
                QPointer<QMessageBox> guarded(box);
                // After the show: the box takes the focus first, as it does for a user.
                QTimer::singleShot(0, box, [this, guarded, answer] {
                    if (!guarded)
                        return;
                    wasActive << QTest::qWaitForWindowActive(guarded);
                    if (!guarded)
                        return;
                    if (QAbstractButton* button = guarded->button(answer)) {
                        button->setFocus();
                        QTest::keyClick(button, Qt::Key_Space);
                    } else {
                        QTest::keyClick(guarded, Qt::Key_Escape);
                    }
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMessageBox::StandardButton m_answer;
};

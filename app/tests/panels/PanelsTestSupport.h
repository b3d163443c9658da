#pragma once
// Shared by the panel tests: panels with a title bar and settings pages that record what their
// host asks of them.

#include "panels/UIAdvancedSplitter.h"
#include "panels/UIAdvancedSplitterTitle.h"

#include "ZuiInitialize.h"
#include "dialogs/ZuiWidgetSettings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <ostream>

// A settings page counting the commands it receives.
class RecordingPage : public ZuiWidgetSettings
{
public:
    explicit RecordingPage(const QString& title,
                           QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::RestoreDefaults
                                                                       | QDialogButtonBox::Apply
                                                                       | QDialogButtonBox::Cancel)
        : m_buttons(buttons)
    {
        setWindowTitle(title);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Settings of ") + title, this));
    }

    QDialogButtonBox::StandardButtons standardButtons() const override { return m_buttons; }
    bool accept() override
    {
        ++accepts;
        return acceptResult;
    }
    bool reject() override
    {
        ++rejects;
        return true;
    }
    void restore() override { ++restores; }
    bool isDirty() const override { return dirty; }
    void setDirty(bool d)
    {
        dirty = d;
        emit dirtyChanged();
    }

    int accepts = 0;
    int rejects = 0;
    int restores = 0;
    bool acceptResult = true;
    bool dirty = false;

private:
    QDialogButtonBox::StandardButtons m_buttons;
};

// A panel with a title bar at its top.
inline QWidget* makePanel(const QString& title)
{
    zuiInitialize(); // the "UI:" pictures of the title bar
    auto* panel = new QWidget;
    panel->setWindowTitle(title);
    auto* layout = new QVBoxLayout(panel);
    auto* bar = new UIAdvancedSplitterTitle(panel);
    bar->setPanel(panel);
    layout->addWidget(bar);
    auto* body = new QLabel(title, panel);
    body->setAlignment(Qt::AlignCenter);
    body->setAutoFillBackground(true);
    layout->addWidget(body, 1);
    return panel;
}

inline void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline std::ostream& operator<<(std::ostream& os, const QRect& r)
{
    return os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

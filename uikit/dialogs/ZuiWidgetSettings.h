#pragma once
// Base of every tool and preference page. A page commits, drops or restores its values when its
// host asks and tells whether it holds unsaved edits; it never closes anything itself.

#include <QDialogButtonBox>
#include <QWidget>

class ZuiWidgetSettings : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The buttons a host shows for the page.
    virtual QDialogButtonBox::StandardButtons standardButtons() const;
    // Commits the widget values; true when the page may be closed.
    virtual bool accept() = 0;
    // Loads the stored values back into the widgets; true when the page may be closed.
    virtual bool reject() = 0;
    // Loads the default values into the widgets; nothing is committed.
    virtual void restore() = 0;
    // Commits like accept().
    virtual bool apply();
    // Whether the widgets differ from the stored values.
    virtual bool isDirty() const;

    // Called once by each page right after building its form.
    void init() {}

    // Installed on a page's own combo and spin boxes: the wheel scrolls the page instead of
    // changing their value.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void dirtyChanged();
};

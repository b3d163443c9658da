#pragma once
// The one-line title bar at the top of every panel of the work area: the panel's name, an
// optional menu button, and buttons that dock, float, maximise or close the panel.

#include <QWidget>

class QMenu;
class UIAdvancedSplitter;

namespace AppForms {
struct AdvancedSplitterTitle;
}

class UIAdvancedSplitterTitle : public QWidget
{
    Q_OBJECT
public:
    explicit UIAdvancedSplitterTitle(QWidget* parent = nullptr);
    ~UIAdvancedSplitterTitle() override;

    void setSplitter(UIAdvancedSplitter* splitter);
    // The widget the buttons act on; the label shows its window title.
    void setPanel(QWidget* panel);
    // Shows the menu button, which pops the menu up.
    void setMenu(QMenu* menu);
    void disableMaximize();
    // The docked button set (float, maximise, close) or the floating one (dock).
    void setDocked(bool docked);

    QWidget* panel() const { return m_panel; }
    bool isDocked() const { return m_docked; }

signals:
    void splittedModeChanged(bool docked);

private slots:
    void on_toolButtonSplit_clicked();
    void on_toolButtonFloating_clicked();
    void on_toolButtonMaximize_clicked();
    void on_toolButtonClose_clicked();
    void on_toolButtonMenu_clicked();

private:
    AppForms::AdvancedSplitterTitle* m_ui;
    bool m_maximizeAllowed = true;
    UIAdvancedSplitter* m_splitter = nullptr;
    QWidget* m_panel = nullptr;
    QMenu* m_menu = nullptr;
    bool m_docked = false;
};

#pragma once
// The main window's work area: a splitter of panels that can be docked side by side, floated
// in windows of their own (normal or maximised) or hidden, each through its title bar. One
// special panel, the pages dialog, shows one tool page at a time.
//
// A panel's mode is never stored: it follows from its widgets (panelMode). For every panel the
// splitter remembers its mode before the last change, its position, its last non-zero docked
// size and the last geometry of its window; saveState/restoreState keep these across runs.

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QSplitter>

#include <vector>

class QMainWindow;
class UIAdvancedSplitterDialog;
class UIAdvancedSplitterTitle;
class ZuiWidgetSettings;

class UIAdvancedSplitter : public QSplitter
{
    Q_OBJECT
public:
    enum PanelMode { PanelHidden = 0, PanelDocked = 1, PanelFloating = 2, PanelMaximized = 3 };

    struct PanelInfo
    {
        int lastMode = PanelMaximized;
        int index = 0;
        int size = 100;
        QRect geometry;
        QMainWindow* window = nullptr;
        UIAdvancedSplitterTitle* title = nullptr;
    };

    explicit UIAdvancedSplitter(QWidget* parent = nullptr);
    ~UIAdvancedSplitter() override;

    void addPanel(QWidget* widget);
    void setDialogPages(const std::vector<ZuiWidgetSettings*>& pages);
    // Shows or hides the panel holding a registered widget or page (a page is also selected).
    void showWidget(QWidget* widget, bool show);
    void setPanelMode(QWidget* widget, int mode);
    void restorePanel(QWidget* widget);
    PanelMode panelMode(QWidget* widget) const;

    QByteArray saveState() const;
    bool restoreState(const QByteArray& state);
    void closeFloatingWindows();

    // For the owner and tests: the registered panel holding a widget (null when none), its
    // record, the pages dialog and the placeholder shown when nothing is docked.
    QWidget* containerOf(QWidget* widget) const;
    const PanelInfo* panelInfo(QWidget* widget) const;
    UIAdvancedSplitterDialog* pagesDialog() const { return m_dialog; }
    QWidget* backgroundWidget() const { return m_background; }

public slots:
    void onSplitterMoved(int pos, int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PanelInfo* info(QWidget* container);
    const PanelInfo* info(QWidget* container) const;
    int currentSize(QWidget* container) const;
    void applyRememberedSizes();
    void updateBackground();
    QRect firstFloatingGeometry(QWidget* container) const;

    // In registration order.
    std::vector<std::pair<QWidget*, PanelInfo>> m_panels;
    QHash<QWidget*, QWidget*> m_containers;
    QWidget* m_background = nullptr;
    UIAdvancedSplitterDialog* m_dialog = nullptr;
};

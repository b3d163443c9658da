#pragma once
// A floating tool window whose checkable action follows its visibility, title and icon; Escape
// closes it, and it closes with the widget it belongs to.

#include <QWidget>

class QAction;

class ZuiWidgetTool : public QWidget
{
    Q_OBJECT
public:
    explicit ZuiWidgetTool(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Checked while the window is shown; triggering it shows or closes the window.
    QAction* toggleAction() const { return m_action; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

protected slots:
    void OnShowHide(bool b);

private:
    QAction* m_action;
};

namespace ZuiForms {
struct WidgetToolHelp;
}

// A tool window with a title and a rich-text help text; Close hides it.
class ZuiWidgetToolHelp : public ZuiWidgetTool
{
    Q_OBJECT
public:
    explicit ZuiWidgetToolHelp(QWidget* parent = nullptr);
    ~ZuiWidgetToolHelp() override;

    void setTitle(const QString& title);
    void setHelpText(const QString& text);

private:
    ZuiForms::WidgetToolHelp* m_ui;
};

#pragma once
// A window for adjusting the application's theme files while the program runs: one plain-text
// tab per style, Save writes the current tab's file, Apply restyles the application from the
// editors without saving.

#include <QDialog>
#include <QList>

class QAbstractButton;
class QAction;
class QDialogButtonBox;
class QKeyEvent;
class QPlainTextEdit;
class QSSStyle;
class QTabWidget;
class QToolBar;

class UIStyleSheetEditor : public QDialog
{
    Q_OBJECT

public:
    // styles: the application's list (not owned), read at every fill.
    explicit UIStyleSheetEditor(const QList<QSSStyle*>& styles, QWidget* parent = nullptr);

    // Clears the tabs and adds one per style that can be read, warning about the others.
    void fill();

    QTabWidget* tabs() const { return m_tabs; }
    QAction* saveAction() const { return m_save; }
    QDialogButtonBox* buttons() const { return m_buttons; }

public slots:
    void OnSave();
    void OnDialogBoxClicked(QAbstractButton* button);

protected:
    // Save's key, pressed while the editor has the focus, saves the sheet: it comes before the
    // application-wide shortcuts of the main window that claim the same key.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool isSaveKey(const QKeyEvent* event) const;

    QList<QSSStyle*> m_styles;
    QList<const QSSStyle*> m_tabStyles; // the style of every tab, in tab order
    QToolBar* m_toolBar;
    QAction* m_save;
    QTabWidget* m_tabs;
    QDialogButtonBox* m_buttons;
};

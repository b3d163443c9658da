#pragma once
// The pages dialog of the work area: a panel that shows one tool page at a time, with the
// page's own buttons and a title bar whose menu lists every page. A page's unapplied edits are
// dropped whenever it is left and whenever the panel is shown or hidden.

#include <QDialog>
#include <QMap>

#include <vector>

class QAbstractButton;
class QAction;
class UIAdvancedSplitter;
class UIAdvancedSplitterTitle;
class ZuiScrollArea;
class ZuiWidgetSettings;

namespace AppForms {
struct AdvancedSplitterDialog;
}

class UIAdvancedSplitterDialog : public QDialog
{
    Q_OBJECT
public:
    UIAdvancedSplitterDialog(UIAdvancedSplitter* splitter, QWidget* parent = nullptr);
    ~UIAdvancedSplitterDialog() override;

    // Once, before the dialog is shown; the list is not empty.
    void setPages(const std::vector<ZuiWidgetSettings*>& pages);
    void setVisible(bool visible) override;

    UIAdvancedSplitterTitle* title() const;
    QAction* pageAction(QWidget* page) const { return m_pageActions.value(page, nullptr); }

public slots:
    void accept() override;
    void reject() override;
    void restore();
    void apply();
    void setVisibleWidget(QWidget* widget);

protected slots:
    void dirtyCheck();
    ZuiWidgetSettings* currentWidget();

private:
    QAbstractButton* applyButton() const;

    std::vector<ZuiWidgetSettings*> m_pages;
    QMap<QWidget*, ZuiScrollArea*> m_pageWrappers;
    QMap<QWidget*, QAction*> m_pageActions;
    UIAdvancedSplitter* m_splitter;
    AppForms::AdvancedSplitterDialog* m_ui;
};

/*
 * Shows one tool page at a time in a stack and passes the button box's actions on to that page.
 * setPages gives each page a scroll area, a checkable menu action and a mapper entry, all looked
 * up by the page widget. Every later change of page goes through setVisibleWidget, which has the
 * old page reject its edits before the buttons, menu mark and title are switched to the new one.
 */
#include "panels/UIAdvancedSplitterDialog.h"

#include "panels/UIAdvancedSplitter.h"
#include "panels/UIAdvancedSplitterTitle.h"

#include "dialogs/ZuiScrollArea.h"
#include "dialogs/ZuiWidgetSettings.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalMapper>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace AppForms {

struct AdvancedSplitterDialog
{
    QVBoxLayout* verticalLayout;
    UIAdvancedSplitterTitle* widgetTitle;
    QStackedWidget* stackedWidget;
    QWidget* page; // the form's own empty page, current until the first tool page is shown
    QDialogButtonBox* buttonBox;

    void setupUi(QDialog* dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("UIAdvancedSplitterDialog"));
        dialog->resize(400, 300);
        dialog->setWindowTitle(QCoreApplication::translate("UIAdvancedSplitterDialog", "Settings"));
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        widgetTitle = new UIAdvancedSplitterTitle(dialog);
        widgetTitle->setObjectName(QStringLiteral("widgetTitle"));
        verticalLayout->addWidget(widgetTitle);
        stackedWidget = new QStackedWidget(dialog);
        stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
        page = new QWidget;
        page->setObjectName(QStringLiteral("page"));
        stackedWidget->addWidget(page);
        verticalLayout->addWidget(stackedWidget);
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        // Only a starting set: setVisibleWidget replaces it with the buttons each page asks for.
        buttonBox->setStandardButtons(QDialogButtonBox::RestoreDefaults | QDialogButtonBox::Apply
                                      | QDialogButtonBox::Cancel);
        verticalLayout->addWidget(buttonBox);
    }
};

} // namespace AppForms

UIAdvancedSplitterDialog::UIAdvancedSplitterDialog(UIAdvancedSplitter* splitter, QWidget* parent)
    : QDialog(parent)
    , m_splitter(splitter)
    , m_ui(new AppForms::AdvancedSplitterDialog)
{
    m_ui->setupUi(this);
    // These two connections are to the box itself, so they outlast the buttons, which are replaced
    // with each page.
    connect(m_ui->buttonBox, SIGNAL(accepted()), this, SLOT(accept()));
    connect(m_ui->buttonBox, SIGNAL(rejected()), this, SLOT(reject()));
    QMetaObject::connectSlotsByName(this);
    m_ui->widgetTitle->setSplitter(splitter);
    m_ui->widgetTitle->disableMaximize();
}

UIAdvancedSplitterDialog::~UIAdvancedSplitterDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and are destroyed
    // with it.
    delete m_ui;
}

UIAdvancedSplitterTitle* UIAdvancedSplitterDialog::title() const
{
    return m_ui->widgetTitle;
}

void UIAdvancedSplitterDialog::setPages(const std::vector<ZuiWidgetSettings*>& pages)
{
    // pages.front() below needs at least one page.
    if (pages.empty())
        return;
    m_pages = pages;
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    // Turns an action's trigger, which carries no page, into mappedWidget with the page set for
    // that action.
    auto* mapper = new QSignalMapper(this);
    for (size_t i = 0; i < pages.size(); ++i) {
        ZuiWidgetSettings* page = pages[i];
        auto* wrapper = new ZuiScrollArea(this);
        wrapper->setLargestHint(QSize(500, 200));
        wrapper->setWidget(page);
        m_pageWrappers.insert(page, wrapper);
        // Inserting at i puts the tool pages in list order ahead of the form's empty page, which
        // ends up last.
        m_ui->stackedWidget->insertWidget(int(i), wrapper);
        auto* action = new QAction(page->windowTitle(), this);
        action->setCheckable(true);
        group->addAction(action);
        connect(action, SIGNAL(triggered()), mapper, SLOT(map()));
        mapper->setMapping(action, page);
        m_pageActions.insert(page, action);
        connect(page, &ZuiWidgetSettings::dirtyChanged, this, &UIAdvancedSplitterDialog::dirtyCheck);
    }
    // Also gives the title bar its panel, without which its mode buttons do nothing.
    setVisibleWidget(pages.front());
    auto* menu = new QMenu(this);
    for (QAction* a : group->actions())
        menu->addAction(a);
    m_ui->widgetTitle->setMenu(menu);
    connect(mapper, &QSignalMapper::mappedWidget, this, &UIAdvancedSplitterDialog::setVisibleWidget);
}

void UIAdvancedSplitterDialog::setVisibleWidget(QWidget* widget)
{
    ZuiScrollArea* wrapper = m_pageWrappers.value(widget, nullptr);
    auto* page = qobject_cast<ZuiWidgetSettings*>(widget);
    // Choosing the page already shown returns here, so its unapplied edits survive.
    if (!wrapper || !page || m_ui->stackedWidget->currentWidget() == wrapper)
        return;
    // Must come before the stack is switched, since reject() acts on the page that is current at
    // that moment.
    reject();
    // This deletes the old standard buttons and creates new ones, so Restore Defaults and Apply
    // have to be connected again each time.
    m_ui->buttonBox->setStandardButtons(page->standardButtons());
    if (QPushButton* b = m_ui->buttonBox->button(QDialogButtonBox::RestoreDefaults))
        connect(b, &QAbstractButton::clicked, this, &UIAdvancedSplitterDialog::restore);
    if (QPushButton* b = m_ui->buttonBox->button(QDialogButtonBox::Apply)) {
        connect(b, &QAbstractButton::clicked, this, &UIAdvancedSplitterDialog::apply);
        b->setStyleSheet(QString());
    }
    // setChecked emits toggled but not triggered, so marking the action does not start another
    // page change.
    if (QAction* a = m_pageActions.value(widget, nullptr))
        a->setChecked(true);
    m_ui->stackedWidget->setCurrentWidget(wrapper);
    m_ui->widgetTitle->setPanel(widget);
}

// Null while the form's empty page is current, as that one is not in a scroll area; the callers
// test for it.
ZuiWidgetSettings* UIAdvancedSplitterDialog::currentWidget()
{
    auto* wrapper = qobject_cast<ZuiScrollArea*>(m_ui->stackedWidget->currentWidget());
    return wrapper ? qobject_cast<ZuiWidgetSettings*>(wrapper->widget()) : nullptr;
}

QAbstractButton* UIAdvancedSplitterDialog::applyButton() const
{
    // Null when the current page did not ask for an Apply button.
    return m_ui->buttonBox->button(QDialogButtonBox::Apply);
}

// QDialog::accept is not called: hiding goes through the splitter, which records the mode to
// return to.
void UIAdvancedSplitterDialog::accept()
{
    ZuiWidgetSettings* page = currentWidget();
    if (!page)
        return;
    // A page that refuses keeps its edits: hiding would drop them.
    if (page->accept() && m_splitter)
        m_splitter->showWidget(page, false);
}

// Unlike accept(), leaves the panel open whatever the page answers.
void UIAdvancedSplitterDialog::apply()
{
    if (ZuiWidgetSettings* page = currentWidget())
        page->accept();
}

// QDialog::reject is not called, so Cancel and the Escape key make the page drop its edits but
// leave the panel open.
void UIAdvancedSplitterDialog::reject()
{
    if (ZuiWidgetSettings* page = currentWidget())
        page->reject();
}

void UIAdvancedSplitterDialog::restore()
{
    if (ZuiWidgetSettings* page = currentWidget())
        page->restore();
}

// Every page's dirtyChanged arrives here, but the highlight follows the current page alone.
void UIAdvancedSplitterDialog::dirtyCheck()
{
    QAbstractButton* apply = applyButton();
    if (!apply)
        return;
    ZuiWidgetSettings* page = currentWidget();
    apply->setStyleSheet(page && page->isDirty() ? QStringLiteral("border-color:rgb(30,144,255)")
                                                 : QString());
}

// Runs for show as well as hide, so docking or floating the panel, which calls show() on it after
// reparenting, drops unapplied edits too.
void UIAdvancedSplitterDialog::setVisible(bool visible)
{
    reject();
    QDialog::setVisible(visible);
}

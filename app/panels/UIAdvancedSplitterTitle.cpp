/*
 * Draws a panel's title bar and turns clicks on its buttons into setPanelMode calls on the
 * splitter. The mode buttons act only once both setSplitter and setPanel have supplied their
 * targets. The splitter answers a change between docked and window modes by calling setDocked,
 * which swaps the buttons on show.
 */
#include "panels/UIAdvancedSplitterTitle.h"

#include "panels/UIAdvancedSplitter.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSpacerItem>
#include <QToolButton>

namespace AppForms {

struct AdvancedSplitterTitle
{
    QHBoxLayout* horizontalLayout;
    QLabel* labelTitle;
    QToolButton* toolButtonMenu;
    QToolButton* toolButtonSplit;
    QToolButton* toolButtonFloating;
    QToolButton* toolButtonMaximize;
    QToolButton* toolButtonClose;

    // The object name is functional: connectSlotsByName ties a button called toolButtonClose to
    // on_toolButtonClose_clicked, so renaming one without the other breaks the click.
    static QToolButton* button(QWidget* form, const char* name, const char* text)
    {
        auto* b = new QToolButton(form);
        b->setObjectName(QString::fromLatin1(name));
        b->setIconSize(QSize(13, 13));
        b->setText(QCoreApplication::translate("UIAdvancedSplitterTitle", text));
        return b;
    }

    void setupUi(QWidget* form)
    {
        if (form->objectName().isEmpty())
            form->setObjectName(QStringLiteral("UIAdvancedSplitterTitle"));
        form->resize(264, 19);
        form->setWindowTitle(QCoreApplication::translate("UIAdvancedSplitterTitle", "Form"));
        horizontalLayout = new QHBoxLayout(form);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        labelTitle = new QLabel(form);
        labelTitle->setObjectName(QStringLiteral("labelTitle"));
        QFont bold = labelTitle->font();
        bold.setBold(true);
        bold.setWeight(75);
        labelTitle->setFont(bold);
        labelTitle->setText(QCoreApplication::translate("UIAdvancedSplitterTitle", "TextLabel"));
        horizontalLayout->addWidget(labelTitle);
        toolButtonMenu = button(form, "toolButtonMenu", "V");
        horizontalLayout->addWidget(toolButtonMenu);
        // The expanding spacer keeps the title and menu button on the left and pushes the mode
        // buttons to the right edge.
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        toolButtonSplit = button(form, "toolButtonSplit", "<-");
        horizontalLayout->addWidget(toolButtonSplit);
        toolButtonFloating = button(form, "toolButtonFloating", "->");
        horizontalLayout->addWidget(toolButtonFloating);
        toolButtonMaximize = button(form, "toolButtonMaximize", "<>");
        horizontalLayout->addWidget(toolButtonMaximize);
        toolButtonClose = button(form, "toolButtonClose", "  X ");
        horizontalLayout->addWidget(toolButtonClose);
        // Has to follow the creation of the buttons, as it searches the form's existing children
        // by name.
        QMetaObject::connectSlotsByName(form);
    }
};

} // namespace AppForms

UIAdvancedSplitterTitle::UIAdvancedSplitterTitle(QWidget* parent)
    : QWidget(parent)
    , m_ui(new AppForms::AdvancedSplitterTitle)
{
    m_ui->setupUi(this);
    // "UI:" is a Qt search path prefix, so the icons are found only if the application has
    // registered folders for it.
    m_ui->toolButtonMenu->setIcon(QIcon(QStringLiteral("UI:windows_select.png")));
    m_ui->toolButtonSplit->setIcon(QIcon(QStringLiteral("UI:windows_dock.png")));
    m_ui->toolButtonFloating->setIcon(QIcon(QStringLiteral("UI:windows_undock.png")));
    m_ui->toolButtonMaximize->setIcon(QIcon(QStringLiteral("UI:windows_expand.png")));
    m_ui->toolButtonClose->setIcon(QIcon(QStringLiteral("UI:windows_close.png")));
    // Stays hidden until setMenu supplies something to open.
    m_ui->toolButtonMenu->hide();
    setDocked(true);
}

UIAdvancedSplitterTitle::~UIAdvancedSplitterTitle()
{
    // Only the struct of pointers; the label and buttons are children of this widget.
    delete m_ui;
}

void UIAdvancedSplitterTitle::setSplitter(UIAdvancedSplitter* splitter)
{
    m_splitter = splitter;
}

// The panel may be a page inside the pages dialog; the splitter resolves it to the dialog when a
// button is clicked. The title text is copied at this moment, so a later change of the window
// title does not show. Null clears the text and turns the mode buttons off.
void UIAdvancedSplitterTitle::setPanel(QWidget* panel)
{
    m_panel = panel;
    m_ui->labelTitle->setText(panel ? panel->windowTitle() : QString());
}

void UIAdvancedSplitterTitle::setMenu(QMenu* menu)
{
    m_menu = menu;
    m_ui->toolButtonMenu->show();
}

void UIAdvancedSplitterTitle::disableMaximize()
{
    m_ui->toolButtonMaximize->hide();
    // Hiding the button is not enough, because setDocked sets its visibility again at each change;
    // the flag keeps it hidden when the panel docks.
    m_maximizeAllowed = false;
}

// A docked panel offers maximise, float and close. In a window only the dock button remains, since
// the window's own frame closes it. A call that changes nothing returns early, so
// splittedModeChanged is emitted only for real changes.
void UIAdvancedSplitterTitle::setDocked(bool docked)
{
    if (docked == m_docked)
        return;
    m_ui->toolButtonMaximize->setVisible(m_maximizeAllowed && docked);
    m_ui->toolButtonClose->setVisible(docked);
    m_ui->toolButtonSplit->setVisible(!docked);
    m_ui->toolButtonFloating->setVisible(docked);
    emit splittedModeChanged(docked);
    m_docked = docked;
}

void UIAdvancedSplitterTitle::on_toolButtonSplit_clicked()
{
    // Without a splitter or a panel the click is ignored.
    if (m_splitter && m_panel)
        m_splitter->setPanelMode(m_panel, UIAdvancedSplitter::PanelDocked);
}

void UIAdvancedSplitterTitle::on_toolButtonFloating_clicked()
{
    // The title bar is part of the panel, so it moves into the new window during this call.
    if (m_splitter && m_panel)
        m_splitter->setPanelMode(m_panel, UIAdvancedSplitter::PanelFloating);
}

void UIAdvancedSplitterTitle::on_toolButtonMaximize_clicked()
{
    if (m_splitter && m_panel)
        m_splitter->setPanelMode(m_panel, UIAdvancedSplitter::PanelMaximized);
}

void UIAdvancedSplitterTitle::on_toolButtonClose_clicked()
{
    // Closing only hides the panel; the splitter remembers the mode it had, and showWidget brings
    // it back in that mode.
    if (m_splitter && m_panel)
        m_splitter->setPanelMode(m_panel, UIAdvancedSplitter::PanelHidden);
}

void UIAdvancedSplitterTitle::on_toolButtonMenu_clicked()
{
    if (!m_menu)
        return;
    QToolButton* b = m_ui->toolButtonMenu;
    // The menu opens at the button's lower left corner: for a button 19 pixels high, 19 pixels
    // below its top. popup() returns at once, and the choice arrives later through the action's
    // own signal.
    m_menu->popup(b->mapToGlobal(QPoint(0, b->height())));
}

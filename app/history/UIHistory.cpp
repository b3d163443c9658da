/*
 * Builds the page around an undo view bound to the page's own stack, and decides whether the
 * project is saved from two sources: the stack's clean index, and a flag for a project that was
 * changed while it was read.
 */
#include "history/UIHistory.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QMetaObject>
#include <QUndoView>
#include <QVBoxLayout>

UIHistory::UIHistory(QWidget* parent) : ZuiWidgetSettings(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("UIHistory"));
    resize(363, 278);
    m_gridLayout = new QGridLayout(this);
    m_gridLayout->setObjectName(QStringLiteral("gridLayout_2"));
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_widget = new QWidget(this);
    m_widget->setObjectName(QStringLiteral("widget"));
    m_verticalLayout = new QVBoxLayout(m_widget);
    m_verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_listView = new QUndoView(m_widget);
    m_listView->setObjectName(QStringLiteral("listView"));
    m_listView->setSelectionMode(QAbstractItemView::NoSelection);
    m_verticalLayout->addWidget(m_listView);
    m_gridLayout->addWidget(m_widget, 0, 0, 1, 1);
    setWindowTitle(tr("History"));
    QMetaObject::connectSlotsByName(this);

    m_listView->setStack(&m_stack);
    init();
    newProject();
}

UIHistory::~UIHistory()
{
    // The view lets go of the stack before the stack goes.
    m_listView->setStack(nullptr);
}

void UIHistory::newProject()
{
    m_updatedOnLoad = false;
    m_stack.clear();
    m_listView->setEmptyLabel(tr("New project"));
}

void UIHistory::loadProject(bool updated)
{
    m_stack.clear();
    m_updatedOnLoad = updated;
    m_listView->setEmptyLabel(updated ? tr("Load and update project") : tr("Load project"));
}

void UIHistory::setClean()
{
    // Only a save at the base entry clears the flag. A save further on moves the clean index off
    // 0, and isClean then goes by the stack alone.
    if (m_stack.index() == 0)
        m_updatedOnLoad = false;
    m_stack.setClean();
}

bool UIHistory::isClean() const
{
    if (m_stack.index() != 0 || m_stack.cleanIndex() != 0)
        return m_stack.isClean();
    // Index and clean index are both 0 here, so the stack would report clean even for a project
    // converted on loading.
    return !m_updatedOnLoad;
}

QString UIHistory::emptyLabel() const
{
    return m_listView->emptyLabel();
}

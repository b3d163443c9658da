#include "history/UIHistory.h"

UIHistory::UIHistory(QWidget* parent) : QWidget(parent), m_emptyLabel(tr("New project")) {}

void UIHistory::newProject()
{
    m_stack.clear();
    m_emptyLabel = tr("New project");
}

void UIHistory::loadProject(bool converted)
{
    m_stack.clear();
    m_emptyLabel = converted ? tr("Load and update project") : tr("Load project");
}

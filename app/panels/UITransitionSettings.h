#pragma once
// The "Transition" page, as far as the main window drives it.

#include "dialogs/ZuiWidgetSettings.h"

class QComboBox;
class PanoVideoDef;

class UITransitionSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (defaults mode); it is not owned.
    UITransitionSettings(PanoVideoDef* pData, QWidget* parent);

    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override {}

    // Shows the interpolation type of the transition and enables the choice; type -1 clears and
    // disables it.
    void editTransition(int type, int index);

signals:
    void transitionsChanged();

private:
    int m_type = -1;
    int m_index = -1;
    QComboBox* m_interpolation = nullptr;

    PanoVideoDef* m_project = nullptr;
};

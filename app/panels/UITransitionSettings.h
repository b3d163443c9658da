#pragma once
// The "Transition" tool page: the interpolation curve of the keyframed transition the timeline
// asked to edit. Every choice is written into the project at once (no undo command) and
// announced by transitionsChanged().

#include "dialogs/ZuiWidgetSettings.h"

class PanoVideoDef;
class QComboBox;
class QLabel;

class UITransitionSettings : public ZuiWidgetSettings
{
    Q_OBJECT

public:
    UITransitionSettings(PanoVideoDef* pData, QWidget* parent = nullptr);

    QDialogButtonBox::StandardButtons standardButtons() const override;
    bool accept() override;
    bool reject() override;
    void restore() override;

    // Shows the curve of transition `index` of list `type`; type -1 clears and disables.
    void editTransition(int type, int index);
    int editedType() const { return m_type; }
    int editedIndex() const { return m_index; }

    QLabel* label = nullptr;
    QComboBox* comboBoxType = nullptr;

public slots:
    void on_comboBoxType_currentIndexChanged(int index);

signals:
    void transitionsChanged();

private:
    PanoVideoDef* m_project = nullptr;
    int m_type = -1;
    int m_index = -1;
    // The combo item of the stored curve (-1 when none matches).
    int m_storedItem = -1;
};

#pragma once
// The notice shown before the stitch is edited in the external still-panorama editor, and the
// check-state helper of the camera trees.

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QSpacerItem;
class QTreeWidgetItem;

class UIVmgVersion : public QDialog
{
    Q_OBJECT
public:
    explicit UIVmgVersion(QWidget* parent = nullptr);

    // True while "do not show this again" is not ticked, however the notice was closed.
    bool showAgain() const;

    struct Form
    {
        QGridLayout* gridLayout = nullptr;
        QLabel* label = nullptr;
        QCheckBox* checkBoxShow = nullptr;
        QSpacerItem* horizontalSpacer = nullptr;
        QDialogButtonBox* buttonBox = nullptr;
    };
    const Form& form() const { return m_form; }

private:
    Form m_form;
};

// Brings the column-0 check state of the item and of each ancestor in line with their children:
// checked when every child is checked, unchecked when none is (even partly), partly checked
// otherwise. Items without children keep their state.
void childrenCheckState(QTreeWidgetItem* item);

#pragma once
// The "Lens properties" dialog shown before the reference panorama is stitched without a camera
// preset: the lens type and 35 mm equivalent focal length of the cameras go into the project's
// lens, the reference panorama's optimiser gets the options for that case, and both answers are
// remembered for the next time. Accepting writes the project directly; cancelling changes nothing.

#include <QDialog>

class PanoVideoDef;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;

class UICameraSettings : public QDialog
{
    Q_OBJECT
public:
    // The project is not owned and must outlive the dialog.
    UICameraSettings(PanoVideoDef* pData, QWidget* parent);

    void accept() override;

    QLabel* label_3 = nullptr;
    QDoubleSpinBox* doubleSpinBoxFocal35mm = nullptr;
    QLabel* label_4 = nullptr;
    QComboBox* comboBoxLensModel = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

private:
    PanoVideoDef* m_project = nullptr;
};

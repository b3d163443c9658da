#pragma once
// The "Lens properties" dialog shown before a reference stitch without a camera preset: the
// 35 mm equivalent focal length and the lens type of the rig's cameras. Accepting writes both
// into the project's lens, prepares the reference panorama's optimiser for an unknown rig and
// remembers the answers for the next time; cancelling changes nothing.

#include <QDialog>

class PanoVideoDef;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;

class UICameraSettings : public QDialog
{
    Q_OBJECT
public:
    UICameraSettings(PanoVideoDef* project, QWidget* parent = nullptr);
    ~UICameraSettings() override;

public slots:
    void accept() override;

private:
    PanoVideoDef* m_project;
    QDoubleSpinBox* m_focal = nullptr;
    QComboBox* m_lens = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

#pragma once
// The "Stereo" page: which eye each input video feeds, whether the render is stereoscopic, how
// the eye views are laid out, and the rig's interocular distance and convergence. Its values go
// to the project through the undo history.

#include "dialogs/ZuiWidgetSettings.h"
#include "project/PanoVideoDatas.h"

class PanoVideoDef;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QSlider;
class QTableWidget;

class UIStereoSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (then the page shows nothing and commits nothing); not owned.
    UIStereoSettings(PanoVideoDef* pData, QWidget* parent);

    bool accept() override;
    bool reject() override;
    void restore() override;

    // Whether the page shows something else than the project.
    bool hasChanges() const;
    // The assignment codes of the table's rows, in row order.
    QList<int> assignments() const;

    QGroupBox* groupBoxStereo = nullptr;
    QTableWidget* tableWidget = nullptr;
    QLabel* labelInterocular = nullptr;
    QSlider* horizontalSliderInterocular = nullptr;
    QLabel* labelInterocular2 = nullptr;
    QLabel* labelInterocular3 = nullptr;
    QLabel* label_3 = nullptr;
    QDoubleSpinBox* doubleSpinBoxConvergence = nullptr;
    QLabel* label = nullptr;
    QComboBox* comboBoxRender = nullptr;

signals:
    void stereoRenderModeChanged(bool enabled, StereoRenderMode mode);
    void panoDefUpdated();

public slots:
    void updateUI();
    void checkStereoAssigments();

private slots:
    void on_comboBoxRender_currentIndexChanged(int index);
    void on_groupBoxStereo_toggled(bool arg1);

private:
    void buildForm();
    void showOptions(const PanoVideoDatas& datas);
    void refresh();
    QComboBox* rowCombo(int row) const;
    StereoRenderMode renderModeAt(int index) const;
    // The slider position that shows an interocular.
    static int sliderOf(double interocular);

    PanoVideoDef* m_project = nullptr;
};

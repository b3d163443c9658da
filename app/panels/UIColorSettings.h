#pragma once
// The "Color" tool page: which corrections the colour harmonisation applies (exposure, colour,
// vignetting, gradient, and a gamma bit that is carried but not shown), the spacing of automatic
// colour transitions, and the exposure compensation slider. The page computes nothing: it writes
// the correction types into the reference panorama's initial anchors and the interval into the
// project, and asks the main window for the harmonisation or the exposure scaler by signals.
// Without a project it edits the process-wide defaults.

#include "dialogs/ZuiWidgetSettings.h"

#include <QVariant>

class PanoDef;
class PanoVideoDef;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class ZuiSliderExpoScaler;

class UIColorSettings : public ZuiWidgetSettings
{
    Q_OBJECT

public:
    explicit UIColorSettings(PanoVideoDef* pData, QWidget* parent = nullptr);

    QDialogButtonBox::StandardButtons standardButtons() const override;
    bool accept() override;
    bool reject() override;
    void restore() override;

    // The bit set of the five boxes: 1 gamma, 2 exposure, 4 colour, 8 vignetting, 16 gradient.
    int getAnchorType() const;
    // The frame rate of the frame / time conversion (0 keeps the current one), then updateUI.
    void setFrameRange(double fps);
    double frameRate() const { return m_frameRate; }

    // Form.
    QGroupBox* groupBoxType = nullptr;
    QLabel* labelNone = nullptr;
    QCheckBox* checkBoxNone = nullptr;
    QLabel* labelGamma = nullptr;
    QCheckBox* checkBoxGamma = nullptr;
    QLabel* labelExposure = nullptr;
    QCheckBox* checkBoxExposure = nullptr;
    QLabel* labelColor = nullptr;
    QCheckBox* checkBoxColor = nullptr;
    QLabel* labelVignetting = nullptr;
    QCheckBox* checkBoxVignetting = nullptr;
    QLabel* labelGradient = nullptr;
    QCheckBox* checkBoxGradient = nullptr;
    QPushButton* pushButtonApply = nullptr;
    QGroupBox* groupBoxAuto = nullptr;
    QSpinBox* spinBoxFrame = nullptr;
    QDoubleSpinBox* doubleSpinBoxTime = nullptr;
    QPushButton* pushButtonComputeAutoTransition = nullptr;
    QGroupBox* groupBoxExposure = nullptr;
    ZuiSliderExpoScaler* horizontalSliderExpoScaler = nullptr;

public slots:
    // Shows the project's interval and the reference panorama's correction types.
    void updateUI();
    // Sets exposure, colour, gamma, vignetting and gradient in this order, each box's toggled
    // slot running on a change (gamma after exposure and colour, so that an "Anchor" cascade
    // cannot clear the gamma bit being set).
    void setAnchorType(int type);
    // The preview's colour state (the value form of ColorParameters).
    void setColor(QVariant value);
    void on_checkBoxNone_toggled(bool checked);
    void on_checkBoxGamma_toggled(bool checked);
    void on_checkBoxExposure_toggled(bool checked);
    void on_checkBoxColor_toggled(bool checked);
    void on_checkBoxVignetting_toggled(bool checked);
    void on_checkBoxGradient_toggled(bool checked);
    void checkNoneState();
    void checkAutoState();
    void on_spinBoxFrame_valueChanged(int arg1);
    void on_doubleSpinBoxTime_valueChanged(double arg1);
    void on_pushButtonComputeAutoTransition_clicked();
    void on_horizontalSliderExpoScaler_valueChanged(float value);
    void on_pushButtonApply_clicked();

signals:
    void doComputeColors(bool range);
    void exposureScalerChanged(float value);

private:
    void buildForm();
    void showInterval(int milliseconds);
    // Writes the correction types, and the interval when the user edited it since it was shown.
    void commit();
    int& interval();
    int& anchors();

    PanoVideoDef* m_project = nullptr;
    PanoDef* m_panorama = nullptr;
    double m_frameRate = 1.0;
    // The frame or time box was edited since the interval was last shown: only then is it
    // written back (the time box cannot show more than 10 s).
    bool m_intervalEdited = false;
};

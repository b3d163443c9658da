#pragma once
// The "Stabilization" page: starts the motion analysis, chooses how much of the measured camera
// motion is compensated (handed to the main window as a smoothing sigma when the slider is
// released) and switches the rig's rolling-shutter correction (through the undo history).

#include "dialogs/ZuiWidgetSettings.h"


class PanoVideoDef;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

class UIStabilizationSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project may be null (defaults mode); it is not owned.
    UIStabilizationSettings(PanoVideoDef* pData, QWidget* parent);

    QDialogButtonBox::StandardButtons standardButtons() const override { return QDialogButtonBox::RestoreDefaults; }
    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override;

    // Slider position of a sigma (30: full compensation) and back, in single precision.
    static int sliderOfSigma(double sigma);
    static float sigmaOfSlider(int value);
    // "<value>% (<level name>)".
    static QString levelText(int value);

    QPushButton* pushButtonRunStab = nullptr;
    QGroupBox* groupBox = nullptr;
    QSlider* MotionSlider = nullptr;
    QLabel* labelCompensationLevel = nullptr;
    QGroupBox* groupBoxRollingShutter = nullptr;
    QCheckBox* checkBoxRollingShutter = nullptr;
    QLabel* labelRollingShutterPercentage = nullptr;
    QSpinBox* spinBoxRollingShutterPercentage = nullptr;
    QLabel* labelRollingShutterHelp = nullptr;

public slots:
    void updateUI();
    void applyRollingShutter();

signals:
    void doComputeMotions();
    void doUpdateStabilizationSigma(float sigma);

private slots:
    void on_pushButtonRunStab_clicked();
    void on_MotionSlider_valueChanged(int value);
    void on_MotionSlider_sliderReleased();
    void on_spinBoxRollingShutterPercentage_valueChanged(int value);
    void on_checkBoxRollingShutter_toggled(bool checked);

private:
    void buildForm();

    PanoVideoDef* m_project = nullptr;
    QTimer* m_rollingShutterTimer = nullptr;   // delays the commit of the percentage
};

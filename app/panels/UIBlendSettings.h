#pragma once
// The "Blending presets" group box: the Smooth and Sharp presets and a foldable advanced section
// (algorithm, multiband level, weighting) over the blending part of a panorama's settings. The
// host page loads it from a record, reads it back and asks whether it differs from a record.
// Whether the advanced section is shown is kept under "application/advancedPreset".

#include "document/PanoDatas.h"

#include <QGroupBox>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

class UIBlendSettings : public QGroupBox
{
    Q_OBJECT
public:
    explicit UIBlendSettings(QWidget* parent = nullptr);
    ~UIBlendSettings() override;

    // The two presets.
    static RenderPresetDatas smoothPreset();
    static RenderPresetDatas sharpPreset();

    // Shows the record without emitting anything.
    void setValues(const RenderPresetDatas& values);
    // The algorithm, level, diamond weighting and cutting shown; exposure weights, ghost focal
    // and bracketed ghost cleared.
    void getValues(RenderPresetDatas& values) const;
    // Whether the controls show something else than the record (the level counts whatever the
    // algorithm).
    bool differs(const RenderPresetDatas& values) const;
    void setAdvancedVisible(bool visible);
    bool isAdvancedVisible() const { return m_advanced; }

    QRadioButton* radioButtonDiamond = nullptr;
    QRadioButton* radioButtonSmartblend = nullptr;
    QRadioButton* radioButtonCustom = nullptr;
    QLabel* labelSimple = nullptr;
    QLabel* labelSmartblend = nullptr;
    QLabel* labelCustom = nullptr;
    QPushButton* pushButtonAdvancedSetting = nullptr;
    QFrame* line = nullptr;
    QLabel* labelBlending = nullptr;
    QComboBox* comboBoxBlendMode = nullptr;
    QLabel* labelMultiBand1 = nullptr;
    QLabel* labelMultiBand2 = nullptr;
    QLabel* labelMultiBand3 = nullptr;
    QLabel* labelMultiBand = nullptr;
    QSlider* horizontalSliderMultiBand = nullptr;
    QSpinBox* spinBoxMultiBand = nullptr;
    QLabel* labelWeighting = nullptr;
    QComboBox* comboBoxWeighting = nullptr;
    QLabel* labelSmartWarningIcon = nullptr;
    QLabel* labelSmartWarning = nullptr;
    QLabel* labelMaskWarningIcon = nullptr;
    QLabel* labelMaskWarning = nullptr;
    QLabel* labelMaskWarningIcon_2 = nullptr;
    QLabel* labelMaskWarning_2 = nullptr;

signals:
    void blendModeChanged();
    void valuesChanged();

public slots:
    void setPreset(RenderPresetDatas preset);
    bool isPreseted(RenderPresetDatas preset) const;
    void checkPreset();
    void setMulibandOption(bool visible);

private slots:
    void on_radioButtonDiamond_pressed();
    void on_radioButtonSmartblend_pressed();
    void on_pushButtonAdvancedSetting_pressed();
    void on_comboBoxBlendMode_currentIndexChanged(int index);
    void on_comboBoxWeighting_currentIndexChanged(int index);
    void on_horizontalSliderMultiBand_valueChanged(int value);

private:
    void buildForm();
    void applyWarnings(int weighting);
    static int weightingOf(const RenderPresetDatas& values);

    bool m_advanced = false;
};

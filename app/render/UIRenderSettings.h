#pragma once
// The render-output page: output size, output type, picture format or video encoding rules,
// sound source, output file or folder and frame numbering, and in the defaults the completion
// sound. Built with a project it edits that project's output and commits through one undo
// command; built without one it edits the process-wide defaults (the video kernel's rules, the
// kernel's render options, the encoder preset list and the application's completion sound).

#include "ZuiDialogSeam.h"
#include "dialogs/ZuiWidgetSettings.h"
#include "encode/VideoEncoderPreset.h"
#include "project/PanoVideoDatas.h"

#include <QString>
#include <QVector>

#include <functional>

class ApplicationSettings;
class PanoDatas;
class PanoDef;
class PanoVideoDef;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class VideoOutputRules;
class ZuiGroupBoxPictureFileFormat;
class ZuiGroupBoxSoundNotificationSettings;
class ZuiWidgetFileBrowser;

using ZVideoEncoderPresets = QVector<VideoEncoderPreset>;

class UIRenderSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // A null project selects the defaults mode. The project is not owned.
    explicit UIRenderSettings(PanoVideoDef* project, QWidget* parent = nullptr);
    ~UIRenderSettings() override;

    bool accept() override;
    bool reject() override;
    void restore() override;
    bool apply() override;
    bool isDirty() const override;

    // The current output type code (the loaded one while no entry is current); -1 without form.
    int outputType() const;
    // The index of the first output-type entry of that code, -1 when none.
    int outputTypeIndex(int code) const;
    // The page's copy of the encoder presets.
    const ZVideoEncoderPresets& pagePresets() const { return presets; }

    // The form.
    QGridLayout* gridLayout_2 = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QGroupBox* groupBoxOuptutSize = nullptr;
    QLabel* label_1 = nullptr;
    QSpinBox* spinBoxWidth = nullptr;
    QLabel* label_2 = nullptr;
    QSpinBox* spinBoxHeight = nullptr;
    QLabel* labelPanoSize = nullptr;
    QLabel* labelPanoMaxSize = nullptr;
    QLabel* labelOutputSize = nullptr;
    QLabel* labelOutputMaxSize = nullptr;
    QGroupBox* groupBoxOutput = nullptr;
    QLabel* label_3 = nullptr;
    QComboBox* comboBoxOutputType = nullptr;
    ZuiGroupBoxPictureFileFormat* groupBoxFileFormat = nullptr;
    QGroupBox* groupBoxVideo = nullptr;
    QLabel* labelPreset = nullptr;
    QComboBox* comboBoxPreset = nullptr;
    QPushButton* pushButtonExport = nullptr;
    QPushButton* pushButtonImport = nullptr;
    QPushButton* pushButtonCopy = nullptr;
    QPushButton* pushButtonDelete = nullptr;
    QLabel* labelStandardFps = nullptr;
    QComboBox* comboBoxFpsRule = nullptr;
    QComboBox* comboBoxStandard = nullptr;
    QComboBox* comboBoxFps = nullptr;
    QLabel* labelVBitrate = nullptr;
    QSpinBox* spinBoxVideoBitrate = nullptr;
    QLabel* labelABitrate = nullptr;
    QSpinBox* spinBoxAudioBitrate = nullptr;
    QLabel* labelQualityMorvane = nullptr;
    QComboBox* comboBoxQualityMorvane = nullptr;
    QLabel* labelQualityProRes = nullptr;
    QComboBox* comboBoxQualityProRes = nullptr;
    QLabel* labelAspectRatio = nullptr;
    QComboBox* comboBoxAspectRatio = nullptr;
    QLabel* labelAudioSource = nullptr;
    QComboBox* comboBoxAudioSource = nullptr;
    QCheckBox* checkBoxFrameNumbering = nullptr;
    ZuiWidgetFileBrowser* widgetVideoFile = nullptr;
    ZuiGroupBoxSoundNotificationSettings* groupBoxSoundNotification = nullptr;
    QLabel* labelOutputResume = nullptr;

public slots:
    void updateUI();
    void on_comboBoxOutputType_currentIndexChanged(int index);
    void on_spinBoxWidth_valueChanged(int arg1);
    void on_spinBoxHeight_valueChanged(int arg1);
    void refreshDisplayInfo();

protected slots:
    void onStereoRenderModeChanged(bool enableStereo, StereoRenderMode mode);

private slots:
    void on_comboBoxAspectRatio_currentIndexChanged(int index);
    void on_comboBoxFpsRule_currentIndexChanged(int index);
    void updateUI(ZVideoEncoderPresets* pPresets);
    void updateDatas(ZVideoEncoderPresets* pPresets);
    void on_comboBoxPreset_currentIndexChanged(int index);
    void on_comboBoxStandard_currentIndexChanged(int index);
    void on_comboBoxFps_currentIndexChanged(int index);
    void on_spinBoxVideoBitrate_valueChanged(int arg1);
    void on_spinBoxAudioBitrate_valueChanged(int arg1);
    void on_pushButtonCopy_clicked();
    void on_pushButtonDelete_clicked();
    void on_comboBoxPreset_editTextChanged(QString text);
    int getPresetIndex() const;
    void on_pushButtonImport_clicked();
    void on_pushButtonExport_clicked();

protected:
    bool event(QEvent* event) override;

private:
    void buildForm();
    void loadVideoDatas(const PanoVideoDatas* datas);
    void saveVideoDatas(PanoVideoDatas* datas);
    void saveOutputRules(VideoOutputRules* rules) const;
    void loadRenderDatas(const PanoDatas* datas);
    void saveRenderDatas(PanoDatas* datas) const;
    void loadSoundSettings(const ApplicationSettings* settings);
    void saveSoundSettings(ApplicationSettings* settings);
    void loadFromProject(PanoVideoDef* project);
    // The page shows other groups: the view it is shown in (a dialog's scroll area) takes its new
    // size, so that the dialog makes room for the page whole instead of scrolling across it.
    void fitViewToPage();
    void selectFps(const QString& text, const VideoEncoderPreset& preset);
    QString presetFolder() const;
    // The open or save dialog of a preset file, in the preset folder.
    zui::FileDialogRequest presetFileRequest(zui::FileDialogKind kind);

    PanoVideoDef* project = nullptr;
    PanoDef* panoDef = nullptr;
    PanoDatas* renderDatas = nullptr;
    StereoRenderMode stereoRenderMode = StereoRenderLeft;
    bool enableStereo = false;
    float sizeRatio = 2.0f;
    ZVideoEncoderPresets presets;
    // The output type last loaded: what the page answers while no output-type entry is current
    // (types 4 to 6 have none).
    int m_loadedOutputType = 0;
};

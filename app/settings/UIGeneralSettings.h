#pragma once
// The "General" page of the preferences dialog: part of the application's preferences
// (globalApplicationSettings) through the UI kit's preference boxes, and the video kernel's GPU
// switch and fast mode. Its edits reach the in-memory records only (the owners store them at
// shut-down); the kernel record is copied, changed and published whole.

#include "dialogs/ZuiWidgetSettings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class ZuiGroupBoxSettingsCpu;
class ZuiGroupBoxSettingsLanguages;
class ZuiGroupBoxSettingsOnlineFeatures;
class ZuiGroupBoxSettingsTempFolders;
class ZuiGroupBoxSettingsThemes;
struct ApplicationSettings;
struct VideoKernelSettings;

class UIGeneralSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    explicit UIGeneralSettings(QWidget* parent = nullptr);

    bool accept() override;
    bool reject() override;
    void restore() override;

    void fromSettings(const ApplicationSettings& application, const VideoKernelSettings& kernel);
    void toSettings(ApplicationSettings& application, VideoKernelSettings& kernel) const;

    ZuiGroupBoxSettingsTempFolders* groupBoxTempFolders = nullptr;
    ZuiGroupBoxSettingsLanguages* groupBoxLanguages = nullptr;
    ZuiGroupBoxSettingsCpu* groupBoxCpu = nullptr;
    QGroupBox* groupBoxGpu = nullptr;
    QCheckBox* checkBoxGpu = nullptr;
    QPushButton* pushButtonGpuCheck = nullptr;
    QCheckBox* checkBoxFastMode = nullptr;
    QLabel* labelFastModeWarningIcon = nullptr;
    QLabel* labelFastModeWarning = nullptr;
    ZuiGroupBoxSettingsThemes* groupBoxTheme = nullptr;
    ZuiGroupBoxSettingsOnlineFeatures* groupBoxOnlineFeatures = nullptr;
    QLabel* m_lbRestart = nullptr;

private slots:
    void on_checkBoxGpu_stateChanged(int state);
    void on_checkBoxFastMode_stateChanged(int state);
    void on_pushButtonGpuCheck_clicked();
};

#pragma once
// The "Edition" page of the preferences dialog: the players' sound switch, what the edit button
// does, and the realtime preview's frame cache (on or off, its size and the quality of its
// pictures); it also shows the user data folder and opens it in the file manager. It writes the
// global records only (globalLibVlcSettings, globalApplicationSettings, the published video
// kernel record); their owners store them at shut-down.

#include "dialogs/ZuiWidgetSettings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QSpinBox;
class QToolButton;
struct ApplicationSettings;
class LibVlcSettings;
struct VideoKernelSettings;

class UIEditorSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    explicit UIEditorSettings(QWidget* parent = nullptr);

    bool accept() override;
    bool reject() override;
    void restore() override;

    QGroupBox* groupBoxVlc = nullptr;
    QCheckBox* checkBoxAudioVlc = nullptr;
    QGroupBox* groupBoxEditor = nullptr;
    QCheckBox* checkBoxAutoCutBeforeEdit = nullptr;
    QGroupBox* groupBoxDataLocation = nullptr;
    QLabel* label_dataLocation = nullptr;
    QToolButton* toolButtonOpenDataLocation = nullptr;
    QGroupBox* comboPreviewCache = nullptr;
    QCheckBox* checkBoxEnableCachePreview = nullptr;
    QSpinBox* spinBoxPreviewCacheSize = nullptr;
    QSpinBox* spinBoxJpegQuality = nullptr;
    QLabel* m_lbRestart = nullptr;

private slots:
    void on_toolButtonOpenDataLocation_clicked();
    void on_checkBoxEnableCachePreview_toggled(bool checked);

private:
    void showRecords(const ApplicationSettings& application, const VideoKernelSettings& kernel, const LibVlcSettings& vlc);
    void showGlobals();
};

#pragma once
// The "Stitch" page: how the reference panorama is made (a camera preset, a template panorama
// file or a lens model the user enters), where on the timeline its frames are taken, and the
// buttons that ask the main window to stitch or to compute the RMS curve. The choice, the preset
// and the template survive restarts through the settings; the range options live in the project.

#include "dialogs/ZuiWidgetSettings.h"

#include "project/CameraPreset.h"

#include <QList>
#include <QString>
#include <QStringList>

class PanoVideoDatas;
class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;

class UIStitchAsSettings : public ZuiWidgetSettings
{
    Q_OBJECT
public:
    // The project record may be null; not owned.
    UIStitchAsSettings(PanoVideoDatas* pData, QWidget* parent);
    ~UIStitchAsSettings() override;

    QDialogButtonBox::StandardButtons standardButtons() const override { return {}; }
    bool accept() override { return true; }
    bool reject() override { return true; }
    void restore() override {}

    // updateUI on the page's own project record.
    void updateUI();
    // The camera preset at that index of the list; a default preset outside the list.
    CameraPreset preset(int index) const;
    void setActionsEnabled(bool enabled);
    void setComputeEnabled(bool enabled);

    int currentPreset() const { return m_currentPreset; }
    QString currentPanoPreset() const { return m_currentPanoPreset; }
    QMenu* presetMenu() const { return m_presetMenu; }
    QMenu* panoPresetMenu() const { return m_panoMenu; }
    QStringList panoPresets() const { return m_panoPresets; }

    QGroupBox* groupBox_2 = nullptr;
    QRadioButton* radioButtonPreset = nullptr;
    QToolButton* toolButtonStitchAs = nullptr;
    QRadioButton* radioButtonPano = nullptr;
    QToolButton* toolButtonPanoPreset = nullptr;
    QRadioButton* radioButtonLens = nullptr;
    QPushButton* pushButtonStitch = nullptr;
    QGroupBox* groupBoxStitchAt = nullptr;
    QRadioButton* radioButtonPosition = nullptr;
    QRadioButton* radioButtonSelection = nullptr;
    QLabel* label = nullptr;
    QSpinBox* spinBoxRangeStitching = nullptr;
    QGroupBox* groupBox = nullptr;
    QLabel* label_2 = nullptr;
    QPushButton* pushButtonRunRms = nullptr;
    QAction* actionStitchAsPano = nullptr;
    QAction* actionStitchAs = nullptr;

signals:
    void doComputeRMS();
    void stitchAs(int presetId);
    // An empty name asks the receiver to let the user pick the file.
    void stitchAsPano(QString panoPresetName);
    void stitchAsUI();

public slots:
    void on_pushButtonRunRms_clicked();
    // The camera preset files of every "camerasPresets" folder, one per name (the first folder
    // holding it wins), in path order with the maker's presets first and mixed lenses last.
    QStringList getCamerasPresets();
    // The template panoramas of the "panoPresets" folders, the maker's first, then the entry that
    // lets the user pick a file.
    QStringList getPanoPresets();
    // The presets that read, in file order; the others are skipped.
    QList<CameraPreset> parseCamerasPresets(QStringList files);
    void onStitchAs(int presetId);
    void setPreset(int presetId);
    void onStitchAsPano(int presetId);
    void setPanoPreset(int presetId);
    void setPanoPreset(QString path);
    void on_toolButtonStitchAs_clicked();
    void on_toolButtonPanoPreset_clicked();
    void on_pushButtonStitch_clicked();
    void on_radioButtonPano_toggled(bool checked);
    void updateUI(PanoVideoDatas* pData);
    bool updateDatas(PanoVideoDatas* pData);

private:
    void buildForm();
    void buildMenus();

    PanoVideoDatas* m_project = nullptr;
    QList<CameraPreset> m_presets;
    int m_currentPreset = 0;
    QMenu* m_presetMenu = nullptr;
    QStringList m_panoPresets;
    QString m_currentPanoPreset;
    QMenu* m_panoMenu = nullptr;
};

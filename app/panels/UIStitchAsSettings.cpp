/*
 * Offers three ways to stitch, by camera preset, by template panorama or with the lens model, and
 * announces the chosen one by signal when the Stitch button is pressed. The preset lists are read
 * and ordered once during construction, and menu entries refer to them by position. Picking a menu
 * entry records the choice and checks its radio button without starting anything. The choice is
 * loaded from the application settings in the constructor and saved in the destructor, while the
 * range options live in the PanoVideoDatas record.
 */
#include "panels/UIStitchAsSettings.h"

#include "project/PanoVideoDatas.h"

#include "ZSettingsManager.h"
#include "ZuiThemeIcons.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Holds 0 for preset, 1 for template panorama and 2 for lens model; the constructor and the
// destructor have to agree on these numbers.
const QString kStitchAction = QStringLiteral("application/stitchAction");
const QString kStitchPreset = QStringLiteral("application/stitchPreset");
const QString kStitchPanoPreset = QStringLiteral("application/stitchPanoPreset");

// Every file matching the filter in the folders of the search path, one per name: the first
// folder in search-path order that holds a name gives its path. Sorted by plain text.
QStringList listPresetFiles(const QString& searchPath, const QString& filter)
{
    const QStringList folders = QDir::searchPaths(searchPath);
    // A set folds the same name from several folders into one entry; the second pass then finds
    // the folder that wins.
    QSet<QString> names;
    for (const QString& folder : folders) {
        const QStringList entries = QDir(QDir::cleanPath(folder)).entryList({filter});
        for (const QString& entry : entries)
            names.insert(entry);
    }
    QStringList paths;
    for (const QString& name : names) {
        for (const QString& folder : folders) {
            const QString path = QDir(QDir::cleanPath(folder)).filePath(name);
            if (QFileInfo::exists(path)) {
                paths << path;
                break;
            }
        }
    }
    // The set has no fixed order. Sorting makes the list repeatable, which matters because the
    // chosen camera preset is saved as a number.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// One step of the ordering pass: the path at i moves to position k when it is one of the
// maker's presets.
void moveMakerFirst(QStringList& paths, int i, int& k)
{
    // k counts the maker's entries placed so far, so they keep their order: with M1 and M2 as the
    // maker's files, a, M1, b, M2 becomes M1, M2, a, b. Since k never passes i, the move shifts
    // entries already visited and skips none.
    if (paths[i].contains(QLatin1String("Vexan"), Qt::CaseSensitive))
        paths.move(i, k++);
}

} // namespace

UIStitchAsSettings::UIStitchAsSettings(PanoVideoDatas* pData, QWidget* parent)
    : ZuiWidgetSettings(parent), m_project(pData)
{
    buildForm();
    // The lists have to exist before the saved choices are restored, since setPreset and
    // setPanoPreset check against them.
    buildMenus();

    ZSettingsManager& settings = globalSettingsManager();
    setPreset(settings.getInt(kStitchPreset, 0));
    setPanoPreset(settings.getString(kStitchPanoPreset, QString()));
    switch (settings.getInt(kStitchAction, 0)) {
    case 1:
        radioButtonPano->setChecked(true);
        break;
    case 2:
        radioButtonLens->setChecked(true);
        break;
    default:
        radioButtonPreset->setChecked(true);
        break;
    }
    updateUI(m_project);
    init();
}

UIStitchAsSettings::~UIStitchAsSettings()
{
    // The child widgets are still alive here, as QWidget deletes them after this body, so the
    // radio buttons can be read.
    ZSettingsManager& settings = globalSettingsManager();
    settings.setValue(kStitchAction, radioButtonPano->isChecked() ? 1 : radioButtonLens->isChecked() ? 2 : 0);
    settings.setValue(kStitchPreset, m_currentPreset);
    settings.setValue(kStitchPanoPreset, m_currentPanoPreset);
}

void UIStitchAsSettings::buildForm()
{
    setObjectName(QStringLiteral("UIStitchAsSettings"));
    setWindowTitle(tr("Stitch"));
    resize(340, 449);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    groupBox_2 = new QGroupBox(tr("Stitch as"), this);
    groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
    auto* as = new QGridLayout(groupBox_2);
    radioButtonPreset = new QRadioButton(tr("Preset"), groupBox_2);
    radioButtonPreset->setObjectName(QStringLiteral("radioButtonPreset"));
    radioButtonPreset->setChecked(true);
    toolButtonStitchAs = new QToolButton(groupBox_2);
    toolButtonStitchAs->setObjectName(QStringLiteral("toolButtonStitchAs"));
    toolButtonStitchAs->setText(QStringLiteral("..."));
    radioButtonPano = new QRadioButton(tr("Template panorama"), groupBox_2);
    radioButtonPano->setObjectName(QStringLiteral("radioButtonPano"));
    toolButtonPanoPreset = new QToolButton(groupBox_2);
    toolButtonPanoPreset->setObjectName(QStringLiteral("toolButtonPanoPreset"));
    toolButtonPanoPreset->setText(QStringLiteral("..."));
    radioButtonLens = new QRadioButton(tr("Lens model"), groupBox_2);
    radioButtonLens->setObjectName(QStringLiteral("radioButtonLens"));
    pushButtonStitch = new QPushButton(tr("Stitch"), groupBox_2);
    pushButtonStitch->setObjectName(QStringLiteral("pushButtonStitch"));
    // Starts disabled, as does the RMS button; setActionsEnabled and setComputeEnabled switch them
    // separately.
    pushButtonStitch->setEnabled(false);
    as->addWidget(radioButtonPreset, 0, 0);
    as->addWidget(toolButtonStitchAs, 0, 1);
    as->addWidget(radioButtonPano, 1, 0);
    as->addWidget(toolButtonPanoPreset, 1, 1);
    as->addWidget(radioButtonLens, 2, 0, 1, 2);
    as->addWidget(pushButtonStitch, 3, 0, 1, 2, Qt::AlignRight);
    layout->addWidget(groupBox_2);

    groupBoxStitchAt = new QGroupBox(tr("Stitch at"), this);
    groupBoxStitchAt->setObjectName(QStringLiteral("groupBoxStitchAt"));
    auto* at = new QGridLayout(groupBoxStitchAt);
    radioButtonPosition = new QRadioButton(tr("Current position"), groupBoxStitchAt);
    radioButtonPosition->setObjectName(QStringLiteral("radioButtonPosition"));
    radioButtonSelection = new QRadioButton(tr("Current selection"), groupBoxStitchAt);
    radioButtonSelection->setObjectName(QStringLiteral("radioButtonSelection"));
    radioButtonSelection->setChecked(true);
    label = new QLabel(tr("Number of positions to use:"), groupBoxStitchAt);
    label->setObjectName(QStringLiteral("label"));
    spinBoxRangeStitching = new QSpinBox(groupBoxStitchAt);
    spinBoxRangeStitching->setObjectName(QStringLiteral("spinBoxRangeStitching"));
    spinBoxRangeStitching->installEventFilter(this);
    at->addWidget(radioButtonPosition, 0, 0, 1, 2);
    at->addWidget(radioButtonSelection, 1, 0, 1, 2);
    at->addWidget(label, 2, 0);
    at->addWidget(spinBoxRangeStitching, 2, 1);
    layout->addWidget(groupBoxStitchAt);

    groupBox = new QGroupBox(tr("RMS curves"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto* rms = new QGridLayout(groupBox);
    label_2 = new QLabel(tr("Compute RMS along the timeline selection to check stitching quality."), groupBox);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setWordWrap(true);
    pushButtonRunRms = new QPushButton(tr("Compute RMS curve"), groupBox);
    pushButtonRunRms->setObjectName(QStringLiteral("pushButtonRunRms"));
    pushButtonRunRms->setEnabled(false);
    rms->addWidget(label_2, 0, 0, 1, 2);
    rms->addWidget(pushButtonRunRms, 1, 1);
    layout->addWidget(groupBox);
    layout->addStretch(1);

    actionStitchAsPano = new QAction(tr("Stitch as pano"), this);
    actionStitchAsPano->setObjectName(QStringLiteral("actionStitchAsPano"));
    actionStitchAs = new QAction(tr("Stitch as ..."), this);
    actionStitchAs->setObjectName(QStringLiteral("actionStitchAs"));
    actionStitchAs->setToolTip(tr("Stitch as ..."));

    // Called once the buttons are named, because the on_ slots find them by object name. The
    // constructor restores the radio buttons afterwards, so a restored template panorama already
    // disables the "Stitch at" group.
    QMetaObject::connectSlotsByName(this);

    toolButtonStitchAs->setIcon(QIcon(QStringLiteral("UI:windows_select.png")));
    toolButtonPanoPreset->setIcon(QIcon(QStringLiteral("UI:windows_select.png")));
    pushButtonStitch->setIcon(zuiThemeIcon(QStringLiteral("UI:settings_blend.png")));
}

void UIStitchAsSettings::buildMenus()
{
    // Presets that fail to load are dropped before the menu is built, so index i means the same
    // preset in the menu, in setPreset and in stitchAs.
    m_presets = parseCamerasPresets(getCamerasPresets());
    m_presetMenu = new QMenu(tr("Stitch as preset"), this);
    for (int i = 0; i < m_presets.size(); ++i) {
        QAction* action = m_presetMenu->addAction(tr("Stitch as") + QLatin1Char(' ') + m_presets[i].name);
        // Captures i by value, since the loop variable is gone when the action fires.
        connect(action, &QAction::triggered, this, [this, i] { onStitchAs(i); });
    }

    m_panoPresets = getPanoPresets();
    m_panoMenu = new QMenu(tr("Stitch as preset"), this);
    for (int i = 0; i < m_panoPresets.size(); ++i) {
        // The last entry is the prompt to select in a folder and not a file, so its text is shown
        // as it is.
        const bool pick = i == m_panoPresets.size() - 1;
        const QString text = pick ? m_panoPresets[i]
                                  : tr("Stitch as") + QLatin1Char(' ') + QFileInfo(m_panoPresets[i]).completeBaseName();
        QAction* action = m_panoMenu->addAction(text);
        connect(action, &QAction::triggered, this, [this, i] { onStitchAsPano(i); });
    }
}

void UIStitchAsSettings::on_pushButtonRunRms_clicked()
{
    emit doComputeRMS();
}

QStringList UIStitchAsSettings::getCamerasPresets()
{
    QStringList paths = listPresetFiles(QStringLiteral("camerasPresets"), QStringLiteral("*.xml"));
    int k = 0;
    for (int i = 0; i < paths.size(); ++i) {
        // The entry goes to the end, and the one that followed slides into position i. The maker
        // test below therefore looks at that follower, which the loop would otherwise pass over.
        if (paths[i].contains(QLatin1String("MixedLenses"), Qt::CaseSensitive))
            paths.move(i, paths.size() - 1);
        moveMakerFirst(paths, i, k);
    }
    return paths;
}

QStringList UIStitchAsSettings::getPanoPresets()
{
    QStringList paths = listPresetFiles(QStringLiteral("panoPresets"), QStringLiteral("*.pano"));
    int k = 0;
    for (int i = 0; i < paths.size(); ++i)
        moveMakerFirst(paths, i, k);
    // Has to stay last: buildMenus and setPanoPreset recognise it by its position. It also keeps
    // the list from being empty.
    paths << tr(".pano (select in folder)");
    return paths;
}

QList<CameraPreset> UIStitchAsSettings::parseCamerasPresets(QStringList files)
{
    QList<CameraPreset> presets;
    for (const QString& file : files) {
        CameraPreset preset;
        if (preset.read(file))
            presets << preset;
    }
    return presets;
}

void UIStitchAsSettings::onStitchAs(int presetId)
{
    radioButtonPreset->setChecked(true);
    setPreset(presetId);
}

void UIStitchAsSettings::setPreset(int presetId)
{
    // A saved number may be out of range after preset files were removed, so it falls back to the
    // first. With an empty list 0 is stored and the button keeps its text.
    if (presetId < 0 || presetId >= m_presets.size())
        presetId = 0;
    m_currentPreset = presetId;
    if (!m_presets.isEmpty())
        radioButtonPreset->setText(m_presets[presetId].name);
}

void UIStitchAsSettings::onStitchAsPano(int presetId)
{
    radioButtonPano->setChecked(true);
    setPanoPreset(presetId);
}

void UIStitchAsSettings::setPanoPreset(int presetId)
{
    const int last = m_panoPresets.size() - 1;
    if (last < 0)
        return;
    // Unlike with camera presets, an index out of range selects the folder entry and not the first
    // file.
    if (presetId < 0 || presetId > last)
        presetId = last;
    if (presetId == last) {
        // An empty path stands for the folder entry, and stitchAsPano passes it on as such.
        m_currentPanoPreset.clear();
        radioButtonPano->setText(m_panoPresets[last]);
        return;
    }
    const QFileInfo info(m_panoPresets[presetId]);
    m_currentPanoPreset = info.canonicalFilePath();
    // canonicalFilePath returns an empty string for a file that does not exist, which would look
    // like the folder entry, so the absolute path is used.
    if (m_currentPanoPreset.isEmpty())
        m_currentPanoPreset = info.absoluteFilePath();
    radioButtonPano->setText(QFileInfo(m_currentPanoPreset).completeBaseName());
}

void UIStitchAsSettings::setPanoPreset(QString path)
{
    // Looks for the exact path text; a path not in the list selects the folder entry.
    const int found = m_panoPresets.indexOf(path);
    setPanoPreset(found >= 0 ? found : m_panoPresets.size() - 1);
}

void UIStitchAsSettings::on_toolButtonStitchAs_clicked()
{
    // popup returns at once, with the menu at the lower left corner of the button; the choice
    // arrives later through the action's triggered signal.
    m_presetMenu->popup(toolButtonStitchAs->mapToGlobal(QPoint(0, toolButtonStitchAs->height())));
}

void UIStitchAsSettings::on_toolButtonPanoPreset_clicked()
{
    m_panoMenu->popup(toolButtonPanoPreset->mapToGlobal(QPoint(0, toolButtonPanoPreset->height())));
}

void UIStitchAsSettings::on_pushButtonStitch_clicked()
{
    // Stores the range options first, so a receiver of the signals below can read them from the
    // record.
    updateDatas(m_project);
    if (radioButtonPano->isChecked())
        emit stitchAsPano(m_currentPanoPreset);
    else if (radioButtonLens->isChecked())
        emit stitchAsUI();
    else
        emit stitchAs(m_currentPreset);
}

void UIStitchAsSettings::on_radioButtonPano_toggled(bool checked)
{
    // The position and range options are locked while the template panorama is chosen and come
    // back with either other choice.
    groupBoxStitchAt->setEnabled(!checked);
}

void UIStitchAsSettings::updateUI()
{
    updateUI(m_project);
}

void UIStitchAsSettings::updateUI(PanoVideoDatas* pData)
{
    if (!pData)
        return;
    if (pData->rangeStitching)
        radioButtonSelection->setChecked(true);
    else
        radioButtonPosition->setChecked(true);
    spinBoxRangeStitching->setValue(pData->nbSamplesRangeStitching);
}

bool UIStitchAsSettings::updateDatas(PanoVideoDatas* pData)
{
    // Having no record counts as success; the options then stay in the widgets.
    if (!pData)
        return true;
    pData->rangeStitching = !radioButtonPosition->isChecked();
    pData->nbSamplesRangeStitching = spinBoxRangeStitching->value();
    return true;
}

CameraPreset UIStitchAsSettings::preset(int index) const
{
    // An index outside the list gives a default-built preset.
    return index >= 0 && index < m_presets.size() ? m_presets[index] : CameraPreset();
}

void UIStitchAsSettings::setActionsEnabled(bool enabled)
{
    pushButtonStitch->setEnabled(enabled);
}

void UIStitchAsSettings::setComputeEnabled(bool enabled)
{
    pushButtonRunRms->setEnabled(enabled);
}

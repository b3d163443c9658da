/*
 * Runs the settings page for rendered output: size, output type, file format, encoder preset,
 * audio source and path. With a project it edits that project through an undo command; without one
 * it edits the application's defaults. Loading functions move records into the widgets and saving
 * functions read them back, which apply and isDirty build on. Encoder presets are edited in a
 * private copy, presets, that slots change as the user types and updateDatas writes back. Slots
 * are connected by object name, so the form comes first, and the preset box must be filled before
 * output rules are loaded.
 */
#include "render/UIRenderSettings.h"

#include "history/UIHistoryCommands.h"
#include "project/PanoVideoDef.h"
#include "settings/ApplicationSettings.h"

#include "StitchingKernel.h"
#include "VideoKernel.h"
#include "ZSettingsManager.h"
#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"
#include "document/PanoDef.h"
#include "encode/VideoOutputRules.h"
#include "jobs/RenderPlan.h"
#include "widgets/ZuiGroupBoxPictureFileFormat.h"
#include "widgets/ZuiGroupBoxSettings.h"
#include "widgets/ZuiWidgetFileBrowser.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSize>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The entries of the preset box for the built-in presets: text, preset index.
struct FixedPreset
{
    const char* text;
    // Position in the preset list, kept as the row's item data because it differs from the row
    // itself: row 3 stands for preset 5 and row 4 for preset 7.
    int index;
};
const FixedPreset kFixedPresets[] = {
    {"H.264 HD", 2}, {"H.264 4K", 3}, {"H.264 4K Cinema", 4}, {"H.264 4K UHDTV", 5}, {"H.264 Blu-ray", 7},
};
// Presets from this index on belong to the user: they get rows after the fixed ones, an editable
// name and an enabled Delete button.
constexpr int kFirstUserPreset = 8;
constexpr int kCodecLimit = 16384;
// Compared with the preset's name, not its index; choosing the preset of this name sets the aspect
// ratio rule back to its first entry.
const char* const kHighResolutionBluRay = "BD H.264 High Resolution";

int maxRenderSize()
{
    // Without global settings, a temporary ApplicationSettings supplies its default, so the size
    // boxes still get an upper bound.
    return globalApplicationSettings ? globalApplicationSettings->maxRenderSize : ApplicationSettings().maxRenderSize;
}

// Gives the ending that an output path must have for a type. Frames (2) go to a folder, hence the
// slash; a type not listed, 1 and -1 included, counts as MP4.
QString extensionFor(int type)
{
    switch (type) {
    case 0:
    case 4:
        return QStringLiteral(".avi");
    case 3:
    case 5:
    case 6:
        return QStringLiteral(".mov");
    case 2:
        return QStringLiteral("/");
    default:
        return QStringLiteral(".mp4");
    }
}

// Maps longer or related format names to the one handed to the format box, ignoring case: "TIFF"
// gives "tif". A name without an alias comes back exactly as it was, its case included.
QString formatAlias(const QString& type)
{
    const QString lower = type.toLower();
    if (lower == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    if (lower == QLatin1String("tiff"))
        return QStringLiteral("tif");
    if (lower == QLatin1String("psb"))
        return QStringLiteral("psd");
    return type;
}

// Follows the rows of the standard box: 0 selects the NTSC rates, another value the PAL rates. The
// result refers into the preset, so it must not outlive it.
const QVector<double>& rateList(const VideoEncoderPreset& p)
{
    return p.standard != 0 ? p.palFrameRates : p.ntscFrameRates;
}

// The element of the list nearest to v, the first of equally near ones; v for an empty list.
double nearestRate(const QVector<double>& rates, double v)
{
    if (rates.isEmpty())
        return v;
    // The strict comparison below lets the earlier rate win a tie: with 24, 25 and 30 and a wanted
    // 27.5, both 25 and 30 are 2.5 away and 25 is kept.
    double best = rates.first();
    for (double r : rates)
        if (std::fabs(r - v) < std::fabs(best - v))
            best = r;
    return best;
}

} // namespace

UIRenderSettings::UIRenderSettings(PanoVideoDef* pData, QWidget* parent) : ZuiWidgetSettings(parent), project(pData)
{
    // Creates the widgets and connects their slots, so from here on a changed value runs a slot
    // unless its signals are blocked.
    buildForm();
    init();

    {
        // The first row added to an empty box becomes current and would run the type slot, which
        // reads presets and the path before they are loaded.
        const QSignalBlocker block(comboBoxOutputType);
        comboBoxOutputType->clear();
        comboBoxOutputType->addItem(tr("Uncompressed"), 0);
        comboBoxOutputType->addItem(tr("Frames"), 2);
        comboBoxOutputType->addItem(tr("H.264 MP4"), 1);
        comboBoxOutputType->addItem(tr("Morvane MOV"), 3);
    }
    // Must come before the output rules are loaded: they look up the preset and the frame rate
    // among the rows that this call creates.
    updateUI(&videoEncoderPresetList());

    if (!project) {
        if (globalPanoVideoDatas)
            loadVideoDatas(globalPanoVideoDatas);
        if (globalApplicationSettings)
            loadSoundSettings(globalApplicationSettings);
        // These describe a concrete output and have nothing to show while defaults are edited.
        for (QWidget* w : std::initializer_list<QWidget*>{widgetVideoFile, labelOutputResume, labelOutputMaxSize,
                                                          labelOutputSize, labelPanoMaxSize, labelPanoSize,
                                                          comboBoxAudioSource, labelAudioSource})
            w->hide();
        enableStereo = false;
    } else {
        panoDef = &project->getPanoDef();
        {
            const QSignalBlocker block(comboBoxAudioSource);
            for (const QString& file : project->getVideoFiles())
                comboBoxAudioSource->addItem(QFileInfo(file).fileName());
            // The row number is what the project stores as its audio choice, so the files keep the
            // order of getVideoFiles and the silent entry comes after them.
            comboBoxAudioSource->addItem(tr("No audio"));
        }
        widgetVideoFile->setMode(ZuiWidgetFileBrowser::SaveFile);
        widgetVideoFile->setCaption(tr("Video output file"));
        widgetVideoFile->setFilter(tr("Video") + QStringLiteral(" (*.mp4)"));
        // The browser need not ask about an existing file, because accept does so before applying.
        widgetVideoFile->setConfirmOverwrite(false);
        stereoRenderMode = StereoRenderMode(project->stereoRenderMode);
        enableStereo = project->enableStereoMode;
        labelPanoMaxSize->hide();
        labelPanoSize->hide();
        groupBoxSoundNotification->hide();
        loadFromProject(project);
    }

    // Called directly because setting a box to the row it already has sends no signal, and the
    // groups must match the type in that case too.
    on_comboBoxOutputType_currentIndexChanged(comboBoxOutputType->currentIndex());

    groupBoxFileFormat->setDpiVisible(false);
    for (const char* format : {"hdr", "psd", "exr", "zro"})
        groupBoxFileFormat->hideFormat(QString::fromLatin1(format));

    {
        // Setting a range may clamp the value and signal a change; the slots would then recompute
        // the other side from a ratio that is not ready yet.
        const QSignalBlocker blockWidth(spinBoxWidth);
        const QSignalBlocker blockHeight(spinBoxHeight);
        const int M = maxRenderSize();
        if (!project) {
            spinBoxWidth->setRange(0, M);
            spinBoxHeight->setRange(0, M);
            renderDatas = &defaultPanoDatas();
        } else {
            const float percent = panoDef->renderPercent;
            // Undoes the percentage to get the full size: 2800 columns at 50 percent give 2800 *
            // 100 / 50 = 5600. A percentage of 0 shows 0 instead of dividing by it.
            const int fullWidth = percent != 0.0f ? int(float(panoDef->nCols) * 100.0f / percent + 0.5f) : 0;
            const int fullHeight = percent != 0.0f ? int(float(panoDef->nRows) * 100.0f / percent + 0.5f) : 0;
            labelPanoMaxSize->setText(QStringLiteral("%1 x %2").arg(fullWidth).arg(fullHeight));
            sizeRatio = float(project->getDirectorsCutSizeRatio());
            // The longer side runs from 240 to the maximum and the shorter one is derived, so both
            // ends of the two ranges keep the ratio. With a ratio of 2 and a maximum of 8000, the
            // width runs from 240 to 8000 and the height from 120 to 4000. A ratio of 1 takes the
            // second branch and gives both sides the same range.
            if (sizeRatio > 1.0f) {
                spinBoxWidth->setRange(240, M);
                spinBoxHeight->setRange(int(240.0f / sizeRatio + 0.5f), int(float(M) / sizeRatio + 0.5f));
            } else {
                spinBoxHeight->setRange(240, M);
                spinBoxWidth->setRange(int(240.0f * sizeRatio + 0.5f), int(float(M) * sizeRatio + 0.5f));
            }
            // The project's size lives in nCols and nRows. It is copied into the render fields
            // while the page is open, since loadRenderDatas and isDirty work on those; apply and
            // reject set them back to 0.
            renderDatas = panoDef;
            renderDatas->renderWidth = panoDef->nCols;
            renderDatas->renderHeight = panoDef->nRows;
        }
    }
    loadRenderDatas(renderDatas);
    refreshDisplayInfo();
    resize(0, 0);
}

UIRenderSettings::~UIRenderSettings() = default;

// Builds the widget tree by hand. The object names are part of the behaviour, because the slots
// are found through them at the end; texts and ranges set here are starting values that the
// constructor and the slots replace where needed.
void UIRenderSettings::buildForm()
{
    setObjectName(QStringLiteral("UIRenderSettings"));
    setWindowTitle(tr("Render settings"));
    resize(513, 797);
    auto name = [](QObject* o, const char* n) { o->setObjectName(QString::fromLatin1(n)); };

    gridLayout_2 = new QGridLayout(this);
    name(gridLayout_2, "gridLayout_2");
    gridLayout_2->setSpacing(0);
    gridLayout_2->setContentsMargins(0, 0, 0, 0);
    widget = new QWidget(this);
    name(widget, "widget");
    gridLayout_2->addWidget(widget, 0, 0);
    verticalLayout_2 = new QVBoxLayout(widget);
    name(verticalLayout_2, "verticalLayout_2");

    const QSizePolicy expandingFixed(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const Qt::Alignment rightCentre = Qt::AlignRight | Qt::AlignVCenter;

    groupBoxOuptutSize = new QGroupBox(tr("Size"), widget);
    name(groupBoxOuptutSize, "groupBoxOuptutSize");
    auto* gridLayout_3 = new QGridLayout(groupBoxOuptutSize);
    name(gridLayout_3, "gridLayout_3");
    auto* sizeRow = new QHBoxLayout;
    name(sizeRow, "_2");
    label_1 = new QLabel(tr("Width:"), groupBoxOuptutSize);
    name(label_1, "label_1");
    label_1->setAlignment(rightCentre);
    spinBoxWidth = new QSpinBox(groupBoxOuptutSize);
    name(spinBoxWidth, "spinBoxWidth");
    // A wide provisional limit; the constructor narrows it to the allowed render size and, for a
    // project, to its ratio.
    spinBoxWidth->setMaximum(10000000);
    spinBoxWidth->setSizePolicy(expandingFixed);
    label_2 = new QLabel(tr("Height:"), groupBoxOuptutSize);
    name(label_2, "label_2");
    label_2->setAlignment(rightCentre);
    spinBoxHeight = new QSpinBox(groupBoxOuptutSize);
    name(spinBoxHeight, "spinBoxHeight");
    spinBoxHeight->setMaximum(10000000);
    spinBoxHeight->setSizePolicy(expandingFixed);
    sizeRow->addWidget(label_1);
    sizeRow->addWidget(spinBoxWidth);
    sizeRow->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    sizeRow->addWidget(label_2);
    sizeRow->addWidget(spinBoxHeight);
    gridLayout_3->addLayout(sizeRow, 0, 0, 1, 2);
    labelPanoSize = new QLabel(tr("Maximum size allowed by source"), groupBoxOuptutSize);
    name(labelPanoSize, "labelPanoSize");
    labelPanoMaxSize = new QLabel(QStringLiteral("5600x2800"), groupBoxOuptutSize);
    name(labelPanoMaxSize, "labelPanoMaxSize");
    labelPanoMaxSize->setAlignment(rightCentre);
    gridLayout_3->addWidget(labelPanoSize, 1, 0);
    gridLayout_3->addWidget(labelPanoMaxSize, 1, 1);
    labelOutputSize = new QLabel(tr("Maximum size allowed by ouput settings"), groupBoxOuptutSize);
    name(labelOutputSize, "labelOutputSize");
    labelOutputMaxSize = new QLabel(QStringLiteral("1920x1080"), groupBoxOuptutSize);
    name(labelOutputMaxSize, "labelOutputMaxSize");
    labelOutputMaxSize->setAlignment(rightCentre);
    gridLayout_3->addWidget(labelOutputSize, 5, 0);
    gridLayout_3->addWidget(labelOutputMaxSize, 5, 1);
    verticalLayout_2->addWidget(groupBoxOuptutSize);

    groupBoxOutput = new QGroupBox(tr("Output"), widget);
    name(groupBoxOutput, "groupBoxOutput");
    auto* verticalLayout = new QVBoxLayout(groupBoxOutput);
    name(verticalLayout, "verticalLayout");
    auto* horizontalLayout_2 = new QHBoxLayout;
    name(horizontalLayout_2, "horizontalLayout_2");
    label_3 = new QLabel(tr("Output type"), groupBoxOutput);
    name(label_3, "label_3");
    comboBoxOutputType = new QComboBox(groupBoxOutput);
    name(comboBoxOutputType, "comboBoxOutputType");
    comboBoxOutputType->setSizePolicy(expandingFixed);
    horizontalLayout_2->addWidget(label_3);
    horizontalLayout_2->addWidget(comboBoxOutputType);
    verticalLayout->addLayout(horizontalLayout_2);
    groupBoxFileFormat = new ZuiGroupBoxPictureFileFormat(groupBoxOutput);
    name(groupBoxFileFormat, "groupBoxFileFormat");
    groupBoxFileFormat->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    verticalLayout->addWidget(groupBoxFileFormat);

    groupBoxVideo = new QGroupBox(tr("Encoding rules"), groupBoxOutput);
    name(groupBoxVideo, "groupBoxVideo");
    auto* gridLayout = new QGridLayout(groupBoxVideo);
    name(gridLayout, "gridLayout");
    // Takes the member pointer by reference, so that creating the label also sets the member. The
    // lambdas for boxes, buttons and bit rates work the same way.
    auto label = [&](QLabel*& l, const char* n, const char* text, int row) {
        l = new QLabel(tr(text), groupBoxVideo);
        name(l, n);
        gridLayout->addWidget(l, row, 0);
    };
    auto combo = [&](QComboBox*& c, const char* n, std::initializer_list<const char*> texts) {
        c = new QComboBox(groupBoxVideo);
        name(c, n);
        for (const char* t : texts)
            c->addItem(tr(t));
    };
    label(labelPreset, "labelPreset", "Preset", 3);
    combo(comboBoxPreset, "comboBoxPreset", {});
    gridLayout->addWidget(comboBoxPreset, 3, 1, 1, 2);
    auto* horizontalLayout = new QHBoxLayout;
    name(horizontalLayout, "horizontalLayout");
    horizontalLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto button = [&](QPushButton*& b, const char* n, const char* text) {
        b = new QPushButton(tr(text), groupBoxVideo);
        name(b, n);
        horizontalLayout->addWidget(b);
    };
    button(pushButtonExport, "pushButtonExport", "Export");
    button(pushButtonImport, "pushButtonImport", "Import");
    button(pushButtonCopy, "pushButtonCopy", "Copy");
    button(pushButtonDelete, "pushButtonDelete", "Delete");
    gridLayout->addLayout(horizontalLayout, 4, 1, 1, 2);
    label(labelStandardFps, "labelStandardFps", "Standard/FPS", 5);
    // Row numbers are stored as the frame rate mode, and row 1 is the one that enables the
    // standard and rate boxes, so the order must stay.
    combo(comboBoxFpsRule, "comboBoxFpsRule", {"as original video", "as preset"});
    gridLayout->addWidget(comboBoxFpsRule, 5, 1, 1, 2);
    // The row is stored as the preset's standard and read by rateList, which takes 0 as NTSC.
    combo(comboBoxStandard, "comboBoxStandard", {"NTSC", "PAL"});
    gridLayout->addWidget(comboBoxStandard, 6, 1);
    combo(comboBoxFps, "comboBoxFps", {});
    gridLayout->addWidget(comboBoxFps, 6, 2);
    auto bitrate = [&](QSpinBox*& s, const char* n, int row) {
        s = new QSpinBox(groupBoxVideo);
        name(s, n);
        s->setRange(0, 100000);
        s->setSingleStep(100);
        s->setValue(0);
        s->setSuffix(tr(" kbps"));
        gridLayout->addWidget(s, row, 1, 1, 2);
    };
    label(labelVBitrate, "labelVBitrate", "Video bitrate", 7);
    bitrate(spinBoxVideoBitrate, "spinBoxVideoBitrate", 7);
    label(labelABitrate, "labelABitrate", "Audio bitrate", 8);
    bitrate(spinBoxAudioBitrate, "spinBoxAudioBitrate", 8);
    label(labelQualityMorvane, "labelQualityMorvane", "Profile", 9);
    // The row is saved as the quality value of the rules, and the ProRes box below does the same
    // for the profile; reordering either list would change the meaning of saved projects.
    combo(comboBoxQualityMorvane, "comboBoxQualityMorvane",
          {"Vexan Morvane \"High\" 4444", "Vexan Morvane \"High\" 422", "Vexan Morvane \"Medium\" 422"});
    gridLayout->addWidget(comboBoxQualityMorvane, 9, 1, 1, 2);
    label(labelQualityProRes, "labelQualityProRes", "Profile", 10);
    combo(comboBoxQualityProRes, "comboBoxQualityProRes",
          {"Apple ProRes 4444 XQ", "Apple ProRes 4444", "Apple ProRes 422 HQ", "Apple ProRes 422",
           "Apple ProRes 422 LT", "Apple ProRes 422 Proxy"});
    gridLayout->addWidget(comboBoxQualityProRes, 10, 1, 1, 2);
    label(labelAspectRatio, "labelAspectRatio", "Aspect ratio", 11);
    // The row is the stored aspect ratio rule. refreshDisplayInfo tests for row 1 and sets row 0,
    // so these positions are fixed.
    combo(comboBoxAspectRatio, "comboBoxAspectRatio", {"keep in display info", "keep in pixel size", "do not keep"});
    gridLayout->addWidget(comboBoxAspectRatio, 11, 1, 1, 2);
    label(labelAudioSource, "labelAudioSource", "Audio source", 12);
    combo(comboBoxAudioSource, "comboBoxAudioSource", {});
    comboBoxAudioSource->setSizePolicy(expandingFixed);
    gridLayout->addWidget(comboBoxAudioSource, 12, 1, 1, 2);
    verticalLayout->addWidget(groupBoxVideo);

    checkBoxFrameNumbering = new QCheckBox(tr("Keep timeline numbering for output names"), groupBoxOutput);
    name(checkBoxFrameNumbering, "checkBoxFrameNumbering");
    verticalLayout->addWidget(checkBoxFrameNumbering);
    widgetVideoFile = new ZuiWidgetFileBrowser(groupBoxOutput);
    name(widgetVideoFile, "widgetVideoFile");
    widgetVideoFile->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    verticalLayout->addWidget(widgetVideoFile);
    verticalLayout_2->addWidget(groupBoxOutput);

    groupBoxSoundNotification = new ZuiGroupBoxSoundNotificationSettings(widget);
    name(groupBoxSoundNotification, "groupBoxSoundNotification");
    verticalLayout_2->addWidget(groupBoxSoundNotification);
    labelOutputResume = new QLabel(QStringLiteral("output resume\nsize\nfps\n..."), widget);
    name(labelOutputResume, "labelOutputResume");
    verticalLayout_2->addWidget(labelOutputResume);
    verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Finds slots named on_<object name>_<signal> among the existing children, so it must come
    // after the widgets are created and named. A renamed object loses its slot without a compile
    // error. Filling the boxes above runs no slot because nothing is connected yet.
    QMetaObject::connectSlotsByName(this);
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

void UIRenderSettings::updateUI()
{
    // Without a project this does nothing; the overload that takes a preset list refills the
    // preset box instead.
    if (project)
        loadFromProject(project);
}

// Relies on the audio box being filled already, since the stored choice is a row number, and on
// the output type being loaded before the path is shown.
void UIRenderSettings::loadFromProject(PanoVideoDef* document)
{
    loadVideoDatas(document);
    comboBoxAudioSource->setCurrentIndex(document->getAudio());
    widgetVideoFile->setPath(document->getOutputFile());
}

// Leaves the signals on deliberately: choosing a preset runs its slot, which fills standard, rates
// and bit rates from the preset. The values stored in the rules are laid over that afterwards, so
// the preset must be chosen first.
void UIRenderSettings::loadVideoDatas(const PanoVideoDatas* datas)
{
    const VideoOutputRules& rules = datas->outputRules;
    if (rules.presets.size() == 1) {
        const int found = comboBoxPreset->findData(rules.presets.first());
        // Row 3 is the fallback, the same preset 5 that getPresetIndex falls back to.
        comboBoxPreset->setCurrentIndex(found >= 0 ? found : 3);
        // A stored bit rate of 0 means that none was set and leaves the preset's own value; others
        // go from bits to kilobits, 192000 becoming 192.
        if (rules.abitrate != 0)
            spinBoxAudioBitrate->setValue(rules.abitrate / 1000);
        if (rules.vbitrate != 0)
            spinBoxVideoBitrate->setValue(rules.vbitrate / 1000);
        // A standard of -1 keeps the preset's. It is set before the frame rate because changing it
        // refills the list of rates searched below.
        if (rules.standard != -1)
            comboBoxStandard->setCurrentIndex(rules.standard);
        const int fps = comboBoxFps->findText(QString::number(double(rules.framerate), 'g', 4), Qt::MatchExactly);
        if (fps >= 0)
            comboBoxFps->setCurrentIndex(fps);
    } else {
        comboBoxPreset->setCurrentIndex(3);
    }
    comboBoxQualityMorvane->setCurrentIndex(rules.quality);
    comboBoxQualityProRes->setCurrentIndex(rules.profile);
    comboBoxFpsRule->setCurrentIndex(rules.framerateMode);
    comboBoxAspectRatio->setCurrentIndex(rules.aspectRatio);
    // Set before the row, because a type without an entry gives row -1, and the slot that this
    // triggers then asks outputType, which answers with this value.
    m_loadedOutputType = datas->outputType;
    comboBoxOutputType->setCurrentIndex(outputTypeIndex(datas->outputType));
    checkBoxFrameNumbering->setChecked(datas->outputFrameNumbering);
}

// Writes just the fields that the current output type uses and leaves the others as they came.
// Callers that compare or store the result therefore start from a copy of the existing rules.
void UIRenderSettings::saveOutputRules(VideoOutputRules* rules) const
{
    // The list ends up with one preset for the H.264 types 1 and 5 and empty for the others;
    // loadVideoDatas tells the two apart by its size.
    rules->presets.clear();
    const int type = outputType();
    if (type == 1 || type == 5) {
        rules->presets.append(comboBoxPreset->currentData().toInt());
        // For the application's own rules these values stay out, because there the same boxes edit
        // the preset itself and updateDatas stores them. Recognised by address, so passing a copy
        // of the global rules would take the other path.
        if (!globalPanoVideoDatas || rules != &globalPanoVideoDatas->outputRules) {
            rules->abitrate = spinBoxAudioBitrate->value() * 1000;
            rules->vbitrate = spinBoxVideoBitrate->value() * 1000;
            rules->standard = comboBoxStandard->currentIndex();
            // No selected rate is stored as 0.
            rules->framerate = comboBoxFps->currentIndex() >= 0 ? float(comboBoxFps->currentData().toDouble()) : 0.0f;
        }
    }
    if (type == 3 || type == 4)
        rules->quality = comboBoxQualityMorvane->currentIndex();
    if (type == 6)
        rules->profile = comboBoxQualityProRes->currentIndex();
    rules->framerateMode = comboBoxFpsRule->currentIndex();
    rules->aspectRatio = comboBoxAspectRatio->currentIndex();
}

void UIRenderSettings::saveVideoDatas(PanoVideoDatas* datas)
{
    saveOutputRules(&datas->outputRules);
    datas->outputType = outputType();
    datas->outputFrameNumbering = checkBoxFrameNumbering->isChecked();
}

void UIRenderSettings::loadRenderDatas(const PanoDatas* datas)
{
    {
        // With a project each size box rewrites the other through the ratio, so loading the height
        // would replace the width just loaded. Values outside the boxes' ranges are clamped by
        // them.
        const QSignalBlocker blockWidth(spinBoxWidth);
        const QSignalBlocker blockHeight(spinBoxHeight);
        spinBoxWidth->setValue(datas->renderWidth);
        spinBoxHeight->setValue(datas->renderHeight);
    }
    groupBoxFileFormat->selectFormat(formatAlias(datas->fileType));
    groupBoxFileFormat->setDepth(datas->fileDepth);
    groupBoxFileFormat->setCompression(datas->fileCompression);
    groupBoxFileFormat->setDpi(int(datas->fileDPI));
    groupBoxFileFormat->setRemoveAlpha(datas->removeAlpha);
}

// Counterpart of loadRenderDatas. The format is stored under the box's own name for it, not under
// the alias that may have been loaded.
void UIRenderSettings::saveRenderDatas(PanoDatas* datas) const
{
    datas->renderWidth = spinBoxWidth->value();
    datas->renderHeight = spinBoxHeight->value();
    datas->fileType = groupBoxFileFormat->formatName();
    datas->fileDepth = groupBoxFileFormat->depth();
    datas->fileDPI = float(groupBoxFileFormat->dpi());
    datas->fileCompression = groupBoxFileFormat->compression();
    datas->removeAlpha = groupBoxFileFormat->removeAlpha();
}

void UIRenderSettings::loadSoundSettings(const ApplicationSettings* settings)
{
    groupBoxSoundNotification->setSoundEnabled(settings->soundRenderDoneEnable);
    groupBoxSoundNotification->setSoundFile(settings->soundRenderDoneFullFilename);
}

void UIRenderSettings::saveSoundSettings(ApplicationSettings* settings)
{
    settings->soundRenderDoneEnable = groupBoxSoundNotification->isSoundEnabled();
    settings->soundRenderDoneFullFilename = groupBoxSoundNotification->soundFile();
}

int UIRenderSettings::outputType() const
{
    // Without a type box the answer is -1, which matches none of the types tested by the callers.
    if (!comboBoxOutputType)
        return -1;
    // Types 4 to 6 have no entry: while none is current the page keeps the loaded type.
    if (comboBoxOutputType->currentIndex() < 0)
        return m_loadedOutputType;
    return comboBoxOutputType->currentData().toInt();
}

int UIRenderSettings::outputTypeIndex(int code) const
{
    // Gives -1 for a type without an entry; as a row number this clears the selection, which makes
    // outputType fall back to the loaded type.
    return comboBoxOutputType->findData(code);
}

// ---------------------------------------------------------------------------------------------
// Page operations

bool UIRenderSettings::accept()
{
    // Defaults have no output file, so there is nothing to ask about.
    if (!project)
        return apply();
    QString path = widgetVideoFile->path();
    if (outputType() == 2) {
        // Times are whole milliseconds, so a frame's start is cut down and could fall into the
        // frame before; the added millisecond makes up for it. At 30 fps, frame 1 starts at 33 ms:
        // 33 * 30 / 1000 = 0.99 would give 0, while 34 * 30 / 1000 = 1.02 gives 1. The name is
        // padded to six digits, as in 000001.
        const qint64 first = qint64((double(project->getRenderBegin()) + 1.0) * project->getFps() / 1000.0);
        path += QStringLiteral("%1").arg(first, 6, 10, QLatin1Char('0')) + QLatin1Char('.')
              + groupBoxFileFormat->formatName();
    }
    // For a frame sequence the path now names its first picture, so the question depends on that
    // one file and not on later frames.
    if (QFileInfo::exists(path)) {
        zui::MessageBoxRequest question;
        question.parent = this;
        question.icon = QMessageBox::Warning;
        question.title = tr("Replace existing file");
        question.text = path + QLatin1Char('\n') + tr("File already exists.") + QLatin1Char('\n')
                      + tr("Do you want to replace the file ?");
        question.buttons = QMessageBox::Yes | QMessageBox::No;
        // Refusing returns false before apply, leaving project and page as they were.
        if (zui::messageBox(question) == QMessageBox::No)
            return false;
    }
    return apply();
}

bool UIRenderSettings::apply()
{
    // Stores the four kinds of defaults that the page edits: sound, video, picture and encoder
    // presets. Sound and video are skipped when their global record is absent.
    if (!project) {
        if (globalApplicationSettings)
            saveSoundSettings(globalApplicationSettings);
        if (globalPanoVideoDatas)
            saveVideoDatas(globalPanoVideoDatas);
        saveRenderDatas(&defaultPanoDatas());
        updateDatas(&videoEncoderPresetList());
        return true;
    }
    const QString path = widgetVideoFile->path();
    PanoDatas render;
    saveRenderDatas(&render);
    // The project's rules, so that what the output type does not show keeps its value.
    VideoOutputRules rules = project->outputRules;
    saveOutputRules(&rules);
    const int audio = comboBoxAudioSource->currentIndex();
    const int type = outputType();
    const bool numbering = checkBoxFrameNumbering->isChecked();
    // An unchanged page adds no step to the undo history. The pointer is not kept here, and the
    // lines below count on the command having done its work by the time its constructor returns.
    if (isDirty())
        new UIHistoryCommands::UndoSetRenderSettings(project, render, rules, audio, path, type, numbering);
    widgetVideoFile->setPath(project->getOutputFile());

    // Takes the size from the render fields, not from the boxes: either the command has just
    // written it there or, on an unchanged page, it already equals the boxes. The fields then
    // return to 0, their state outside the page.
    panoDef->nCols = renderDatas->renderWidth;
    panoDef->nRows = renderDatas->renderHeight;
    renderDatas->renderWidth = 0;
    renderDatas->renderHeight = 0;
    // Keeps the percentage in step with the new size, 2800 columns of a 5600 wide panorama giving
    // 50, and leaves it alone while the panorama has no width.
    if (panoDef->panoWidth != 0)
        panoDef->renderPercent = float((panoDef->nCols * 100) / panoDef->panoWidth);
    return true;
}

// Collects the widgets as apply would and compares them with the project. Since the rules start as
// a copy, fields that the output type does not use compare equal. The size is compared with the
// render fields that the constructor filled. Without a project the answer is false whatever was
// edited.
bool UIRenderSettings::isDirty() const
{
    if (!project)
        return false;
    PanoDatas render;
    saveRenderDatas(&render);
    VideoOutputRules rules = project->outputRules;
    saveOutputRules(&rules);
    const PanoDef& pano = project->getPanoDef();
    const bool sameRender = render.renderWidth == pano.renderWidth && render.renderHeight == pano.renderHeight
                         && render.fileType == pano.fileType && render.fileDepth == pano.fileDepth
                         && render.fileDPI == pano.fileDPI && render.fileCompression == pano.fileCompression
                         && render.removeAlpha == pano.removeAlpha;
    return !(sameRender && rules == project->outputRules && comboBoxAudioSource->currentIndex() == project->getAudio()
             && widgetVideoFile->path() == project->getOutputFile() && outputType() == project->outputType
             && checkBoxFrameNumbering->isChecked() == project->outputFrameNumbering);
}

bool UIRenderSettings::reject()
{
    // Drops the temporary size; nCols and nRows were not touched while the page was open.
    if (project) {
        panoDef->renderWidth = 0;
        panoDef->renderHeight = 0;
    }
    // Replaces the private copy with the stored presets, which discards preset edits that were not
    // written back.
    updateUI(&videoEncoderPresetList());
    if (globalApplicationSettings)
        loadSoundSettings(globalApplicationSettings);
    return true;
}

void UIRenderSettings::restore()
{
    // A project returns to the application's defaults, while the defaults themselves return to the
    // built-in values. Both change the widgets and the private preset copy; the stored records
    // wait for apply.
    if (project) {
        if (globalPanoVideoDatas)
            loadVideoDatas(globalPanoVideoDatas);
        updateUI(&videoEncoderPresetList());
        loadRenderDatas(&defaultPanoDatas());
        // Overrides the size just loaded with two thirds of the largest allowed one: a maximum
        // width of 6000 gives 4000. The size slots are active here, so the height set last also
        // recomputes the width through the ratio.
        spinBoxWidth->setValue(int(double(spinBoxWidth->maximum()) / 1.5));
        spinBoxHeight->setValue(int(double(spinBoxHeight->maximum()) / 1.5));
        return;
    }
    const PanoVideoDatas defaults;
    loadVideoDatas(&defaults);
    // A local list is enough, because updateUI copies it and does not keep the pointer.
    ZVideoEncoderPresets builtins = builtinVideoEncoderPresets();
    updateUI(&builtins);
    PanoDatas render;
    applyVideoPanoDefaults(render);
    loadRenderDatas(&render);
    ApplicationSettings sound;
    sound.reset();
    loadSoundSettings(&sound);
}

// ---------------------------------------------------------------------------------------------
// Output type, size and real output

void UIRenderSettings::on_comboBoxOutputType_currentIndexChanged(int)
{
    // Asks outputType instead of using the row passed in, because row -1 stands for a loaded type
    // without an entry and must still show the right groups.
    const int t = outputType();
    const bool h264 = t == 1 || t == 5;
    groupBoxFileFormat->setVisible(t == 2);
    checkBoxFrameNumbering->setVisible(t == 2);
    groupBoxVideo->setVisible(t != 2 && t != 0);
    for (QWidget* w : std::initializer_list<QWidget*>{labelPreset, comboBoxPreset, labelStandardFps, comboBoxFpsRule,
                                                      comboBoxStandard, comboBoxFps, labelVBitrate, spinBoxVideoBitrate,
                                                      labelABitrate, spinBoxAudioBitrate, labelAspectRatio,
                                                      comboBoxAspectRatio})
        w->setVisible(h264);
    // Presets are copied, deleted, imported and exported while editing the defaults; a project
    // just chooses among them.
    for (QWidget* w : std::initializer_list<QWidget*>{pushButtonExport, pushButtonImport, pushButtonCopy, pushButtonDelete})
        w->setVisible(h264 && !project);
    labelQualityMorvane->setVisible(t == 3 || t == 4);
    comboBoxQualityMorvane->setVisible(t == 3 || t == 4);
    labelQualityProRes->setVisible(t == 6);
    comboBoxQualityProRes->setVisible(t == 6);

    const QString e = extensionFor(t);
    if (t == 2) {
        widgetVideoFile->setMode(ZuiWidgetFileBrowser::ExistingFolder);
        widgetVideoFile->setConfirmOverwrite(true);
    } else {
        widgetVideoFile->setMode(ZuiWidgetFileBrowser::SaveFile);
        widgetVideoFile->setFilter(tr("Video") + QStringLiteral(" (*") + e + QLatin1Char(')'));
        widgetVideoFile->setConfirmOverwrite(false);
    }
    QString path = widgetVideoFile->path();
    // Swaps a known ending for the one of the new type: "/v/out.mp4" becomes "/v/out.mov" for type
    // 3 and "/v/out/" for frames, and going back to MP4 removes the slash again. An ending in
    // capitals such as ".MP4" is replaced too. Other endings are kept and extended, "a.b" becoming
    // "a.b.mp4".
    if (!path.endsWith(e)) {
        if (path.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive)
            || path.endsWith(QLatin1String(".mov"), Qt::CaseInsensitive)
            || path.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive))
            path.chop(4);
        else if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        widgetVideoFile->setPath(path + e);
    }
    refreshDisplayInfo();
}

bool UIRenderSettings::event(QEvent* event)
{
    const bool done = ZuiWidgetSettings::event(event);
    // The page's layout has taken the groups shown now (an output type shows its own): the size
    // it asks for is final here, once the layouts inside it have followed one another.
    if (event->type() == QEvent::LayoutRequest)
        fitViewToPage();
    return done;
}

void UIRenderSettings::fitViewToPage()
{
    // A scroll area asks its page for a size only when told that it changed.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<QAbstractScrollArea*>(p)) {
            // Stops at the nearest enclosing scroll area; a page outside one needs no notice and
            // the loop simply ends.
            p->updateGeometry();
            return;
        }
}

void UIRenderSettings::on_spinBoxWidth_valueChanged(int arg1)
{
    if (project) {
        // Blocks the height's slot, which would compute the width back and overwrite what was
        // typed: with a ratio of 2, 1921 gives 1921 / 2 + 0.5 = 961, and 961 would turn the width
        // into 1922. Without a project both sides are free.
        const QSignalBlocker block(spinBoxHeight);
        spinBoxHeight->setValue(int(float(arg1) / sizeRatio + 0.5f));
    }
    refreshDisplayInfo();
}

void UIRenderSettings::on_spinBoxHeight_valueChanged(int arg1)
{
    if (project) {
        // The same in the other direction, multiplying by the ratio; the width's slot is blocked
        // so that the typed height stays.
        const QSignalBlocker block(spinBoxWidth);
        spinBoxWidth->setValue(int(float(arg1) * sizeRatio + 0.5f));
    }
    refreshDisplayInfo();
}

void UIRenderSettings::onStereoRenderModeChanged(bool enable, StereoRenderMode mode)
{
    // Kept in the page for the size preview; the project's own stereo settings are not written
    // here.
    enableStereo = enable;
    stereoRenderMode = mode;
    refreshDisplayInfo();
}

void UIRenderSettings::on_comboBoxAspectRatio_currentIndexChanged(int)
{
    refreshDisplayInfo();
}

void UIRenderSettings::on_comboBoxFpsRule_currentIndexChanged(int)
{
    // The standard and the rate matter when the rate comes from the preset (row 1) and a preset
    // exists. The preset slot applies the same condition, so the two must be changed together.
    const bool enabled = comboBoxFpsRule->currentIndex() == 1 && getPresetIndex() != -1;
    comboBoxStandard->setEnabled(enabled);
    comboBoxFps->setEnabled(enabled);
    refreshDisplayInfo();
}

// Previews what a render with the present widgets would produce, without storing anything. It
// starts from the boxes' size, adjusts it for stereo and then applies the limits of the output
// type. It does nothing for the defaults, whose labels are hidden.
void UIRenderSettings::refreshDisplayInfo()
{
    if (!project || !labelOutputResume)
        return;
    int w = spinBoxWidth->value();
    int h = spinBoxHeight->value();
    project->adjustSizeForStereo(w, h, true, enableStereo, int(stereoRenderMode));
    double fps = project->getFps();
    QString limit = QStringLiteral("... x ...");
    QString note;
    const int t = outputType();
    // Unlike getPresetIndex this has no fallback: with no row chosen the limit stays at its dots.
    const int i = comboBoxPreset->currentData().isValid() ? comboBoxPreset->currentData().toInt() : -1;
    if ((t == 1 || t == 5) && i >= 0 && i < presets.size()) {
        const VideoEncoderPreset p = presets[i];
        QSize size(p.width, p.height);
        if (comboBoxFpsRule->currentIndex() == 1)
            fps = p.frameRate;
        if (p.name == QLatin1String(kHighResolutionBluRay))
            comboBoxAspectRatio->setCurrentIndex(0);
        if (comboBoxAspectRatio->currentIndex() == 1)
            size = QSize(w, h).scaled(size, Qt::KeepAspectRatio);
        limit = QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
        // Reads the rules from the widgets, so choices that are not applied yet already count in
        // the preview.
        VideoOutputRules rules;
        saveOutputRules(&rules);
        // The wanted size is kept because the fitting changes w and h, and the note reports both
        // when the wish exceeds the preset.
        const int askedW = w, askedH = h;
        fitVideoSizeToPreset(w, h, fps, p, rules);
        if (askedW > p.width || askedH > p.height)
            note = presetSizeNote(p.name, askedW, askedH, w, h);
    } else if (t == 3 || t == 4) {
        limit = QStringLiteral("%1 x %2").arg(kCodecLimit).arg(kCodecLimit);
        alignVideoSize(w, h);
    } else if (t == 6) {
        limit = QStringLiteral("%1 x %2").arg(kCodecLimit).arg(kCodecLimit);
        clampVideoSize(w, h);
    }
    QString summary = tr("Real output:") + QStringLiteral(" %1 x %2 ").arg(w).arg(h) + tr("pixels");
    // Single pictures have no frame rate to report.
    if (t != 2)
        summary += QStringLiteral(" @ %1 fps").arg(fps);
    if (!note.isEmpty())
        summary += QLatin1Char('\n') + note;
    labelOutputResume->setText(summary);
    labelOutputMaxSize->setText(limit);
}

// ---------------------------------------------------------------------------------------------
// Encoder presets

void UIRenderSettings::updateUI(ZVideoEncoderPresets* pPresets)
{
    presets = *pPresets;
    // Remembers the preset's index rather than its row, since clearing the box loses the row. If
    // the new list has no such entry, row 3 is chosen.
    const QVariant remembered = comboBoxPreset->currentData();
    {
        const QSignalBlocker block(comboBoxPreset);
        comboBoxPreset->setEditable(false);
        comboBoxPreset->clear();
        for (const FixedPreset& f : kFixedPresets)
            comboBoxPreset->addItem(QString::fromLatin1(f.text), f.index);
        // User presets follow the fixed rows and carry their list index as data, which the slots
        // use to find them.
        for (int i = kFirstUserPreset; i < presets.size(); ++i)
            comboBoxPreset->addItem(presets[i].name, i);
    }
    const int found = remembered.isValid() ? comboBoxPreset->findData(remembered.toInt()) : -1;
    {
        const QSignalBlocker block(comboBoxPreset);
        comboBoxPreset->setCurrentIndex(found >= 0 ? found : 3);
    }
    // Called once by hand: the signals were blocked above, and the same row may now stand for a
    // preset with other values.
    on_comboBoxPreset_currentIndexChanged(comboBoxPreset->currentIndex());
}

void UIRenderSettings::updateDatas(ZVideoEncoderPresets* pPresets)
{
    *pPresets = presets;
}

int UIRenderSettings::getPresetIndex() const
{
    // With no valid row the answer is preset 5 or, in a shorter list, the last one: three presets
    // give 2. An empty list gives -1, which callers must test before indexing.
    int i = comboBoxPreset->currentData().isValid() ? comboBoxPreset->currentData().toInt() : -1;
    if (i < 0 || i >= presets.size())
        i = std::min(5, int(presets.size()) - 1);
    return i;
}

void UIRenderSettings::on_comboBoxPreset_currentIndexChanged(int)
{
    const int i = getPresetIndex();
    const bool user = i >= kFirstUserPreset;
    if (comboBoxPreset->isEditable() != user) {
        // Making the box editable puts a text field into it, whose text change would otherwise
        // reach the renaming slot. The row is set again so that the switch does not move the
        // selection.
        const QSignalBlocker block(comboBoxPreset);
        const int current = comboBoxPreset->currentIndex();
        comboBoxPreset->setEditable(user);
        comboBoxPreset->setCurrentIndex(current);
    }
    pushButtonDelete->setEnabled(user);
    pushButtonCopy->setEnabled(i != -1);
    spinBoxVideoBitrate->setEnabled(i != -1);
    spinBoxAudioBitrate->setEnabled(i != -1);
    comboBoxStandard->setEnabled(i != -1 && comboBoxFpsRule->currentIndex() == 1);
    comboBoxFps->setEnabled(i != -1 && comboBoxFpsRule->currentIndex() == 1);
    if (i < 0 || i >= presets.size())
        return;
    // A copy, because the slots that run below write into presets.
    const VideoEncoderPreset p = presets[i];
    {
        // Refilling the rate list makes its first row current for a moment; unblocked, that would
        // store the first rate as the preset's own before the right one is selected.
        const QSignalBlocker block(comboBoxFps);
        {
            const QSignalBlocker blockStandard(comboBoxStandard);
            comboBoxStandard->setCurrentIndex(p.standard);
        }
        // Called directly so that the rates are refilled even when the standard is the same as for
        // the previous preset.
        on_comboBoxStandard_currentIndexChanged(p.standard);
        selectFps(QString::number(p.frameRate, 'g', 4), presets[i]);
    }
    {
        const QSignalBlocker block(spinBoxVideoBitrate);
        // Blocked because a narrower range clamps the previous preset's value and would write it
        // into this one. A maximum of 0 means that the preset sets none, and 40000 kbps takes its
        // place; a maximum of 20000000 bits becomes 20000. The audio box below works alike with
        // 10000.
        spinBoxVideoBitrate->setRange(p.minVideoBitRate / 1000, p.maxVideoBitRate != 0 ? p.maxVideoBitRate / 1000 : 40000);
        spinBoxVideoBitrate->setValue(p.videoBitRate / 1000);
    }
    {
        const QSignalBlocker block(spinBoxAudioBitrate);
        spinBoxAudioBitrate->setRange(p.minAudioBitRate / 1000, p.maxAudioBitRate != 0 ? p.maxAudioBitRate / 1000 : 10000);
        spinBoxAudioBitrate->setValue(p.audioBitRate / 1000);
    }
    refreshDisplayInfo();
}

void UIRenderSettings::on_comboBoxStandard_currentIndexChanged(int standard)
{
    const int i = getPresetIndex();
    if (i < 0 || i >= presets.size() || standard < 0)
        return;
    // A reference, so the new standard goes into the page's copy and rateList below already
    // returns the matching rates.
    VideoEncoderPreset& p = presets[i];
    p.standard = standard;
    // Must be read before the list is cleared; the same or the nearest rate is selected again
    // afterwards.
    const QString remembered = comboBoxFps->currentText();
    comboBoxFps->clear();
    // When the user changes the standard, the first row added also stores its rate in the preset;
    // selectFps then settles on the final one.
    for (double rate : rateList(p))
        comboBoxFps->addItem(QString::number(rate, 'g', 5), rate);
    selectFps(remembered, p);
}

void UIRenderSettings::selectFps(const QString& text, const VideoEncoderPreset& preset)
{
    // Tries the text as it stands, then the nearest rate of the list. A preset rate of 23.976
    // arrives as "23.98" with four digits and matches no row, but the nearest rate is 23.976 and
    // its text "23.976" is found. If that fails too, as with an empty list, the selection is
    // cleared.
    int found = comboBoxFps->findText(text, Qt::MatchExactly);
    if (found < 0) {
        const double v = nearestRate(rateList(preset), text.toDouble());
        found = comboBoxFps->findText(QString::number(v, 'g', 6), Qt::MatchExactly);
    }
    comboBoxFps->setCurrentIndex(found);
}

void UIRenderSettings::on_comboBoxFps_currentIndexChanged(int index)
{
    // Clearing the list reports row -1, which must not overwrite the preset's rate.
    if (index < 0)
        return;
    const int i = getPresetIndex();
    if (i < 0 || i >= presets.size())
        return;
    // Takes the number stored with the row, since the visible text is rounded to five digits.
    presets[i].frameRate = comboBoxFps->itemData(index).toDouble();
    refreshDisplayInfo();
}

void UIRenderSettings::on_spinBoxVideoBitrate_valueChanged(int arg1)
{
    const int i = getPresetIndex();
    if (i >= 0 && i < presets.size())
        presets[i].videoBitRate = arg1 * 1000;
}

void UIRenderSettings::on_spinBoxAudioBitrate_valueChanged(int arg1)
{
    // With no usable preset the value is dropped.
    const int i = getPresetIndex();
    if (i >= 0 && i < presets.size())
        presets[i].audioBitRate = arg1 * 1000;
}

void UIRenderSettings::on_pushButtonCopy_clicked()
{
    // The old size is the index that the copy will have, and it becomes the data of the new row.
    const int n = presets.size();
    const int i = getPresetIndex();
    if (i < 0)
        return;
    VideoEncoderPreset copy = presets[i];
    copy.name = comboBoxPreset->currentText();
    // The preset must be in the list before its row is selected, because the slot looks it up by
    // index and would fall back to another one if it were out of range.
    presets.append(copy);
    comboBoxPreset->addItem(copy.name, n);
    comboBoxPreset->setCurrentIndex(comboBoxPreset->count() - 1);
}

void UIRenderSettings::on_pushButtonDelete_clicked()
{
    const int i = getPresetIndex();
    // Built-in presets stay, since the fixed rows refer to them by index.
    if (i < kFirstUserPreset || i >= presets.size())
        return;
    presets.removeAt(i);
    for (int e = 0; e < comboBoxPreset->count(); ++e) {
        const int data = comboBoxPreset->itemData(e).toInt();
        // Removing a preset moves the later ones down by one, so their rows must follow: after
        // preset 9 is removed, the row holding 10 holds 9.
        if (data > i)
            comboBoxPreset->setItemData(e, data - 1);
    }
    const int c = comboBoxPreset->currentIndex();
    // Leaves the row before removing it, as its data now points at the next preset or past the
    // end. A user row comes after the five fixed ones, so a row before it exists.
    comboBoxPreset->setCurrentIndex(c - 1);
    comboBoxPreset->removeItem(c);
}

void UIRenderSettings::on_comboBoxPreset_editTextChanged(QString text)
{
    const int i = getPresetIndex();
    // Guards the built-in names against text changes that do not come from editing a user preset.
    if (i < kFirstUserPreset || i >= presets.size())
        return;
    presets[i].name = text;
    // The row's text follows the typing, so the new name is still there after another preset was
    // selected.
    comboBoxPreset->setItemText(comboBoxPreset->currentIndex(), text);
}

QString UIRenderSettings::presetFolder() const
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The desktop is used until a folder has been stored under this key.
    return globalSettingsManager().getString(QStringLiteral("application/folders/mp4presets"), desktop);
}

zui::FileDialogRequest UIRenderSettings::presetFileRequest(zui::FileDialogKind kind)
{
    // Shared by import and export, which differ in the kind of dialog alone.
    zui::FileDialogRequest request;
    request.kind = kind;
    request.parent = this;
    request.caption = tr("Open project file");
    request.directory = presetFolder();
    request.filter = tr("Preset file") + QStringLiteral(" (*.xml)");
    request.options = zuiFileDialogOptions();
    return request;
}

void UIRenderSettings::on_pushButtonImport_clicked()
{
    const QString path = zui::fileDialog(presetFileRequest(zui::FileDialogKind::OpenFile));
    // A cancelled dialog reads nothing.
    if (path.isEmpty())
        return;
    // Reads into the application's list, not into the page's copy; updateUI then takes that list
    // over and rebuilds the rows, so new presets appear at once.
    importUserVideoPresets(videoEncoderPresetList(), path);
    updateUI(&videoEncoderPresetList());
}

void UIRenderSettings::on_pushButtonExport_clicked()
{
    const zui::FileDialogRequest request = presetFileRequest(zui::FileDialogKind::SaveFile);
    // Writes the page's edits back first, because the export below reads the application's list.
    // This happens before the dialog, so the edits stay stored even if it is cancelled.
    updateDatas(&videoEncoderPresetList());
    const QString path = zui::fileDialog(request);
    // A cancelled dialog writes nothing.
    if (path.isEmpty())
        return;
    exportUserVideoPresets(videoEncoderPresetList(), path);
}

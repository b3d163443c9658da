/*
 * Builds the general preferences page and converts between its widgets and two records, the
 * application's preferences and the video kernel's settings. fromSettings and toSettings are the
 * two directions of that conversion; accept, reject, restore and the constructor only choose which
 * records to pass. The theme needs a translation on the way, since the record holds a style-sheet
 * file name and the page shows a translated name. The small slots keep the fast-mode controls in
 * step with the check boxes and change no record.
 */
#include "settings/UIGeneralSettings.h"

#include "settings/ApplicationSettings.h"
#include "settings/UIGpuSettings.h"
#include "shell/AppResources.h"

#include "VideoKernelSettings.h"
#include "widgets/ZuiGroupBoxSettings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// These names are what the record's theme field holds, so renaming one leaves stored preferences
// that fromSettings no longer recognises.
const char* const kDarkThemeFile = "style_sheet.qss";
const char* const kLightThemeFile = "style_sheet2.qss";

} // namespace

// Resources are registered first because the warning picture is loaded from ":/UI" during
// construction. The theme and language boxes then get their entries before fromSettings selects
// among them.
UIGeneralSettings::UIGeneralSettings(QWidget* parent) : ZuiWidgetSettings(parent)
{
    appInitResources();
    setObjectName(QStringLiteral("UIGeneralSettings"));
    setWindowTitle(tr("General"));
    resize(433, 434);
    auto* gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    gridLayout->addWidget(widget, 0, 0);
    auto* verticalLayout = new QVBoxLayout(widget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    groupBoxTempFolders = new ZuiGroupBoxSettingsTempFolders(widget);
    groupBoxTempFolders->setObjectName(QStringLiteral("groupBoxTempFolders"));
    verticalLayout->addWidget(groupBoxTempFolders);
    groupBoxLanguages = new ZuiGroupBoxSettingsLanguages(widget);
    groupBoxLanguages->setObjectName(QStringLiteral("groupBoxLanguages"));
    verticalLayout->addWidget(groupBoxLanguages);
    groupBoxCpu = new ZuiGroupBoxSettingsCpu(widget);
    groupBoxCpu->setObjectName(QStringLiteral("groupBoxCpu"));
    verticalLayout->addWidget(groupBoxCpu);

    groupBoxGpu = new QGroupBox(tr("GPU processing*"), widget);
    groupBoxGpu->setObjectName(QStringLiteral("groupBoxGpu"));
    auto* gpuLayout = new QGridLayout(groupBoxGpu);
    gpuLayout->setObjectName(QStringLiteral("gridLayout_2"));
    checkBoxGpu = new QCheckBox(tr("Enabled"), groupBoxGpu);
    checkBoxGpu->setObjectName(QStringLiteral("checkBoxGpu"));
    gpuLayout->addWidget(checkBoxGpu, 0, 0);
    // The expanding spacer in column 3 takes the spare width and pushes the check button in column
    // 4 to the right edge.
    gpuLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 3);
    pushButtonGpuCheck = new QPushButton(tr("Check"), groupBoxGpu);
    pushButtonGpuCheck->setObjectName(QStringLiteral("pushButtonGpuCheck"));
    gpuLayout->addWidget(pushButtonGpuCheck, 0, 4);
    checkBoxFastMode = new QCheckBox(tr("Fast mode"), groupBoxGpu);
    checkBoxFastMode->setObjectName(QStringLiteral("checkBoxFastMode"));
    gpuLayout->addWidget(checkBoxFastMode, 1, 0);
    labelFastModeWarningIcon = new QLabel(groupBoxGpu);
    labelFastModeWarningIcon->setObjectName(QStringLiteral("labelFastModeWarningIcon"));
    labelFastModeWarningIcon->setPixmap(
        QPixmap(QStringLiteral(":/UI/warning.png")).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    gpuLayout->addWidget(labelFastModeWarningIcon, 1, 1);
    labelFastModeWarning = new QLabel(
        tr("This mode could affect the rendering process reliability or the rendered sequence consistency depending on "
           "your hardware."),
        groupBoxGpu);
    labelFastModeWarning->setObjectName(QStringLiteral("labelFastModeWarning"));
    labelFastModeWarning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labelFastModeWarning->setWordWrap(true);
    // Starts in row 1, column 3 and spans two rows and two columns, which gives the wrapped text
    // the width of the spacer and the button above it.
    gpuLayout->addWidget(labelFastModeWarning, 1, 3, 2, 2);
    verticalLayout->addWidget(groupBoxGpu);

    groupBoxTheme = new ZuiGroupBoxSettingsThemes(widget);
    groupBoxTheme->setObjectName(QStringLiteral("groupBoxTheme"));
    verticalLayout->addWidget(groupBoxTheme);
    groupBoxOnlineFeatures = new ZuiGroupBoxSettingsOnlineFeatures(widget);
    groupBoxOnlineFeatures->setObjectName(QStringLiteral("groupBoxOnlineFeatures"));
    verticalLayout->addWidget(groupBoxOnlineFeatures);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_lbRestart = new QLabel(tr("* You need to restart the application for the changes to take effect."), widget);
    m_lbRestart->setObjectName(QStringLiteral("m_lbRestart"));
    m_lbRestart->setFrameShape(QFrame::NoFrame);
    m_lbRestart->setWhatsThis(QStringLiteral("."));
    verticalLayout->addWidget(m_lbRestart);

    connect(checkBoxGpu, &QCheckBox::stateChanged, this, &UIGeneralSettings::on_checkBoxGpu_stateChanged);
    connect(checkBoxFastMode, &QCheckBox::stateChanged, this, &UIGeneralSettings::on_checkBoxFastMode_stateChanged);
    connect(pushButtonGpuCheck, &QPushButton::clicked, this, &UIGeneralSettings::on_pushButtonGpuCheck_clicked);
    init();

    // These must be the same translated texts that fromSettings and toSettings use, since a theme
    // is selected and recognised by its displayed name.
    groupBoxTheme->setThemes({tr("Dark theme"), tr("Light theme")});
    groupBoxLanguages->setLanguages(QStringLiteral(":Translation"), QStringLiteral("VelmoraVideo_"));
    // The star refers to the restart note at the bottom; the GPU box already has one in its title.
    // The casts give the list a single element type, without which the loop over a braced list of
    // different pointer types would not compile.
    for (QGroupBox* box : {static_cast<QGroupBox*>(groupBoxTempFolders), static_cast<QGroupBox*>(groupBoxLanguages),
                           static_cast<QGroupBox*>(groupBoxCpu), static_cast<QGroupBox*>(groupBoxTheme),
                           static_cast<QGroupBox*>(groupBoxOnlineFeatures)})
        box->setTitle(box->title() + QStringLiteral(" *"));

    ApplicationSettings application;
    application.reset();
    if (globalApplicationSettings)
        application = *globalApplicationSettings;
    fromSettings(application, *VideoKernelSettings::current());
    // Called by hand because stateChanged fires only on a change. With gpuMode 1 the new,
    // unchecked box stays unchecked, no signal comes, and the warning would remain visible beside
    // a mode that is off.
    on_checkBoxFastMode_stateChanged(checkBoxFastMode->checkState());
}

// Changes widgets only. Each call overwrites edits that were not yet accepted, which is what
// reject and restore rely on.
void UIGeneralSettings::fromSettings(const ApplicationSettings& application, const VideoKernelSettings& kernel)
{
    groupBoxTempFolders->setFolders(application.tempFolders);
    groupBoxCpu->setCpuCount(application.cpu);
    groupBoxLanguages->setLanguage(application.language);
    groupBoxTheme->setUseSystemDialog(application.systemDialog);
    // Only the two known file names have a display name; any other keeps the box's entry.
    if (application.theme == QLatin1String(kDarkThemeFile))
        groupBoxTheme->setTheme(tr("Dark theme"));
    else if (application.theme == QLatin1String(kLightThemeFile))
        groupBoxTheme->setTheme(tr("Light theme"));
    groupBoxOnlineFeatures->setCheckBeta(application.alwaysCheckBeta);
    groupBoxOnlineFeatures->setUsageStatisticsDisabled(application.disableUsageStatistics);
    checkBoxGpu->setChecked(kernel.gpuEnabled);
    // Mode 0 is the fast one and any other value shows as unchecked. A record holding 2 would
    // therefore come back from toSettings as 1.
    checkBoxFastMode->setChecked(kernel.gpuMode == 0);
    // Needed besides the slot: when the GPU box already has the wanted state, setChecked emits
    // nothing and the slot doesn't run.
    checkBoxFastMode->setEnabled(kernel.gpuEnabled);
}

// Writes only the fields this page shows, so the others, such as the data folder or the history
// limit, keep what the caller's record held. It has no effect beyond the two arguments; publishing
// the kernel record is left to accept.
void UIGeneralSettings::toSettings(ApplicationSettings& application, VideoKernelSettings& kernel) const
{
    application.tempFolders = groupBoxTempFolders->folders();
    application.systemDialog = groupBoxTheme->useSystemDialog();
    application.language = groupBoxLanguages->language();
    application.cpu = groupBoxCpu->cpuCount();
    // A displayed name that matches neither text leaves the record's theme as it was, so an
    // unknown file name survives an accept as long as the box shows neither of the two.
    const QString theme = groupBoxTheme->theme();
    if (theme == tr("Dark theme"))
        application.theme = QLatin1String(kDarkThemeFile);
    else if (theme == tr("Light theme"))
        application.theme = QLatin1String(kLightThemeFile);
    application.alwaysCheckBeta = groupBoxOnlineFeatures->checkBeta();
    application.disableUsageStatistics = groupBoxOnlineFeatures->isUsageStatisticsDisabled();
    kernel.gpuEnabled = checkBoxGpu->isChecked();
    // The fast-mode choice is kept even while the GPU is off and its box is disabled, so it is
    // still there when the GPU is switched on again.
    kernel.gpuMode = checkBoxFastMode->isChecked() ? 0 : 1;
}

// The application record is changed in place, but the kernel record is copied, changed and
// published, so its settings that are not on this page are carried over.
bool UIGeneralSettings::accept()
{
    VideoKernelSettings kernel = *VideoKernelSettings::current();
    if (globalApplicationSettings) {
        toSettings(*globalApplicationSettings, kernel);
    } else {
        // Without a published application record the widget values for it go into this throwaway,
        // so the GPU settings are still taken over.
        ApplicationSettings unused;
        toSettings(unused, kernel);
    }
    VideoKernelSettings::publish(kernel);
    return true;
}

// Refills the page from the current records, or from defaults if no application record is
// published. No record needs undoing, as edits never left the widgets.
bool UIGeneralSettings::reject()
{
    ApplicationSettings application;
    application.reset();
    if (globalApplicationSettings)
        application = *globalApplicationSettings;
    fromSettings(application, *VideoKernelSettings::current());
    return true;
}

// Shows the defaults of both records without storing them; they take effect only through a later
// accept.
void UIGeneralSettings::restore()
{
    ApplicationSettings application;
    application.reset();
    fromSettings(application, VideoKernelSettings());
}

// Disabling keeps the fast-mode check mark, so switching the GPU off and on again brings the
// earlier choice back.
void UIGeneralSettings::on_checkBoxGpu_stateChanged(int)
{
    checkBoxFastMode->setEnabled(checkBoxGpu->isChecked());
}

void UIGeneralSettings::on_checkBoxFastMode_stateChanged(int)
{
    const bool show = checkBoxFastMode->isChecked();
    labelFastModeWarning->setVisible(show);
    labelFastModeWarningIcon->setVisible(show);
}

// The dialog reads the graphics texts in its constructor, so each click shows the record's current
// texts. exec blocks until it is closed, which lets it live on the stack.
void UIGeneralSettings::on_pushButtonGpuCheck_clicked()
{
    UIGpuSettings dialog(this);
    dialog.exec();
}

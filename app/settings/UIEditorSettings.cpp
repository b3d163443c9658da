/*
 * Builds the page's widgets in code and moves their values to and from three records: the
 * application's preferences, the video kernel's settings and the player's. Values flow in through
 * showRecords, fed with the live records by showGlobals or with fresh defaults by restore. They
 * flow out only in accept; until then an edit lives in the widgets alone, which is why reject
 * merely has to refill them. The kernel record is replaced as a whole by a changed copy, while the
 * other two are global objects written in place.
 */
#include "settings/UIEditorSettings.h"

#include "settings/ApplicationSettings.h"
#include "shell/AppResources.h"

#include "players/LibVlcSettings.h"
#include "VideoKernelSettings.h"

#include <QCheckBox>
#include "ZuiDesktopOpen.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// The resources are registered before any widget is made, because the folder button loads its icon
// from ":/UI" while the page is being built. Widgets get this page or a group box as parent, so Qt
// deletes them with the page. The signals are connected before showGlobals fills the page, so the
// first fill already runs through the slots.
UIEditorSettings::UIEditorSettings(QWidget* parent) : ZuiWidgetSettings(parent)
{
    appInitResources();
    setObjectName(QStringLiteral("UIEditorSettings"));
    setWindowTitle(tr("Edition"));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    groupBoxVlc = new QGroupBox(tr("Vlc player"), this);
    groupBoxVlc->setObjectName(QStringLiteral("groupBoxVlc"));
    auto* vlcLayout = new QVBoxLayout(groupBoxVlc);
    checkBoxAudioVlc = new QCheckBox(tr("disable audio (can prevent driver issue)"), groupBoxVlc);
    checkBoxAudioVlc->setObjectName(QStringLiteral("checkBoxAudioVlc"));
    vlcLayout->addWidget(checkBoxAudioVlc);
    verticalLayout->addWidget(groupBoxVlc);

    groupBoxEditor = new QGroupBox(tr("Edit button behavior"), this);
    groupBoxEditor->setObjectName(QStringLiteral("groupBoxEditor"));
    auto* editorLayout = new QVBoxLayout(groupBoxEditor);
    checkBoxAutoCutBeforeEdit = new QCheckBox(tr("Auto-cut transitions before editing"), groupBoxEditor);
    checkBoxAutoCutBeforeEdit->setObjectName(QStringLiteral("checkBoxAutoCutBeforeEdit"));
    editorLayout->addWidget(checkBoxAutoCutBeforeEdit);
    verticalLayout->addWidget(groupBoxEditor);

    groupBoxDataLocation = new QGroupBox(tr("Data location"), this);
    groupBoxDataLocation->setObjectName(QStringLiteral("groupBoxDataLocation"));
    auto* dataLayout = new QHBoxLayout(groupBoxDataLocation);
    label_dataLocation = new QLabel(groupBoxDataLocation);
    label_dataLocation->setObjectName(QStringLiteral("label_dataLocation"));
    label_dataLocation->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    dataLayout->addWidget(label_dataLocation);
    toolButtonOpenDataLocation = new QToolButton(groupBoxDataLocation);
    toolButtonOpenDataLocation->setObjectName(QStringLiteral("toolButtonOpenDataLocation"));
    toolButtonOpenDataLocation->setToolTip(tr("Open folder"));
    toolButtonOpenDataLocation->setIcon(QIcon(QStringLiteral(":/UI/folder_open.png")));
    toolButtonOpenDataLocation->setIconSize(QSize(32, 32));
    dataLayout->addWidget(toolButtonOpenDataLocation);
    verticalLayout->addWidget(groupBoxDataLocation);

    comboPreviewCache = new QGroupBox(tr("Preview Cache*"), this);
    comboPreviewCache->setObjectName(QStringLiteral("comboPreviewCache"));
    auto* cacheLayout = new QGridLayout(comboPreviewCache);
    checkBoxEnableCachePreview = new QCheckBox(tr("enable"), comboPreviewCache);
    checkBoxEnableCachePreview->setObjectName(QStringLiteral("checkBoxEnableCachePreview"));
    cacheLayout->addWidget(checkBoxEnableCachePreview, 0, 0);
    auto* label_3 = new QLabel(tr("Buffer size:"), comboPreviewCache);
    label_3->setObjectName(QStringLiteral("label_3"));
    cacheLayout->addWidget(label_3, 1, 0);
    spinBoxPreviewCacheSize = new QSpinBox(comboPreviewCache);
    spinBoxPreviewCacheSize->setObjectName(QStringLiteral("spinBoxPreviewCacheSize"));
    // QSpinBox clamps to its range: a stored size of 12000 is shown as 10000, and accept then
    // writes back 10000.
    spinBoxPreviewCacheSize->setRange(0, 10000);
    cacheLayout->addWidget(spinBoxPreviewCacheSize, 1, 1);
    auto* label = new QLabel(tr("Mo"), comboPreviewCache);
    label->setObjectName(QStringLiteral("label"));
    cacheLayout->addWidget(label, 1, 2);
    auto* label_2 = new QLabel(tr("JPEG quality:"), comboPreviewCache);
    label_2->setObjectName(QStringLiteral("label_2"));
    cacheLayout->addWidget(label_2, 2, 0);
    spinBoxJpegQuality = new QSpinBox(comboPreviewCache);
    spinBoxJpegQuality->setObjectName(QStringLiteral("spinBoxJpegQuality"));
    // The lowest quality is 1, so a record holding 0 is shown as 1 and becomes 1 on the next
    // accept.
    spinBoxJpegQuality->setRange(1, 12);
    cacheLayout->addWidget(spinBoxJpegQuality, 2, 1);
    verticalLayout->addWidget(comboPreviewCache);

    verticalLayout->addStretch(1);
    m_lbRestart = new QLabel(tr("* You need to restart the application for the changes to take effect."), this);
    m_lbRestart->setObjectName(QStringLiteral("m_lbRestart"));
    m_lbRestart->setFrameShape(QFrame::NoFrame);
    m_lbRestart->setWhatsThis(QStringLiteral("."));
    verticalLayout->addWidget(m_lbRestart);

    // The slots follow Qt's on_object_signal naming and the object names match, so calling
    // QMetaObject::connectSlotsByName on this page as well would make each of them run twice per
    // signal.
    connect(toolButtonOpenDataLocation, &QToolButton::clicked, this,
            &UIEditorSettings::on_toolButtonOpenDataLocation_clicked);
    connect(checkBoxEnableCachePreview, &QCheckBox::toggled, this,
            &UIEditorSettings::on_checkBoxEnableCachePreview_toggled);
    for (QSpinBox* box : {spinBoxPreviewCacheSize, spinBoxJpegQuality})
        box->installEventFilter(this);
    init();
    showGlobals();
}

// Fills the widgets from the records it is given and stores nothing, so the same code serves live
// values and defaults. The data folder is display only: accept never reads the label back.
void UIEditorSettings::showRecords(const ApplicationSettings& application, const VideoKernelSettings& kernel,
                                   const LibVlcSettings& vlc)
{
    checkBoxAutoCutBeforeEdit->setChecked(application.editPanoCutMode);
    label_dataLocation->setText(application.dataLocation);
    spinBoxPreviewCacheSize->setValue(kernel.cachePreviewSize);
    // Set directly rather than left to the toggled slot: a check box emits toggled only when its
    // state changes. On a new page the box is unchecked, so a record with the cache off would emit
    // nothing and both spin boxes would stay enabled.
    spinBoxPreviewCacheSize->setEnabled(kernel.enableCachePreview);
    spinBoxJpegQuality->setEnabled(kernel.enableCachePreview);
    spinBoxJpegQuality->setValue(kernel.cachePreviewJpegQuality);
    checkBoxEnableCachePreview->setChecked(kernel.enableCachePreview);
    checkBoxAudioVlc->setChecked(vlc.disableAudio);
}

// Starts from a default record so that the page can also be built while no application record is
// published; the player's settings fall back to a default object in the same way. The kernel
// record has no such fallback: current() is dereferenced and must not be null.
void UIEditorSettings::showGlobals()
{
    ApplicationSettings application;
    application.reset();
    if (globalApplicationSettings)
        application = *globalApplicationSettings;
    showRecords(application, *VideoKernelSettings::current(), globalLibVlcSettings ? *globalLibVlcSettings : LibVlcSettings());
}

// Each global record is written only if it exists. An absent one is skipped without an error, and
// the result is true either way.
bool UIEditorSettings::accept()
{
    if (globalLibVlcSettings)
        globalLibVlcSettings->disableAudio = checkBoxAudioVlc->isChecked();
    if (globalApplicationSettings)
        globalApplicationSettings->editPanoCutMode = checkBoxAutoCutBeforeEdit->isChecked();
    // Copying the current record first keeps the kernel settings this page doesn't show;
    // publishing a default-constructed one would reset them.
    VideoKernelSettings kernel = *VideoKernelSettings::current();
    kernel.enableCachePreview = checkBoxEnableCachePreview->isChecked();
    kernel.cachePreviewSize = spinBoxPreviewCacheSize->value();
    kernel.cachePreviewJpegQuality = spinBoxJpegQuality->value();
    VideoKernelSettings::publish(kernel);
    return true;
}

bool UIEditorSettings::reject()
{
    showGlobals();
    return true;
}

// Puts the defaults in the widgets only. The records keep their values until accept, and reject
// still brings the old ones back. The folder label changes to the default folder as well.
void UIEditorSettings::restore()
{
    ApplicationSettings application;
    application.reset();
    showRecords(application, VideoKernelSettings(), LibVlcSettings());
}

// Opens the folder the label shows, so after restore that is the default one and not the one in
// the published record.
void UIEditorSettings::on_toolButtonOpenDataLocation_clicked()
{
    // A local path, not a URL text: a folder name holding '#', '?' or '%' stays that folder.
    const QString folder = label_dataLocation->text();
    ZDesktopServices::openUrl(QUrl::fromLocalFile(folder), zui::tellNoProgram(folder, this));
}

void UIEditorSettings::on_checkBoxEnableCachePreview_toggled(bool checked)
{
    spinBoxPreviewCacheSize->setEnabled(checked);
    spinBoxJpegQuality->setEnabled(checked);
}

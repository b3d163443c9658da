/*
 * Builds the main window's interface in one pass. A table describes the actions, and setupUi turns
 * each row into a QAction stored in the matching member, then creates the central widgets, the
 * menus and the tool bar that use those actions. The actions must exist first because the menus
 * and the tool bar take them by pointer. Widgets and actions belong to Qt's parent tree under the
 * window, so nothing here is deleted by hand.
 */
#include "mainwindow/MainWindowForm.h"

#include "panels/UIAdvancedSplitter.h"
#include "ZuiThemeIcons.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// MainWindowForm is not a QObject and has no tr() of its own, so this helper supplies one.
// Translations are looked up by the context "MainWindow" plus the English text, so editing a
// source text also changes the key its translation is found under. With no match, Qt returns the
// English text.
QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// One row holds what setupUi needs to create one action. A new action needs both a row here and a
// pointer in the class; a pointer without a row stays null after setupUi.
struct ActionRow
{
    // Pointer to the class member that receives the action, which lets one loop fill differently
    // named fields.
    QAction* MainWindowForm::*member;
    // Becomes the object name and is not translated, unlike text and toolTip.
    const char* name;
    const char* text;
    const char* toolTip; // null: the text
    // Text that QKeySequence parses, such as "Ctrl+Shift+S". An empty string means no shortcut;
    // null is not allowed, because the loop reads the first character without a check.
    const char* shortcut;
    // Qt resource path, or an empty string for no icon. As with the shortcut, null is not allowed.
    const char* icon;
    bool checkable;
    bool application; // the shortcut works application-wide
};

// The window icon goes to About, the licences and the legal notice at construction.
const ActionRow kActions[] = {
    {&MainWindowForm::actionAbout, "actionAbout", "About", nullptr, "", "", false, true},
    {&MainWindowForm::actionSettings, "actionSettings", "Settings", nullptr, "", "", false, false},
    {&MainWindowForm::actionOpenVideos, "actionOpenVideos", "Import videos", nullptr, "", ":/UI/import_video.png", false, false},
    {&MainWindowForm::actionOpenPanoramas, "actionOpenPanoramas", "Import panorama", "Import panorama", "", ":/UI/import_pano.png", false, false},
    {&MainWindowForm::actionOpenProject, "actionOpenProject", "Open project", nullptr, "Ctrl+O", ":/UI/vvpj_open.png", false, true},
    {&MainWindowForm::actionSaveProject, "actionSaveProject", "Save project", nullptr, "Ctrl+S", ":/UI/vvpj_save.png", false, true},
    {&MainWindowForm::actionExit, "actionExit", "Exit", nullptr, "", "", false, false},
    {&MainWindowForm::actionRecentFiles, "actionRecentFiles", "Recent files", nullptr, "", "", false, false},
    {&MainWindowForm::actionAboutThirdPartyLicenses, "actionAboutThirdPartyLicenses", "About third party licenses", nullptr, "", "", false, false},
    {&MainWindowForm::actionCheckForUpdates, "actionCheckForUpdates", "Check for updates...", nullptr, "", "", false, false},
    {&MainWindowForm::actionHelp, "actionHelp", "Help", nullptr, "", "", false, false},
    {&MainWindowForm::actionMiniDump, "actionMiniDump", "MiniDump", nullptr, "", "", false, false},
    {&MainWindowForm::actionSaveProjectAs, "actionSaveProjectAs", "Save project as...", nullptr, "Ctrl+Shift+S", "", false, false},
    {&MainWindowForm::actionCloseProject, "actionCloseProject", "Close project", nullptr, "Ctrl+W", "", false, false},
    {&MainWindowForm::actionImportFromConnectedVexans, "actionImportFromConnectedVexans", "Import all Vexans", nullptr, "", "", false, false},
    {&MainWindowForm::actionShowInputVideos, "actionShowInputVideos", "Input videos ", nullptr, "Ctrl+1", "", true, true},
    {&MainWindowForm::actionShowRealtimePreview, "actionShowRealtimePreview", "Realtime preview", nullptr, "Ctrl+2", "", true, true},
    {&MainWindowForm::actionEdit, "actionEdit", "Edit", "Edit current states", "", "", false, false},
    {&MainWindowForm::actionCutEdit, "actionCutEdit", "Cut and edit", "Cut current transitions and edit states", "", "", false, false},
    {&MainWindowForm::actionNewProject, "actionNewProject", "New project", nullptr, "Ctrl+N", "", false, true},
    {&MainWindowForm::actionSynchronization, "actionSynchronization", "Synchro", "Synchronization settings", "", ":/UI/settings_synchro.png", false, false},
    {&MainWindowForm::actionBlending, "actionBlending", "Blend", "Blend settings", "", ":/UI/settings_blend.png", false, false},
    {&MainWindowForm::actionStereo, "actionStereo", "Stereo", "Stereo settings", "", ":/UI/settings_stereo.png", false, false},
    {&MainWindowForm::actionRollingShutter, "actionRollingShutter", "Rolling shutter", "Rolling shutter", "", "", false, false},
    {&MainWindowForm::actionRender, "actionRender", "Render", "Render project", "", ":/UI/render.png", false, false},
    {&MainWindowForm::actionBatchRender, "actionBatchRender", "Batch render", "Batch render", "", ":/UI/batch_render.png", false, false},
    {&MainWindowForm::actionStitchAs, "actionStitchAs", "Stitch", "Stitch settings", "", ":/UI/settings_stitch.png", false, false},
    {&MainWindowForm::actionColor, "actionColor", "Color", "Color settings", "", ":/UI/settings_color.png", false, false},
    {&MainWindowForm::actionStab, "actionStab", "Stab", "Stabilization settings", "", ":/UI/settings_stab.png", false, false},
    {&MainWindowForm::actionStyleSheetEditor, "actionStyleSheetEditor", "StyleSheetEditor", nullptr, "Ctrl+U", "", false, true},
    {&MainWindowForm::actionUndo, "actionUndo", "Undo", "Undo", "Ctrl+Z", ":/UI/undo.png", false, true},
    {&MainWindowForm::actionRedo, "actionRedo", "Redo", "Redo", "Ctrl+Y", ":/UI/redo.png", false, true},
    {&MainWindowForm::actionHistory, "actionHistory", "History", "Show history", "", ":/UI/history_icon.png", false, false},
    {&MainWindowForm::actionShowTimeline, "actionShowTimeline", "Timeline", nullptr, "Ctrl+3", "", true, true},
    {&MainWindowForm::actionShowTools, "actionShowTools", "Tools", nullptr, "Ctrl+4", "", true, true},
    {&MainWindowForm::actionOpenVideoMerger, "actionOpenVideoMerger", "Merge video files", nullptr, "", "", false, false},
    {&MainWindowForm::actionPlayPause, "actionPlayPause", "Play / Pause", "Play / Pause", "Space", ":/UI/video_play.png", false, true},
    {&MainWindowForm::actionGotoIn, "actionGotoIn", "Go to in", "Go to in", "", ":/UI/sequence_prev.png", false, true},
    {&MainWindowForm::actionGotoOut, "actionGotoOut", "Go to out", "Go to out", "", ":/UI/sequence_next.png", false, true},
    {&MainWindowForm::actionGotoPreviousElement, "actionGotoPreviousElement", "Go to Previous Element", "Go To previous element", "Down", ":/UI/stage_prev.png", false, true},
    {&MainWindowForm::actionGotoNextElement, "actionGotoNextElement", "Go to next element", "Go to next element", "Up", ":/UI/stage_next.png", false, true},
    {&MainWindowForm::actionGotoPreviousFrame, "actionGotoPreviousFrame", "Go to previous frame", "Go to previous frame", "Left", ":/UI/frame_prev.png", false, true},
    {&MainWindowForm::actionGotoNextFrame, "actionGotoNextFrame", "Go to next frame", "Go to next frame", "Right", ":/UI/frame_next.png", false, true},
    {&MainWindowForm::actionSetIn, "actionSetIn", "Set In", "Mark In", "I", ":/UI/flag.png", false, true},
    {&MainWindowForm::actionSetOut, "actionSetOut", "Set Out", "Mark Out", "O", ":/UI/flag.png", false, true},
    {&MainWindowForm::actionFrameMode, "actionFrameMode", "Frame Mode", "Change time units", "", "", false, false},
    {&MainWindowForm::actionSnapMode, "actionSnapMode", "Snap Mode", "Snap Mode", "", ":/UI/snap.png", true, false},
    {&MainWindowForm::actionEula, "actionEula", "About legal", nullptr, "", "", false, false},
};

// Makes one button of the transport row. The text is a symbol or short word shown untranslated,
// while the tool tip goes through tr. The button gets no QAction here, so changing an action's
// text, icon or enabled state does not reach it by itself.
QToolButton* transportButton(QWidget* parent, const char* name, const char* text, const char* toolTip)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(QLatin1String(text));
    button->setToolTip(tr(toolTip));
    return button;
}

// Takes finished text instead of a key, so the caller decides on translation: "In" is passed
// through tr, the clock text "00:00:00" is not.
QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setText(text);
    return l;
}

} // namespace

// Expects a live window and is meant to run once for it. A second call would create another full
// set of actions and widgets and overwrite the pointers to the first, which would stay alive as
// children of the window.
void MainWindowForm::setupUi(QMainWindow* window)
{
    window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(1053, 661);
    window->setWindowTitle(tr("MainWindow"));
    window->setWindowIcon(QIcon(QStringLiteral(":/UI/zvvp.png")));
    // Makes Qt deliver drag and drop events to the window itself; what is done with a drop is up
    // to the window's event handlers.
    window->setAcceptDrops(true);

    // Each row goes through the same steps, and steps with an empty or null value are skipped so
    // that Qt's defaults stay in force.
    for (const ActionRow& row : kActions) {
        // The window is the parent and so the owner. Parentage alone does not make a shortcut
        // work: Qt listens for it only once the action has been added to a widget. An action
        // placed in no menu or tool bar below, such as actionPlayPause with "Space", depends on
        // the form's user for that.
        auto* action = new QAction(window);
        action->setObjectName(QLatin1String(row.name));
        action->setText(tr(row.text));
        // With no tool tip set, QAction derives one from its text, so a null entry still gives the
        // user something to read.
        if (row.toolTip)
            action->setToolTip(tr(row.toolTip));
        // Tests the first character, so "" skips the call and "Ctrl+O" makes it.
        if (*row.shortcut)
            action->setShortcut(QKeySequence(QLatin1String(row.shortcut)));
        if (*row.icon)
            action->setIcon(zuiThemeIcon(QLatin1String(row.icon)));
        // Checkable actions start unchecked. The code that shows or hides the panels has to set
        // the check marks to match.
        action->setCheckable(row.checkable);
        // An application shortcut fires whichever of the program's windows is active. The other
        // rows keep Qt's default, where the shortcut works only while the window holding the
        // action is active.
        if (row.application)
            action->setShortcutContext(Qt::ApplicationShortcut);
        // Writes through the member pointer: for the first row this is the same as actionAbout =
        // action. From here on the named members can be used, which the lines after the loop rely
        // on.
        this->*row.member = action;
    }
    // On macOS these roles decide which entries Qt moves into the application menu. They are set
    // before the actions reach the menu bar, because later changes may not take effect there.
    // Explicit roles also avoid Qt's default of guessing from the text, which depends on the
    // language.
    actionAbout->setMenuRole(QAction::AboutRole);
    actionSettings->setMenuRole(QAction::PreferencesRole);
    actionExit->setMenuRole(QAction::QuitRole);
    actionAboutThirdPartyLicenses->setMenuRole(QAction::ApplicationSpecificRole);
    actionEula->setMenuRole(QAction::ApplicationSpecificRole);
    // One sequence of two chords: the first chord alone does nothing.
    actionMiniDump->setShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_C, Qt::CTRL + Qt::SHIFT + Qt::Key_H));
    // Disabled and hidden, yet still added to the tool bar below. Qt shows no button for an
    // invisible action, but its place is kept, so making it visible later brings it up after
    // actionStereo.
    actionRollingShutter->setEnabled(false);
    actionRollingShutter->setVisible(false);
    // Render starts disabled and nothing in setupUi enables it, while actionBatchRender starts
    // enabled.
    actionRender->setEnabled(false);
    // A table row has room for one image path, but this icon carries two: seconds for the Off
    // state and frames for the On state. It is therefore built here and passed to zuiThemeIcon as
    // a QIcon.
    QIcon frameMode;
    frameMode.addFile(QStringLiteral(":/UI/time_seconds.png"), QSize(), QIcon::Normal, QIcon::Off);
    frameMode.addFile(QStringLiteral(":/UI/time_frames.png"), QSize(), QIcon::Normal, QIcon::On);
    actionFrameMode->setIcon(zuiThemeIcon(frameMode));

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    // Passing the widget to the constructor installs the layout on it, so no setLayout call is
    // needed.
    verticalLayout = new QVBoxLayout(centralWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    // The vertical splitter stacks its children: splitter above, frameTimeLine below, with a
    // handle between them for the user to drag. The order of the addWidget calls sets this order
    // and the indexes, 0 for splitter and 1 for frameTimeLine, that calls such as setSizes depend
    // on.
    splitter_2 = new QSplitter(Qt::Vertical, centralWidget);
    splitter_2->setObjectName(QStringLiteral("splitter_2"));
    // The upper area, divided left to right. setupUi adds no panels to it.
    splitter = new UIAdvancedSplitter(splitter_2);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setOrientation(Qt::Horizontal);
    splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    splitter_2->addWidget(splitter);

    frameTimeLine = new QFrame(splitter_2);
    frameTimeLine->setObjectName(QStringLiteral("frameTimeLine"));
    frameTimeLine->setLineWidth(0);
    splitter_2->addWidget(frameTimeLine);
    verticalLayoutTimeLine = new QVBoxLayout(frameTimeLine);
    verticalLayoutTimeLine->setObjectName(QStringLiteral("verticalLayoutTimeLine"));

    groupBoxPano = new QGroupBox(frameTimeLine);
    groupBoxPano->setObjectName(QStringLiteral("groupBoxPano"));
    groupBoxPano->setTitle(tr("Timeline"));
    verticalLayoutTimeLine->addWidget(groupBoxPano);
    verticalLayoutPano = new QVBoxLayout(groupBoxPano);
    verticalLayoutPano->setObjectName(QStringLiteral("verticalLayoutPano"));

    // Created without a parent because groupBoxPano already has verticalLayoutPano, and a widget
    // accepts only one top-level layout. The addLayout call further down gives it its parent. The
    // same holds for horizontalLayoutProgress.
    horizontalLayoutTransport = new QHBoxLayout();
    horizontalLayoutTransport->setObjectName(QStringLiteral("horizontalLayoutTransport"));
    QHBoxLayout* row = horizontalLayoutTransport;
    // Inside this method the plain name label means the member, which hides the helper function.
    // The leading :: reaches the function; without it the call would not compile.
    label = ::label(groupBoxPano, "label", tr("In"));
    labelIn = ::label(groupBoxPano, "labelIn", QStringLiteral("00:00:00"));
    // The transport widgets are created in the order they appear from left to right, and Qt's
    // default Tab order follows creation. Moving a line here changes keyboard navigation even if
    // the layout calls stay the same.
    toolButtonSetIn_ = transportButton(groupBoxPano, "toolButtonSetIn_", "Set", "Mark In");
    toolButtonGoIn_ = transportButton(groupBoxPano, "toolButtonGoIn_", "[", "Go to In");
    toolButtonPreviousElement_ = transportButton(groupBoxPano, "toolButtonPreviousElement_", "<<", "Go to previous element");
    toolButtonPreviousFrame_ = transportButton(groupBoxPano, "toolButtonPreviousFrame_", "<", "Go to previous frame");
    toolButtonPlayPause_ = transportButton(groupBoxPano, "toolButtonPlayPause_", "...", "Play / pause");
    toolButtonNextFrame_ = transportButton(groupBoxPano, "toolButtonNextFrame_", ">", "Go to next frame");
    toolButtonNextElement_ = transportButton(groupBoxPano, "toolButtonNextElement_", ">>", "Go to next element");
    toolButtonGoOut_ = transportButton(groupBoxPano, "toolButtonGoOut_", "]", "Go to Out");
    timeEdit = new QTimeEdit(groupBoxPano);
    timeEdit->setObjectName(QStringLiteral("timeEdit"));
    // 24-hour clock with milliseconds after a comma: 3.25 seconds shows as 00:00:03,250. A
    // QTimeEdit holds a time of day, so it cannot go beyond 23:59:59,999.
    timeEdit->setDisplayFormat(QStringLiteral("HH:mm:ss,zzz"));
    // Keeps Qt's default range of 0 to 99 until the form's user sets another. Before that,
    // setValue(250) would be cut to 99, so the maximum has to be set before the value.
    spinBoxCurrentFrame = new QSpinBox(groupBoxPano);
    spinBoxCurrentFrame->setObjectName(QStringLiteral("spinBoxCurrentFrame"));
    toolButtonFrameMode_ = transportButton(groupBoxPano, "toolButtonFrameMode_", "...", "Change time units");
    toolButtonSnapMode_ = transportButton(groupBoxPano, "toolButtonSnapMode_", "...", "Snap mode");
    toolButtonSetOut_ = transportButton(groupBoxPano, "toolButtonSetOut_", "Set", "Mark Out");
    label_2 = ::label(groupBoxPano, "label_2", tr("Out"));
    labelOut = ::label(groupBoxPano, "labelOut", QStringLiteral("00:00:00"));
    row->addWidget(label);
    row->addWidget(labelIn);
    row->addWidget(toolButtonSetIn_);
    // This stretch and the one after the loop share the spare width. The In controls stay at the
    // left, the Out controls at the right, and the transport group floats between two equal gaps:
    // 200 spare pixels give 100 on each side.
    row->addStretch();
    // The list type is spelled out because the items have different classes, and a bare braced
    // list could not settle on one. The time edit and the spin box are both added, so both show
    // until one is hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{toolButtonGoIn_, toolButtonPreviousElement_, toolButtonPreviousFrame_,
                                                      toolButtonPlayPause_, toolButtonNextFrame_, toolButtonNextElement_,
                                                      toolButtonGoOut_, timeEdit, spinBoxCurrentFrame,
                                                      toolButtonFrameMode_, toolButtonSnapMode_})
        row->addWidget(w);
    row->addStretch();
    row->addWidget(toolButtonSetOut_);
    row->addWidget(label_2);
    row->addWidget(labelOut);
    // A fixed gap that does not grow with the window, unlike the stretches. The layout takes
    // ownership of the item.
    row->addItem(new QSpacerItem(37, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayoutPano->addLayout(row);

    timelinePlaceholder = new QWidget(groupBoxPano);
    timelinePlaceholder->setObjectName(QStringLiteral("timelinePlaceholder"));
    timelinePlaceholder->setMinimumHeight(0);
    // Stretch factor 1 against 0 for the transport row: extra height goes to this widget and the
    // buttons keep their natural height.
    verticalLayoutPano->addWidget(timelinePlaceholder, 1);

    // Placed in the frame's layout below groupBoxPano and not inside it, so hiding the group box
    // alone leaves the progress row visible.
    horizontalLayoutProgress = new QHBoxLayout();
    horizontalLayoutProgress->setObjectName(QStringLiteral("horizontalLayoutProgress"));
    progressBar = new QProgressBar(frameTimeLine);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    // With Qt's default range of 0 to 100 the bar reads 24% until another value is set. setupUi
    // hides neither the bar nor the Abort button.
    progressBar->setValue(24);
    progressBar->setTextVisible(true);
    pushButtonAbort = new QPushButton(frameTimeLine);
    pushButtonAbort->setObjectName(QStringLiteral("pushButtonAbort"));
    pushButtonAbort->setText(tr("Abort"));
    horizontalLayoutProgress->addWidget(progressBar);
    horizontalLayoutProgress->addWidget(pushButtonAbort);
    verticalLayoutTimeLine->addLayout(horizontalLayoutProgress);

    verticalLayout->addWidget(splitter_2);
    // The window takes ownership, and QMainWindow deletes any central widget it had before.
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    // The parent only settles ownership. A menu appears in the bar once its menuAction is added,
    // which the loop below does.
    menuFile = new QMenu(tr("File"), menuBar);
    menuFile->setObjectName(QStringLiteral("menuFile"));
    menuEdition = new QMenu(tr("Edit"), menuBar);
    menuEdition->setObjectName(QStringLiteral("menuEdition"));
    // Mind the names: menuEdit is the menu titled "View", and menuEdition is the one titled
    // "Edit".
    menuEdit = new QMenu(tr("View"), menuBar);
    menuEdit->setObjectName(QStringLiteral("menuEdit"));
    menuTools = new QMenu(tr("Tools"), menuBar);
    menuTools->setObjectName(QStringLiteral("menuTools"));
    menuHelp = new QMenu(tr("Help"), menuBar);
    menuHelp->setObjectName(QStringLiteral("menuHelp"));
    // The order of this list is the order of the menus from left to right.
    for (QMenu* menu : {menuFile, menuEdition, menuEdit, menuTools, menuHelp})
        menuBar->addAction(menu->menuAction());
    window->setMenuBar(menuBar);

    // An action may sit in several places at once. actionOpenProject is in this menu and in the
    // tool bar, so one setEnabled call changes both, and both emit the same triggered signal.
    menuFile->addAction(actionNewProject);
    menuFile->addAction(actionOpenProject);
    menuFile->addSeparator();
    menuFile->addAction(actionOpenVideos);
    menuFile->addAction(actionOpenPanoramas);
    menuFile->addAction(actionImportFromConnectedVexans);
    menuFile->addSeparator();
    menuFile->addAction(actionSaveProject);
    menuFile->addAction(actionSaveProjectAs);
    menuFile->addAction(actionCloseProject);
    menuFile->addSeparator();
    // A plain entry here; no submenu is attached to it in setupUi.
    menuFile->addAction(actionRecentFiles);
    menuFile->addSeparator();
    menuFile->addAction(actionExit);
    menuEdition->addAction(actionSettings);
    // The four entries of this menu are checkable, so each click flips the check mark as well as
    // emitting triggered.
    menuEdit->addAction(actionShowInputVideos);
    menuEdit->addAction(actionShowRealtimePreview);
    menuEdit->addAction(actionShowTimeline);
    menuEdit->addAction(actionShowTools);
    menuTools->addAction(actionOpenVideoMerger);
    menuHelp->addAction(actionHelp);
    menuHelp->addSeparator();
    menuHelp->addAction(actionCheckForUpdates);
    menuHelp->addSeparator();
    menuHelp->addAction(actionAboutThirdPartyLicenses);
    menuHelp->addAction(actionEula);
    menuHelp->addAction(actionAbout);

    MainToolBar = new QToolBar(window);
    MainToolBar->setObjectName(QStringLiteral("MainToolBar"));
    // Qt lists a tool bar by this title in the main window's context menu, where the user can hide
    // it.
    MainToolBar->setWindowTitle(tr("toolBar"));
    MainToolBar->setMovable(false);
    MainToolBar->setFloatable(false);
    // The action texts become the button captions, so the rows pair short texts with longer tool
    // tips, such as "Synchro" with "Synchronization settings".
    MainToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    window->addToolBar(Qt::TopToolBarArea, MainToolBar);
    MainToolBar->addAction(actionOpenProject);
    MainToolBar->addAction(actionSaveProject);
    MainToolBar->addSeparator();
    MainToolBar->addAction(actionUndo);
    MainToolBar->addAction(actionRedo);
    MainToolBar->addAction(actionHistory);
    MainToolBar->addSeparator();
    // The list order is the button order. These items share one type, so the braced list needs no
    // explicit type, unlike the one for the transport row.
    for (QAction* a : {actionSynchronization, actionStitchAs, actionStab, actionColor, actionBlending, actionStereo,
                       actionRollingShutter})
        MainToolBar->addAction(a);
    MainToolBar->addSeparator();
    MainToolBar->addAction(actionRender);
    MainToolBar->addAction(actionBatchRender);

    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);
}

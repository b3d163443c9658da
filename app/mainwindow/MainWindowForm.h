/*
 * Holds one raw pointer for each action, widget and layout that setupUi creates, so the window's
 * code can reach them by name. The pointers are null until setupUi has run. They do not own what
 * they point to: Qt's parent tree under the window does, and it deletes those objects with the
 * window.
 */
#pragma once
// The main window's form: its widgets, menus, tool bar and actions, built in code with the
// object names the window's slots are connected by.

#include <QString>

// Forward declarations suffice because the class stores only pointers. Code that calls a method
// through one of them must include that class's own header.
class QAction;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStatusBar;
class QTimeEdit;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class QWidget;
class UIAdvancedSplitter;

// A plain class without signals or slots. Its pointers are not reset when Qt deletes an object, so
// they must not be used after the window is gone, nor after a single widget has been deleted.
class MainWindowForm
{
public:
    // Builds every widget and action on the window (texts included); connects nothing.
    void setupUi(QMainWindow* window);

    // Each action here is assigned through a row of the table in the source file, which refers to
    // the member by name. Renaming one means changing its row too, and the object name string in
    // that row does not follow by itself.
    QAction* actionAbout = nullptr;
    QAction* actionSettings = nullptr;
    QAction* actionOpenVideos = nullptr;
    QAction* actionOpenPanoramas = nullptr;
    QAction* actionOpenProject = nullptr;
    QAction* actionSaveProject = nullptr;
    QAction* actionExit = nullptr;
    QAction* actionRecentFiles = nullptr;
    QAction* actionAboutThirdPartyLicenses = nullptr;
    QAction* actionCheckForUpdates = nullptr;
    QAction* actionHelp = nullptr;
    QAction* actionMiniDump = nullptr;
    QAction* actionSaveProjectAs = nullptr;
    QAction* actionCloseProject = nullptr;
    QAction* actionImportFromConnectedVexans = nullptr;
    QAction* actionShowInputVideos = nullptr;
    QAction* actionShowRealtimePreview = nullptr;
    QAction* actionEdit = nullptr;
    QAction* actionCutEdit = nullptr;
    QAction* actionNewProject = nullptr;
    QAction* actionSynchronization = nullptr;
    QAction* actionBlending = nullptr;
    QAction* actionStereo = nullptr;
    QAction* actionRollingShutter = nullptr;
    QAction* actionRender = nullptr;
    QAction* actionBatchRender = nullptr;
    QAction* actionStitchAs = nullptr;
    QAction* actionColor = nullptr;
    QAction* actionStab = nullptr;
    QAction* actionStyleSheetEditor = nullptr;
    QAction* actionUndo = nullptr;
    QAction* actionRedo = nullptr;
    QAction* actionHistory = nullptr;
    QAction* actionShowTimeline = nullptr;
    QAction* actionShowTools = nullptr;
    QAction* actionOpenVideoMerger = nullptr;
    QAction* actionPlayPause = nullptr;
    QAction* actionGotoIn = nullptr;
    QAction* actionGotoOut = nullptr;
    QAction* actionGotoPreviousElement = nullptr;
    QAction* actionGotoNextElement = nullptr;
    QAction* actionGotoPreviousFrame = nullptr;
    QAction* actionGotoNextFrame = nullptr;
    QAction* actionSetIn = nullptr;
    QAction* actionSetOut = nullptr;
    QAction* actionFrameMode = nullptr;
    QAction* actionSnapMode = nullptr;
    QAction* actionEula = nullptr;

    // From here down to pushButtonAbort the members follow the nesting of the central area,
    // outermost first: centralWidget holds splitter_2, which holds splitter and frameTimeLine.
    QWidget* centralWidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QSplitter* splitter_2 = nullptr;
    UIAdvancedSplitter* splitter = nullptr;
    QFrame* frameTimeLine = nullptr;
    QVBoxLayout* verticalLayoutTimeLine = nullptr;
    QGroupBox* groupBoxPano = nullptr;
    QVBoxLayout* verticalLayoutPano = nullptr;
    QHBoxLayout* horizontalLayoutTransport = nullptr;
    // The caption beside labelIn, which shows the time; label_2 and labelOut pair up the same way.
    QLabel* label = nullptr;
    QLabel* labelIn = nullptr;
    QToolButton* toolButtonSetIn_ = nullptr;
    QToolButton* toolButtonGoIn_ = nullptr;
    QToolButton* toolButtonPreviousElement_ = nullptr;
    QToolButton* toolButtonPreviousFrame_ = nullptr;
    QToolButton* toolButtonPlayPause_ = nullptr;
    QToolButton* toolButtonNextFrame_ = nullptr;
    QToolButton* toolButtonNextElement_ = nullptr;
    QToolButton* toolButtonGoOut_ = nullptr;
    // The same row has an entry field for a time and, next, one for a frame number. The form does
    // not link them, so changing one leaves the other as it was.
    QTimeEdit* timeEdit = nullptr;
    QSpinBox* spinBoxCurrentFrame = nullptr;
    QToolButton* toolButtonFrameMode_ = nullptr;
    QToolButton* toolButtonSnapMode_ = nullptr;
    QToolButton* toolButtonSetOut_ = nullptr;
    QLabel* label_2 = nullptr;
    QLabel* labelOut = nullptr;
    // An empty widget that takes the spare height under the transport row.
    QWidget* timelinePlaceholder = nullptr;
    QHBoxLayout* horizontalLayoutProgress = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* pushButtonAbort = nullptr;

    QMenuBar* menuBar = nullptr;
    QMenu* menuFile = nullptr;
    QMenu* menuEdition = nullptr;
    QMenu* menuEdit = nullptr;
    QMenu* menuTools = nullptr;
    QMenu* menuHelp = nullptr;
    QToolBar* MainToolBar = nullptr;
    QStatusBar* statusBar = nullptr;
};

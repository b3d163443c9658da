/*
 * Builds the preview panel and ties together the form widgets, the QML scene and the stitcher. The
 * constructor works in a fixed order: form slots are connected by name first, and later steps rely
 * on those connections to apply stored switches. Frames run from the stitcher's previewDone to the
 * scene's editors, while clicks, seeks and quick edits leave as signals. The frame widget holds
 * both the placeholder and the scene, and moves as a whole into a separate window for fullscreen
 * and back. The stored switches are read in the constructor and written in the destructor.
 */
#include "preview/UIPreview.h"

#include "preview/PreviewGrid.h"
#include "preview/QMLPreviewEditor.h"
#include "preview/UIVmgVersion.h"
#include "preview/ZuiLabelAnimation.h"
#include "settings/ApplicationSettings.h"
#include "shell/AppResources.h"

#include "panels/UIAdvancedSplitterTitle.h"

#include "gpu/VideoStitcherPreview.h"
#include "widgets/ZuiFramePixmap.h"

#include "ZSettingsManager.h"
#include "ZuiThemeIcons.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QSpacerItem>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Keys of the switches that the constructor reads and the destructor writes; a changed key loses
// the user's stored choice.
const QString kTimelinePreview = QStringLiteral("application/timelinePreview");
const QString kShowGrid = QStringLiteral("application/showGrid");
const QString kShowCameraNums = QStringLiteral("application/showCameraNums");

// Translations are filed under this context string, so changing it makes the texts fall back to
// the untranslated source.
QString tr_(const char* text)
{
    return QCoreApplication::translate("UIPreview", text);
}

// Editor items of the scene in depth-first order.
void findEditors(QObject* object, QList<QMLPreviewEditor*>& found)
{
    if (!object)
        return;
    // A child is added before its own subtree is searched, so an outer editor precedes those
    // inside it. The start object itself is not tested, which is why the constructor checks the
    // root item separately.
    for (QObject* child : object->children()) {
        if (auto* e = qobject_cast<QMLPreviewEditor*>(child))
            found << e;
        findEditors(child, found);
    }
}

// Adapter for the frame's callback, which passes the painter by reference where drawPreviewGrid()
// wants a pointer.
void gridOnFrame(QPainter& painter, const QRect& rect)
{
    drawPreviewGrid(&painter, rect);
}

// Adds the milliseconds to midnight and drops the fraction of a second: 3725900 gives 01:02:05.
// The result is a time of day, so it suits values below 24 hours.
QString timeText(qlonglong ms)
{
    return QTime(0, 0, 0, 0).addMSecs(ms).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

// Must run before anything else uses m_form, whose pointers are null until then. The object names
// set here are not just labels: the slot connections at the end depend on them.
void UIPreview::buildForm()
{
    setObjectName(QStringLiteral("UIPreview"));
    resize(800, 450);
    setWindowTitle(tr_("Realtime preview"));

    m_form.verticalLayout = new QVBoxLayout(this);
    m_form.verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    m_form.widgetTitle = new UIAdvancedSplitterTitle(this);
    m_form.widgetTitle->setObjectName(QStringLiteral("widgetTitle"));
    m_form.verticalLayout->addWidget(m_form.widgetTitle);

    m_form.framePixmap = new ZuiFramePixmap(this);
    m_form.framePixmap->setObjectName(QStringLiteral("framePixmap"));
    m_form.framePixmap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_form.framePixmap->setFrameShape(QFrame::Box);
    m_form.framePixmap->setFrameShadow(QFrame::Plain);
    m_form.verticalLayout->addWidget(m_form.framePixmap);

    m_form.horizontalLayout = new QHBoxLayout();
    m_form.horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_form.horizontalLayout->setSpacing(2);
    m_form.toolButtonPlayPause = new QToolButton(this);
    m_form.toolButtonPlayPause->setObjectName(QStringLiteral("toolButtonPlayPause"));
    m_form.toolButtonPlayPause->setIconSize(QSize(24, 24));
    m_form.toolButtonPlayPause->setText(QStringLiteral("..."));
    m_form.horizontalLayout->addWidget(m_form.toolButtonPlayPause);
    m_form.labelCurrentTime = new QLabel(QStringLiteral("00:00:00"), this);
    m_form.labelCurrentTime->setObjectName(QStringLiteral("labelCurrentTime"));
    m_form.horizontalLayout->addWidget(m_form.labelCurrentTime);
    m_form.seekSlider = new QSlider(Qt::Horizontal, this);
    m_form.seekSlider->setObjectName(QStringLiteral("seekSlider"));
    // With both steps at 0, arrow and page steps do not move the slider. Seeking is started by
    // dragging alone, through sliderMoved.
    m_form.seekSlider->setSingleStep(0);
    m_form.seekSlider->setPageStep(0);
    m_form.horizontalLayout->addWidget(m_form.seekSlider);
    m_form.labelTime = new QLabel(QStringLiteral("00:00:00"), this);
    m_form.labelTime->setObjectName(QStringLiteral("labelTime"));
    m_form.horizontalLayout->addWidget(m_form.labelTime);
    m_form.verticalLayout->addLayout(m_form.horizontalLayout);

    m_form.horizontalLayout_3 = new QHBoxLayout();
    m_form.horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    m_form.pushButtonEdit = new QPushButton(tr_("Edit"), this);
    m_form.pushButtonEdit->setObjectName(QStringLiteral("pushButtonEdit"));
    m_form.pushButtonEdit->setEnabled(false);
    m_form.horizontalLayout_3->addWidget(m_form.pushButtonEdit);
    m_form.horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_form.labelAnimation = new ZuiLabelAnimation(this);
    m_form.labelAnimation->setObjectName(QStringLiteral("labelAnimation"));
    m_form.labelAnimation->setText(QString());
    m_form.horizontalLayout_3->addWidget(m_form.labelAnimation);
    m_form.horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_form.checkBoxPreviewSeeking = new QCheckBox(tr_("Update with timeline"), this);
    m_form.checkBoxPreviewSeeking->setObjectName(QStringLiteral("checkBoxPreviewSeeking"));
    m_form.checkBoxPreviewSeeking->setChecked(true);
    m_form.horizontalLayout_3->addWidget(m_form.checkBoxPreviewSeeking);
    m_form.toolButtonShowCameraNums = new QToolButton(this);
    m_form.toolButtonShowCameraNums->setObjectName(QStringLiteral("toolButtonShowCameraNums"));
    m_form.toolButtonShowCameraNums->setCheckable(true);
    m_form.toolButtonShowCameraNums->setIconSize(QSize(24, 24));
    m_form.horizontalLayout_3->addWidget(m_form.toolButtonShowCameraNums);
    m_form.toolButtonShowGrid = new QToolButton(this);
    m_form.toolButtonShowGrid->setObjectName(QStringLiteral("toolButtonShowGrid"));
    m_form.toolButtonShowGrid->setCheckable(true);
    m_form.toolButtonShowGrid->setIconSize(QSize(24, 24));
    m_form.horizontalLayout_3->addWidget(m_form.toolButtonShowGrid);
    m_form.comboBoxPreviewSize = new QComboBox(this);
    m_form.comboBoxPreviewSize->setObjectName(QStringLiteral("comboBoxPreviewSize"));
    m_form.horizontalLayout_3->addWidget(m_form.comboBoxPreviewSize);
    m_form.verticalLayout->addLayout(m_form.horizontalLayout_3);

    // Connects slots named on_<objectName>_<signal> to the children created above, so it has to
    // come last. Renaming a widget or such a slot breaks the link without a compile error.
    QMetaObject::connectSlotsByName(this);
}

UIPreview::UIPreview(VideoStitcherPreview* stitcher, QAction* playPause, QWidget* mainWindow)
    : QWidget(mainWindow), m_stitcher(stitcher), m_playPause(playPause)
{
    appInitResources();
    ZSettingsManager& store = globalSettingsManager();

    // 1-3: form, title bar, transport row, forwarded signals.
    buildForm();
    m_form.widgetTitle->setPanel(this);
    if (m_playPause)
        m_form.toolButtonPlayPause->setDefaultAction(m_playPause);
    // Applies the docked layout directly, so the transport row starts hidden without waiting for a
    // signal from the title bar.
    onSplittedModeChanged(true);
    connect(m_form.widgetTitle, &UIAdvancedSplitterTitle::splittedModeChanged, this,
            &UIPreview::onSplittedModeChanged);
    connect(m_form.checkBoxPreviewSeeking, &QCheckBox::toggled, this,
            &UIPreview::onCheckBoxPreviewSeeking_toggled);
    // This connection comes after the one buildForm() made to on_pushButtonEdit_clicked(), and
    // slots run in connection order. The modal notice is therefore closed before the edit request
    // goes out.
    connect(m_form.pushButtonEdit, &QPushButton::clicked, this, &UIPreview::onPushButtonEdit_clicked);
    // Each slider move restarts this timer, so a drag yields one seek after 200 ms of rest: moves
    // at 0, 100 and 150 ms give a single onSeek at 350 ms.
    m_seekTimer.setSingleShot(true);
    m_seekTimer.setInterval(200);
    connect(&m_seekTimer, &QTimer::timeout, this, &UIPreview::onSeekingFinished);

    // 4-5: the placeholder over the frame; a double click on the frame asks for editing.
    m_placeholder = new QLabel(m_form.framePixmap);
    m_placeholder->setObjectName(QStringLiteral("biglabel"));
    m_placeholder->setText(tr_("Use Stitch button to see the preview"));
    QFont font = m_placeholder->font();
    font.setPointSize(18);
    font.setWeight(75);
    m_placeholder->setFont(font);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    m_placeholder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The label covers the whole frame; without this attribute it would take the double clicks
    // meant for the frame.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label is in no layout, so its size is set by hand here and again in setVisible() and
    // resizeEvent().
    m_placeholder->resize(m_form.framePixmap->size());
    m_placeholder->show();
    connect(m_form.framePixmap, &ZuiFramePixmap::doubleClicked, this, &UIPreview::onPushButtonEdit_clicked);
    m_form.pushButtonEdit->setEnabled(false);

    // 6: "Update with timeline".
    m_savedPreviewSeeking = store.getBool(kTimelinePreview, true);
    m_form.checkBoxPreviewSeeking->setChecked(m_savedPreviewSeeking && width() != 0);

    // 7: preview sizes.
    {
        // The index slot is already connected by name. Unblocked, adding the first item would
        // select it and store 512 as the preview size before the saved value is read below.
        const QSignalBlocker blocker(m_form.comboBoxPreviewSize);
        for (int size : {512, 1024, 2048, 4096})
            m_form.comboBoxPreviewSize->addItem(QString::number(size), size);
        const int current = globalApplicationSettings ? globalApplicationSettings->previewSize : 1024;
        // findData() returns -1 for a size not in the list, which leaves the box without a
        // selection; the stitcher still gets the stored width. It is set explicitly because the
        // blocked slot does not do it.
        m_form.comboBoxPreviewSize->setCurrentIndex(m_form.comboBoxPreviewSize->findData(current));
        if (m_stitcher)
            m_stitcher->setPreviewWidth(current);
    }

    // 8-9: the scene.
    qmlRegisterType<QMLPreviewEditor>("ZicItems", 1, 0, "ZicFramebuffer");
    // A widget rather than a window in a container: the boxes of the scene open their lists as
    // pop-up windows, which are placed at their box only when the scene's window is the
    // panel's own top-level window (an embedded child window puts them far away).
    m_view = new QQuickWidget(m_form.framePixmap);
    m_container = m_view;
    m_container->setObjectName(QStringLiteral("previewContainer"));
    m_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    m_view->engine()->addImportPath(QStringLiteral("qrc:/UI/qml/dark"));
    // Loading resolves the scene's imports at once, so the type registration and the import path
    // must both be in place before this call.
    m_view->setSource(QUrl(QStringLiteral("qrc:/qml/PreviewEdit.qml")));
    auto* grid = new QGridLayout(m_form.framePixmap);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_container);

    // 10: the editor items.
    QList<QMLPreviewEditor*> editors;
    if (QQuickItem* root = m_view->rootObject()) {
        if (auto* e = qobject_cast<QMLPreviewEditor*>(root))
            editors << e;
        findEditors(root, editors);
    }
    if (!editors.isEmpty()) {
        // All editors receive frames, but only the first in search order is wired for quick edits,
        // director's cut, fullscreen and the overlays. If the scene fails to load, m_editor stays
        // null and its users check for that.
        m_editor = editors.first();
        if (m_stitcher)
            for (QMLPreviewEditor* e : editors)
                connect(m_stitcher, &VideoStitcherPreview::previewDone, e, &QMLPreviewEditor::setPreview);
        connect(m_editor, &ZuiQMLProjectionEditor::applyProjection, this, &UIPreview::onApplyQuickEdit);
        // The signal is optional, so it is looked up by its text signature at run time. The check
        // avoids a failing string-based connect on a main window without it.
        if (mainWindow
            && mainWindow->metaObject()->indexOfSignal("directorsCutModeChanged(bool)") >= 0)
            connect(mainWindow, SIGNAL(directorsCutModeChanged(bool)), m_editor,
                    SLOT(setDirectorsCutMode(bool)));
        connect(m_editor, &QMLPreviewEditor::needToggleFullscreen, this, &UIPreview::onToggleFullscreen);
    }

    // 11: the placeholder until the first stitch.
    m_container->hide();

    // 12: grid and camera numbers.
    m_form.toolButtonShowGrid->setIcon(zuiThemeIcon(QStringLiteral("UI:preview_grid.png")));
    m_form.toolButtonShowGrid->setToolTip(tr_("Display grid"));
    // Setting a stored true fires the toggled slot, which installs the grid. This must follow the
    // editor search, or the grid would go to the frame instead of the editor. A stored false
    // changes nothing and fires nothing.
    m_form.toolButtonShowGrid->setChecked(store.getBool(kShowGrid, false));
    m_form.toolButtonShowCameraNums->setIcon(zuiThemeIcon(QStringLiteral("UI:preview_show_index.png")));
    m_form.toolButtonShowCameraNums->setToolTip(tr_("Display camera numbers"));
    m_form.toolButtonShowCameraNums->setChecked(store.getBool(kShowCameraNums, false));

    // 13: the busy animation runs exactly while the preview renders.
    m_form.labelAnimation->hide();
    // The hide() above also stops the timer that the label's constructor started. Scaling rounds
    // to whole pixels: a 48-pixel side becomes 16.
    m_form.labelAnimation->scaleFrames(0.33);
    if (m_stitcher)
        connect(m_stitcher, &VideoStitcherPreview::isWorking, m_form.labelAnimation,
                &ZuiLabelAnimation::setVisible);
}

UIPreview::~UIPreview()
{
    // At zero width resizeEvent() has already saved the box and unticked it, so reading it now
    // would overwrite the user's choice with false.
    if (width() != 0)
        m_savedPreviewSeeking = m_form.checkBoxPreviewSeeking->isChecked();
    ZSettingsManager& store = globalSettingsManager();
    store.setValue(kTimelinePreview, m_savedPreviewSeeking);
    store.setValue(kShowGrid, m_form.toolButtonShowGrid->isChecked());
    store.setValue(kShowCameraNums, m_form.toolButtonShowCameraNums->isChecked());
    if (m_fullscreen) {
        // The frame lives in the fullscreen window: give it back before both go.
        m_fullscreen->takeCentralWidget();
        delete m_fullscreen;
        m_fullscreen = nullptr;
    }
    // The editor belongs to the scene and dies with the view, so its pointer is cleared first.
    // m_container and m_view are the same object and must be deleted only once.
    m_editor = nullptr;
    delete m_container; // the view itself
    m_container = nullptr;
    m_view = nullptr;
}

void UIPreview::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    if (m_placeholder)
        m_placeholder->resize(m_form.framePixmap->size());
    if (m_view)
        connect(m_view->quickWindow(), &QQuickWindow::sceneGraphInitialized, this, &UIPreview::setSharedContext);
}

// Runs once the scene graph is initialized, because the window has no OpenGL context to hand over
// before that. Texture ids passed to the editors are usable only between contexts that share.
void UIPreview::setSharedContext()
{
    if (m_stitcher && m_view)
        m_stitcher->setShareContext(m_view->quickWindow()->openglContext());
}

void UIPreview::totalTimeChanged(qlonglong newTotalTime)
{
    m_form.labelTime->setText(timeText(newTotalTime));
    // The slider counts milliseconds as int, enough for about 24 days. Its maximum has to be set
    // before tick() matters, since setValue() clamps to the range.
    m_form.seekSlider->setMaximum(int(newTotalTime));
}

void UIPreview::tick(qlonglong time)
{
    m_form.labelCurrentTime->setText(timeText(time));
    // setValue() does not emit sliderMoved, so following playback never starts a seek.
    m_form.seekSlider->setValue(int(time));
}

void UIPreview::setPlayingIcon(bool playing)
{
    m_form.toolButtonPlayPause->setIcon(
        zuiThemeIcon(playing ? QStringLiteral("UI:video_pause.png") : QStringLiteral("UI:video_play.png")));
}

// Stores the choice in the application settings, then has the stitcher render again at the new
// width. The constructor fills the box with signals blocked, so this runs for later changes only.
void UIPreview::on_comboBoxPreviewSize_currentIndexChanged(int index)
{
    const int size = m_form.comboBoxPreviewSize->itemData(index).toInt();
    if (globalApplicationSettings)
        globalApplicationSettings->previewSize = size;
    if (m_stitcher) {
        m_stitcher->setPreviewWidth(size);
        m_stitcher->updatePanorama();
    }
}

void UIPreview::on_toolButtonShowGrid_toggled(bool checked)
{
    // The grid is drawn by the editor when there is one, otherwise by the frame. A null callback
    // turns it off, and update() makes the change visible without waiting for a new frame.
    if (m_editor) {
        if (checked)
            m_editor->setPaintCallback([](QPainter* p, const QRect& r) { drawPreviewGrid(p, r); });
        else
            m_editor->setPaintCallback(nullptr);
        m_editor->update();
    } else {
        m_form.framePixmap->setPaintCallback(checked ? &gridOnFrame : nullptr);
        m_form.framePixmap->update();
    }
}

void UIPreview::on_toolButtonShowCameraNums_toggled(bool checked)
{
    if (!m_editor)
        return;
    m_editor->setShowCameraNumbers(checked);
    m_editor->update();
}

void UIPreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_placeholder)
        m_placeholder->resize(m_form.framePixmap->size());
    const QSize now = event->size(), before = event->oldSize();
    // A panel counts as open only if both sides are above zero, so an invalid old size of (-1, -1)
    // is closed. Going from 800x450 to 0x450 is a collapse; resizing between two open sizes leaves
    // the box alone.
    const bool open = now.width() > 0 && now.height() > 0;
    const bool wasOpen = before.width() > 0 && before.height() > 0;
    if (open && !wasOpen) {
        m_form.checkBoxPreviewSeeking->setChecked(m_savedPreviewSeeking);
    } else if (!open && wasOpen) {
        // Save before unticking. The untick is forwarded as a toggled signal, so listeners see
        // timeline updates off while the panel is collapsed, and reopening restores the saved
        // state.
        m_savedPreviewSeeking = m_form.checkBoxPreviewSeeking->isChecked();
        m_form.checkBoxPreviewSeeking->setChecked(false);
    }
}

// Needs an existing fullscreen window; both callers check that first.
void UIPreview::leaveFullscreen()
{
    // The frame must leave the window before the delete, or it would be destroyed along with the
    // scene inside it.
    m_fullscreen->takeCentralWidget();
    m_fullscreen->showMaximized();
    delete m_fullscreen;
    m_fullscreen = nullptr;
    // Index 1 is the frame's old place: the title bar stays at 0 and the transport row moved up to
    // 1 when the frame left.
    m_form.verticalLayout->insertWidget(1, m_form.framePixmap);
    // Changing a widget's parent hides it, so it has to be shown again.
    m_form.framePixmap->show();
}

void UIPreview::onToggleFullscreen()
{
    // The frame's parent tells the state: setCentralWidget() makes the fullscreen window its
    // parent, and leaveFullscreen() undoes that.
    if (m_fullscreen && m_form.framePixmap->parentWidget() == m_fullscreen) {
        leaveFullscreen();
        return;
    }
    m_fullscreen = new QMainWindow(this, Qt::Window | Qt::FramelessWindowHint);
    m_fullscreen->setObjectName(QStringLiteral("previewFullscreen"));
    m_fullscreen->setCentralWidget(m_form.framePixmap);
    // Picks the screen under the panel's centre, so fullscreen opens where the panel is.
    // screenAt() returns null for a point outside every screen.
    QScreen* screen = QGuiApplication::screenAt(mapToGlobal(rect().center()));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        m_fullscreen->setGeometry(screen->geometry());
    m_fullscreen->showFullScreen();
    m_fullscreen->showNormal();
    m_fullscreen->showFullScreen();
    m_fullscreen->setFocus();
}

void UIPreview::onSplittedModeChanged(bool splitted)
{
    m_form.toolButtonPlayPause->setVisible(!splitted);
    m_form.seekSlider->setVisible(!splitted);
    m_form.labelCurrentTime->setVisible(!splitted);
    m_form.labelTime->setVisible(!splitted);
}

void UIPreview::on_seekSlider_sliderMoved(int)
{
    m_seekTimer.start();
}

void UIPreview::onSeekingFinished()
{
    // Reads the slider when the timer ends, not when the drag began, so the last position is the
    // one sent.
    emit onSeek(qlonglong(m_form.seekSlider->value()));
}

void UIPreview::on_pushButtonEdit_clicked()
{
    if (!globalApplicationSettings || !globalApplicationSettings->showVmgVersion)
        return;
    auto* notice = new UIVmgVersion(this);
    notice->setModal(true);
    // Shown before the move because the height with window frame is known only for a shown window.
    // The notice then sits on top of the button: a button at y 600 and a height of 140 give y 460.
    notice->show();
    const QPoint at = mapToGlobal(m_form.pushButtonEdit->pos());
    notice->move(at.x(), at.y() - notice->frameGeometry().height());
    notice->exec();
    // exec() returns when the notice closes, by whatever means, and the dialog still exists, so
    // the tick can be read before the delete.
    globalApplicationSettings->showVmgVersion = notice->showAgain();
    delete notice;
}

void UIPreview::showPlaceholder(bool show)
{
    m_placeholder->setVisible(show);
    m_container->setVisible(!show);
    // The placeholder appears when there is nothing to preview, so fullscreen ends too and the
    // frame returns to the panel.
    if (show && m_fullscreen && m_form.framePixmap->parentWidget() == m_fullscreen)
        leaveFullscreen();
}

void UIPreview::setEditEnabled(bool enabled)
{
    m_form.pushButtonEdit->setEnabled(enabled);
}

bool UIPreview::isPreviewSeekingChecked() const
{
    return m_form.checkBoxPreviewSeeking->isChecked();
}

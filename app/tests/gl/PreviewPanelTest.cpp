// The real-time preview panel on a real display (Xvfb, Mesa's software renderer), fed by a fake
// preview stitcher: frames and camera markers, the QML scene's mouse and keys, the panel's
// controls, fullscreen and the external-editor notice.

#include "app/tests/gl/QuickItems.h"
#include "PreviewTestSupport.h"

#include "panels/UIAdvancedSplitterTitle.h"
#include "preview/PreviewGrid.h"
#include "preview/QMLPreviewEditor.h"
#include "preview/UIPreview.h"
#include "preview/UIVmgVersion.h"
#include "preview/ZuiLabelAnimation.h"
#include "settings/ApplicationSettings.h"

#include "widgets/ZuiFramePixmap.h"
#include "ZSettingsManager.h"
#include "ZuiInitialize.h"

#include "testing/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSettings>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Drives one preview panel at a time through a fake stitcher and a fake main window, then checks
// signals, widget state and pixels read back from the scene. The fixture points the global
// application settings at its own object before a panel is built, since the panel takes its start
// state from them. Tests of the scene build and show the panel, then push a test card through the
// stitcher and wait for a rendering before reading pixels. The stored user settings outlive a
// single test, so what one panel saves when destroyed is what the next one starts from.
constexpr double kPi = 3.14159265358979323846;

// 1024 x 512 equirectangular card: blue sky, green ground, a red meridian every 45 degrees.
QImage card()
{
    // None of the card's colours counts as yellow in spotPixels(): sky and ground have a red of
    // 40, and the meridians' 200 is not above 200. Yellow found in a grabbed frame therefore comes
    // from something drawn over the card.
    QImage img(1024, 512, QImage::Format_ARGB32);
    img.fill(QColor(40, 60, 160));
    QPainter p(&img);
    p.fillRect(0, 256, 1024, 256, QColor(40, 140, 60));
    // 1024 pixels cover 360 degrees, so a step of 128 pixels is 45 degrees and the loop draws 8
    // lines, at x = 0 to 896.
    for (int x = 0; x < 1024; x += 128)
        p.fillRect(x, 0, 2, 512, QColor(200, 30, 30));
    return img;
}

// Packs a projection into three entries: a list holding 0, the crop as fractions of the full
// sphere picture, and 1, 0, 0, 0, which with the scalar first is the quaternion of no rotation.
// The inner lists are wrapped in QVariant so that each stays one entry of the outer list.
QVariant equirect(const QRectF& crop)
{
    return QVariantList{QVariant(QVariantList{0}), QVariant(crop), QVariant(QVariantList{1.0, 0.0, 0.0, 0.0})};
}

// Counts the yellow pixels in the 32 x 32 square around a point, from 15 before it to 16 after it,
// so the result lies between 0 and 1024.
int spotPixels(const QImage& img, const QPoint& centre)
{
    int n = 0;
    for (int y = centre.y() - 15; y <= centre.y() + 16; ++y)
        for (int x = centre.x() - 15; x <= centre.x() + 16; ++x) {
            // A square that reaches over the picture's edge is counted in part, because
            // pixelColor() must not be asked for a point outside.
            if (!img.rect().contains(x, y))
                continue;
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 160 && c.green() < 230 && c.blue() < 100)
                ++n;
        }
    return n;
}

class PreviewPanel : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Static, so the directory lasts until the program ends and every panel of the suite
        // stores its settings there. setPath() does not affect QSettings objects that already
        // exist, hence the call before the first test.
        static QTemporaryDir dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    }
    void SetUp() override
    {
        zuiInitialize();
        settings.reset();
        // Must be set before build(): a test changes this object first and the new panel then
        // reads it, as with previewSize = 3000.
        globalApplicationSettings = &settings;
    }
    void TearDown() override
    {
        // The panel goes first, while the global pointer is still valid and the window it was put
        // into still exists. Were the window destroyed first, it would delete the panel as its
        // child, and the unique_ptr would delete it again.
        panel.reset();
        globalApplicationSettings = nullptr;
    }
    // With show false the panel gets no layout and keeps the size set here. A test that builds a
    // second panel resets the first one beforehand: otherwise the new panel would be constructed,
    // and read the stored settings, before the old one was destroyed and saved its own.
    void build(bool show = true)
    {
        panel = std::make_unique<UIPreview>(&stitcher, &playPause, &window);
        panel->resize(800, 450);
        if (show) {
            window.resize(820, 470);
            auto* layout = new QVBoxLayout(&window);
            layout->addWidget(panel.get());
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        }
    }
    // Shows the scene and waits until it has been drawn with the frame.
    void showFrame(const QVariant& to, double ratio, int split, const QVariantList& cams)
    {
        // The placeholder has to give way first, since the view's container is hidden while it
        // shows and no exposed scene could be waited for.
        panel->showPlaceholder(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->view()->window()));
        stitcher.frame(card(), to, ratio, split, cams);
        // Delivers what the frame has queued, in one pass of the event loop. Tests that look at
        // pixels ask for an update and wait for afterRendering themselves.
        QCoreApplication::processEvents();
    }
    // RGB32 leaves the alpha channel out, so the pixel tests compare colours alone.
    QImage grab() { return panel->view()->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }
    QQuickItem* item(const char* name) { return findItem(panel->view()->rootObject(), QString::fromLatin1(name)); }

    ApplicationSettings settings;
    FakeStitcher stitcher;
    QAction playPause{QStringLiteral("Play")};
    FakeMainWindow window;
    // Declared last and so destroyed first: the panel holds pointers to the stitcher, the action
    // and the window above.
    std::unique_ptr<UIPreview> panel;
};

} // namespace

TEST_F(PreviewPanel, FormAndStartState)
{
    build(false);
    EXPECT_EQ(panel->windowTitle(), "Realtime preview");
    // Still the size given in build(), as no layout has resized the panel.
    EXPECT_EQ(panel->size(), QSize(800, 450));
    QLabel* big = panel->placeholder();
    EXPECT_EQ(big->objectName(), "biglabel");
    EXPECT_EQ(big->text(), "Use Stitch button to see the preview");
    EXPECT_TRUE(big->font().bold());
    EXPECT_EQ(big->font().pointSize(), 18);
    EXPECT_TRUE(big->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(panel->form().pushButtonEdit->isEnabled());
    // The panel was not shown, so isVisible() would be false for all its children. isHidden()
    // tells which ones are hidden in their own right.
    EXPECT_TRUE(panel->viewContainer()->isHidden());
    ASSERT_TRUE(panel->editor());
    EXPECT_EQ(panel->form().toolButtonPlayPause->defaultAction(), &playPause);
    EXPECT_TRUE(panel->form().seekSlider->isHidden()); // docked: no transport row
    EXPECT_TRUE(panel->form().labelAnimation->isHidden());
    QComboBox* sizes = panel->form().comboBoxPreviewSize;
    ASSERT_EQ(sizes->count(), 4);
    EXPECT_EQ(sizes->itemText(3), "4096");
    EXPECT_EQ(sizes->itemData(0).toInt(), 512);
    EXPECT_EQ(sizes->currentIndex(), 1);
    // The start selection, index 1, reaches the stitcher as one width of 1024.
    EXPECT_EQ(stitcher.widths, QList<int>{1024});
    EXPECT_EQ(stitcher.redraws, 0); // the start-up selection is not a change
    EXPECT_EQ(panel->form().toolButtonShowGrid->toolTip(), "Display grid");
    // A floating panel shows the transport row.
    emit panel->form().widgetTitle->splittedModeChanged(false);
    EXPECT_FALSE(panel->form().seekSlider->isHidden());
    EXPECT_FALSE(panel->form().labelTime->isHidden());
    EXPECT_FALSE(panel->form().toolButtonPlayPause->isHidden());
    // Emitting the title's signal by hand stands for docking, so the panel's reaction is checked
    // without a splitter.
    emit panel->form().widgetTitle->splittedModeChanged(true);
    EXPECT_TRUE(panel->form().labelCurrentTime->isHidden());
    EXPECT_EQ(panel->form().toolButtonShowCameraNums->toolTip(), "Display camera numbers");
}

TEST_F(PreviewPanel, SizeNotOfferedLeavesNoCurrentItemAndAChoiceRedraws)
{
    // 3000 lies between the offered 2048 and 4096. The box then selects nothing, yet the stitcher
    // still gets the stored width unchanged.
    settings.previewSize = 3000;
    build(false);
    EXPECT_EQ(panel->form().comboBoxPreviewSize->currentIndex(), -1);
    EXPECT_EQ(stitcher.widths, QList<int>{3000});
    // One choice has three effects: the setting becomes 2048, the stitcher gets that width, and
    // one redraw is asked for.
    panel->form().comboBoxPreviewSize->setCurrentIndex(2);
    EXPECT_EQ(settings.previewSize, 2048);
    EXPECT_EQ(stitcher.widths.last(), 2048);
    EXPECT_EQ(stitcher.redraws, 1);
}

TEST_F(PreviewPanel, CardFrameReachesTheEditorWithCameraSpots)
{
    build();
    panel->form().toolButtonShowCameraNums->setChecked(true);
    panel->form().toolButtonShowGrid->setChecked(true);
    QMLPreviewEditor* editor = panel->editor();
    EXPECT_TRUE(editor->showCameraNumbers());

    // Output crop: latitudes -45 to 45 degrees. Cameras at lon -90 and +90 on the horizon, one
    // at latitude 60 (outside), and an odd last value that is no camera.
    const QVariantList cams{-kPi / 2, 0.0, kPi / 2, 0.0, 0.0, kPi / 3, 1.0};
    // The crop starts a quarter down and is half the height, which leaves 1024 x 256 pixels of the
    // card, the ratio 4. Longitude -90 falls at (180 - 90) / 360 = 0.25 of the width, and the
    // horizon at (0.5 - 0.25) / 0.5 = 0.5 of the height. Latitude 60 is at 30 / 180 = 0.17 of the
    // full height, above the crop.
    showFrame(equirect(QRectF(0.0, 0.25, 1.0, 0.5)), 4.0, 0, cams);
    ASSERT_EQ(editor->cameraNums(), cams);
    // The scene's context went to the stitcher once the view started drawing.
    ASSERT_FALSE(stitcher.contexts.isEmpty());
    EXPECT_EQ(stitcher.contexts.last(), panel->view()->quickWindow()->openglContext());
    EXPECT_EQ(editor->displayRatio(), 4.0);

    QList<QRect> rects;
    // Records the rectangle the picture is drawn in, which the marker positions are measured
    // against, and draws the grid over it.
    editor->setPaintCallback([&](QPainter* p, const QRect& r) {
        rects << r;
        drawPreviewGrid(p, r);
    });
    // The spy is made before the update is asked for, so the rendering cannot be missed.
    QSignalSpy swapped(panel->view()->quickWindow(), &QQuickWindow::afterRendering);
    editor->update();
    ASSERT_TRUE(swapped.wait(5000));
    ASSERT_FALSE(rects.isEmpty());
    // Several renderings may have been recorded; the last rectangle belongs to the picture grabbed
    // next.
    const QRect r = rects.last();
    const QImage img = grab();
    // Saved for a person to look at; no check compares it.
    img.save(ztest::reviewPath(QStringLiteral("preview_panel_frame_grid_cameras.png")));

    // QRect::right() is the last pixel inside, so right - left is the width less one. In a
    // rectangle from 0 to 800 the cameras are expected at x = 200 and 600.
    const QPoint expected[2] = {
        QPoint(int(float(r.left() + 0.25 * (r.right() - r.left()))), int(float(r.top() + 0.5 * (r.bottom() - r.top())))),
        QPoint(int(float(r.left() + 0.75 * (r.right() - r.left()))), int(float(r.top() + 0.5 * (r.bottom() - r.top())))),
    };
    for (int i = 0; i < 2; ++i) {
        QPoint at;
        ASSERT_TRUE(editor->cameraMarkerPosition(i, r, at)) << i;
        // One pixel of difference is accepted, which leaves room for rounding.
        EXPECT_LE((at - expected[i]).manhattanLength(), 1) << i;
        EXPECT_GT(spotPixels(img, at), 300) << i;
    }
    QPoint unused;
    EXPECT_FALSE(editor->cameraMarkerPosition(2, r, unused)); // latitude 60: outside the crop
    EXPECT_FALSE(editor->cameraMarkerPosition(3, r, unused)); // the odd last value
    // Only the two spots are drawn.
    EXPECT_LT(spotPixels(img, QPoint(img.width() / 2, img.height() / 2)) , 1);
    // Counts over the whole picture, to catch yellow away from the points sampled above. The limit
    // is the area of two 32-pixel squares, 2048 pixels.
    int yellow = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            yellow += c.red() > 200 && c.green() > 160 && c.green() < 230 && c.blue() < 100;
        }
    EXPECT_LT(yellow, 2 * 32 * 32);

    // Camera numbers off: no spots.
    // A wake-up queued by a later frame of the ones above can end a wait before the next
    // frame, so the wait is on the count itself.
    const int before = swapped.count();
    // No update is asked for here: switching the numbers off must bring the new frame by itself.
    panel->form().toolButtonShowCameraNums->setChecked(false);
    QElapsedTimer clock;
    clock.start();
    while (swapped.count() <= before && clock.elapsed() < 5000)
        swapped.wait(int(5000 - clock.elapsed()));
    ASSERT_GT(swapped.count(), before);
    EXPECT_LT(spotPixels(grab(), expected[0]), 10);
}

TEST_F(PreviewPanel, SideBySideFramesGetMarkersInEachHalf)
{
    build();
    QMLPreviewEditor* editor = panel->editor();
    editor->setShowCameraNumbers(true);
    QList<QRect> rects;
    editor->setPaintCallback([&](QPainter*, const QRect& r) { rects << r; });
    // With the split at 1 the paint callback runs once for each half of a frame, left before
    // right.
    showFrame(equirect(QRectF(0, 0, 1, 1)), 4.0, 1, QVariantList{-kPi / 2, 0.0});
    QSignalSpy swapped(panel->view()->quickWindow(), &QQuickWindow::afterRendering);
    editor->update();
    ASSERT_TRUE(swapped.wait(5000));
    ASSERT_GE(rects.size(), 2);
    // Earlier frames may have added rectangles too, so the pair is taken from the end of the list.
    const QRect left = rects.at(rects.size() - 2), right = rects.last();
    EXPECT_EQ(right.left(), left.right() + 1);
    const QImage img = grab();
    img.save(ztest::reviewPath(QStringLiteral("preview_panel_side_by_side.png")));
    QPoint a, b;
    ASSERT_TRUE(editor->cameraMarkerPosition(0, left, a));
    ASSERT_TRUE(editor->cameraMarkerPosition(0, right, b));
    // Both halves show the same camera at the same place within the half. With halves 400 pixels
    // wide, the markers would be near x = 100 and 500.
    EXPECT_EQ(b.x() - a.x(), left.width());
    EXPECT_EQ(a.y(), b.y());
    EXPECT_GT(spotPixels(img, a), 300);
    EXPECT_GT(spotPixels(img, b), 300);
}

TEST_F(PreviewPanel, SceneOutsideDirectorsCutMode)
{
    build();
    showFrame(equirect(QRectF(0, 0, 1, 1)), 2.0, 0, {});
    QMLPreviewEditor* editor = panel->editor();
    QQuickWidget* view = panel->view();
    // Without a window manager an activation asked while the server is busy can be dropped:
    // ask again until the view's window has the focus.
    for (int attempt = 0; attempt < 10 && !view->window()->isActiveWindow(); ++attempt) {
        view->window()->activateWindow();
        if (QTest::qWaitForWindowActive(view->window(), 2000))
            break;
    }
    ASSERT_TRUE(view->window()->isActiveWindow());
    // Items of the scene have active focus only while their window is active and the view has the
    // focus; the key presses below rely on it.
    view->setFocus();
    EXPECT_FALSE(editor->directorsCutMode());
    EXPECT_FALSE(item("projectionBox")->isEnabled());
    EXPECT_FALSE(item("ratioBox")->isEnabled());
    EXPECT_FALSE(item("applyButton")->isVisible());

    // The wheel is inert.
    const QRectF cropBefore = editor->toCrop();
    // An angle of 240 is two notches of an ordinary wheel. The same event is sent again once
    // director's-cut mode is on, so the mode alone explains the different outcome.
    QWheelEvent wheel(QPointF(200, 100), view->mapToGlobal(QPoint(200, 100)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    EXPECT_EQ(editor->toCrop(), cropBefore);

    // A and Escape do nothing while there is nothing to save.
    QSignalSpy applied(panel.get(), &UIPreview::onApplyQuickEdit);
    QTest::keyClick(view, Qt::Key_A);
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(applied.count(), 0);
    EXPECT_FALSE(editor->needToSave());

    // Dragging rotates and brings Apply and Cancel.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 150));
    for (int x = 310; x <= 400; x += 10)
        QTest::mouseMove(view, QPoint(x, 150));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 150));
    EXPECT_TRUE(editor->needToSave());
    EXPECT_TRUE(item("applyButton")->isVisible());
    EXPECT_TRUE(item("cancelButton")->isVisible());

    // With Shift held a drag keeps to its dominant direction: a mostly horizontal move turns the
    // sphere like a purely horizontal one.
    QTest::keyClick(view, Qt::Key_Escape);
    // Escape has dropped the first drag, so the next one starts from an unturned state.
    EXPECT_FALSE(editor->needToSave());
    // Returns the rotation of one drag from (300, 150), read while the button is still down.
    auto dragTo = [&](QPoint end, Qt::KeyboardModifiers mods) {
        QTest::mousePress(view, Qt::LeftButton, mods, QPoint(300, 150));
        // QTest::mouseMove() takes no modifiers, so the move is sent by hand with the left button
        // and the modifiers set.
        QMouseEvent move(QEvent::MouseMove, QPointF(end), Qt::NoButton, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(view, &move);
        const ZuiQMLProjectionEditor::Quaternion q = editor->dragRotation();
        QTest::mouseRelease(view, Qt::LeftButton, mods, end);
        return q;
    };
    // The move is 60 across and 20 down. Across dominates, so the 20 is dropped and the result
    // must equal the plain drag of 60 and 0 below.
    const auto shifted = dragTo(QPoint(360, 170), Qt::ShiftModifier);
    // Without this the second rotation would start on top of the first and the two could not be
    // compared.
    QTest::keyClick(view, Qt::Key_Escape);
    const auto straight = dragTo(QPoint(360, 150), Qt::NoModifier);
    EXPECT_NEAR(shifted.W(), straight.W(), 1e-9);
    EXPECT_NEAR(shifted.X(), straight.X(), 1e-9);
    EXPECT_NEAR(shifted.Y(), straight.Y(), 1e-9);
    EXPECT_NEAR(shifted.Z(), straight.Z(), 1e-9);
    // The second drag is left unsaved on purpose: the A key needs something to apply.
    EXPECT_TRUE(editor->needToSave());

    // A applies once and highlights Apply until the state changes.
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_EQ(applied.count(), 1);
    EXPECT_FALSE(editor->needToSave());
    // The first A cleared needToSave, so this one finds nothing to apply and the count stays at 1.
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_EQ(applied.count(), 1);

    // The main window's director's-cut mode enables the boxes and the wheel.
    window.directorsCut(true);
    EXPECT_TRUE(editor->directorsCutMode());
    EXPECT_TRUE(item("projectionBox")->isEnabled());
    EXPECT_TRUE(item("ratioBox")->isEnabled());
    QCoreApplication::sendEvent(view, &wheel);
    EXPECT_NE(editor->toCrop(), cropBefore);
    // The projection box follows the editor and writes it.
    editor->setToProjection(2);
    // The box's index equals the projection number set on the editor.
    EXPECT_EQ(QQmlProperty::read(item("projectionBox"), "currentIndex").toInt(), 2);
    grab().save(ztest::reviewPath(QStringLiteral("preview_panel_directors_cut.png")));
}

TEST_F(PreviewPanel, DoubleClickTogglesFullscreenOnceAfterItsDelay)
{
    build();
    showFrame(equirect(QRectF(0, 0, 1, 1)), 2.0, 0, {});
    QQuickWidget* view = panel->view();
    QSignalSpy toggles(panel->editor(), &QMLPreviewEditor::needToggleFullscreen);
    // The scene's own timer is looked up by name, so the test can see whether a toggle is still
    // pending.
    QObject* timer = panel->view()->rootObject()->findChild<QObject*>(QStringLiteral("fullscreenTimer"));
    ASSERT_TRUE(timer);
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
    // A second double click while the timer runs must not add a toggle: two toggles would enter
    // full screen and leave it again.
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(210, 100));
    EXPECT_EQ(toggles.count(), 0); // not before the delay
    EXPECT_TRUE(timer->property("running").toBool());
    ASSERT_TRUE(toggles.wait(2000));
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_FALSE(timer->property("running").toBool()); // nothing more is pending
    QCoreApplication::processEvents();
    EXPECT_EQ(toggles.count(), 1);

    // The panel went fullscreen with the frame; showing the placeholder brings it back.
    ASSERT_TRUE(panel->fullscreenWindow());
    EXPECT_EQ(panel->form().framePixmap->parentWidget(), panel->fullscreenWindow());
    EXPECT_TRUE(panel->fullscreenWindow()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel->fullscreenWindow()->isFullScreen());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->fullscreenWindow()));
    QSignalSpy swapped(view->quickWindow(), &QQuickWindow::afterRendering);
    // Gets a fresh frame for the saved picture; the outcome of the wait is not checked.
    panel->editor()->update();
    swapped.wait(5000);
    grab().save(ztest::reviewPath(QStringLiteral("preview_panel_fullscreen.png")));
    panel->showPlaceholder(true);
    EXPECT_FALSE(panel->fullscreenWindow());
    EXPECT_EQ(panel->form().framePixmap->parentWidget(), panel.get());
    // The frame must return to its old place, index 1 of the layout, and not simply to the end.
    EXPECT_EQ(panel->form().verticalLayout->indexOf(panel->form().framePixmap), 1);
    EXPECT_TRUE(panel->viewContainer()->isHidden());
}

TEST_F(PreviewPanel, BusyAnimationRunsExactlyWhileTheStitcherWorks)
{
    build();
    ZuiLabelAnimation* busy = panel->form().labelAnimation;
    EXPECT_FALSE(busy->isVisible());
    EXPECT_FALSE(busy->isRunning());
    EXPECT_EQ(busy->frames().size(), 12);
    // 64 * 0.33 is 21.12, so the frames are 21 pixels wide.
    EXPECT_EQ(busy->frames().first().width(), qRound(64 * 0.33));
    stitcher.working(true);
    EXPECT_TRUE(busy->isVisible());
    EXPECT_TRUE(busy->isRunning());
    stitcher.working(false);
    EXPECT_FALSE(busy->isVisible());
    EXPECT_FALSE(busy->isRunning());
}

TEST_F(PreviewPanel, ContinuousSliderMovesSeekOnce)
{
    build();
    // 3723000 ms is 3600 + 120 + 3 seconds. The total has to come before the slider is moved,
    // because a slider keeps its position within its maximum.
    panel->totalTimeChanged(3723000);
    EXPECT_EQ(panel->form().labelTime->text(), "01:02:03");
    EXPECT_EQ(panel->form().seekSlider->maximum(), 3723000);
    panel->tick(61000);
    EXPECT_EQ(panel->form().labelCurrentTime->text(), "00:01:01");
    QSignalSpy seeks(panel.get(), &UIPreview::onSeek);
    QSlider* slider = panel->form().seekSlider;
    // Held down as in a drag: nine positions follow, from 1000 to 9000, and a seek for each would
    // be eight too many.
    slider->setSliderDown(true);
    for (int v = 1000; v <= 9000; v += 1000)
        slider->setSliderPosition(v);
    slider->setSliderDown(false);
    // Letting go does not seek at once. The seek comes later, from the event loop, and carries the
    // last position.
    EXPECT_EQ(seeks.count(), 0);
    ASSERT_TRUE(seeks.wait(2000));
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.first().first().toLongLong(), 9000);
}

TEST_F(PreviewPanel, CollapsedPanelStopsFollowingTheTimelineAndKeepsTheStoredChoice)
{
    // Stored before the panel is built, which reads it for its start state.
    globalSettingsManager().setValue(QStringLiteral("application/timelinePreview"), true);
    build(false);
    window.show(); // a panel that is shown, outside any layout, so that it can collapse
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(panel->isPreviewSeekingChecked());
    panel->resize(0, 450);
    // At zero width the box reads as unticked, but only for the time being: widening the panel
    // brings the user's choice back.
    EXPECT_FALSE(panel->isPreviewSeekingChecked());
    panel->resize(400, 450);
    EXPECT_TRUE(panel->isPreviewSeekingChecked());
    panel->resize(0, 450);
    panel.reset(); // destroyed at zero width
    // The panel was destroyed while collapsed, and must store the user's tick rather than the
    // temporary unticked state. The fallback is false, so a missing value cannot pass for the
    // stored one.
    EXPECT_TRUE(globalSettingsManager().getBool(QStringLiteral("application/timelinePreview"), false));

    // Unticked while open: stored unticked; a new panel starts unticked.
    build(false);
    panel->show();
    panel->form().checkBoxPreviewSeeking->setChecked(false);
    panel->form().toolButtonShowGrid->setChecked(true);
    panel.reset();
    // Here the fallback is true, again the opposite of what is expected.
    EXPECT_FALSE(globalSettingsManager().getBool(QStringLiteral("application/timelinePreview"), true));
    EXPECT_TRUE(globalSettingsManager().getBool(QStringLiteral("application/showGrid"), false));
    build(false);
    EXPECT_FALSE(panel->isPreviewSeekingChecked());
    EXPECT_TRUE(panel->form().toolButtonShowGrid->isChecked());
    // Teardown destroys this panel, and with it the grid choice is stored, so it is put back to
    // off for later tests.
    panel->form().toolButtonShowGrid->setChecked(false);
}

TEST_F(PreviewPanel, PlaceholderDoubleClickAsksForEditing)
{
    build();
    window.grab().save(ztest::reviewPath(QStringLiteral("preview_panel_placeholder.png")));
    QSignalSpy edits(panel.get(), &UIPreview::onPushButtonEdit_clicked);
    // With the notice switched on, the request for editing would open a modal window first.
    settings.showVmgVersion = false;
    QTest::mouseDClick(panel->form().framePixmap, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(edits.count(), 1);
}

TEST_F(PreviewPanel, NoticeOnlyWhileAskedFor)
{
    build();
    // The edit button starts disabled, and click() does nothing on a disabled button.
    panel->setEditEnabled(true);
    QSignalSpy edits(panel.get(), &UIPreview::onPushButtonEdit_clicked);
    int notices = 0;
    QPoint noticeBottom, button;
    // Runs while the notice is open, looks at it and closes it. When there is no notice it returns
    // without counting, so the same function serves both clicks.
    auto answer = [&] {
        auto* notice = panel->findChild<UIVmgVersion*>();
        if (!notice)
            return;
        ++notices;
        EXPECT_EQ(QApplication::activeModalWidget(), notice);
        // The position is read before closing, while the notice is still on the screen.
        noticeBottom = notice->frameGeometry().bottomLeft();
        notice->form().checkBoxShow->setChecked(true);
        notice->close();
    };
    settings.showVmgVersion = true;
    // Must be queued before the click: the notice is modal and click() does not return until it is
    // closed, so the answer has to come from the event loop running meanwhile.
    QTimer::singleShot(0, answer);
    panel->form().pushButtonEdit->click();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(edits.count(), 1);
    EXPECT_FALSE(settings.showVmgVersion); // ticked: do not show again
    button = panel->mapToGlobal(panel->form().pushButtonEdit->pos());
    EXPECT_EQ(noticeBottom.x(), button.x());
    // bottomLeft() is the last row inside the notice, so one more is the first row of the button:
    // the notice sits directly on top of it, left edges in line.
    EXPECT_EQ(noticeBottom.y() + 1, button.y());

    QTimer::singleShot(0, answer);
    panel->form().pushButtonEdit->click();
    // No notice opens this time, so the queued answer has not run yet. It runs here, finds nothing
    // and leaves the count at 1, while the edit request went out at once.
    QCoreApplication::processEvents();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(edits.count(), 2);
}

// A real stitch from the main window (Xvfb, Mesa's software renderer): a project of two pier
// clips loaded through the window, stitched with a preset on the job thread, the result
// committed to the history and shown by the real-time preview. The window is kept as a review
// picture.

#include "app/tests/DefaultTheme.h"
#include "app/tests/gl/WindowPicture.h"
#include "mainwindow/MainWindow.h"

#include "history/UIHistory.h"
#include "panels/UIAdvancedSplitter.h"
#include "preview/UIPreview.h"
#include "settings/ApplicationSettings.h"

#include "camera/Camera.h"
#include "document/PanoDef.h"
#include "players/LibVlcSettings.h"
#include "project/PanoVideoDef.h"
#include "records/ImageDef.h"
#include "VideoKernel.h"
#include "VideoKernelSettings.h"
#include "ZSettingsManager.h"
#include "ZTempFolderManager.h"
#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"

#include "testing/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Mean and spread of the grey level and the share of blue over the pixels of an image; with
// againstBackground, over those that differ from the colour of its top-right corner only.
struct Tone
{
    int content = 0;       // pixels away from the background
    double mean = 0.0;     // their mean grey level
    double spread = 0.0;   // its standard deviation
    double blueShare = 0.0;
};

Tone toneOf(const QImage& image, bool againstBackground)
{
    Tone t;
    const QRgb background = image.pixel(image.width() - 1, 0);
    double sum = 0.0, squares = 0.0, blue = 0.0, all = 0.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (againstBackground
                && std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background))
                           + std::abs(qBlue(p) - qBlue(background))
                       < 24)
                continue;
            ++t.content;
            const int grey = qGray(p);
            sum += grey;
            squares += double(grey) * grey;
            blue += qBlue(p);
            all += qRed(p) + qGreen(p) + qBlue(p);
        }
    if (t.content > 0) {
        t.mean = sum / t.content;
        t.spread = std::sqrt(std::max(0.0, squares / t.content - t.mean * t.mean));
        t.blueShare = all > 0 ? blue / all : 0.0;
    }
    return t;
}

// The angle (degrees) of the rotation taking camera a's frame to camera b's.
double angleBetween(const ZMatrix& a, const ZMatrix& b)
{
    const ZMatrix r = a * ZMatrix::transposed(b);
    const double trace = r.at(0, 0) + r.at(1, 1) + r.at(2, 2);
    return std::acos(std::max(-1.0, std::min(1.0, (trace - 1.0) / 2.0))) * 180.0 / kPi;
}

// The photographs were taken 30 degrees apart with a 50-degree lens: the second picture lies
// f tan 30 = 310 pixels beside the first. Two pictures fix that shift better than the focal
// length and the angle apart.
double pictureShift(const Camera& a, const Camera& b)
{
    return a.f * std::tan(angleBetween(a.rotation, b.rotation) * kPi / 180.0);
}

class MainWindowStitchRunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir settings;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    }
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        zuiInitialize();
        initVideoKernel(QStringLiteral("App 2.6"), QStringLiteral("2.6.2.0"));
        savedRoots = ZTempFolderManager::instance()->roots();
        ZTempFolderManager::instance()->setRoots({work.filePath(QStringLiteral("temp"))});
        VideoKernelSettings kernel = *VideoKernelSettings::current();
        kernel.gpuEnabled = true;
        kernel.enableCachePreview = false;
        ASSERT_TRUE(VideoKernelSettings::publish(kernel));
        // The one camera preset offered: the photographs' rectilinear lens.
        savedPresetPaths = QDir::searchPaths(QStringLiteral("camerasPresets"));
        const QString presets = work.filePath(QStringLiteral("presets"));
        QDir().mkpath(presets);
        QFile preset(QDir(presets).filePath(QStringLiteral("Pier.xml")));
        ASSERT_TRUE(preset.open(QIODevice::WriteOnly));
        preset.write("<camera name=\"Pier\"><parameters><lens type=\"standard\"/>"
                     "<focal value=\"38\" optimize=\"yes\" scope=\"pano\"/>"
                     "<disto optimize=\"no\" scope=\"pano\" level=\"0\"/>"
                     "<offset optimize=\"no\" scope=\"pano\"/></parameters></camera>");
        preset.close();
        QDir::setSearchPaths(QStringLiteral("camerasPresets"), {presets});
        application.reset();
        application.dataLocation = work.filePath(QStringLiteral("data"));
        globalApplicationSettings = &application;
        globalLibVlcSettings = &vlc;
        theme = std::make_unique<DefaultTheme>(application.theme);
        ZSettingsManager& store = globalSettingsManager();
        for (const char* key : {"application/geometry", "application/windowState", "application/splitterState",
                                "application/splitter_2State"})
            store.setValue(QLatin1String(key), QByteArray());
        zui::setMessageBoxHandler([this](const zui::MessageBoxRequest& r) {
            boxes << r.title + QStringLiteral(": ") + r.text;
            return QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        window.reset();
        theme.reset();
        zui::setMessageBoxHandler({});
        globalApplicationSettings = nullptr;
        globalLibVlcSettings = nullptr;
        ZTempFolderManager::instance()->setRoots(savedRoots);
        QDir::setSearchPaths(QStringLiteral("camerasPresets"), savedPresetPaths);
        stopVideoKernel();
    }

    // Copies of the bundled pier clips (the stitch writes its frame pictures beside them) and
    // a project of them written by the document's writer.
    QString writeProject(const QStringList& names)
    {
        const QString folder = work.filePath(QStringLiteral("clips"));
        QDir().mkpath(folder);
        QStringList videos;
        for (const QString& name : names) {
            videos << QDir(folder).filePath(name);
            EXPECT_TRUE(QFile::copy(QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier/") + name, videos.last()));
        }
        PanoVideoDef doc;
        EXPECT_EQ(doc.setVideos(videos), 0);
        const QString path = QDir(folder).filePath(QStringLiteral("pier.vvpj"));
        EXPECT_TRUE(doc.saveProject(path)) << doc.lastSaveError.toStdString();
        return path;
    }

    // onStitchAs with the preset, then the wait for the job's end of progress, which clears the
    // status text the request showed.
    void stitchAndWait()
    {
        QStatusBar* status = window->form().statusBar;
        QSignalSpy messages(status, &QStatusBar::messageChanged);
        window->onStitchAs(0);
        EXPECT_EQ(status->currentMessage(), QStringLiteral("Creating one reference panorama"));
        while (!status->currentMessage().isEmpty())
            ASSERT_TRUE(messages.wait(180000)) << "the stitch did not end";
        EXPECT_FALSE(window->form().progressBar->isVisible());
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    }

    QTemporaryDir work;
    QStringList savedRoots;
    QStringList savedPresetPaths;
    ApplicationSettings application;
    LibVlcSettings vlc;
    std::unique_ptr<DefaultTheme> theme;
    std::unique_ptr<MainWindow> window;
    QStringList boxes;
};

} // namespace

TEST_F(MainWindowStitchRunTest, StitchAsOnTwoClipsCommitsOnePanoramaAndPreviewsIt)
{
    const QString file = writeProject({QStringLiteral("pier1.mp4"), QStringLiteral("pier2.mp4")});
    window = std::make_unique<MainWindow>();
    window->resize(1400, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->loadProject(file));
    ASSERT_FALSE(window->document()->hasPanorama());

    auto* history = window->findChild<UIHistory*>();
    auto* preview = window->findChild<UIPreview*>();
    ASSERT_TRUE(history && preview);
    QUndoStack* stack = history->undoStack();
    const int before = stack->count();
    EXPECT_FALSE(preview->isVisible());

    ASSERT_NO_FATAL_FAILURE(stitchAndWait());

    ASSERT_EQ(stack->count(), before + 1);
    EXPECT_EQ(stack->command(before)->text(), QStringLiteral("Panorama edition"));
    const PanoVideoDef& doc = *window->document();
    ASSERT_TRUE(doc.hasPanorama());
    const PanoDef& pano = doc.panoDef;
    ASSERT_EQ(pano.cameras.size(), 2);
    ASSERT_EQ(pano.pictures.size(), 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pano.pictures[i]);
        EXPECT_EQ(QFileInfo(pano.pictures[i]->filePath).fileName(), QStringLiteral("pier%1.mp4.jpg").arg(i + 1));
    }
    EXPECT_EQ(pano.cameras[1].f, pano.cameras[0].f);
    EXPECT_NEAR(pictureShift(pano.cameras[0], pano.cameras[1]), 310.0, 20.0);

    // The first stitch opens the preview, which shows the stitched frame.
    EXPECT_TRUE(preview->isVisible());
    EXPECT_FALSE(preview->placeholder()->isVisible());
    ASSERT_TRUE(preview->viewContainer()->isVisible());
    QQuickWidget* view = preview->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    QSignalSpy swapped(view->quickWindow(), &QQuickWindow::afterRendering);
    QImage shown;
    Tone tone;
    for (int attempt = 0; attempt < 600; ++attempt) {
        shown = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        // Above the projection controls at the bottom of the scene.
        tone = toneOf(shown.copy(0, 0, shown.width(), shown.height() * 4 / 5), true);
        if (tone.content > shown.width() * shown.height() / 100)
            break;
        // A wake-up queued by an earlier frame can end a wait before the next frame, so the
        // wait is on the count itself.
        const int before = swapped.count();
        QElapsedTimer clock;
        clock.start();
        while (swapped.count() <= before && clock.elapsed() < 60000)
            swapped.wait(int(60000 - clock.elapsed()));
        ASSERT_GT(swapped.count(), before) << "the preview was never drawn";
    }
    shown.save(ztest::reviewPath(QStringLiteral("main-window-stitch-preview.png")));
    windowPicture(window.get()).save(ztest::reviewPath(QStringLiteral("main-window-stitched.png")));

    // The pictures' content: about 60 x 30 degrees of the sphere (some 2 % of the view) with the
    // photographs' texture and colour.
    const Tone frames = toneOf(QImage(pano.pictures[0]->filePath), false);
    EXPECT_GT(tone.content, shown.width() * shown.height() / 100);
    EXPECT_LT(tone.content, shown.width() * shown.height() / 20);
    EXPECT_GT(tone.spread, 0.5 * frames.spread);
    EXPECT_NEAR(tone.mean, frames.mean, 30.0);
    EXPECT_NEAR(tone.blueShare, frames.blueShare, 0.05);

    // Saved, opened again and stitched again: the cameras are placed anew into the camera
    // track, and the preview, closed meanwhile, stays closed.
    window->on_actionSaveProject_triggered();
    ASSERT_TRUE(window->loadProject(file));
    ASSERT_TRUE(window->document()->hasPanorama());
    window->form().splitter->showWidget(preview, false);
    const int reopened = stack->count();
    ASSERT_NO_FATAL_FAILURE(stitchAndWait());
    ASSERT_EQ(stack->count(), reopened + 1);
    EXPECT_EQ(stack->command(reopened)->text(), QStringLiteral("Panorama edition"));
    ASSERT_EQ(doc.cameraTransitions.size(), 1);
    const QVector<Camera>& track = doc.cameraTransitions[0].cameras;
    ASSERT_EQ(track.size(), 2);
    EXPECT_NEAR(pictureShift(track[0], track[1]), 310.0, 20.0);
    EXPECT_FALSE(preview->isVisible());
}

// The real-time preview of the main window moved between windows on the rig sample (Xvfb,
// Mesa): floated and docked again twice with the title bars' buttons, full screen and back with
// double clicks on the scene, closed with its title bar and shown again from the View menu. The
// program stays alive through every move and the preview goes on drawing the stitched
// panorama, with pictures handed over and with the renderer's textures drawn directly
// (DirectPreview).

#include "app/tests/MainWindowFixture.h"
#include "mainwindow/MainWindow.h"
#include "shell/Application.h"

#include "panels/UIAdvancedSplitter.h"
#include "panels/UIAdvancedSplitterTitle.h"
#include "preview/QMLPreviewEditor.h"
#include "preview/UIPreview.h"

#include "VideoKernelSettings.h"

#include "testing/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace {

// The program's application object asks Qt for its start attributes before Qt starts; this
// executable's application object is made by the shared test main, after this.
const bool kStartAttributes = (Application::setStartAttributes(), true);

// The colour statistics of a picture: of a scene, the upper 60 % of the picture drawn (the rows
// the middle column shows it in, above the control panel at the bottom left), the scene's grey
// backdrop left out; of a camera's frame, its pixels but the black corners.
struct Picture
{
    int pixels = 0;     // pixels of the picture
    int region = 0;     // pixels looked at
    double mean[3] = {0, 0, 0};
    double spread = 0;  // standard deviation of the luminance
    double blueShare = 0;

    std::string text() const
    {
        std::ostringstream out;
        out << pixels << " of " << region << " pixels, mean " << mean[0] << " " << mean[1] << " " << mean[2]
            << ", spread " << spread << ", blue share " << blueShare;
        return out.str();
    }
};

bool isBackdrop(QRgb c)
{
    return std::abs(qRed(c) - 60) <= 3 && std::abs(qGreen(c) - 60) <= 3 && std::abs(qBlue(c) - 60) <= 3;
}

Picture pictureOf(const QImage& image, bool scene)
{
    Picture p;
    int top = 0, bottom = image.height() - 1;
    if (scene) {
        const int column = image.width() / 2;
        top = -1;
        for (int y = 0; y < image.height(); ++y)
            if (!isBackdrop(image.pixel(column, y))) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        if (top < 0)
            return p;
        bottom = top + (bottom - top) * 6 / 10;
    }
    double sum[3] = {0, 0, 0}, luma = 0, luma2 = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            ++p.region;
            const int r = qRed(c), g = qGreen(c), b = qBlue(c);
            if (scene ? isBackdrop(c) : r + g + b < 30)
                continue;
            ++p.pixels;
            sum[0] += r;
            sum[1] += g;
            sum[2] += b;
            const double l = 0.299 * r + 0.587 * g + 0.114 * b;
            luma += l;
            luma2 += l * l;
        }
    if (p.pixels == 0)
        return p;
    for (int c = 0; c < 3; ++c)
        p.mean[c] = sum[c] / p.pixels;
    const double m = luma / p.pixels;
    p.spread = std::sqrt(std::max(0.0, luma2 / p.pixels - m * m));
    const double total = sum[0] + sum[1] + sum[2];
    p.blueShare = total > 0 ? sum[2] / total : 0;
    return p;
}

class PreviewMoves : public MainWindowFixture, public ::testing::WithParamInterface<bool>
{
protected:
    PreviewMoves() : MainWindowFixture(KernelName{QStringLiteral("App 2.6"), QStringLiteral("2.6.2.0")}) {}

    void SetUp() override
    {
        ASSERT_TRUE(kStartAttributes);
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        forgetWindowLayout();
        VideoKernelSettings k = *VideoKernelSettings::current();
        k.DirectPreview = GetParam();
        k.enableCachePreview = false;
        ASSERT_TRUE(VideoKernelSettings::publish(k));

        const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig");
        folder = data.filePath(QStringLiteral("rig"));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& f : QDir(samples).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(samples + QLatin1Char('/') + f, folder + QLatin1Char('/') + f));
        // The first-run window at the top left, as the program shows it.
        window = std::make_unique<MainWindow>();
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        preview = window->findChild<UIPreview*>();
        splitter = window->findChild<UIAdvancedSplitter*>();
        ASSERT_TRUE(preview && splitter);
        QSignalSpy shown(preview->editor(), &QMLPreviewEditor::renderRatioChanged);
        ASSERT_TRUE(window->loadProject(folder + QStringLiteral("/rig.vvpj")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty() && preview->viewContainer()->isVisible(); },
                                    120000));

        // What the rig's cameras saw: the frame pictures of its clips.
        for (int i = 1; i <= 4; ++i) {
            const QImage frame(folder + QStringLiteral("/rig%1.mp4.jpg").arg(i));
            ASSERT_FALSE(frame.isNull());
            const Picture p = pictureOf(frame.convertToFormat(QImage::Format_RGB32), false);
            for (int c = 0; c < 3; ++c)
                framesMean[c] += p.mean[c] / 4;
        }
    }

    QToolButton* titleButton(const char* name)
    {
        auto* b = preview->form().widgetTitle->findChild<QToolButton*>(QString::fromLatin1(name));
        EXPECT_TRUE(b) << name;
        return b;
    }

    void click(const char* name)
    {
        QToolButton* b = titleButton(name);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->isVisible()) << name;
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
        QCoreApplication::processEvents();
    }

    // The scene's picture as it is drawn in its window: the first fresh frame that shows a
    // panorama, or the last one drawn within a generous limit.
    Picture drawn(const char* when)
    {
        QQuickWidget* view = preview->view();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view->window())) << when;
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->isVisible() && view->height() > 100; }, 10000)) << when;
        QSignalSpy swapped(view->quickWindow(), &QQuickWindow::afterRendering);
        Picture p;
        QImage image;
        QElapsedTimer clock;
        clock.start();
        do {
            const int before = swapped.count();
            view->quickWindow()->update();
            while (swapped.count() <= before && clock.elapsed() < 60000)
                swapped.wait(int(std::max<qint64>(1, 60000 - clock.elapsed())));
            if (swapped.count() <= before) {
                ADD_FAILURE() << when << ": the preview was never drawn";
                break;
            }
            image = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
            p = pictureOf(image, true);
        } while (!looksLikePanorama(p) && clock.elapsed() < 60000);
        image.save(ztest::reviewPath(QStringLiteral("preview_moves_%1_%2.png")
                                         .arg(GetParam() ? QStringLiteral("direct") : QStringLiteral("pictures"))
                                         .arg(QString::fromLatin1(when).replace(QLatin1Char(' '), QLatin1Char('_')))));
        return p;
    }

    // A picture over most of the scene with the rig's colours and texture, not a blank one.
    bool looksLikePanorama(const Picture& p) const
    {
        if (p.pixels < p.region / 4 || p.spread < 25.0)
            return false;
        for (int c = 0; c < 3; ++c)
            if (std::abs(p.mean[c] - framesMean[c]) > 45.0)
                return false;
        return true;
    }

    // The preview shows the panorama it showed docked before any move.
    void expectPanorama(const char* when)
    {
        SCOPED_TRACE(when);
        const Picture p = drawn(when);
        EXPECT_TRUE(looksLikePanorama(p)) << p.text() << "; the frames' mean " << framesMean[0] << " "
                                          << framesMean[1] << " " << framesMean[2];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p.mean[c], first.mean[c], 15.0) << "channel " << c << ": " << p.text();
        EXPECT_NEAR(p.spread, first.spread, 0.3 * first.spread) << p.text();
        EXPECT_NEAR(p.blueShare, first.blueShare, 0.03) << p.text();
    }

    void expectFloating(bool floating, const char* when)
    {
        QWidget* top = preview->window();
        if (floating) {
            EXPECT_NE(top, window.get()) << when;
            EXPECT_EQ(splitter->panelMode(preview), UIAdvancedSplitter::PanelFloating) << when;
        } else {
            EXPECT_EQ(top, window.get()) << when;
            EXPECT_EQ(splitter->panelMode(preview), UIAdvancedSplitter::PanelDocked) << when;
        }
    }

    // A double click on the middle of the scene, as the display sends it (a click, then a press
    // that is a double click, and its release); the scene toggles full screen after its delay.
    void doubleClickScene()
    {
        QQuickWidget* view = preview->view();
        QSignalSpy toggled(preview->editor(), &QMLPreviewEditor::needToggleFullscreen);
        QSignalSpy edit(preview, &UIPreview::onPushButtonEdit_clicked);
        const QPoint at(view->width() / 2, view->height() / 3);
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_TRUE(toggled.wait(5000));
        QCoreApplication::processEvents();
        // The scene took the double click: the frame under it asks for no edit.
        EXPECT_EQ(edit.count(), 0);
    }

    QString folder;
    UIPreview* preview = nullptr;
    UIAdvancedSplitter* splitter = nullptr;
    double framesMean[3] = {0, 0, 0};
    Picture first;
};

} // namespace

TEST_P(PreviewMoves, EveryMoveKeepsTheProgramAndThePanorama)
{
    first = drawn("docked first");
    ASSERT_TRUE(looksLikePanorama(first)) << first.text() << "; the frames' mean " << framesMean[0] << " "
                                          << framesMean[1] << " " << framesMean[2];

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(click("toolButtonFloating"));
        expectFloating(true, "floated");
        ASSERT_NO_FATAL_FAILURE(expectPanorama(round == 1 ? "floated 1" : "floated 2"));
        // The floated window's own button docks it back.
        ASSERT_NO_FATAL_FAILURE(click("toolButtonSplit"));
        expectFloating(false, "docked");
        ASSERT_NO_FATAL_FAILURE(expectPanorama(round == 1 ? "docked 1" : "docked 2"));
    }

    ASSERT_NO_FATAL_FAILURE(doubleClickScene());
    ASSERT_TRUE(preview->fullscreenWindow());
    EXPECT_EQ(preview->view()->window(), preview->fullscreenWindow());
    ASSERT_NO_FATAL_FAILURE(expectPanorama("full screen"));
    ASSERT_NO_FATAL_FAILURE(doubleClickScene());
    EXPECT_FALSE(preview->fullscreenWindow());
    EXPECT_EQ(preview->view()->window(), window.get());
    ASSERT_NO_FATAL_FAILURE(expectPanorama("back from full screen"));

    // Closed with its title bar, shown again from the View menu.
    ASSERT_NO_FATAL_FAILURE(click("toolButtonClose"));
    EXPECT_EQ(splitter->panelMode(preview), UIAdvancedSplitter::PanelHidden);
    EXPECT_FALSE(preview->isVisible());
    auto* show = window->findChild<QAction*>(QStringLiteral("actionShowRealtimePreview"));
    ASSERT_TRUE(show);
    if (show->isChecked())
        show->setChecked(false);
    show->setChecked(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(preview->isVisible());
    expectFloating(false, "shown again");
    ASSERT_NO_FATAL_FAILURE(expectPanorama("shown again"));

    // And floated once more from there.
    ASSERT_NO_FATAL_FAILURE(click("toolButtonFloating"));
    expectFloating(true, "floated after showing");
    ASSERT_NO_FATAL_FAILURE(expectPanorama("floated after showing"));
    ASSERT_NO_FATAL_FAILURE(click("toolButtonSplit"));
    expectFloating(false, "docked at the end");
}

INSTANTIATE_TEST_SUITE_P(PreviewModes, PreviewMoves, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("DirectPreview") : std::string("PicturesHandedOver");
                         });

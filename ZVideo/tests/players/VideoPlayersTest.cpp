// The preview players: the libvlc player on real clips made by ffmpeg, the sequence player on a
// picture sequence, and the volume control.

#include "players/LibVlcSettings.h"
#include "players/ZuiFrameVideoPlayerVlc.h"
#include "players/ZuiWidgetSequencePlayer.h"
#include "players/ZuiWidgetVideoPlayerVlc.h"
#include "players/ZuiWidgetVolumeSliderVlc.h"

#include "ZVideo/tests/FfmpegClips.h"
#include "ZVideo/tests/VideoLibraryStarted.h"
#include "ZuiDialogSeam.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// QIcon has no comparison by content, so icons are drawn at one fixed size and their pixels
// compared.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage();
}

// A null image has no rows and gives false, so this can be polled before the first picture has
// arrived.
bool hasBrightPixels(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 100)
                return true;
    return false;
}

// Two clips at 25 fps: 2 s with sound, under a name holding '#' and '%', and 1 s without.
class Clips : public ::testing::Test
{
protected:
    // Encoding is slow, so the clips are made once and shared by the tests of the suite, which
    // only read them.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        ASSERT_TRUE(dir->isValid());
        // Read as a URL, '#' would start a fragment and "%25" would turn into '%', so the clip
        // opens only if its path is escaped properly or passed as a path.
        withSound = dir->filePath("clip #1 100%25.mp4");
        silent = dir->filePath("silent.mp4");
        ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=160x80:r=25:d=2", "-f", "lavfi", "-i",
                                       "sine=f=440:r=44100:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                       "aac", "-shortest", withSound}));
        ASSERT_TRUE(zclips::runFfmpeg(
            {"-f", "lavfi", "-i", "testsrc=s=160x80:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", silent}));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    // Built before each test body and destroyed after it, so it outlives the players, which are
    // locals of the bodies.
    VideoLibraryStarted library;
    static QTemporaryDir* dir;
    static QString withSound, silent;
};

QTemporaryDir* Clips::dir = nullptr;
QString Clips::withSound;
QString Clips::silent;

// libvlc never confirms that it plays.
class SilentLibVlcPlayer : public ZuiWidgetVideoPlayerVlc
{
protected:
    // Gives 0, which libvlc_media_player_play returns on success, but starts nothing, so the
    // confirmation play() looks for never comes.
    int startPlayback() override { return 0; }
};

} // namespace

TEST_F(Clips, PlayerShowsSeeksAndEnds)
{
    ZuiWidgetVideoPlayerVlc player;
    player.resize(320, 200);
    player.show();
    QSignalSpy ended(&player, &ZuiWidgetVideoPlayerVlc::endOfPlay);
    player.setVideo(withSound, false);
    EXPECT_EQ(player.findChild<QLabel*>("labelTime")->text(), "00:00:02");
    // A lower bound, since coded sound need not end exactly where the pictures do.
    EXPECT_GE(player.findChild<QSlider*>("seekSlider")->maximum(), 2000);
    EXPECT_EQ(player.frameOffset(), -38);
    // Loading leaves the player at time 0, and the frame offset is added to it: 0 - 38 = -38.
    EXPECT_EQ(player.lastSetTime(), -38);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(player.findChild<QToolButton*>("toolButtonPlayPause")->isEnabled());

    // Sound: the volume button is enabled and shows the volume icon.
    player.setMuted(false);
    QToolButton* volume = player.volumeControl()->button();
    EXPECT_TRUE(volume->isEnabled());
    EXPECT_EQ(iconImage(volume->icon()), iconImage(QIcon(":/UI/video_volume.png")));

    player.setSeekOffset(0);
    player.seek(1000);
    // The time set is the seek offset plus the asked time plus the frame offset: 0 + 1000 - 38 =
    // 962.
    EXPECT_EQ(player.lastSetTime(), 962);

    // Playing, the pictures reach the frame; played to its end, the clip pauses itself: play
    // icon, endOfPlay.
    player.play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return hasBrightPixels(player.frame()->image()); }, 20000));
    // The picture keeps the clip's own size, whatever the size of the widget.
    EXPECT_EQ(player.frame()->image().size(), QSize(160, 80));
    // QSignalSpy::wait() sees only signals that come after it is called, so the count covers an
    // end that came earlier.
    EXPECT_TRUE(ended.wait(20000) || ended.count() > 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 5000));
    EXPECT_EQ(iconImage(player.findChild<QToolButton*>("toolButtonPlayPause")->icon()),
              iconImage(QIcon(":/UI/video_play.png")));
}

TEST_F(Clips, PlayerWithoutSoundAndFullscreen)
{
    ZuiWidgetVideoPlayerVlc player;
    player.show();
    player.setVideo(silent, false);
    EXPECT_EQ(player.findChild<QLabel*>("labelTime")->text(), "00:00:01");
    player.setMuted(false);
    QToolButton* volume = player.volumeControl()->button();
    // Without a sound track, unmuting changes nothing: the button stays disabled and keeps the
    // mute icon.
    EXPECT_FALSE(volume->isEnabled());
    EXPECT_EQ(iconImage(volume->icon()), iconImage(QIcon(":/UI/video_mute.png")));

    // Fullscreen and back: the Escape action is live only in fullscreen.
    EXPECT_FALSE(player.fullscreenAction()->isEnabled());
    player.on_toolButtonFullscreen_clicked();
    EXPECT_TRUE(player.isFullscreen());
    // Fullscreen takes just the picture frame out of the player; leaving it must give the frame
    // its old parent back.
    EXPECT_NE(player.frame()->parentWidget(), &player);
    EXPECT_TRUE(player.fullscreenAction()->isEnabled());
    player.fullscreenAction()->trigger();
    EXPECT_FALSE(player.isFullscreen());
    EXPECT_EQ(player.frame()->parentWidget(), &player);
    EXPECT_FALSE(player.fullscreenAction()->isEnabled());
}

// A player standing alone answers Space pressed in its window; once its action is removed (the
// window that holds it owns the key) Space leaves it alone.
TEST_F(Clips, StandAlonePlayerAnswersSpace)
{
    ZuiWidgetVideoPlayerVlc player;
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    player.setVideo(silent, false);
    // Shortcuts answer only in the active window, and showing a window does not activate it on
    // every platform.
    QApplication::setActiveWindow(&player);
    ASSERT_EQ(QApplication::activeWindow(), &player);
    ASSERT_FALSE(player.isPlaying());
    QTest::keyClick(&player, Qt::Key_Space);
    EXPECT_TRUE(player.isPlaying());
    QTest::keyClick(&player, Qt::Key_Space);
    EXPECT_FALSE(player.isPlaying());

    player.removePlayPauseAction();
    QTest::keyClick(&player, Qt::Key_Space);
    EXPECT_FALSE(player.isPlaying());
}

// play() must come back by itself and leave the player paused, not wait forever for a
// confirmation.
TEST_F(Clips, PlayReturnsWhenLibVlcNeverConfirms)
{
    SilentLibVlcPlayer player;
    player.setVideo(silent, false);
    EXPECT_FALSE(player.isPlaying());
    player.play();
    EXPECT_FALSE(player.isPlaying());
}

// A chaptered name plays as one recording, red for its first second and blue for its second:
// its length is the chapters' together, a paused move shows the chapter that holds the time,
// and a play goes on from one chapter to the next with the times running on, ending once.
TEST(LibVlcPlayer, PlaysTheChaptersOfAChapteredNameAsOneRecording)
{
    // This test has no fixture, so it holds the library itself, declared first so that it is
    // destroyed after the player.
    const VideoLibraryStarted library;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString red = dir.filePath("red.mp4"), blue = dir.filePath("blue.mp4");
    for (const auto& [file, colour] : {std::pair<QString, const char*>{red, "red"}, {blue, "blue"}})
        ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=160x80:r=25:d=1").arg(colour),
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p", file}));
    // A null image gives an invalid colour, which is neither red nor blue below, so a missing
    // picture never passes for a chapter.
    const auto middle = [](const QImage& image) {
        return image.isNull() ? QColor() : QColor(image.pixel(image.width() / 2, image.height() / 2));
    };
    // Wide limits, because H.264 in yuv420p does not give back the exact colour.
    const auto isRed = [](const QColor& c) { return c.isValid() && c.red() > 180 && c.blue() < 80; };
    const auto isBlue = [](const QColor& c) { return c.isValid() && c.blue() > 180 && c.red() < 80; };

    ZuiWidgetVideoPlayerVlc player;
    player.resize(320, 200);
    player.show();
    QSignalSpy ended(&player, &ZuiWidgetVideoPlayerVlc::endOfPlay);
    QSignalSpy positions(&player, &ZuiWidgetVideoPlayerInterface::positionChanged);
    player.setVideo(QStringLiteral("<chaptered>%1;%2</chaptered>").arg(red, blue), false);
    EXPECT_EQ(player.findChild<QLabel*>("labelTime")->text(), "00:00:02");
    // Two chapters of 1000 ms each, added together.
    EXPECT_EQ(player.findChild<QSlider*>("seekSlider")->maximum(), 2000);
    EXPECT_EQ(player.currentFile(), red);

    // The times lie around the join at 1000 ms: 960 is the start of red's last frame, and 1000
    // itself already belongs to blue. The chapters alternate, starting from red, so every move
    // needs a picture of the other colour and a stale one cannot pass.
    for (const auto& [time, file] : {std::pair<qint64, QString>{1500, blue}, {960, red}, {1000, blue}, {300, red}}) {
        SCOPED_TRACE(time);
        player.seek(time);
        EXPECT_FALSE(player.isPlaying());
        EXPECT_EQ(player.currentFile(), file);
        // The time is counted over the whole recording, not from the start of the chapter: 1500
        // stays 1500 plus the offset, though blue is only 500 ms in.
        EXPECT_EQ(player.lastSetTime(), time + player.frameOffset());
        EXPECT_TRUE(QTest::qWaitFor(
            [&, file = file] {
                const QColor c = middle(player.frame()->image());
                return !player.isFetchingPicture() && (file == red ? isRed(c) : isBlue(c));
            },
            20000));
    }

    // Played from 0.6 s: the second chapter follows without an end, and the times run on.
    player.seek(600);
    // Positions reported during the paused moves, which went up to 1500, must not count towards
    // the maximum taken below.
    positions.clear();
    player.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.currentFile() == blue && isBlue(middle(player.frame()->image())); },
                                20000));
    // Checked while blue is showing: the end of the first chapter must not be reported as the end
    // of play.
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(ended.wait(20000) || ended.count() > 0);
    EXPECT_EQ(ended.count(), 1);
    qint64 last = 0;
    for (const QList<QVariant>& p : positions)
        last = std::max(last, p.value(0).toLongLong());
    // If the times began again with each chapter, the largest would stay near 1000. The upper
    // limit leaves 100 ms of slack over the length of 2000.
    EXPECT_GT(last, 1500);
    EXPECT_LE(last, 2100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 5000));
}

TEST(LibVlcPlayer, InstanceArguments)
{
    LibVlcSettings settings;
    // The record put in place is a local, so the old pointer has to be restored before the test
    // returns.
    LibVlcSettings* const saved = globalLibVlcSettings;
    globalLibVlcSettings = &settings;
    const QStringList quiet{"--verbose=0", "--quiet", "--intf=dummy", "--ignore-config", "--no-plugins-cache"};
    EXPECT_EQ(libVlcInstanceArguments(), quiet);
    settings.disableAudio = true;
    EXPECT_EQ(libVlcInstanceArguments(), quiet + QStringList{"--noaudio"});
    settings.customInstanceArguments = "--a,,--b=x y;rm -rf";
    // Custom arguments are ignored until their switch is on, even when the text is filled in.
    EXPECT_EQ(libVlcInstanceArguments(), quiet + QStringList{"--noaudio"});
    settings.useCustomInstanceArguments = true;
    // Custom arguments replace the whole list, "--noaudio" included, although disableAudio is
    // still set. The text is split at commas only: the empty piece between two commas is kept, and
    // spaces and semicolons are ordinary characters.
    EXPECT_EQ(libVlcInstanceArguments(), (QStringList{"--a", "", "--b=x y;rm -rf"}));
    globalLibVlcSettings = saved;
}

TEST(SequencePlayer, LengthSeeksAndManualSeek)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int n = 0; n < 10; ++n) {
        QImage image(8, 6, QImage::Format_RGB32);
        // The red value tells the frame number, 120 for frame 6, and PNG keeps it exactly.
        image.fill(QColor(20 * n, 100, 200));
        ASSERT_TRUE(image.save(dir.filePath(QString::asprintf("shot_%03d.png", n))));
    }
    QFile description(dir.filePath("seq.zvi"));
    ASSERT_TRUE(description.open(QIODevice::WriteOnly));
    // The end is inclusive, so frames 0 to 9 make ten pictures of 40 ms, 400 ms in all. That shows
    // as zero whole seconds, and the slider's last position is 399.
    description.write("<vvpjinput><frames files=\"shot_%03d.png\" start=\"0\" end=\"9\" framerate=\"25\"/></vvpjinput>");
    // Closing flushes the buffered text to disk before the player reads the file.
    description.close();

    ZuiWidgetSequencePlayer player;
    player.setVideo(description.fileName(), false);
    EXPECT_EQ(player.findChild<QLabel*>("labelTime")->text(), "00:00:00");
    QSlider* slider = player.findChild<QSlider*>("seekSlider");
    EXPECT_EQ(slider->maximum(), 399);

    struct Seek
    {
        qint64 offset, t;
        int frame;
    };
    // The frame is the one that holds offset + t + 1 ms: 39 gives 40 * 25 / 1000 = 1, 40 still
    // gives 1, 79 gives 2, and 200 + 40 gives 241 * 25 / 1000 = 6.
    for (const Seek& s : {Seek{0, 0, 0}, Seek{0, 39, 1}, Seek{0, 40, 1}, Seek{0, 79, 2}, Seek{200, 40, 6}}) {
        player.setSeekOffset(s.offset);
        player.seek(s.t);
        EXPECT_EQ(player.currentFrameIndex(), s.frame) << s.offset << " " << s.t;
        ASSERT_FALSE(player.currentPicture().isNull());
        EXPECT_EQ(qRed(player.currentPicture().pixel(0, 0)), 20 * s.frame);
        EXPECT_EQ(slider->value(), int(s.offset + s.t));
    }

    // A file the decoder cannot open: the message box, the length 0.
    QStringList shown;
    // The handler answers in place of a modal box, which would block the test. It refers to a
    // local list, so it is taken out again right after use.
    zui::setMessageBoxHandler([&](const zui::MessageBoxRequest& r) {
        shown << r.title;
        return QMessageBox::Ok;
    });
    ZuiWidgetSequencePlayer broken;
    broken.setVideo(dir.filePath("none.zvi"), false);
    zui::setMessageBoxHandler({});
    ASSERT_FALSE(shown.isEmpty());
    // The same error may be reported more than once; what counts is that no other title appears.
    shown.removeDuplicates();
    EXPECT_EQ(shown, QStringList{"Decoding error"});
    EXPECT_EQ(broken.findChild<QSlider*>("seekSlider")->maximum(), 0);

    QSignalSpy sought(&player, &ZuiWidgetVideoPlayerInterface::onSeek);
    // The manual seek reports the position of 100 less the seek offset, never below zero: 100 -
    // 500 gives 0, and 100 - 20 gives 80.
    player.tick(100);
    player.setSeekOffset(500);
    player.onManualSeek();
    player.setSeekOffset(20);
    player.onManualSeek();
    ASSERT_EQ(sought.count(), 2);
    EXPECT_EQ(sought[0][0].toLongLong(), 0);
    EXPECT_EQ(sought[1][0].toLongLong(), 80);
}

TEST(VolumeControl, SlidesOpenOnHoverAndShutWhenMuted)
{
    const VideoLibraryStarted library;
    ZuiWidgetVolumeSliderVlc control;
    control.show();
    // Looks for a live animation among the control's children by its target width, property,
    // duration and curve. A finished one has been deleted and is no longer found.
    auto animationTo = [&](int width) {
        for (QPropertyAnimation* a : control.findChildren<QPropertyAnimation*>())
            if (a->endValue().toInt() == width && a->propertyName() == "minimumWidth" && a->duration() == 500
                && a->easingCurve().type() == QEasingCurve::OutQuad)
                return true;
        return false;
    };
    // No player: hovering opens nothing.
    QEvent enter(QEvent::Enter);
    // sendEvent delivers at once, so the lack of an animation can be checked without waiting or
    // moving the mouse.
    QApplication::sendEvent(&control, &enter);
    EXPECT_FALSE(animationTo(40));

    ZuiWidgetVideoPlayerVlc player; // its media player, not muted
    control.setAudioOutput(nullptr, false);
    EXPECT_FALSE(control.button()->isEnabled());
    control.mutedChanged(false);
    // The icon follows the mute state even while the button is disabled for want of an audio
    // output.
    EXPECT_EQ(iconImage(control.button()->icon()), iconImage(QIcon(":/UI/video_volume.png")));
    control.mutedChanged(true);
    EXPECT_TRUE(animationTo(0));
    EXPECT_EQ(iconImage(control.button()->icon()), iconImage(QIcon(":/UI/video_mute.png")));
    // The animation deletes itself once run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !animationTo(0); }, 5000));
    // Once the animation has gone, its end value must remain on the slider itself.
    EXPECT_EQ(control.slider()->minimumWidth(), 0);
}

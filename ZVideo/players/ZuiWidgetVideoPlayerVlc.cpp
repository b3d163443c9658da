/*
 * Drives a libvlc media player whose decoded pictures go straight into the memory of the picture
 * frame. libvlc reports on its own threads; those events are passed on as queued signals, and they
 * also open the gate at which play() and pause() wait for confirmation. A chaptered name is played
 * as one media after another, with m_chapterStart converting between libvlc's time within a
 * chapter and the time of the whole video. While the player is paused, m_holdFrame sends libvlc's
 * pictures to a spare buffer, and PausedPictureSource supplies the one to show.
 */
#include "players/ZuiWidgetVideoPlayerVlc.h"

#include "decode/ZVideoDecoderPipeline.h"
#include "players/LibVlcSettings.h"
#include "players/PausedPictureSource.h"
#include "players/ZuiFrameVideoPlayerVlc.h"
#include "players/ZuiWidgetVolumeSliderVlc.h"
#include "ZuiThemeIcons.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QSlider>
#include <QSpacerItem>
#include <QTime>
#include <QToolButton>
#include <QWindow>

#include <vlc/vlc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

QString timeText(qint64 milliseconds)
{
    return QTime(0, 0).addMSecs(int(milliseconds)).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

// Custom arguments replace the built-in list entirely, so disableAudio has no effect beside them.
// Empty parts are kept: "--a,,--b" gives three arguments, the middle one empty.
QStringList libVlcInstanceArguments()
{
    const LibVlcSettings settings = globalLibVlcSettings ? *globalLibVlcSettings : LibVlcSettings();
    if (settings.useCustomInstanceArguments)
        return settings.customInstanceArguments.split(QLatin1Char(','), Qt::KeepEmptyParts);
    QStringList arguments{QStringLiteral("--verbose=0"), QStringLiteral("--quiet"), QStringLiteral("--intf=dummy"),
                          QStringLiteral("--ignore-config"), QStringLiteral("--no-plugins-cache")};
    if (settings.disableAudio)
        arguments << QStringLiteral("--noaudio");
    return arguments;
}

libvlc_instance_t* libVlcInstance()
{
    // Created on the first call and kept for the rest of the process: later changes to the
    // settings do not reach it, and a failed creation is remembered as null.
    static libvlc_instance_t* const instance = [] {
        // Each argument is one entry of libvlc's argument vector; nothing goes through a shell.
        std::vector<QByteArray> texts;
        for (const QString& argument : libVlcInstanceArguments())
            texts.push_back(argument.toLatin1());
        // These pointers borrow the bytes held in texts, which therefore has to live until
        // libvlc_new returns.
        std::vector<const char*> argv;
        for (const QByteArray& text : texts)
            argv.push_back(text.constData());
        return libvlc_new(int(argv.size()), argv.data());
    }();
    return instance;
}

// Blocking drops a signal at the moment of emission. Unblocking does not bring it back, and a
// signal queued before the block is still delivered.
void PlayerEventConnector::emitPositionChanged(qint64 time)
{
    if (!m_blocked)
        emit positionChanged(time);
}

void PlayerEventConnector::emitPlaying()
{
    if (!m_blocked)
        emit playing();
}

void PlayerEventConnector::emitPaused()
{
    if (!m_blocked)
        emit paused();
}

void PlayerEventConnector::emitFinished()
{
    if (!m_blocked)
        emit finished();
}

void PlayerEventConnector::emitChapterEnded(int chapter)
{
    // This one ignores the block, because the next chapter has to follow even when the end falls
    // into a blocked stretch. onChapterEnded() sorts out the stale ones.
    emit chapterEnded(chapter);
}

ZuiWidgetVideoPlayerVlc::ZuiWidgetVideoPlayerVlc(QWidget* parent)
    : ZuiWidgetVideoPlayerInterface(parent), m_connector(new PlayerEventConnector(this)),
      m_pictureSource(new PausedPictureSource(this))
{
    setWindowTitle(tr("Form"));
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    videoPlayer = new ZuiFrameVideoPlayerVlc(this);
    videoPlayer->setObjectName(QStringLiteral("videoPlayer"));
    videoPlayer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    gridLayout->addWidget(videoPlayer, 0, 0, 2, 1);
    gridLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    toolButtonPlayPause = new QToolButton(this);
    toolButtonPlayPause->setObjectName(QStringLiteral("toolButtonPlayPause"));
    toolButtonPlayPause->setText(tr("..."));
    volumeSlider = new ZuiWidgetVolumeSliderVlc(this);
    volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    labelCurrentTime = new QLabel(tr("00:00:00"), this);
    labelCurrentTime->setObjectName(QStringLiteral("labelCurrentTime"));
    seekSlider = new QSlider(Qt::Horizontal, this);
    seekSlider->setObjectName(QStringLiteral("seekSlider"));
    labelTime = new QLabel(tr("00:00:00"), this);
    labelTime->setObjectName(QStringLiteral("labelTime"));
    toolButtonFullscreen = new QToolButton(this);
    toolButtonFullscreen->setObjectName(QStringLiteral("toolButtonFullscreen"));
    toolButtonFullscreen->setText(tr("..."));
    for (QWidget* w : std::initializer_list<QWidget*>{toolButtonPlayPause, volumeSlider, labelCurrentTime, seekSlider,
                                                      labelTime, toolButtonFullscreen})
        horizontalLayout->addWidget(w);
    gridLayout->addLayout(horizontalLayout, 2, 0, 1, 2);

    toolButtonPlayPause->setIcon(zuiThemeIcon(QStringLiteral(":/UI/video_play.png")));
    toolButtonPlayPause->setEnabled(false);
    toolButtonFullscreen->setIcon(zuiThemeIcon(QStringLiteral(":/UI/video_fullscreen.png")));
    toolButtonFullscreen->setEnabled(false);

    m_fullscreenAction = new QAction(this);
    m_fullscreenAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_fullscreenAction->setEnabled(false);
    connect(m_fullscreenAction, &QAction::triggered, this, &ZuiWidgetVideoPlayerVlc::on_toolButtonFullscreen_clicked);
    m_playPauseAction = new QAction(this);
    m_playPauseAction->setShortcut(QKeySequence(Qt::Key_Space));
    connect(m_playPauseAction, &QAction::triggered, this, &ZuiWidgetVideoPlayerVlc::on_toolButtonPlayPause_clicked);
    // In full screen the frame sits in another window. Actions attached to the frame move with it,
    // so Escape and Space work there too.
    videoPlayer->addAction(m_fullscreenAction);
    videoPlayer->addAction(m_playPauseAction);
    addAction(m_playPauseAction);

    connect(toolButtonPlayPause, &QToolButton::clicked, this, &ZuiWidgetVideoPlayerVlc::on_toolButtonPlayPause_clicked);
    connect(toolButtonFullscreen, &QToolButton::clicked, this, &ZuiWidgetVideoPlayerVlc::on_toolButtonFullscreen_clicked);
    connect(seekSlider, &QSlider::sliderMoved, this, &ZuiWidgetVideoPlayerVlc::on_seekSlider_sliderMoved);
    connect(seekSlider, &QSlider::sliderReleased, this, &ZuiWidgetVideoPlayerVlc::onManualSeek);
    // The connector's signals are emitted on libvlc's threads: every connection is queued.
    connect(m_connector, &PlayerEventConnector::positionChanged, this, &ZuiWidgetVideoPlayerVlc::positionChanged,
            Qt::QueuedConnection);
    connect(m_connector, &PlayerEventConnector::positionChanged, this, &ZuiWidgetVideoPlayerVlc::tick,
            Qt::QueuedConnection);
    connect(m_connector, &PlayerEventConnector::playing, this, &ZuiWidgetVideoPlayerVlc::onPlaying, Qt::QueuedConnection);
    connect(m_connector, &PlayerEventConnector::paused, this, &ZuiWidgetVideoPlayerVlc::onPaused, Qt::QueuedConnection);
    connect(m_connector, &PlayerEventConnector::finished, this, &ZuiWidgetVideoPlayerVlc::finished,
            Qt::QueuedConnection);
    connect(m_pictureSource, &PausedPictureSource::pictureReady, this, &ZuiWidgetVideoPlayerVlc::onPausedPicture,
            Qt::QueuedConnection);
    connect(m_connector, &PlayerEventConnector::chapterEnded, this, &ZuiWidgetVideoPlayerVlc::onChapterEnded,
            Qt::QueuedConnection);

    libvlc_instance_t* instance = libVlcInstance();
    if (instance)
        m_player = libvlc_media_player_new(instance);
    if (!m_player) {
        // Without libvlc the player shows nothing and takes no input.
        setEnabled(false);
        volumeSlider->setAudioOutput(nullptr, false);
        return;
    }
    volumeSlider->setAudioOutput(m_player, false);
    // libvlc keeps this object's address as the context of its events and picture callbacks. The
    // destructor must stop the player and detach the same four event types, so both lists have to
    // change together.
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(m_player);
    for (libvlc_event_e type : {libvlc_MediaPlayerTimeChanged, libvlc_MediaPlayerPlaying, libvlc_MediaPlayerPaused,
                                libvlc_MediaPlayerEndReached})
        libvlc_event_attach(events, type, &ZuiWidgetVideoPlayerVlc::onVlcEvent, this);
    libvlc_video_set_callbacks(m_player, &ZuiWidgetVideoPlayerVlc::lockFrame, &ZuiWidgetVideoPlayerVlc::unlockFrame,
                               &ZuiWidgetVideoPlayerVlc::displayFrame, this);
}

ZuiWidgetVideoPlayerVlc::~ZuiWidgetVideoPlayerVlc()
{
    // Joins the decoding thread: no paused picture is reported after this.
    delete m_pictureSource;
    if (m_player) {
        // Stopping joins libvlc's threads: no callback runs after it.
        libvlc_media_player_stop(m_player);
        // The detach comes before the release further down, since the event manager belongs to the
        // player.
        libvlc_event_manager_t* events = libvlc_media_player_event_manager(m_player);
        for (libvlc_event_e type : {libvlc_MediaPlayerTimeChanged, libvlc_MediaPlayerPlaying,
                                    libvlc_MediaPlayerPaused, libvlc_MediaPlayerEndReached})
            libvlc_event_detach(events, type, &ZuiWidgetVideoPlayerVlc::onVlcEvent, this);
    }
    if (m_media)
        libvlc_media_release(m_media);
    if (m_player)
        libvlc_media_player_release(m_player);
    // In full screen this window owns the picture frame and deletes it too, so it may go only
    // after libvlc has stopped writing into that frame.
    delete m_fullscreenWindow;
}

// Runs on a libvlc thread, so it touches no widget and just emits through the connector, whose
// connections are queued.
void ZuiWidgetVideoPlayerVlc::onVlcEvent(const libvlc_event_t* event, void* context)
{
    auto* self = static_cast<ZuiWidgetVideoPlayerVlc*>(context);
    switch (event->type) {
    case libvlc_MediaPlayerTimeChanged:
        // libvlc counts from the start of the current chapter: 1500 ms in a chapter that starts at
        // 60000 is reported as 61500.
        self->m_connector->emitPositionChanged(event->u.media_player_time_changed.new_time + self->m_chapterStart);
        break;
    case libvlc_MediaPlayerPlaying:
        self->m_connector->emitPlaying();
        break;
    case libvlc_MediaPlayerPaused:
        self->m_connector->emitPaused();
        // A pause nobody asked for is libvlc's own at the end of the media.
        if (self->m_pendingEvent != libvlc_MediaPlayerPaused)
            self->m_connector->emitFinished();
        break;
    case libvlc_MediaPlayerEndReached:
        // Only the last chapter pauses at its end; an earlier one hands over to the next.
        if (self->m_chapter + 1 < self->m_chapterCount)
            self->m_connector->emitChapterEnded(self->m_chapter);
        else
            self->m_connector->emitFinished();
        break;
    default:
        break;
    }
    // The awaited event is cleared after the switch, because the pause case still needs it to tell
    // a requested pause from one at the end. The exchange opens the gate for the awaited type
    // alone; it needs a local copy, since a mismatch overwrites expected.
    int expected = event->type;
    if (self->m_pendingEvent.compare_exchange_strong(expected, -1))
        self->openGate();
}

void* ZuiWidgetVideoPlayerVlc::lockFrame(void* context, void** planes)
{
    auto* self = static_cast<ZuiWidgetVideoPlayerVlc*>(context);
    // The returned pointer tells unlockFrame() which buffer was handed out. The spare one takes no
    // mutex, and the pairing stays right even if m_holdFrame changes between the two calls.
    if (self->m_holdFrame) {
        planes[0] = self->m_spare.bits();
        return &self->m_spare;
    }
    planes[0] = self->videoPlayer->lockPixels();
    return nullptr;
}

void ZuiWidgetVideoPlayerVlc::unlockFrame(void* context, void* picture, void* const*)
{
    auto* self = static_cast<ZuiWidgetVideoPlayerVlc*>(context);
    if (picture == &self->m_spare)
        return;
    self->videoPlayer->unlock();
    // Widgets may be repainted from the GUI thread alone, so the update is queued to it.
    QMetaObject::invokeMethod(self->videoPlayer, "update", Qt::QueuedConnection);
}

// Nothing is left to do here, as unlockFrame() has already asked for the repaint.
void ZuiWidgetVideoPlayerVlc::displayFrame(void*, void*) {}

// Must be called before the request to libvlc. If it came after, the confirming event could pass
// unnoticed and waitGate() would sit out its whole timeout.
void ZuiWidgetVideoPlayerVlc::closeGate(int event)
{
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_gateOpen = false;
    m_pendingEvent = event;
}

void ZuiWidgetVideoPlayerVlc::openGate()
{
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_gateOpen = true;
    }
    m_gateOpened.notify_all();
}

void ZuiWidgetVideoPlayerVlc::waitGate()
{
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // The predicate also covers an event that arrived before the wait began; the call then returns
    // at once.
    if (!m_gateOpened.wait_for(lock, std::chrono::milliseconds(confirmTimeout), [this] { return m_gateOpen; })) {
        // libvlc never confirmed: stop waiting for that event.
        m_pendingEvent = -1;
        m_gateOpen = true;
    }
}

// Takes a time of the whole video with m_frameOffset already added, as seek() passes it. With
// chapters at 0 and 60000 and an offset of -38, seeking to 61000 passes 60962: the chapter is
// looked up for 61000, libvlc is set to 962 within it, and the paused picture is requested for
// 1000.
void ZuiWidgetVideoPlayerVlc::setLibVlcTime(qint64 time)
{
    m_lastSetTime = time;
    const int chapter = chapterAt(time - m_frameOffset);
    if (chapter != m_chapter) {
        // libvlc opens the chapter that holds the time and stands in it as it stood before.
        const bool playing = isPlaying();
        // The earlier state is restored at the end instead of simply unblocking, because
        // setVideo() can get here through seek() with the block already on.
        const bool blocked = m_connector->isBlocked();
        m_connector->setBlocked(true);
        if (loadChapter(chapter)) {
            play();
            if (!playing)
                pause();
        }
        m_connector->setBlocked(blocked);
    }
    // Computed after the chapter change, since loadChapter() moves m_chapterStart.
    const qint64 local = time - m_chapterStart;
    libvlc_media_player_set_time(m_player, local);
    if (isPlaying() || m_spare.isNull())
        return;
    // Paused: libvlc keeps its old picture, the frame gets the one of the time it now stands at.
    m_holdFrame = true;
    m_pictureRequest = m_pictureSource->request(local - m_frameOffset);
}

void ZuiWidgetVideoPlayerVlc::onPausedPicture(quint64 request, const QImage& picture)
{
    // The picture arrives through the event queue, so a newer seek, play() or another file may
    // have overtaken it. Each of these raises latest(), and the picture is then dropped. Request
    // numbers start at 1, so an m_pictureRequest of 0 matches none.
    if (request != m_pictureRequest || request != m_pictureSource->latest())
        return;
    m_pictureRequest = 0;
    if (picture.isNull() || !m_holdFrame)
        return;
    // libvlc writes into the frame's picture once playing again: keep its size and format.
    QImage shown = picture.size() == m_picture.size()
                       ? picture
                       : picture.scaled(m_picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    videoPlayer->setImage(shown.convertToFormat(QImage::Format_RGB32));
}

void ZuiWidgetVideoPlayerVlc::removePlayPauseAction()
{
    // The action was added to the frame and to this widget, so it has to leave both before Space
    // is free. The button keeps working.
    videoPlayer->removeAction(m_playPauseAction);
    removeAction(m_playPauseAction);
}

// The caller owns the returned media and has to release it.
libvlc_media_t* ZuiWidgetVideoPlayerVlc::chapterMedia(int chapter) const
{
    // A plain path: no character of the name can turn it into another location.
    libvlc_media_t* media = libvlc_media_new_path(libVlcInstance(), m_chapters.value(chapter).toUtf8().constData());
    if (!media)
        return nullptr;
    // The last chapter stops on its last picture; an earlier one ends so that the next follows.
    if (chapter + 1 >= m_chapters.size())
        libvlc_media_add_option(media, ":play-and-pause");
    libvlc_media_add_option(media, ":morvane-output-formats=YUYV");
    libvlc_media_add_option(media, ":morvane-skip-frames=true");
    return media;
}

// Leaves the player stopped at the new chapter, so the caller has to call play(). The picture size
// and format set by setVideo() stay in force, and the new chapter's pictures go into the same
// buffers.
bool ZuiWidgetVideoPlayerVlc::loadChapter(int chapter)
{
    if (chapter < 0 || chapter >= m_chapters.size())
        return false;
    // The decoder of the previous chapter writes into the current picture until it stops.
    libvlc_media_player_stop(m_player);
    if (m_media)
        libvlc_media_release(m_media);
    m_media = chapterMedia(chapter);
    if (!m_media)
        return false;
    // The player takes its own reference to the media; the one in m_media remains ours to release.
    libvlc_media_player_set_media(m_player, m_media);
    m_chapter = chapter;
    m_chapterStart = m_chapterStarts.value(chapter);
    // Paused pictures are requested in chapter time, so their source has to read the same chapter
    // file as libvlc.
    m_pictureSource->setFile(m_chapters[chapter]);
    return true;
}

// A boundary belongs to the later chapter: with starts 0 and 60000, 59999 gives chapter 0 and
// 60000 gives chapter 1. Times before the start give the first chapter, times past the end the
// last.
int ZuiWidgetVideoPlayerVlc::chapterAt(qint64 time) const
{
    int chapter = 0;
    while (chapter + 1 < m_chapterStarts.size() && m_chapterStarts[chapter + 1] <= time)
        ++chapter;
    return chapter;
}

// Reached through a queued signal because loadChapter() stops the player, which must not be done
// from inside libvlc's own event callback.
void ZuiWidgetVideoPlayerVlc::onChapterEnded(int chapter)
{
    // A seek since then has chosen the chapter already.
    if (!m_player || chapter != m_chapter || libvlc_media_player_get_state(m_player) != libvlc_Ended)
        return;
    const bool blocked = m_connector->isBlocked();
    // The handover should not look like a new start to listeners. play() normally returns after
    // the playing event has been handled, so that event falls inside the block and is dropped.
    m_connector->setBlocked(true);
    if (loadChapter(chapter + 1))
        play();
    m_connector->setBlocked(blocked);
}

void ZuiWidgetVideoPlayerVlc::setVideo(const QString& path, bool keepPosition)
{
    if (!m_player)
        return;
    // The decoder of the previous media writes into the current picture until it stops.
    libvlc_media_player_stop(m_player);
    m_holdFrame = false;
    m_pictureRequest = 0;
    if (m_media) {
        libvlc_media_release(m_media);
        m_media = nullptr;
    }
    m_chapters = isChapteredFileName(path) ? splitChapteredFileName(path) : QStringList{path};
    m_chapterStarts = {0};
    // -1 means that the length is not known from the chapters and is asked of libvlc further down.
    qint64 total = -1;
    if (isChapteredFileName(path)) {
        // The chapters follow each other at the first one's frame rate, as the decoders count them.
        qint64 frames = 0;
        double rate = 0.0;
        for (int k = 0; k < m_chapters.size(); ++k) {
            const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(m_chapters[k]);
            if (k == 0)
                rate = info.frameRate;
            frames += std::max<qint64>(0, info.frameCount);
            // Rounding the running frame total keeps rounding errors from adding up over the
            // chapters. At 25 frames per second, chapters of 1500 and 750 frames end at 60000 and
            // 90000 ms: the first end is where chapter 1 starts, the second is the total.
            const qint64 end = rate > 0.0 ? qint64(std::llround(double(frames) * 1000.0 / rate)) : 0;
            if (k + 1 < m_chapters.size())
                m_chapterStarts.append(end);
            else
                total = end;
        }
    }
    m_chapter = 0;
    // A separate count lets onVlcEvent() find the last chapter without touching the list from
    // libvlc's thread.
    m_chapterCount = m_chapters.size();
    m_chapterStart = 0;
    m_pictureSource->setFile(m_chapters.value(0));
    m_media = m_chapters.isEmpty() ? nullptr : chapterMedia(0);
    toolButtonPlayPause->setEnabled(m_media != nullptr);
    toolButtonFullscreen->setEnabled(m_media != nullptr);
    if (!m_media)
        return;
    // The synchronous parse: the duration and the tracks are needed before anything plays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    libvlc_media_parse(m_media);
#pragma GCC diagnostic pop
    // For a chaptered video libvlc has parsed just the first chapter, so the sum from above takes
    // precedence.
    totalTimeChanged(total >= 0 ? total : libvlc_media_get_duration(m_media));

    libvlc_media_track_t** tracks = nullptr;
    const unsigned count = libvlc_media_tracks_get(m_media, &tracks);
    const libvlc_media_track_t* video = nullptr;
    for (unsigned i = 0; i < count && !video; ++i)
        if (tracks[i] && tracks[i]->i_type == libvlc_track_video && tracks[i]->video)
            video = tracks[i];
    int width = 0, height = 0;
    unsigned rateNum = 0, rateDen = 0;
    // The track points into the array released below, so its numbers are copied out first.
    if (video) {
        width = int(video->video->i_width);
        height = int(video->video->i_height);
        rateNum = video->video->i_frame_rate_num;
        rateDen = video->video->i_frame_rate_den;
    }
    if (tracks)
        libvlc_media_tracks_release(tracks, count);
    // The size decides how much memory is allocated next; at the limit one picture already takes
    // 16384 x 16384 x 4 bytes, 1 GiB.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return;

    m_picture = QImage(width, height, QImage::Format_RGB32);
    m_picture.fill(Qt::black);
    // libvlc writes into the spare or the frame's picture with the one format set below, so both
    // need the same size and line length.
    m_spare = m_picture.copy();
    // One frame's duration less 2 ms, as a negative number: at 25 frames per second 2 - 40 = -38,
    // at 30 it is -31.3, cut to -31. Without a known rate there is no shift.
    m_frameOffset = rateNum > 0 ? qint64(2.0f - 1000.0f * (float(rateDen) / float(rateNum))) : 0;
    videoPlayer->setImage(m_picture.copy());

    libvlc_video_set_format(m_player, "RV32", unsigned(width), unsigned(height), unsigned(m_picture.bytesPerLine()));
    libvlc_media_player_set_media(m_player, m_media);

    // The start, the pause and the position change stay hidden from listeners. Playing comes first
    // because seek() does nothing until the media is seekable; seek() then pauses, so the video
    // stands at the seek offset. With keepPosition it is left playing.
    m_connector->setBlocked(true);
    play();
    if (!keepPosition)
        seek(0);
    m_connector->setBlocked(false);
}

void ZuiWidgetVideoPlayerVlc::setPlayable(bool playable)
{
    m_playable = playable;
    seekSlider->setEnabled(playable);
    toolButtonPlayPause->setEnabled(playable);
    m_playPauseAction->setEnabled(playable);
}

bool ZuiWidgetVideoPlayerVlc::isPlaying() const
{
    return m_player && libvlc_media_player_is_playing(m_player) != 0;
}

void ZuiWidgetVideoPlayerVlc::play()
{
    if (!m_player || isPlaying())
        return;
    // From here on libvlc's pictures are the ones to show; a paused picture still coming is late.
    m_pictureSource->cancel();
    m_pictureRequest = 0;
    m_holdFrame = false;
    closeGate(libvlc_MediaPlayerPlaying);
    // After a refused start no playing event will come, so the gate is opened again at once
    // instead of waiting for the timeout.
    if (startPlayback() != 0) {
        m_pendingEvent = -1;
        openGate();
        return;
    }
    waitGate();
}

int ZuiWidgetVideoPlayerVlc::startPlayback()
{
    return libvlc_media_player_play(m_player);
}

void ZuiWidgetVideoPlayerVlc::pause()
{
    // A player that is not playing would send no paused event, and the wait below would run to its
    // timeout.
    if (!m_player || !isPlaying())
        return;
    // Naming the event here also marks the pause as requested; otherwise onVlcEvent() would report
    // the end of the video.
    closeGate(libvlc_MediaPlayerPaused);
    libvlc_media_player_set_pause(m_player, 1);
    waitGate();
}

void ZuiWidgetVideoPlayerVlc::seek(qint64 milliseconds)
{
    if (!m_player || !libvlc_media_player_is_seekable(m_player))
        return;
    // Paused first, so that setLibVlcTime() fetches the exact picture for the new time.
    pause();
    setLibVlcTime(m_seekOffset + m_frameOffset + milliseconds);
    // Listeners get the requested time without the frame shift: with a seek offset of 10000 and a
    // shift of -38, seek(500) sets 10462 but reports 10500.
    m_connector->emitPositionChanged(milliseconds + m_seekOffset);
}

void ZuiWidgetVideoPlayerVlc::setSeekOffset(qint64 milliseconds)
{
    m_seekOffset = milliseconds;
}

void ZuiWidgetVideoPlayerVlc::setMuted(bool muted)
{
    volumeSlider->setAudioOutput(m_player, muted);
}

void ZuiWidgetVideoPlayerVlc::setFullscreenEnabled(bool enabled)
{
    toolButtonFullscreen->setEnabled(enabled);
    toolButtonFullscreen->setVisible(enabled);
}

void ZuiWidgetVideoPlayerVlc::onManualSeek()
{
    const qint64 time = m_player ? libvlc_media_player_get_time(m_player) + m_chapterStart : 0;
    // Undoes the sum made in seek(): 10462 - 10000 + 38 gives 500 again. Times before the seek
    // offset are reported as 0.
    emit onSeek(std::max<qint64>(0, time - m_seekOffset - m_frameOffset));
}

void ZuiWidgetVideoPlayerVlc::totalTimeChanged(qint64 milliseconds)
{
    labelTime->setText(timeText(milliseconds));
    // libvlc gives -1 for an unknown duration, which leaves the slider with an empty range.
    seekSlider->setMaximum(int(std::max<qint64>(0, milliseconds)));
}

void ZuiWidgetVideoPlayerVlc::tick(qint64 milliseconds)
{
    labelCurrentTime->setText(timeText(milliseconds));
    // Unless the handle is held down, setValue() emits no sliderMoved, so a tick during playback
    // does not turn into a seek.
    seekSlider->setValue(int(milliseconds));
}

void ZuiWidgetVideoPlayerVlc::finished()
{
    // Listeners hear of the pause and the final position before endOfPlay.
    onPaused();
    emit endOfPlay();
}

void ZuiWidgetVideoPlayerVlc::on_toolButtonPlayPause_clicked()
{
    if (isPlaying())
        pause();
    else
        play();
}

void ZuiWidgetVideoPlayerVlc::on_seekSlider_sliderMoved(int value)
{
    if (!m_player)
        return;
    // The handle is followed during the drag without pausing; onSeek is sent when it is released.
    setLibVlcTime(value);
    m_connector->emitPositionChanged(value);
}

void ZuiWidgetVideoPlayerVlc::onPlaying()
{
    toolButtonPlayPause->setIcon(zuiThemeIcon(QStringLiteral(":/UI/video_pause.png")));
    emit onPlay();
}

void ZuiWidgetVideoPlayerVlc::onPaused()
{
    toolButtonPlayPause->setIcon(zuiThemeIcon(QStringLiteral(":/UI/video_play.png")));
    emit onPause();
    // Reports where the player came to a stop, so that listeners can move to the same time.
    onManualSeek();
}

// Switches back and forth, with a non-null m_fullscreenWindow marking full screen. The same frame
// object moves between the windows, so libvlc can go on writing into it meanwhile.
void ZuiWidgetVideoPlayerVlc::on_toolButtonFullscreen_clicked()
{
    if (m_fullscreenWindow) {
        // Taken out first, because the window would otherwise delete the frame as its central
        // widget.
        m_fullscreenWindow->takeCentralWidget();
        delete m_fullscreenWindow;
        m_fullscreenWindow = nullptr;
        m_fullscreenAction->setEnabled(false);
        videoPlayer->setParent(this);
        gridLayout->addWidget(videoPlayer, 0, 0, 2, 1);
        toolButtonFullscreen->setIcon(zuiThemeIcon(QStringLiteral(":/UI/video_fullscreen.png")));
        // Changing the parent hides a widget, so the frame has to be shown again.
        videoPlayer->showNormal();
        return;
    }
    m_fullscreenAction->setEnabled(true);
    // Full screen opens on the screen that holds the player's window, or on the primary one while
    // that window has no native handle.
    QScreen* screen = window()->windowHandle() ? window()->windowHandle()->screen() : QGuiApplication::primaryScreen();
    const QRect geometry = screen ? screen->geometry() : QRect();
    gridLayout->removeWidget(videoPlayer);
    toolButtonFullscreen->setIcon(zuiThemeIcon(QStringLiteral(":/UI/video_widgetscreen.png")));
    m_fullscreenWindow = new QMainWindow(this, Qt::Window | Qt::FramelessWindowHint);
    m_fullscreenWindow->setCentralWidget(videoPlayer);
    m_fullscreenWindow->setGeometry(geometry);
    m_fullscreenWindow->showFullScreen();
    m_fullscreenWindow->showNormal();
    m_fullscreenWindow->showFullScreen();
    m_fullscreenWindow->setFocus();
}

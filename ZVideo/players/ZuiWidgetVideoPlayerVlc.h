#pragma once
// The embedded preview player over libvlc: a picture frame, a play/pause button, a seek slider,
// the current and total time, a volume control and a fullscreen button. libvlc decodes into the
// frame's picture (32-bit RGB, under the frame's mutex); its events reach the widget through
// the queued signals of a PlayerEventConnector. One process-wide libvlc instance, made on first
// use from the libvlc settings, serves every player; without one the player stays disabled.
//
// libvlc decodes nothing while paused, so a paused player moved to another time gets the picture
// of that time from a PausedPictureSource; until it plays again, what libvlc hands over goes to
// a spare buffer and the frame keeps that picture.
//
// A chaptered name plays as one recording: libvlc holds one chapter file at a time, and the
// player moves on to the next one when a chapter ends, or to the chapter that holds the time of
// a seek. Times in and out of the player are those of the whole recording; a chapter starts at
// the frames of the chapters before it divided by the first chapter's frame rate.

#include "widgets/ZuiWidgetVideoPlayerInterface.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QAction;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QSlider;
class QToolButton;
class PausedPictureSource;
class ZuiFrameVideoPlayerVlc;
class ZuiWidgetVolumeSliderVlc;
struct libvlc_instance_t;
struct libvlc_media_player_t;
struct libvlc_media_t;
struct libvlc_event_t;

// The process-wide libvlc instance, made on first use (null when libvlc cannot start).
libvlc_instance_t* libVlcInstance();
// The arguments the instance is made with, from the process-wide libvlc settings: the custom
// arguments split at "," when they are to be used, else the quiet defaults ("--noaudio" too when
// sound is disabled).
QStringList libVlcInstanceArguments();

// Carries libvlc's events from its threads to the player: the emit slots are called on libvlc's
// thread and the signals reach the player queued. While blocked, nothing is emitted.
class PlayerEventConnector : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void setBlocked(bool blocked) { m_blocked = blocked; }
    bool isBlocked() const { return m_blocked; }

signals:
    void positionChanged(qint64);
    void playing();
    void paused();
    void finished();
    // The chapter of that number played to its end.
    void chapterEnded(int chapter);

public slots:
    void emitPositionChanged(qint64 time);
    void emitPlaying();
    void emitPaused();
    void emitFinished();
    void emitChapterEnded(int chapter);

private:
    std::atomic<bool> m_blocked{false};
};

class ZuiWidgetVideoPlayerVlc : public ZuiWidgetVideoPlayerInterface
{
    Q_OBJECT
public:
    // How long play() and pause() wait for libvlc to confirm, in milliseconds.
    static constexpr int confirmTimeout = 2000;

    explicit ZuiWidgetVideoPlayerVlc(QWidget* parent = nullptr);
    ~ZuiWidgetVideoPlayerVlc() override;

    // Removes the Space play/pause action from the frame and the player.
    void removePlayPauseAction();

    // The offset added to seeks so the frame shown is the one asked for: trunc(2 - 1000 / fps)
    // in single precision (-38 at 25 fps).
    qint64 frameOffset() const { return m_frameOffset; }
    // The libvlc time the last seek or slider move set, -1 before the first.
    qint64 lastSetTime() const { return m_lastSetTime; }
    // True from a paused move until the frame shows the picture of its time (or none came).
    bool isFetchingPicture() const { return m_pictureRequest != 0; }
    ZuiFrameVideoPlayerVlc* frame() const { return videoPlayer; }
    ZuiWidgetVolumeSliderVlc* volumeControl() const { return volumeSlider; }
    // True while the frame is shown in the fullscreen window.
    bool isFullscreen() const { return m_fullscreenWindow != nullptr; }
    QAction* fullscreenAction() const { return m_fullscreenAction; }
    // The file libvlc holds: the current chapter of a chaptered name, else the video itself.
    QString currentFile() const { return m_chapters.value(m_chapter); }

public slots:
    void setVideo(const QString& path, bool keepPosition) override;
    void setPlayable(bool playable) override;
    void play() override;
    void pause() override;
    void seek(qint64 milliseconds) override;
    void setSeekOffset(qint64 milliseconds) override;
    void setMuted(bool muted) override;
    qint64 getSeekOffset() const { return m_seekOffset; }
    bool isPlaying() const;
    void setFullscreenEnabled(bool enabled);
    void onManualSeek();
    void totalTimeChanged(qint64 milliseconds);
    void tick(qint64 milliseconds);
    void finished();
    void on_toolButtonPlayPause_clicked();
    void on_toolButtonFullscreen_clicked();
    void on_seekSlider_sliderMoved(int value);
    void onPlaying();
    void onPaused();

signals:
    void onPlay();
    void onPause();
    void endOfPlay();

protected:
    // Asks libvlc to play (0 when it accepted); play() then waits for the Playing event.
    virtual int startPlayback();

private:
    static void onVlcEvent(const libvlc_event_t* event, void* player);
    static void* lockFrame(void* player, void** planes);
    static void unlockFrame(void* player, void* picture, void* const* planes);
    static void displayFrame(void* player, void* picture);

    // Closes the gate and notes the event to wait for; waitGate waits at most the time-out.
    void closeGate(int event);
    void waitGate();
    void openGate();
    void setLibVlcTime(qint64 time);
    void onPausedPicture(quint64 request, const QImage& picture);
    // A new media of the chapter with the player's options, null when libvlc refuses it.
    libvlc_media_t* chapterMedia(int chapter) const;
    // Hands libvlc the chapter in place of the current one (stopped, not yet playing).
    bool loadChapter(int chapter);
    // The chapter that holds the time of the whole recording.
    int chapterAt(qint64 time) const;
    void onChapterEnded(int chapter);

    QGridLayout* gridLayout;
    ZuiFrameVideoPlayerVlc* videoPlayer;
    QHBoxLayout* horizontalLayout;
    QToolButton* toolButtonPlayPause;
    ZuiWidgetVolumeSliderVlc* volumeSlider;
    QLabel* labelCurrentTime;
    QSlider* seekSlider;
    QLabel* labelTime;
    QToolButton* toolButtonFullscreen;

    QAction* m_fullscreenAction;
    QAction* m_playPauseAction;
    PlayerEventConnector* m_connector;
    std::mutex m_gateMutex;
    std::condition_variable m_gateOpened;
    bool m_gateOpen = true;
    QImage m_picture;
    bool m_playable = true;
    qint64 m_seekOffset = 0;
    qint64 m_frameOffset = 0;
    qint64 m_lastSetTime = -1;
    libvlc_media_player_t* m_player = nullptr;
    libvlc_media_t* m_media = nullptr;
    std::atomic<int> m_pendingEvent{-1};
    PausedPictureSource* m_pictureSource;
    // Set from a paused move until playing again: libvlc's pictures go to the spare buffer.
    std::atomic<bool> m_holdFrame{false};
    QImage m_spare;
    // The request whose picture the frame waits for, 0 for none.
    quint64 m_pictureRequest = 0;
    QMainWindow* m_fullscreenWindow = nullptr;
    // The files played one after the other (the video itself when it is not chaptered), the time
    // each starts at, the one libvlc holds and its start, read on libvlc's threads too.
    QStringList m_chapters;
    QVector<qint64> m_chapterStarts;
    std::atomic<int> m_chapter{0};
    std::atomic<int> m_chapterCount{0};
    std::atomic<qint64> m_chapterStart{0};
};

#pragma once
// The preview stitcher: the "Preview" thread that renders the frames of the real-time preview.
// Asked for a time on the timeline it stitches the input videos' frames at that time into one
// equirectangular panorama at the preview width; asked to play, it renders successive frames
// until the shortest video ends or the run is interrupted. Every request (re)starts the run
// body, which renders one frame, a burst or a play-through and ends; the thread's finished()
// brings the object back to onTerminated, which decides whether to start again.
//
// It works on its own copy of the project, with its own decoders, panorama controller,
// animation and GPU renderer; without the GPU (switched off, a blend without a GPU process, a
// failed set-up) it stitches with the CPU renderer. In one-video mode it shows the video's
// frames scaled to the preview width.
//
// Delivery: direct (each frame emitted at once with previewDone, paced while playing) or
// cached (each frame JPEG-compressed into the preview frame cache and announced to the
// embedded consumer, which paces and shows it; cached frames are not rendered again).
//
// Threads: the main thread runs the constructor, destructor, slots and onTerminated; the run
// body runs on this thread. Requests write atomic fields and interrupt the run, which notices
// after its preparation and after every frame; a request's writes and its interruption are one
// step under requestLock, which the end of a play takes to decide how the play ended. The
// interruption is cleared when onTerminated starts a run, so none made later is lost. A run
// counts as going from the moment onTerminated starts it until its finished() has brought the
// object back, so that a request made before the thread holds runLock interrupts that run
// rather than being lost or starting another. The run records its start and the frame a play
// reached under requestLock, and not once an update or new offsets have reset the times: what
// they asked for stands. Lock order: seekLock before runLock; a run holds runLock, takes and
// releases documentLock, then takes seekLock for each seek and requestLock to record where it
// is, never both at once; while requestLock is held, no lock but the CPU renderer's own (its
// abort) is waited for.

#include "camera/ZProjectionParams.h"
#include "cached/ZImageCached.h"
#include "gpu/CachePreview.h"
#include "gpu/PreviewConsumer.h"
#include "project/PanoVideoDef.h"
#include "render/RenderFinalZic.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QPair>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVariantList>
#include <QVector>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class GpuRenderer;
class Pano;
class PanoAnimation;
class PanoDef;
class QOpenGLContext;
class VideoDef;
struct RenderPieceSet;

class VideoStitcherPreview : public QThread
{
    Q_OBJECT
public:
    enum RefreshMode { RefreshFrame = 0, RefreshBurst = 1, RefreshPlay = 2, RefreshStop = 3 };
    Q_ENUM(RefreshMode)

    // useCache: cached delivery through cache (not owned). Unless the DirectPreview setting is
    // on, the GPU renderer is made at once; in DirectPreview mode it waits for setShareContext.
    explicit VideoStitcherPreview(bool useCache = false, CachePreview* cache = nullptr, QObject* parent = nullptr);
    ~VideoStitcherPreview() override;

    int previewWidth() const { return m_previewWidth.load(); }
    QOpenGLContext* shareContext() const { return m_shareContext; }

    // The main window's project document (not owned); copied and everything rebuilt.
    void setDocument(PanoVideoDef* source);
    // Output width in pixels of the preview pictures (the height follows the output aspect);
    // waits for the running run to end. Takes effect when the panorama is next built.
    virtual void setPreviewWidth(int width);
    // The context shared with the preview view; in DirectPreview mode the renderer is made on it.
    virtual void setShareContext(QOpenGLContext* context);
    // Synchronisation offsets (ms) by video file name; burst previews two seconds.
    void setVideoOffsets(const QMap<QString, int>& offsets, bool burst);
    // The offsets last given to setVideoOffsets.
    QMap<QString, int> videoOffsets();
    void requestUpdate(bool decoders, bool copyDocument, bool panorama, bool animation);
    void interrupt();
    // Ends a running play (reporting the position reached), interrupts any other run; nothing
    // when no run is going.
    void stop();

    // The number of frames that every video still has from the time, without seeking.
    int countFrames();
    // Replaces the sleep pacing a direct play (QThread::msleep); for tests, while no run goes.
    void setPacingSleep(std::function<void(int milliseconds)> sleep) { m_pacingSleep = std::move(sleep); }
    // Called by every frame run on its thread, before it takes the run lock; for tests, while
    // no run goes.
    void setRunStartHook(std::function<void()> hook) { m_runStartHook = std::move(hook); }
    PreviewConsumer& previewConsumer() { return m_consumer; }
    GpuRenderer* gpuRenderer() const { return m_renderer; }
    // 0 CPU path, 1 to 4 the GPU blend type; chosen when the panorama is built.
    int renderMode() const { return m_renderMode.load(); }
    RefreshMode currentMode() const { return RefreshMode(m_mode.load()); }
    int requestedTime() const { return m_requestedTime.load(); }
    int lastRunStart() const { return m_lastRunStart.load(); }
    // Between runs: the videos open and the frame targets of the decoders' last seek, in
    // video order.
    int openVideoCount() const;
    std::vector<int> lastSeekTargets() const;

    // The frame of each video at the time: trunc((time + 1) x fps / 1000 + trunc((offset + 1)
    // x fps / 1000)) in double.
    static int seekTarget(int time, double fps, int offset);
    // The frames a run of the mode renders at most (a play: as many as the videos have): two
    // seconds for a burst, else one.
    static int frameLimit(int mode, float fps);

public slots:
    void needTime(int time, VideoStitcherPreview::RefreshMode mode);
    void needTime(int time);
    // Asks for a new preview of the current frame with the panorama rebuilt.
    virtual void updatePanorama();
    void updatePreview();
    void updateDecoders();
    void setPreviewFps(float fps);

signals:
    // One frame to show: the picture (or a null picture and a texture of the shared context),
    // the projection it was rendered in and the view projection (three-entry projection
    // values), the output's width over height, the split mode (0 one view, 1 side by side,
    // 2 top and bottom) and a (longitude, latitude) pair in radians per picture.
    void previewDone(QImage image, uint texId, QVariant projectionFrom, QVariant projectionTo,
                     double displayRatio, int splitMode, QVariantList cameraNums);
    void colorDone(QVariant color);
    // True when a run starts rendering, false when it ends.
    void isWorking(bool working);
    void tickChanged(qint64 time);
    void positionChanged(int position);
    void endOfPlay();
    void endOfVideo();
    void previewAdd(int frame, QVariant projectionFrom, QVariant projectionTo, double displayRatio, int splitMode,
                    QVariantList cameraNums, qint64 time, bool sendTick);
    void previewShow(QByteArray image, QVariant projectionFrom, QVariant projectionTo, double displayRatio,
                     int splitMode, QVariantList cameraNums, qint64 time);
    void setPlayingCachedPreview(bool playing);
    // Why a render failed (a picture that cannot be read, named with the reader's reason):
    // each text once for the panorama's pictures, emitted on the thread that rendered.
    void renderFailed(QString text);

protected slots:
    void onTerminated();

protected:
    void run() override;

public:
    // A run is going from the moment it is started until its end has been handled, including
    // while the thread has not yet taken the run lock: a request then is seen by the run.
    bool runGoing();

private:
    void startRun();
    // The run's own record of its start or of the frame a play reached, unless a request made
    // since the run started (an update, new offsets) has reset the times: what it asked for
    // stands.
    void recordTime(std::atomic<int>& field, int time);
    void buildPanorama();
    void clearVideos();
    void clearPanorama();
    // lastFrames: a clip that has ended at the time is held at its last frame, so that a single
    // frame at the end of the timeline (which a clip's start offset may place a millisecond past
    // its end) shows the clips' last pictures.
    int seekDecoders(int time, std::vector<int>* lastSeek, bool* sought, bool lastFrames = false);
    // False when no picture was made.
    bool renderCpu(ZImageCached& output);
    QVector<QPair<float, float>> pictureCentres() const;
    void deliverFrame(const QImage& picture, const QByteArray& bytes, uint texId, int frameNumber,
                      const QVariant& projectionFrom, double displayRatio, const QVariant& projectionTo,
                      int splitMode, const QVector<QPair<float, float>>& centres);

    std::atomic<int> m_requestedTime{0};
    std::atomic<int> m_currentTime{-1};
    std::atomic<int> m_lastRunStart{-1};
    std::atomic<int> m_mode{RefreshFrame};
    std::atomic<int> m_runMode{RefreshFrame};
    std::atomic<bool> m_panoramaDirty{false};
    std::atomic<bool> m_decodersDirty{false};
    std::atomic<bool> m_animationDirty{false};
    std::atomic<bool> m_offsetsChanged{false};
    std::atomic<bool> m_finishRequested{false};
    std::atomic<bool> m_releaseRequested{false};
    std::atomic<bool> m_decodersSought{false};
    mutable std::mutex m_runLock;
    // A run started and its end not yet handled: set by onTerminated as it starts the thread,
    // cleared when the thread's finished() brings it back. Main thread only.
    std::atomic<bool> m_runStarted{false};
    // The mode when the running run was started.
    std::atomic<int> m_startedMode{RefreshFrame};
    // Counts the ends of run; read after a wait for the thread, it makes the run's writes seen
    // by tools that do not see Qt's join.
    std::atomic<int> m_runsEnded{0};
    QOpenGLContext* m_shareContext = nullptr;
    PanoVideoDef* m_source = nullptr;
    PanoVideoDef m_document;
    std::mutex m_documentLock;
    RenderFinalZic m_cpuRenderer{true};
    // The failures reported for the pictures of m_reportedPictures.
    std::mutex m_reportLock;
    QStringList m_reportedPictures;
    QStringList m_reportedFailures;
    QVector<VideoDef*> m_videos;
    Pano* m_pano = nullptr;
    PanoDef* m_frameDefinition = nullptr; // owned by m_pano
    RenderPieceSet* m_pieceSet = nullptr;
    PanoAnimation* m_animation = nullptr;
    bool m_useCache = false;
    CachePreview* m_cache = nullptr;
    PreviewConsumer m_consumer;
    GpuRenderer* m_renderer = nullptr;
    std::atomic<int> m_renderMode{0};
    bool m_gpuEnabled = true;
    bool m_framesDecoded = false;
    std::atomic<bool> m_interrupted{false};
    // Set with the times' reset by an update or new offsets, cleared when a run starts.
    std::atomic<bool> m_positionForgotten{false};
    std::mutex m_seekLock;
    std::mutex m_requestLock;
    QMap<QString, int> m_videoOffsets;
    std::atomic<int> m_previewWidth{1024};

    // Run-thread state. The position the run has reached (its start, then the frame a play
    // reached): the time sent with each cached frame.
    int m_position = -1;
    std::vector<int> m_lastSeek;
    ProjectionParameters m_projTo;
    ProjectionParameters m_noProjection;
    bool m_stereoEnabled = false;
    int m_stereoMode = 0;
    QElapsedTimer m_lastPacedDelivery;
    std::function<void(int)> m_pacingSleep;
    std::function<void()> m_runStartHook;
};

Q_DECLARE_METATYPE(VideoStitcherPreview::RefreshMode)

#pragma once
// The player of the cached preview: pops the announced frames in order, fetches their JPEG
// bytes from the preview frame cache, decodes them and shows them, at most one per frame
// period of the video; while playing it also moves the timeline and reports the end of the
// video. A single frame (showPreview) is shown at once, bypassing the queue.
//
// The object lives on the main thread (its slots run there); run plays on the consumer's own
// thread. The queue is the only channel between them; playing, stop and the frame rate are
// atomics the run reads at each step.

#include "gpu/CachePreview.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

class PanoDef;

// The colour state of one previewed frame: the OR of every picture's colour model type word,
// the panorama's exposure scaler and each picture's exposure dT.
class ColorParameters : public QObject
{
    Q_OBJECT
public:
    ColorParameters();

    void update(const PanoDef& definition);
    // [int anchorType, float exposureScaler, QList<float> exposureValues].
    QVariant toVariant() const;
    // Reads the value form back; a null variant gives the defaults (the default panorama
    // settings' initial anchors, scaler 1.0, no exposure). False, and the defaults, for a value
    // of another form.
    bool fromVariant(const QVariant& value);

    int anchorType = 0;
    float exposureScaler = 1.0f;
    QList<float> exposureValues;
};

class PreviewConsumer : public QThread
{
    Q_OBJECT
public:
    // Milliseconds of a steady clock, and a sleep of whole milliseconds: the run's pacing.
    using Clock = std::function<qint64()>;
    using Sleep = std::function<void(int milliseconds)>;

    explicit PreviewConsumer(QObject* parent = nullptr);
    ~PreviewConsumer() override;

    void setCache(CachePreview* cache) { m_cache.store(cache); }
    void setFps(float fps) { m_fps.store(double(fps)); }
    double fps() const { return m_fps.load(); }
    bool isPlaying() const { return m_playing.load(); }
    // Replaces the pacing clock and sleep (QElapsedTimer and QThread::msleep); before start.
    void setPacing(Clock clock, Sleep sleep);
    // Asks the run to end at its next test (the destructor does it, then waits).
    void requestStop() { m_stop.store(true); }

    void clearQueue();
    void enqueue(int frame, const QVariant& projectionFrom, const QVariant& projectionTo, double displayRatio,
                 int splitMode, const QVariantList& cameraNums, qint64 time, bool sendTick);
    size_t queuedCount() const;

    // The playing loop; run calls it on the consumer's thread.
    void playLoop();

public slots:
    void onSetPlaying(bool playing);
    void addPreview(int frame, QVariant projectionFrom, QVariant projectionTo, double displayRatio, int splitMode,
                    QVariantList cameraNums, qint64 time, bool sendTick);
    void showPreview(QByteArray preview, QVariant projectionFrom, QVariant projectionTo, double displayRatio,
                     int splitMode, QVariantList cameraNums, qint64 time);

signals:
    void displayPreview(QImage image, uint texId, QVariant projectionFrom, QVariant projectionTo,
                        double displayRatio, int splitMode, QVariantList cameraNums);
    void tickChanged(qint64 time);
    void endOfVideo();

protected:
    void run() override;

private:
    std::atomic<CachePreview*> m_cache{nullptr};
    std::atomic<double> m_fps{30.0};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_stop{false};
    // Set at the end of run; read after the wait, for tools that do not see Qt's join.
    std::atomic<bool> m_ended{false};
    // The unbounded FIFO of announced frames, pushed and popped under its own lock.
    bool tryPop(CachedPreviewFrame& record);
    mutable std::mutex m_queueLock;
    std::deque<CachedPreviewFrame> m_queue;
    Clock m_clock;
    Sleep m_sleep;
};

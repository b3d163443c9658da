/*
 * Plays queued preview frames at the video's frame rate on a thread of its own, and converts a
 * frame's colour state to and from a variant. Slots on the owner's thread append records to a
 * locked queue; playLoop pops them, looks up their bytes in the cache, decodes them and emits the
 * picture. The loop rereads the atomic flags between these steps, so a pause or stop takes effect
 * in the middle of a frame. A cache must be set before the first frame is played, because the loop
 * ends without one.
 */
#include "gpu/PreviewConsumer.h"

#include "document/PanoDef.h"
#include "StitchingKernel.h"
#include "ZImage.h"

#include <QElapsedTimer>

#include <memory>

ColorParameters::ColorParameters() : QObject(nullptr), anchorType(defaultPanoDatas().initialAnchors)
{
    // Registered with its sequential-iterable conversion: it travels through queued signals.
    qRegisterMetaType<QList<float>>("QList<float>");
}

void ColorParameters::update(const PanoDef& definition)
{
    // anchorType starts from 0 because the type words are ORed into it: types 1 and 4 give 5.
    // Exposure values keep the order of the pictures.
    exposureScaler = definition.colorDtScaler;
    exposureValues.clear();
    anchorType = 0;
    for (const ColorTrf& model : definition.colors) {
        anchorType |= model.type();
        exposureValues.append(model.dT);
    }
}

QVariant ColorParameters::toVariant() const
{
    QVariantList list;
    list << QVariant(int(anchorType)) << QVariant(float(exposureScaler)) << QVariant::fromValue(exposureValues);
    return list;
}

bool ColorParameters::fromVariant(const QVariant& value)
{
    // Defaults go in first, so both the null variant and the early failure return leave a complete
    // state.
    anchorType = defaultPanoDatas().initialAnchors;
    exposureScaler = 1.0f;
    exposureValues.clear();
    if (value.isNull())
        return true;
    const QVariantList list = value.toList();
    if (list.size() != 3 || !list[2].canConvert<QVariantList>())
        return false;
    anchorType = list[0].toInt();
    exposureScaler = list[1].toFloat();
    // A QList<float> is taken out directly; another convertible list is read element by element as
    // floats.
    if (list[2].userType() == qMetaTypeId<QList<float>>()) {
        exposureValues = list[2].value<QList<float>>();
    } else {
        for (const QVariant& v : list[2].toList())
            exposureValues.append(v.toFloat());
    }
    return true;
}

PreviewConsumer::PreviewConsumer(QObject* parent) : QThread(parent)
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    m_clock = [timer] { return timer->elapsed(); };
    m_sleep = [](int ms) { QThread::msleep(unsigned(ms)); };
}

PreviewConsumer::~PreviewConsumer()
{
    // The loop must have ended before the members it uses are destroyed, so stop is set first and
    // wait joins the thread. The acquire load pairs with the release store at the end of run.
    m_stop.store(true);
    wait();
    m_ended.load(std::memory_order_acquire);
    clearQueue();
}

void PreviewConsumer::setPacing(Clock clock, Sleep sleep)
{
    m_clock = std::move(clock);
    m_sleep = std::move(sleep);
}

bool PreviewConsumer::tryPop(CachedPreviewFrame& record)
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (m_queue.empty())
        return false;
    record = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

size_t PreviewConsumer::queuedCount() const
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_queue.size();
}

void PreviewConsumer::clearQueue()
{
    // Record by record, so the run's pops may interleave; each record is destroyed outside
    // the lock.
    CachedPreviewFrame record;
    while (tryPop(record)) {
    }
}

void PreviewConsumer::enqueue(int frame, const QVariant& projectionFrom, const QVariant& projectionTo,
                              double displayRatio, int splitMode, const QVariantList& cameraNums, qint64 time,
                              bool sendTick)
{
    // The record is built before the lock is taken, which keeps the time the player can be blocked
    // short.
    CachedPreviewFrame record(frame, projectionFrom, projectionTo, displayRatio, splitMode, cameraNums, time, sendTick);
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.push_back(std::move(record));
}

void PreviewConsumer::onSetPlaying(bool playing)
{
    m_playing.store(playing);
}

void PreviewConsumer::addPreview(int frame, QVariant projectionFrom, QVariant projectionTo, double displayRatio,
                                 int splitMode, QVariantList cameraNums, qint64 time, bool sendTick)
{
    // A negative frame with time 0 is a command to empty the queue; a negative frame with another
    // time is queued like the rest.
    if (frame < 0 && time == 0)
        clearQueue();
    else
        enqueue(frame, projectionFrom, projectionTo, displayRatio, splitMode, cameraNums, time, sendTick);
}

void PreviewConsumer::showPreview(QByteArray preview, QVariant projectionFrom, QVariant projectionTo,
                                  double displayRatio, int splitMode, QVariantList cameraNums, qint64)
{
    // Frames still waiting are dropped so that they do not replace this picture later. Empty or
    // unreadable bytes emit a null picture.
    clearQueue();
    QImage picture;
    if (!preview.isEmpty())
        picture.loadFromData(preview, "JPG");
    emit displayPreview(picture, 0, projectionFrom, projectionTo, displayRatio, splitMode, cameraNums);
}

void PreviewConsumer::run()
{
    playLoop();
    m_ended.store(true, std::memory_order_release);
}

void PreviewConsumer::playLoop()
{
    QImage picture;
    while (!m_stop.load()) {
        if (!m_playing.load()) {
            // While paused, the queue is left untouched and the flags are polled every 20 ms.
            m_sleep(20);
            continue;
        }
        const qint64 start = m_clock();
        CachedPreviewFrame record;
        if (tryPop(record) && !m_stop.load()) {
            if (record.isEndOfVideo()) {
                emit endOfVideo();
            } else {
                CachePreview* cache = m_cache.load();
                if (!cache)
                    return;
                QByteArray bytes;
                // This skips the sleep below, so a run of missing frames is passed over without
                // spending a frame period on each.
                if (!cache->get(record.frame(), &bytes))
                    continue; // evicted or never stored: no waiting for it
                if (!m_stop.load()) {
                    // Bytes that do not decode show as a null picture.
                    try {
                        ZImage decoded;
                        decoded.loadFromMemory(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
                        decoded.toQImage(picture);
                    } catch (...) {
                        picture = QImage();
                    }
                    // A pause during decoding discards this frame, which has already left the
                    // queue. The deep copy gives receivers their own pixels, since picture is
                    // reused for the next frame.
                    if (m_playing.load()) {
                        emit displayPreview(picture.copy(), 0, record.projectionFrom(), record.projectionTo(),
                                            record.displayRatio(), record.splitMode(), record.cameraNums());
                        if (record.sendTick())
                            emit tickChanged(record.time());
                    }
                }
            }
        }
        const qint64 elapsed = m_clock() - start;
        // The time already spent is taken off the frame period: at 30 fps with 12 ms elapsed, 33.3
        // - 12 leaves 21 ms after truncation. A late frame still sleeps 2 ms, and an empty queue
        // waits about a whole period.
        const float wait = float(1000.0 / m_fps.load() - double(elapsed));
        if (m_stop.load())
            break;
        m_sleep(wait > 0 ? int(wait) : 2);
    }
}

#include "players/PausedPictureSource.h"

#include "decode/ZVideoDecoderPipeline.h"

#include <cmath>

#include <algorithm>

PausedPictureSource::PausedPictureSource(QObject* parent) : QObject(parent), m_thread([this] { run(); }) {}

PausedPictureSource::~PausedPictureSource()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void PausedPictureSource::setFile(const QString& path)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_path = path;
        m_fileChanged = true;
        m_pending = false;
        ++m_latest;
    }
    m_wake.notify_all();
}

quint64 PausedPictureSource::request(qint64 milliseconds)
{
    quint64 number;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_time = milliseconds;
        m_pending = true;
        number = ++m_latest;
    }
    m_wake.notify_all();
    return number;
}

void PausedPictureSource::cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = false;
        // Playing needs no decoder of ours: its memory is given back until the next request.
        m_fileChanged = true;
        ++m_latest;
    }
    m_wake.notify_all();
}

quint64 PausedPictureSource::latest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_latest;
}

qint64 PausedPictureSource::frameAt(qint64 milliseconds, int num, int den)
{
    if (num <= 0 || den <= 0)
        return 0;
    return std::max<qint64>(0, (milliseconds + 1) * num / (qint64(den) * 1000));
}

qint64 PausedPictureSource::frameAt(qint64 milliseconds, double rate)
{
    if (!(rate > 0.0) || milliseconds < 0)
        return 0;
    // A time that falls on a frame's start shows that frame, whatever the rounding of the rate.
    return qint64(std::floor(double(milliseconds + 1) * rate / 1000.0 + 1e-7));
}

void PausedPictureSource::run()
{
    // The decoder facade, as every other reader of the inputs: it chooses the back-end the file
    // needs (intermediate-codec MOV, camera proxy, image sequence, chapters, other clips).
    std::unique_ptr<ZVideoDecoderPipeline> decoder;
    double rate = 0.0;
    int64_t frames = 0;
    for (;;) {
        QString path;
        qint64 time = 0;
        quint64 number = 0;
        bool reopen = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || m_pending || m_fileChanged; });
            if (m_quit)
                return;
            reopen = m_fileChanged;
            m_fileChanged = false;
            path = m_path;
            if (!m_pending) {
                // Only the file changed: let go of the old one now.
                decoder.reset();
                continue;
            }
            m_pending = false;
            time = m_time;
            number = m_latest;
        }
        if (reopen || !decoder) {
            decoder.reset(new ZVideoDecoderPipeline);
            rate = 0.0;
            if (decoder->open(path, 0))
                rate = decoder->frameRate(0);
            if (!(rate > 0.0))
                decoder.reset();
            frames = decoder ? decoder->frameCount(0) : 0;
        }
        QImage picture;
        if (decoder) {
            int64_t frame = frameAt(time, rate);
            if (frames > 0)
                frame = std::min<int64_t>(frame, frames - 1);
            ZImage rgb;
            if (decoder->decodeFrame(int(frame), 0) == 0)
                decoder->getFrameRGB(rgb);
            if (!rgb.isEmpty()) {
                rgb.toQImage(picture);
                picture = picture.convertToFormat(QImage::Format_RGB32);
            } else {
                // A failed decode leaves the decoder somewhere: start afresh next time.
                decoder.reset();
            }
        }
        emit pictureReady(number, picture);
    }
}

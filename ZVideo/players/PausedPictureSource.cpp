#include "players/PausedPictureSource.h"

#include "ZCodecDecodePipe.h"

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

void PausedPictureSource::run()
{
    std::unique_ptr<CodecDecodePipe> pipe;
    CodecColorConverter converter(codecPixelCode("BGRA"));
    CodecFrame rgb;
    int num = 0, den = 0;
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
                pipe.reset();
                continue;
            }
            m_pending = false;
            time = m_time;
            number = m_latest;
        }
        if (reopen || !pipe) {
            pipe = CodecDecodePipe::create(path.toStdString(), false);
            if (pipe && (pipe->selectVideoStream(0) != 0 || !pipe->frameRate(0, num, den)))
                pipe.reset();
            frames = pipe ? pipe->frameCount(0) : 0;
        }
        QImage picture;
        if (pipe) {
            int64_t frame = frameAt(time, num, den);
            if (frames > 0)
                frame = std::min<int64_t>(frame, frames - 1);
            if (pipe->seek(frame, 0) == 0 && pipe->decodeNextFrame() == 0 && converter.convert(pipe->frame(), rgb)) {
                const QImage view(rgb.plane(0), rgb.width(), rgb.height(), rgb.stride(0), QImage::Format_RGB32);
                picture = view.copy();
            } else {
                // A failed decode leaves the pipe somewhere: start afresh next time.
                pipe.reset();
            }
        }
        emit pictureReady(number, picture);
    }
}

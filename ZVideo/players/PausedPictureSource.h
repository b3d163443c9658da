#pragma once
// Decodes the exact picture of a time of a video on a thread of its own, for a paused preview
// player: libvlc decodes nothing while paused, so a paused player moved to another time takes
// its picture from here. It reads through the decoder facade, as the jobs do, so every input the
// system accepts gives its pictures. Only the newest request is decoded; a request made while one is
// decoded replaces the one waiting. Each picture comes with the number of its request.

#include <QImage>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class PausedPictureSource : public QObject
{
    Q_OBJECT
public:
    explicit PausedPictureSource(QObject* parent = nullptr);
    ~PausedPictureSource() override;

    // The video later requests read (its first video stream); also drops what is waiting.
    void setFile(const QString& path);
    // Asks for the picture shown at `milliseconds` from the start: frame
    // trunc((milliseconds + 1) x rate / 1000), the last one past the end. Returns the request's
    // number.
    quint64 request(qint64 milliseconds);
    // Drops the waiting request and closes the file until the next one; a picture being decoded
    // is still delivered with its number.
    void cancel();
    // The number of the newest request or cancel.
    quint64 latest() const;

    // The frame shown at a time for a frame rate num / den (in 64-bit integers).
    static qint64 frameAt(qint64 milliseconds, int num, int den);
    // The same for a rate in frames per second as the decoders give it.
    static qint64 frameAt(qint64 milliseconds, double rate);

signals:
    // Emitted on the decoding thread: the picture as 32-bit RGB, or a null one when the file or
    // the frame could not be decoded.
    void pictureReady(quint64 request, const QImage& picture);

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QString m_path;
    bool m_fileChanged = false;
    qint64 m_time = 0;
    bool m_pending = false;
    bool m_quit = false;
    quint64 m_latest = 0;
    std::thread m_thread;
};

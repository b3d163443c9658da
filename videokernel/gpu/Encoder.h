#pragma once
// The last stage of the GPU renderer: the renderer draws every output frame into one of the
// encoder's ten frame buffers and hands it over; the encoder reads the pixels back and, on its
// own thread with its own shared context, passes them to the video encoder or saves them as a
// numbered picture ("<folder>/<base name>/<number, 6 digits>.<extension>").
//
// Synchronous mode (1): the renderer reads each frame into a heap copy (frame buffer 0 every
// time); up to ten copies wait for the encoder. Asynchronous mode (0): the renderer only starts
// a read-back into the slot's pixel-pack buffer and fences it (or only fences the drawing when
// the encoder thread reads the texture itself); a frame uses one slot number for its frame
// buffer, its read buffer and its fence, and up to ten frames are in flight.
//
// The first save or encode error is kept with its frame number: later frames are refused by
// pushFrame and finish returns it.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>
#include <qopengl.h>

// Qt's "emit" keyword macro collides with a TBB member of that name.
#pragma push_macro("emit")
#undef emit
#include <oneapi/tbb/concurrent_queue.h>
#pragma pop_macro("emit")

#include <array>
#include <atomic>

class GLSharedContext;
class PanoDef;
class QGLFramebufferObject;
class QOpenGLContext;
class ZVideoEncoderPipelineInterface;

class Encoder : public QThread
{
public:
    static constexpr int kSlots = 10;

    // mode: 1 synchronous, 0 asynchronous read-back; share: the renderer's context.
    Encoder(int mode, QOpenGLContext* share);
    ~Encoder() override;

    void configure(ZVideoEncoderPipelineInterface* pipeline, int width, int height, PanoDef* panorama,
                   int firstNumber);
    bool hasOutput() const { return pipeline || panorama; }
    // The frame buffer the next frame is drawn into (renderer's thread, its context current).
    QGLFramebufferObject* nextFramebuffer();
    // Hands the frame just drawn (frame buffer still bound) to the encoder; false, and the frame
    // dropped, once an error was kept.
    bool pushFrame();
    // Lets the encoder finish the queued frames and ends the thread.
    void stop();
    // Releases the OpenGL objects, forgets pipeline and panorama; the first error kept ("" for
    // none).
    QString finish();

    // Row bytes rounded up to a multiple of 4.
    static int rowBytes(int width, int bytesPerPixel);
    // prefix + number in 6 digits + "." + extension.
    static QString pictureName(const QString& prefix, int number, const QString& extension);
    // The folder of the panorama's project file + "/" + its base name + "/".
    static QString picturePrefix(const PanoDef& panorama);

    QString firstError() const;
    int errorFrame() const;

    int mode;
    bool readInEncoderThread = false;
    GLSharedContext* context = nullptr; // owned
    ZVideoEncoderPipelineInterface* pipeline = nullptr;
    PanoDef* panorama = nullptr;
    int width = 0, height = 0;
    int encodeWidth = 0, encodeHeight = 0;
    int firstNumber = 0;
    std::array<QGLFramebufferObject*, kSlots> framebuffers{};
    std::array<GLuint, kSlots> readBuffers{};
    std::array<GLsync, kSlots> fences{};
    GLenum pixelFormat = 0;
    int bytesPerPixel = 4;
    int bufferSize = 0;
    tbb::concurrent_bounded_queue<int> freeFramebuffers;
    tbb::concurrent_bounded_queue<int> filledSlots;
    tbb::concurrent_bounded_queue<int> freeReadBuffers;
    tbb::concurrent_bounded_queue<QByteArray*> filledFrames;
    std::atomic<bool> stopRequested{false};
    // Hand-over at the start and the end of run (see DecoderThread).
    std::atomic<bool> starting{false};
    std::atomic<bool> ended{false};

    // QThread::start after the hand-over of everything configure set.
    void startThread(QThread::Priority priority = QThread::InheritPriority);

protected:
    void run() override;

private:
    // Saves and/or encodes one frame; the first failure is kept.
    void process(const uint8_t* data, int number, const QString& prefix);
    void keepError(const QString& text, int number);

    int m_current = 0;
    mutable QMutex m_errorLock;
    QString m_error;
    int m_errorFrame = -1;
    std::atomic<bool> m_failed{false};
};

/*
 * Takes finished frames from the rendering context and, on a thread with its own shared context,
 * saves them as picture files, feeds them to a video encoder, or both. The renderer draws into the
 * target from nextFramebuffer and hands it over with pushFrame; run fetches the pixels and passes
 * them to process. In mode 0 slot numbers circulate through queues of free and filled slots, in
 * mode 1 whole copied frames do, and a full or empty queue makes its user wait. The order is
 * configure, startThread, the frames, stop, then finish, which returns the first error.
 */
#include "gpu/Encoder.h"

#include "VideoKernelSettings.h"
#include "ZException.h"
#include "ZImage.h"
#include "document/PanoDef.h"
#include "encode/ZVideoEncoderPipelineInterface.h"
#include "gpu/DecoderThreads.h"
#include "gpu/GLSharedContext.h"
#include "gpu/GpuRenderProcess.h"
#include "gpu/ProfileScopes.h"

#include <QFileInfo>
#include <QGLFramebufferObject>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <memory>

#ifndef GL_BGR
#define GL_BGR 0x80E0
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace {

// Needs a context current on the calling thread. The functions belong to that context, so the
// renderer and the encoder thread each ask for their own.
QOpenGLExtraFunctions* glx()
{
    return QOpenGLContext::currentContext()->extraFunctions();
}

// The slot value that ends the encoder's loop.
constexpr int kStopSlot = -1;

} // namespace

// The context goes to this thread because run makes it current there. It shares objects with the
// renderer's context, which creates the textures, pack buffers and fences that run uses.
Encoder::Encoder(int m, QOpenGLContext* share)
    : mode(m)
{
    readInEncoderThread = VideoKernelSettings::current()->ReadInEncodeThread;
    context = new GLSharedContext(share);
    context->moveToThread(this);
    setObjectName(QStringLiteral("Encoding"));
}

Encoder::~Encoder()
{
    if (isRunning())
        stop();
    delete context;
    freeFramebuffers.clear();
    filledSlots.clear();
    freeReadBuffers.clear();
    QByteArray* frame = nullptr;
    while (filledFrames.try_pop(frame))
        delete frame;
}

// Rounds a row up to a multiple of 4 bytes, matching the pack alignment of 4 set before each read.
// With 1001 pixels of 3 bytes, 3003 becomes 3004; a row of 3000 stays as it is.
int Encoder::rowBytes(int w, int bpp)
{
    return (w * bpp + 3) / 4 * 4;
}

// Pads the number with zeros to six digits, so 42 gives 000042; longer numbers are not cut. The
// extension comes without its dot.
QString Encoder::pictureName(const QString& prefix, int number, const QString& extension)
{
    return QStringLiteral("%1%2.%3").arg(prefix).arg(number, 6, 10, QLatin1Char('0')).arg(extension);
}

QString Encoder::picturePrefix(const PanoDef& pano)
{
    const QFileInfo file(pano.ProjectFilename());
    return file.path() + QLatin1Char('/') + file.completeBaseName() + QLatin1Char('/');
}

// Call it only while the thread is stopped and after finish has released the previous frame
// buffers, since their pointers are simply overwritten here. The GL objects are made later, by the
// first nextFramebuffer, so this needs no context.
void Encoder::configure(ZVideoEncoderPipelineInterface* p, int w, int h, PanoDef* pano, int first)
{
    pipeline = p;
    panorama = pano;
    width = encodeWidth = w;
    height = encodeHeight = h;
    firstNumber = first;
    stopRequested.store(false);
    filledSlots.set_capacity(kSlots);
    filledFrames.set_capacity(kSlots);
    framebuffers.fill(nullptr);
    fences.fill(nullptr);
    freeReadBuffers.clear();
    for (int s = 0; s < kSlots; ++s)
        freeReadBuffers.push(s);
    m_current = 0;
    QMutexLocker locker(&m_errorLock);
    m_error.clear();
    m_errorFrame = -1;
    m_failed.store(false);
}

QGLFramebufferObject* Encoder::nextFramebuffer()
{
    // An empty first entry marks the first call since configure. The objects are created in the
    // caller's context, and bufferSize, which pushFrame and run rely on, is set here too.
    if (!framebuffers[0]) {
        QGLFramebufferObjectFormat format;
        format.setAttachment(QGLFramebufferObject::NoAttachment);
        format.setTextureTarget(GL_TEXTURE_RECTANGLE);
        for (auto& fb : framebuffers)
            fb = new QGLFramebufferObject(qMax(1, width), qMax(1, height), format);
        if (panorama) {
            pixelFormat = panorama->removeAlpha ? GL_RGB : GL_RGBA;
            bytesPerPixel = panorama->removeAlpha ? 3 : 4;
        } else {
            const bool bgra = pipeline && pipeline->rawFrameFormat() == 1;
            pixelFormat = bgra ? GL_BGRA : GL_BGR;
            bytesPerPixel = bgra ? 4 : 3;
        }
        bufferSize = rowBytes(width, bytesPerPixel) * height;
        if (mode == 0) {
            QOpenGLExtraFunctions* gl = glx();
            gl->glGenBuffers(kSlots, readBuffers.data());
            for (GLuint b : readBuffers) {
                gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, b);
                gl->glBufferData(GL_PIXEL_PACK_BUFFER, bufferSize, nullptr, GL_STREAM_READ);
            }
            gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            fences.fill(nullptr);
        }
        freeFramebuffers.clear();
        // Slot 0 is handed out at once, so only the others start as free. Read buffers start as 0,
        // 1, 2 and so on, which keeps both queues in the same order.
        for (int s = 1; s < kSlots; ++s)
            freeFramebuffers.push(s);
        m_current = 0;
        return framebuffers[0];
    }
    // One frame buffer is enough here, because pushFrame has copied the pixels out before it
    // returns.
    if (mode == 1) {
        m_current = 0;
        return framebuffers[0];
    }
    int s = 0;
    // Blocks until the encoder thread gives a frame buffer back, which holds the renderer to the
    // encoder's pace.
    freeFramebuffers.pop(s);
    m_current = s;
    return framebuffers[size_t(s)];
}

// Expects the frame buffer from the last nextFramebuffer to be bound, as glReadPixels reads from
// it. Returns false once an error has been kept.
bool Encoder::pushFrame()
{
    if (m_failed.load(std::memory_order_acquire)) {
        // The frame is dropped; its frame buffer goes back to the renderer.
        if (mode == 0)
            freeFramebuffers.push(m_current);
        return false;
    }
    QOpenGLExtraFunctions* gl = glx();
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (mode == 0) {
        int s = 0;
        // While each nextFramebuffer is followed by one pushFrame, this yields the same number as
        // m_current. Run depends on that: it uses the one number for the read buffer, the fence
        // and the frame buffer.
        freeReadBuffers.pop(s);
        if (!readInEncoderThread) {
            gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffers[size_t(s)]);
            // Giving the buffer new storage lets the driver avoid waiting for earlier use of the
            // old one.
            gl->glBufferData(GL_PIXEL_PACK_BUFFER, bufferSize, nullptr, GL_STREAM_READ);
            gl->glReadPixels(0, 0, width, height, pixelFormat, GL_UNSIGNED_BYTE, nullptr);
            insertFence(fences[size_t(s)]);
            gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        } else {
            // Nothing is read yet, so this fence covers the drawing; in the branch above it covers
            // the copy into the buffer.
            insertFence(fences[size_t(s)]);
            gl->glBindFramebuffer(GL_FRAMEBUFFER, QOpenGLContext::currentContext()->defaultFramebufferObject());
        }
        // Without the flush the fence might never reach the GPU, and the other context would wait
        // for it in vain.
        gl->glFlush();
        filledSlots.push(s);
        return true;
    }
    auto* frame = new QByteArray(bufferSize, Qt::Uninitialized);
    gl->glReadPixels(0, 0, width, height, pixelFormat, GL_UNSIGNED_BYTE, frame->data());
    gl->glFlush();
    gl->glFinish();
    // Ownership passes to the queue; run deletes the frame, or stop does if it was never popped.
    // The queue's capacity limits how many copies can pile up.
    filledFrames.push(frame);
    return true;
}

// Only the first error is kept, since later ones are often just its consequences. The flag is set
// last, so whoever sees it finds the text and number in place.
void Encoder::keepError(const QString& text, int number)
{
    QMutexLocker locker(&m_errorLock);
    if (m_failed.load())
        return;
    m_error = text;
    m_errorFrame = number;
    m_failed.store(true, std::memory_order_release);
}

QString Encoder::firstError() const
{
    QMutexLocker locker(&m_errorLock);
    return m_error;
}

int Encoder::errorFrame() const
{
    QMutexLocker locker(&m_errorLock);
    return m_errorFrame;
}

// After a failure it returns at once, but run keeps recycling slots, so a renderer waiting for one
// is not left blocked.
void Encoder::process(const uint8_t* data, int number, const QString& prefix)
{
    if (m_failed.load(std::memory_order_acquire) || !data)
        return;
    // An exception escaping run would end the program, so it is turned into the kept error here.
    try {
        if (panorama) {
            auto save = std::make_unique<CpuProfileScope>(QStringLiteral("Save"));
            // Wraps the frame's rows without copying them.
            ZImage picture(width, height, panorama->removeAlpha ? ZImage::RGB : ZImage::RGBA, 8, false,
                           const_cast<uint8_t*>(data), bufferSize / qMax(1, height));
            picture.setDpi(int(panorama->fileDPI));
            QString extension = panorama->RenderExtension();
            // pictureName adds the dot itself, so ".jpg" is reduced to "jpg".
            if (extension.startsWith(QLatin1Char('.')))
                extension.remove(0, 1);
            picture.save(pictureName(prefix, number, extension), panorama->fileType,
                         panorama->fileCompression);
            // Ends the "Save" timing here, so that encoding is not counted in it.
            save.reset();
            if (pipeline) {
                CpuProfileScope scope(QStringLiteral("Encode"));
                bool ok = true;
                if (picture.width() != encodeWidth || picture.height() != encodeHeight) {
                    ZImage resized(picture);
                    resized.resize(encodeWidth, encodeHeight);
                    ok = pipeline->writeImage(resized);
                } else {
                    ok = pipeline->writeImage(picture);
                }
                if (!ok)
                    keepError(pipeline->messageConnector()->lastError(), number);
            }
        } else if (pipeline) {
            CpuProfileScope scope(QStringLiteral("Encode"));
            if (!pipeline->writeRawFrame(data))
                keepError(pipeline->messageConnector()->lastError(), number);
        }
    } catch (const ZException& e) {
        keepError(e.message(), number);
    } catch (const std::exception& e) {
        keepError(QString::fromLocal8Bit(e.what()), number);
    }
}

void Encoder::startThread(QThread::Priority priority)
{
    ended.store(false, std::memory_order_relaxed);
    starting.store(true, std::memory_order_release);
    start(priority);
}

void Encoder::run()
{
    starting.load(std::memory_order_acquire);
    const QString prefix = panorama ? picturePrefix(*panorama) : QString();
    context->makeCurrent();
    int number = firstNumber;
    QOpenGLExtraFunctions* gl = glx();
    while (!stopRequested.load(std::memory_order_acquire)) {
        CpuProfileScope loop(QStringLiteral("Encode Loop"));
        if (mode == 0) {
            int s = 0;
            {
                CpuProfileScope scope(QStringLiteral("Pop"));
                filledSlots.pop(s);
            }
            if (s == kStopSlot)
                break;
            const uint8_t* data = nullptr;
            {
                CpuProfileScope scope(QStringLiteral("Grab"));
                waitFence(fences[size_t(s)]);
                gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffers[size_t(s)]);
                // Frame buffer objects are not shared between contexts but textures are, so the
                // pixels are fetched from the texture. With a pack buffer bound, the null pointer
                // means offset 0 in it.
                if (readInEncoderThread) {
                    gl->glActiveTexture(GL_TEXTURE0);
                    gl->glBindTexture(GL_TEXTURE_RECTANGLE, framebuffers[size_t(s)]->texture());
                    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
                    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, pixelFormat, GL_UNSIGNED_BYTE, nullptr);
                    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
                }
                data = static_cast<const uint8_t*>(
                    gl->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bufferSize, GL_MAP_READ_BIT));
                // Mapping waits until the pixels have arrived in the buffer, so the renderer may
                // draw into this frame buffer again while the frame is still being encoded.
                freeFramebuffers.push(s);
            }
            process(data, number, prefix);
            // The mapped pointer is valid only up to here, so process must be done with it, and
            // the read buffer becomes free only after the unmap.
            gl->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            freeReadBuffers.push(s);
        } else {
            QByteArray* frame = nullptr;
            {
                CpuProfileScope scope(QStringLiteral("Pop"));
                filledFrames.pop(frame);
            }
            if (!frame)
                break;
            process(reinterpret_cast<const uint8_t*>(frame->constData()), number, prefix);
            delete frame;
        }
        ++number;
    }
    context->doneCurrent();
    ended.store(true, std::memory_order_release);
}

// Lets the queued frames be taken before ending the loop, so the renderer must not push during the
// call. The size turns negative while a pop is waiting, hence the test for more than 0.
void Encoder::stop()
{
    if (isRunning()) {
        if (mode == 0) {
            while (filledSlots.size() > 0)
                QThread::yieldCurrentThread();
        } else {
            while (filledFrames.size() > 0)
                QThread::yieldCurrentThread();
        }
    }
    // Set only once the queue is drained; earlier, the loop would leave with frames still queued.
    // The frame in hand is finished before the flag is looked at.
    stopRequested.store(true, std::memory_order_release);
    // A value that ends the loop wakes an encoder blocked on the empty queue, whenever it
    // comes to pop.
    if (isRunning()) {
        if (mode == 0)
            filledSlots.push(kStopSlot);
        else
            filledFrames.push(nullptr);
    }
    wait();
    ended.load(std::memory_order_acquire);
    // The loop may have ended on the flag without popping the stop value, which would otherwise
    // end the next run at once.
    filledSlots.clear();
    QByteArray* frame = nullptr;
    while (filledFrames.try_pop(frame))
        delete frame;
}

// Call after stop, with the renderer's context current, because run uses the buffers, fences and
// pipeline released here. The result is empty without an error, else for example "Frame 12: disk
// full".
QString Encoder::finish()
{
    for (auto& fb : framebuffers) {
        delete fb;
        fb = nullptr;
    }
    if (mode == 0 && readBuffers[0] && QOpenGLContext::currentContext()) {
        glx()->glDeleteBuffers(kSlots, readBuffers.data());
        deleteFences(kSlots, fences.data());
    }
    readBuffers.fill(0);
    fences.fill(nullptr);
    freeFramebuffers.clear();
    pipeline = nullptr;
    panorama = nullptr;
    freeReadBuffers.clear();
    QString error = firstError();
    if (!error.isEmpty())
        error = QStringLiteral("Frame %1: %2").arg(errorFrame()).arg(error);
    return error;
}

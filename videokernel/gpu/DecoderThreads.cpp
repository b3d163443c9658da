/*
 * Moves decoded video frames into rectangle textures on worker threads that are driven by queued
 * commands. In mode 1 read decodes and uploads from decoder memory; otherwise update lets the
 * decoders fill a mapped pixel buffer and read copies that buffer into the textures. Command 0
 * delivers a frame, and another value passes over one. The set deals the sources out to its
 * threads and follows them through the atomic flags busy and decoded, while GL fences order the
 * GPU's work. Sources must be set before the start, because each thread initialises its upload
 * groups once, when it begins to run.
 */
#include "gpu/DecoderThreads.h"

#include "VideoKernelSettings.h"
#include "ZLog.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "gpu/GLSharedContext.h"
#include "gpu/GpuRenderProcess.h"
#include "gpu/ProfileScopes.h"
#include "gpu/YuvToRGB.h"

#include <QDebug>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#ifndef GL_RED
#define GL_RED 0x1903
#endif

namespace {

QOpenGLExtraFunctions* glx()
{
    // Needs a context current on the calling thread; the clean-up code tests for one before it
    // gets here.
    return QOpenGLContext::currentContext()->extraFunctions();
}

constexpr GLuint64 kFenceTimeout = 2000000000ull; // 2 s

bool isPlanar(uint32_t code)
{
    return code == fourCC("I420") || code == fourCC("YV12");
}

bool isPacked422(uint32_t code)
{
    return code == fourCC("YUY2") || code == fourCC("YUYV") || code == fourCC("UYVY");
}

bool isFourByte(uint32_t code)
{
    return code == fourCC("BGR4") || code == fourCC("BGRA") || code == fourCC("ARGB");
}

void yieldUntil(const std::atomic<int>& flag, int value)
{
    // The acquire load pairs with the release stores of the decoder thread, so whatever it wrote
    // before setting the flag is visible afterwards. There is no timeout.
    while (flag.load(std::memory_order_acquire) != value)
        QThread::yieldCurrentThread();
}

} // namespace

void insertFence(GLsync& slot, QMutex* lock)
{
    // QMutexLocker accepts a null mutex and then does nothing, so a slot used by one thread needs
    // no lock.
    QMutexLocker locker(lock);
    slot = glx()->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// Blocks the calling thread until the GPU reaches the fence, or for 2 s at most. An empty slot
// counts as signalled. The fence is deleted and the slot emptied whatever the outcome, so a fence
// is waited for once and never retried.
bool waitFence(GLsync& slot, QMutex* lock)
{
    CpuProfileScope scope(QStringLiteral("Fence"));
    QMutexLocker locker(lock);
    if (!slot)
        return true;
    QOpenGLExtraFunctions* gl = glx();
    // The flush bit sends the pending commands off first; a fence still sitting in this context's
    // queue could not be signalled and the wait would run into its timeout.
    const GLenum result = gl->glClientWaitSync(slot, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceTimeout);
    gl->glDeleteSync(slot);
    slot = nullptr;
    if (result == GL_TIMEOUT_EXPIRED || result == GL_WAIT_FAILED) {
        const QString text = QStringLiteral("GPU fence not signalled after 2 s; the transfer goes on");
        if (ZLog* log = ZLog::instance())
            log->write(text);
        else
            qWarning().noquote() << text;
        return false;
    }
    return true;
}

void deleteFences(int count, GLsync* fences)
{
    if (!fences || !QOpenGLContext::currentContext())
        return;
    for (int i = 0; i < count; ++i)
        if (fences[i]) {
            glx()->glDeleteSync(fences[i]);
            fences[i] = nullptr;
        }
}

// Returns the alignment to hand to restoreUnpackAlignment, or 0 when nothing was changed; 0 is
// free for this because GL allows only 1, 2, 4 and 8. A planar texture 1918 wide leaves a
// remainder of 2 and needs alignment 1, while 1920 keeps the setting. Four-byte texels always end
// on the boundary.
int relaxUnpackAlignment(ZVideoDecoderPipelineInterface* decoder, int textureWidth)
{
    if (!decoder)
        return 0;
    const uint32_t code = decoder->fourCC();
    // Rows of one byte a texel (planar) or three (RGB) need not end on 4 bytes; the frames
    // are packed rows.
    const bool packedRows = isPlanar(code) ? textureWidth % 4 != 0
                                           : textureFormatForFourCC(code) == GL_RGB && (textureWidth * 3) % 4 != 0;
    if (!packedRows)
        return 0;
    GLint previous = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previous);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return previous;
}

void restoreUnpackAlignment(int value)
{
    if (value != 0)
        glPixelStorei(GL_UNPACK_ALIGNMENT, value);
}

GLenum textureFormatForFourCC(uint32_t code)
{
    if (isPlanar(code))
        return GL_RED;
    // Bytes go in as they come, so the texture keeps the channel order of the frame: for a BGRA
    // frame the red channel holds blue. A code outside the lists is taken for three-byte RGB.
    if (isPacked422(code) || isFourByte(code))
        return GL_RGBA;
    return GL_RGB;
}

GLenum textureInternalFormatForFourCC(uint32_t code)
{
    return textureFormatForFourCC(code);
}

int textureWidthForFourCC(int width, uint32_t code)
{
    // Packed 4:2:2 stores two pixels in four bytes, which is one RGBA texel: 1920 pixels make a
    // texture 960 wide.
    return isPacked422(code) ? width / 2 : width;
}

int textureHeightForFourCC(int height, uint32_t code)
{
    // The two quarter-size colour planes follow the brightness plane as extra rows: 1080 rows of
    // picture make a texture 1620 high.
    return isPlanar(code) ? height * 3 / 2 : height;
}

// ---- upload group ------------------------------------------------------------------------

GpuVideoSource::GpuVideoSource(ZVideoDecoderPipelineInterface* decoder, GLuint texture, int width, int height)
{
    addDecoder(decoder, texture, width, height);
}

GpuVideoSource::~GpuVideoSource()
{
    // Buffers and fences can be released only while a context is current; without one just the
    // array is freed. run therefore destroys its groups before it lets go of the context.
    if (QOpenGLContext::currentContext()) {
        // init sets this index to 0 after creating the buffers and leaves it alone in mode 1, so a
        // negative value means there are none.
        if (currentPbo >= 0) {
            for (GLuint& b : pbo)
                if (b) {
                    glx()->glDeleteBuffers(1, &b);
                    b = 0;
                }
            deleteFences(2, pboFence.data());
        }
        deleteFences(fenceCount, textureFences);
    }
    delete[] textureFences;
}

void GpuVideoSource::addDecoder(ZVideoDecoderPipelineInterface* decoder, GLuint texture, int width, int height)
{
    // The lists filled here run in parallel: one index names the decoder, its texture, its sizes
    // and its share of the pixel buffer.
    const uint32_t code = decoder->fourCC();
    decoders.append(decoder);
    textures.append(texture);
    textureSizes.append({textureWidthForFourCC(width, code), textureHeightForFourCC(height, code)});
    textureFormats.append({textureInternalFormatForFourCC(code), textureFormatForFourCC(code)});
    frameSizes.append(decoder->frameByteSize());
}

int GpuVideoSource::offsetOf(int index) const
{
    // Frames lie back to back in the pixel buffer: with 300 bytes each, source 0 starts at 0 and
    // source 2 at 600.
    int offset = 0;
    for (int i = 0; i < index; ++i)
        offset += frameSizes[i];
    return offset;
}

void GpuVideoSource::init(int mode, bool doublePbo)
{
    QOpenGLExtraFunctions* gl = glx();
    delete[] textureFences;
    fenceCount = count();
    // The trailing parentheses set every fence to null, which the waits read as nothing to wait
    // for.
    textureFences = new GLsync[size_t(qMax(1, fenceCount))]();
    // Mode 1 allocates the texture storage once here, because its later uploads only replace the
    // contents. The buffer path defines the texture anew with each upload and needs no storage
    // beforehand.
    if (mode == 1) {
        gl->glActiveTexture(GL_TEXTURE0);
        for (int i = 0; i < count(); ++i) {
            gl->glBindTexture(GL_TEXTURE_RECTANGLE, textures[i]);
            gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GLint(textureFormats[i].first), textureSizes[i].first,
                             textureSizes[i].second, 0, textureFormats[i].second, GL_UNSIGNED_BYTE, nullptr);
        }
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        return;
    }
    pboSize = 0;
    for (int s : frameSizes)
        pboSize += s;
    // With a single buffer the second name stays 0, which is how read knows that there is nothing
    // to switch to.
    pbo = {{0, 0}};
    gl->glGenBuffers(doublePbo ? 2 : 1, pbo.data());
    for (GLuint b : pbo) {
        if (!b)
            continue;
        gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, b);
        gl->glBufferData(GL_PIXEL_UNPACK_BUFFER, pboSize, nullptr, GL_STREAM_DRAW);
    }
    gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    pboFence = {{nullptr, nullptr}};
    currentPbo = 0;
}

void GpuVideoSource::prime(int mode)
{
    // Clearing the flag makes the first transfer send the frame the decoder already holds instead
    // of decoding past it. In buffer mode that frame is put into the pixel buffer right away,
    // ready for the first read.
    advance = false;
    if (mode == 0) {
        insertFence(pboFence[size_t(currentPbo)]);
        update(0, 0);
    }
}

// The data argument is a memory address in mode 1, but a byte offset while a pixel unpack buffer
// is bound, which is how GL reads it then. With define the texture is allocated again; without it
// the storage must exist already.
void GpuVideoSource::upload(int index, const void* data, bool define)
{
    const int previous = relaxUnpackAlignment(decoders[index], textureSizes[index].first);
    QOpenGLExtraFunctions* gl = glx();
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, textures[index]);
    if (define)
        gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GLint(textureFormats[index].first), textureSizes[index].first,
                         textureSizes[index].second, 0, textureFormats[index].second, GL_UNSIGNED_BYTE, data);
    else
        gl->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, textureSizes[index].first, textureSizes[index].second,
                            textureFormats[index].second, GL_UNSIGNED_BYTE, data);
    restoreUnpackAlignment(previous);
}

bool GpuVideoSource::read(int mode, int command)
{
    CpuProfileScope scope(QStringLiteral("Read"));
    QOpenGLExtraFunctions* gl = glx();
    if (mode == 1) {
        gl->glActiveTexture(GL_TEXTURE0);
        int failures = 0;
        if (!advance) {
            advance = true;
            for (int i = 0; i < count(); ++i) {
                CpuProfileScope one(QString::number(i));
                upload(i, decoders[i]->frameData(), false);
            }
        } else {
            for (int i = 0; i < count(); ++i) {
                CpuProfileScope one(QStringLiteral("%1(%2)").arg(i).arg(command));
                // Zero means success. A failure is counted and the loop goes on, so the other
                // cameras still advance by one frame and stay in step.
                failures += decoders[i]->decodeNextFrame(0) != 0 ? 1 : 0;
                if (command == 0) {
                    // With frame skipping on, step has fenced the drawing that still uses this
                    // texture; the upload must come after that drawing on the GPU.
                    if (skipFrame)
                        waitTexture(i, &fenceLock);
                    upload(i, decoders[i]->frameData(), false);
                }
            }
        }
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        gl->glFlush();
        // Waits until the uploads are complete, so in mode 1 the decoded flag alone says that the
        // textures are ready.
        gl->glFinish();
        return failures == 0;
    }
    // A frame passed over never reached the pixel buffer, so there is nothing to copy.
    if (command != 0)
        return true;
    // A reference to the current buffer's slot: the fence set after the copy lands in the same
    // slot, before the index switches to the other buffer.
    GLsync& fence = pboFence[size_t(currentPbo)];
    waitFence(fence);
    gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo[size_t(currentPbo)]);
    for (int i = 0; i < count(); ++i) {
        CpuProfileScope one(QString::number(i));
        upload(i, reinterpret_cast<const void*>(intptr_t(offsetOf(i))), true);
        // A fence for each texture lets the drawing side wait for just the one it is about to use.
        insertFence(textureFences[i]);
    }
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    // While a buffer stays bound, GL would take the pointer of any later texture upload for an
    // offset into it.
    gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    insertFence(fence);
    // Pushes the fences out to the GPU; another context waiting for them could otherwise wait for
    // commands that were never submitted.
    gl->glFlush();
    // With two buffers the next update fills one while the GPU may still be reading the other.
    // With one, the other name is 0 and the index stays at 0.
    const int other = 1 - currentPbo;
    if (pbo[size_t(other)] != 0)
        currentPbo = other;
    return true;
}

bool GpuVideoSource::update(int mode, int command)
{
    if (mode == 1)
        return true;
    CpuProfileScope scope(QStringLiteral("Update"));
    int failures = 0;
    if (command != 0) {
        // While the flag is down the held frame has still to be sent, so passing over a frame
        // decodes nothing here.
        if (advance)
            for (int i = 0; i < count(); ++i) {
                CpuProfileScope one(QString::number(i));
                failures += decoders[i]->decodeNextFrame(0) != 0 ? 1 : 0;
            }
        return failures == 0;
    }
    QOpenGLExtraFunctions* gl = glx();
    // The GPU may still be copying out of this buffer; waiting first keeps the new frame from
    // overwriting data in use.
    waitFence(pboFence[size_t(currentPbo)]);
    gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo[size_t(currentPbo)]);
    auto* mapped = static_cast<uint8_t*>(
        gl->glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, pboSize, GL_MAP_WRITE_BIT));
    if (mapped) {
        // The held frame is already decoded and sits in the decoder's own memory, so it is copied
        // into the mapping.
        if (!advance) {
            advance = true;
            for (int i = 0; i < count(); ++i) {
                CpuProfileScope one(QString::number(i));
                decoders[i]->copyFrame(mapped + offsetOf(i));
            }
        } else {
            for (int i = 0; i < count(); ++i) {
                CpuProfileScope one(QString::number(i));
                // The decoder writes straight into its slice of the mapped buffer, which saves a
                // copy. The address is valid only until the buffer is unmapped.
                decoders[i]->setFrameBuffer(mapped + offsetOf(i));
                failures += decoders[i]->decodeNextFrame(0) != 0 ? 1 : 0;
            }
        }
        gl->glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        // The mapping has ended: each decoder gets its own frame memory back.
        for (ZVideoDecoderPipelineInterface* d : decoders)
            d->setFrameBuffer(nullptr);
    } else {
        // Without a mapping no decoder is advanced, and the failure reaches decodeFailed through
        // transfer.
        ++failures;
    }
    gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    insertFence(pboFence[size_t(currentPbo)]);
    return failures == 0;
}

void GpuVideoSource::fenceTextures()
{
    // Called through step on the thread that asks for the next frame, so the fences mark the GL
    // commands that thread has issued so far. A fence nobody waited for is deleted before it is
    // replaced.
    for (int i = 0; i < fenceCount; ++i) {
        QMutexLocker locker(&fenceLock);
        if (textureFences[i])
            glx()->glDeleteSync(textureFences[i]);
        textureFences[i] = glx()->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
}

// Unlike waitFence this holds back the GPU and not the calling thread: glWaitSync returns at once
// and later commands of this context queue behind the fence. The fence is used up, so a second
// call for the same frame has nothing to wait for, and an index out of range is ignored.
void GpuVideoSource::waitTexture(int index, QMutex* lock)
{
    if (index < 0 || index >= fenceCount)
        return;
    QMutexLocker locker(lock);
    GLsync& fence = textureFences[index];
    QOpenGLExtraFunctions* gl = glx();
    if (fence && gl->glIsSync(fence)) {
        gl->glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
        gl->glDeleteSync(fence);
    }
    fence = nullptr;
}

// ---- decoder thread ----------------------------------------------------------------------

DecoderThread::DecoderThread(int index, GLSharedContext* c, bool pbos)
    : context(c), doublePbo(pbos)
{
    // Read once here, so settings published later leave an existing thread as it is.
    const auto settings = VideoKernelSettings::current();
    onePboPerThread = settings->OnePboPerThread;
    skipFrame = settings->SkipFrame;
    // An object can only be moved away by the thread that owns it, so this happens here and not in
    // run.
    if (context)
        context->moveToThread(this);
    setObjectName(QStringLiteral("Decoding %1").arg(index));
}

DecoderThread::~DecoderThread()
{
    // This only waits and asks for no stop: a running thread must have had requestStop before, or
    // the wait does not end.
    wait();
    joined();
    commands.clear();
}

void DecoderThread::addSource(ZVideoDecoderPipelineInterface* decoder, GLuint texture)
{
    // With one group per thread, later sources join the first group and share its buffer;
    // otherwise each source gets a group of its own.
    if (onePboPerThread && !sources.empty())
        sources.front()->addDecoder(decoder, texture, decoder->width(), decoder->height());
    else
        sources.push_back(std::make_unique<GpuVideoSource>(decoder, texture, decoder->width(), decoder->height()));
    sources.back()->skipFrame = skipFrame;
    if (onePboPerThread)
        sources.front()->skipFrame = skipFrame;
}

void DecoderThread::transfer(bool readPass, int command)
{
    bool ok = true;
    // The call stands before the && so that every group runs even after one has failed; turned
    // round, a failure would leave the remaining groups a frame behind.
    for (auto& s : sources)
        ok = (readPass ? s->read(mode, command) : s->update(mode, command)) && ok;
    if (!ok)
        decodeFailed.store(true, std::memory_order_release);
}

void DecoderThread::run()
{
    // The value is not used. The acquire pairs with the release store in DecoderSet::start, so the
    // sources and the mode set before it are visible here.
    starting.load(std::memory_order_acquire);
    if (context)
        context->makeCurrent();
    for (auto& s : sources)
        s->init(mode, doublePbo);
    // Reports the set-up as finished, so the first step gets past its wait although no frame has
    // been sent yet.
    decoded.store(1, std::memory_order_release);
    int command = 0;
    try {
        commands.pop(command);
    } catch (...) {
    }
    busy.store(1, std::memory_order_release);
    decoded.store(0, std::memory_order_release);
    for (auto& s : sources)
        s->prime(mode);
    // The first command only wakes the thread: its value is dropped, and the first turn always
    // delivers the held frame.
    command = 0;
    // Each turn reads for the current command, reports, then fetches the next command and lets
    // update prepare for it. In buffer mode the decoding of a command thus comes right before its
    // upload at the top of the next turn.
    while (!stopRequested.load(std::memory_order_acquire)) {
        transfer(true, command);
        busy.store(0, std::memory_order_release);
        if (mode == 1 && command == 0) {
            CpuProfileScope scope(QStringLiteral("Finish"));
            glFinish();
        }
        // Commands that pass over a frame leave the flag down, so a step with two of them raises
        // it once, after the third command.
        if (command == 0) {
            uploads.fetch_add(1);
            decoded.store(1, std::memory_order_release);
        }
        try {
            commands.pop(command);
        } catch (...) {
            break;
        }
        transfer(false, command);
    }
    busy.store(0, std::memory_order_release);
    // A stop's command may still be on its way in: drain with pops, which may meet a push;
    // what comes in later is dropped once the thread was joined.
    for (int dropped = 0; commands.try_pop(dropped);) {
    }
    stopRequested.store(false, std::memory_order_release);
    decoded.store(0, std::memory_order_release);
    // The groups must go while the context is still current, since their destructors delete GL
    // objects.
    sources.clear();
    sourceIndices.clear();
    if (context)
        context->doneCurrent();
    ended.store(true, std::memory_order_release);
}

void DecoderThread::step(int command)
{
    // Cleared before the command is queued. The other way round the thread could finish and raise
    // the flag first, and clearing it then would leave the waiters spinning.
    decoded.store(0, std::memory_order_release);
    // The fences must be in place before the command is queued, because the decoder thread looks
    // for them as soon as it runs.
    if (skipFrame && mode == 1 && command == 0)
        for (auto& s : sources)
            s->fenceTextures();
    busy.store(1, std::memory_order_release);
    commands.push(command);
}

void DecoderThread::requestStop()
{
    // The flag goes up before the command that wakes a thread blocked in pop, so the loop test
    // finds it set afterwards.
    stopRequested.store(true, std::memory_order_release);
    decoded.store(0, std::memory_order_release);
    commands.push(0);
}

void DecoderThread::waitDecoded()
{
    // For running threads only: the flag stays 0 after a stop and this would never return.
    yieldUntil(decoded, 1);
}

void DecoderThread::waitIdle()
{
    while (busy.load(std::memory_order_acquire) == 1)
        QThread::yieldCurrentThread();
}

void DecoderThread::waitTexture(int sourceIndex)
{
    if (mode == 1) {
        yieldUntil(decoded, 1);
        return;
    }
    // Turns the set's source number into a position within this thread. With six sources on two
    // threads, the second holds 1, 3 and 5, so source 3 is at position 1. A thread without the
    // source returns at once, which lets the set simply ask all of them.
    const int k = sourceIndices.indexOf(sourceIndex);
    if (k < 0)
        return;
    // In a shared group the position is the texture's index; otherwise it picks the group, whose
    // only texture is 0.
    if (onePboPerThread) {
        if (!sources.empty())
            sources.front()->waitTexture(k);
    } else if (k < int(sources.size())) {
        sources[size_t(k)]->waitTexture(0);
    }
}

void DecoderThread::invalidateFrames()
{
    // The next transfer then sends the frame the decoder holds at that moment without decoding a
    // new one.
    for (auto& s : sources)
        s->advance = false;
}

// ---- decoder set -------------------------------------------------------------------------

DecoderSet::~DecoderSet()
{
    clear();
}

void DecoderSet::init(const QVector<GLSharedContext*>& contexts, bool doublePbo)
{
    clear();
    for (int i = 0; i < contexts.size(); ++i)
        threads.push_back(std::make_unique<DecoderThread>(i, contexts[i], doublePbo));
}

void DecoderSet::setSources(int mode, const QVector<ZVideoDecoderPipelineInterface*>& decoders,
                            const QVector<GLuint>& textures)
{
    for (auto& t : threads) {
        t->mode = mode;
        t->sources.clear();
        t->sourceIndices.clear();
        t->decodeFailed.store(false);
        t->uploads.store(0);
    }
    // Sources are dealt out in turn: six on four threads gives 0 and 4, 1 and 5, 2, and 3. With no
    // threads or no decoders the limit is 0 and ends the loop before the modulo. Threads left
    // without a source still answer commands.
    const int k = std::min(int(threads.size()), int(decoders.size()));
    for (int j = 0; j < decoders.size() && k > 0 && j < textures.size(); ++j) {
        DecoderThread& t = *threads[size_t(j % k)];
        t.addSource(decoders[j], textures[j]);
        t.sourceIndices.append(j);
    }
}

void DecoderSet::start()
{
    for (auto& t : threads) {
        t->ended.store(false, std::memory_order_relaxed);
        // Stored after the sources are in place; the release makes them visible to the acquire at
        // the top of run.
        t->starting.store(true, std::memory_order_release);
        t->start(QThread::InheritPriority);
    }
}

void DecoderSet::step(int skipCount)
{
    CpuProfileScope scope(QStringLiteral("Step"));
    // All threads must have delivered before any gets new work, so the cameras stay on the same
    // frame. A skipCount of 2 then queues 1, 1, 0: two frames passed over and the third delivered.
    for (auto& t : threads)
        t->waitDecoded();
    for (auto& t : threads) {
        for (int i = 0; i < skipCount; ++i)
            t->step(1);
        t->step(0);
    }
}

void DecoderSet::waitDecoded()
{
    CpuProfileScope scope(QStringLiteral("Wait"));
    for (auto& t : threads)
        t->waitDecoded();
}

void DecoderSet::waitTexture(int sourceIndex)
{
    CpuProfileScope scope(QStringLiteral("Wait tex"));
    for (auto& t : threads)
        t->waitTexture(sourceIndex);
}

void DecoderSet::waitIdle()
{
    for (auto& t : threads)
        t->waitIdle();
}

void DecoderSet::invalidateFrames()
{
    // A step still in flight decodes its frame first: only the next transfer re-sends.
    for (auto& t : threads)
        if (t->isRunning())
            t->waitDecoded();
    for (auto& t : threads)
        t->invalidateFrames();
}

bool DecoderSet::isFinished() const
{
    for (const auto& t : threads)
        if (t->stopRequested.load(std::memory_order_acquire))
            return true;
    return false;
}

bool DecoderSet::decodeFailed() const
{
    for (const auto& t : threads)
        if (t->decodeFailed.load(std::memory_order_acquire))
            return true;
    return false;
}

void DecoderSet::forgetDecodeFailure()
{
    // A step still in flight records its own outcome first.
    for (auto& t : threads)
        if (t->isRunning())
            t->waitIdle();
    for (auto& t : threads)
        t->decodeFailed.store(false, std::memory_order_release);
}

void DecoderSet::stop()
{
    // All threads are asked before the first is waited for, so they wind down side by side. Those
    // not running are left out, since they would not take the command from their queue.
    for (auto& t : threads)
        if (t->isRunning())
            t->requestStop();
    for (auto& t : threads) {
        t->wait();
        t->joined();
    }
}

void DecoderSet::clear()
{
    // Destroying a thread object waits for its thread, so a running set must be stopped before it
    // is cleared or set up again.
    threads.clear();
}

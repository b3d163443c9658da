#pragma once
// The decoder side of the GPU renderer. A DecoderSet owns one DecoderThread per decoding
// context; each thread keeps its context current for its whole life, advances the decoders of
// the videos assigned to it and places each video's current frame, still in the decoder's raw
// layout, into that video's rectangle texture (made by the renderer, shared by the contexts).
//
// The renderer drives the threads with commands (0: produce the next frame and upload it,
// 1: decode the next frame and drop it) and waits for them on two polled atomic flags and on
// GL fences. Synchronous mode (1): the frame is decoded into the decoder's own memory, copied
// with glTexSubImage2D and the GPU is waited for. Asynchronous mode (0): the frames of an
// upload group are decoded straight into a mapped pixel-unpack buffer (one or two per group)
// and the textures are defined from that buffer, fences ordering the contexts. After every
// unmap each decoder gets its own frame memory back, so nothing ever touches an unmapped
// address.
//
// A failed decode is recorded by its thread (decodeFailed); the decoder reports the reason
// through its message connector.

#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>
#include <qopengl.h>

// Qt's "emit" keyword macro collides with a TBB member of that name.
#pragma push_macro("emit")
#undef emit
#include <oneapi/tbb/concurrent_queue.h>
#pragma pop_macro("emit")

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class GLSharedContext;
class ZVideoDecoderPipelineInterface;

// Stores a new fence of the current context's commands in slot (under lock when given).
void insertFence(GLsync& slot, QMutex* lock = nullptr);
// Waits up to 2 s for the fence in slot (flushing), deletes it and empties the slot; an empty
// slot returns at once. A time-out is logged; false then.
bool waitFence(GLsync& slot, QMutex* lock = nullptr);
// Deletes every fence of the count slots and empties them.
void deleteFences(int count, GLsync* fences);
// The previous GL_UNPACK_ALIGNMENT after setting it to 1 for an "I420" or "YV12" frame whose
// width is not a multiple of 4, or a three-byte frame whose rows are not; else 0, the
// alignment left alone.
int relaxUnpackAlignment(ZVideoDecoderPipelineInterface* decoder, int textureWidth);
// Sets the alignment back when value is not 0.
void restoreUnpackAlignment(int value);

// The texture geometry of a decoded frame by its four-cc: planar 4:2:0 one red channel
// W x 3H/2, packed 4:2:2 RGBA W/2 x H, "BGR4"/"BGRA"/"ARGB" RGBA W x H, else RGB W x H.
GLenum textureFormatForFourCC(uint32_t fourcc);
GLenum textureInternalFormatForFourCC(uint32_t fourcc);
int textureWidthForFourCC(int width, uint32_t fourcc);
int textureHeightForFourCC(int height, uint32_t fourcc);

// One upload group: decoders whose frames travel together through one PBO pair.
class GpuVideoSource
{
public:
    GpuVideoSource(ZVideoDecoderPipelineInterface* decoder, GLuint texture, int width, int height);
    ~GpuVideoSource();
    GpuVideoSource(const GpuVideoSource&) = delete;
    GpuVideoSource& operator=(const GpuVideoSource&) = delete;

    void addDecoder(ZVideoDecoderPipelineInterface* decoder, GLuint texture, int width, int height);

    // On the decoder thread with its context current.
    void init(int mode, bool doublePbo);
    void prime(int mode);
    // True when every decode of the call succeeded.
    bool read(int mode, int command);
    bool update(int mode, int command);
    // One fence per texture in the calling context, under fenceLock.
    void fenceTextures();
    void waitTexture(int index, QMutex* lock = nullptr);

    int count() const { return decoders.size(); }
    int offsetOf(int index) const;

    QVector<ZVideoDecoderPipelineInterface*> decoders; // not owned
    QVector<GLuint> textures;                          // the renderer's
    QVector<QPair<int, int>> textureSizes;
    QVector<QPair<GLenum, GLenum>> textureFormats;     // internal format, format
    QVector<int> frameSizes;
    std::array<GLuint, 2> pbo{{0, 0}};
    std::array<GLsync, 2> pboFence{{nullptr, nullptr}};
    GLsync* textureFences = nullptr;
    int fenceCount = 0;
    QMutex fenceLock;
    int currentPbo = -1;
    int pboSize = 0;
    // Set by the renderer's invalidateFrames while the thread waits for a command.
    std::atomic<bool> advance{true};
    bool skipFrame = false;

private:
    void upload(int index, const void* data, bool define);
};

class DecoderThread : public QThread
{
public:
    DecoderThread(int index, GLSharedContext* context, bool doublePbo);
    ~DecoderThread() override;

    void addSource(ZVideoDecoderPipelineInterface* decoder, GLuint texture);
    void step(int command);
    void requestStop();
    void waitDecoded();
    void waitTexture(int sourceIndex);
    void waitIdle();
    void invalidateFrames();

    std::vector<std::unique_ptr<GpuVideoSource>> sources;
    // The renderer's index of every decoder, in the order they were added.
    QVector<int> sourceIndices;
    GLSharedContext* context; // not owned
    tbb::concurrent_bounded_queue<int> commands;
    std::atomic<int> decoded{0};
    std::atomic<int> busy{0};
    // Set once a decode of this thread fails, until the sources are set or the decoders are
    // positioned anew (DecoderSet::forgetDecodeFailure).
    std::atomic<bool> decodeFailed{false};
    bool doublePbo;
    std::atomic<bool> stopRequested{false};
    int mode = 0;
    // From the video kernel settings at construction.
    bool onePboPerThread = true;
    bool skipFrame = false;
    // Number of uploads done (command 0 fully processed).
    std::atomic<int> uploads{0};
    // Hand-over at the start and the end of run, so that what the starting thread set before and
    // what run left behind are seen by the other side (also by tools that do not see Qt's own
    // thread start and join).
    std::atomic<bool> starting{false};
    std::atomic<bool> ended{false};
    // After QThread::wait: the end of run has been seen.
    void joined()
    {
        ended.load(std::memory_order_acquire);
        commands.clear();
    }

protected:
    void run() override;

private:
    void transfer(bool read, int command);
};

class DecoderSet
{
public:
    DecoderSet() = default;
    ~DecoderSet();
    DecoderSet(const DecoderSet&) = delete;
    DecoderSet& operator=(const DecoderSet&) = delete;

    void init(const QVector<GLSharedContext*>& contexts, bool doublePbo);
    // Video j goes to thread j mod min(T, N).
    void setSources(int mode, const QVector<ZVideoDecoderPipelineInterface*>& decoders,
                    const QVector<GLuint>& textures);
    void start();
    void step(int skipCount);
    void waitDecoded();
    void waitTexture(int sourceIndex);
    void waitIdle();
    // Waits for the step in flight, then makes the next transfer of every group re-send the
    // frames the decoders hold.
    void invalidateFrames();
    bool isFinished() const;
    // True when a decode of some thread failed since setSources or forgetDecodeFailure.
    bool decodeFailed() const;
    // The caller has positioned every decoder anew (between steps): a decode that failed before
    // says nothing of the frames they hold now.
    void forgetDecodeFailure();
    void stop();
    void clear();

    std::vector<std::unique_ptr<DecoderThread>> threads;
};

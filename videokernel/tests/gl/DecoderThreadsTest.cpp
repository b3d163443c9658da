// The decoder threads on fake decoders giving numbered frames: assignment of videos to
// threads, texture geometry and unpack alignment per four-cc, and the frames arriving in the
// textures in order, synchronous and asynchronous, with one and two PBOs per group, one or
// several groups per thread and 1 to 4 threads; skipped frames, re-sent frames, PBO
// alternation and decode failures.

#include "GpuPassFixture.h"
#include "FakeVideo.h"

#include "gpu/DecoderThreads.h"
#include "gpu/GLSharedContext.h"

#include <memory>
#include <vector>

using fakevideo::FakeDecoder;

namespace {

class DecoderThreads : public gputest::GpuPassTest
{
protected:
    void TearDown() override
    {
        set.reset();
        for (GLSharedContext* c : contexts)
            delete c;
        contexts.clear();
        if (m_context) {
            m_context->makeCurrent(m_surface.get());
            for (GLuint t : textures)
                gl->glDeleteTextures(1, &t);
        }
        GpuPassTest::TearDown();
    }

    // A set of n threads with contexts sharing the test's.
    void makeSet(int n, bool doublePbo, bool onePboPerThread)
    {
        set.reset();
        for (GLSharedContext* c : contexts)
            delete c;
        contexts.clear();
        set = std::make_unique<DecoderSet>();
        for (int i = 0; i < n; ++i)
            contexts.append(new GLSharedContext(m_context.get()));
        set->init(contexts, doublePbo);
        for (auto& t : set->threads) {
            t->onePboPerThread = onePboPerThread;
            t->skipFrame = false;
        }
    }

    void addVideo(const char* code, int w, int h)
    {
        decoders.push_back(std::make_unique<FakeDecoder>(code, w, h, int(decoders.size())));
        GLuint t = 0;
        gl->glGenTextures(1, &t);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, t);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        textures.append(t);
    }

    void assign(int mode)
    {
        QVector<ZVideoDecoderPipelineInterface*> list;
        for (auto& d : decoders)
            list.append(d.get());
        set->setSources(mode, list, textures);
    }

    // The bytes of video j's texture as the renderer's context sees them.
    std::vector<uint8_t> textureBytes(int j)
    {
        FakeDecoder& d = *decoders[size_t(j)];
        const uint32_t code = d.fourCC();
        std::vector<uint8_t> bytes(size_t(d.frameByteSize()));
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, textures[j]);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_RECTANGLE, 0, textureFormatForFourCC(code), GL_UNSIGNED_BYTE, bytes.data());
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        return bytes;
    }

    // After waitDecoded: every texture holds frame n of its video.
    void expectFrame(int n, const std::string& what)
    {
        set->waitDecoded();
        for (size_t j = 0; j < decoders.size(); ++j) {
            set->waitTexture(int(j));
            gl->glFinish();
            EXPECT_EQ(textureBytes(int(j)), decoders[j]->expected(n)) << what << ": video " << j << ", frame " << n;
        }
    }

    QVector<GLSharedContext*> contexts;
    std::unique_ptr<DecoderSet> set;
    std::vector<std::unique_ptr<FakeDecoder>> decoders;
    QVector<GLuint> textures;
};

} // namespace

TEST_F(DecoderThreads, GeometryAndAlignmentPerFourCC)
{
    struct Case { const char* code; int w, h; GLenum format; int tw, th; };
    for (const Case c : {Case{"I420", 1918, 1080, GL_RED, 1918, 1620}, Case{"YV12", 1920, 1081, GL_RED, 1920, 1621},
                         Case{"UYVY", 1920, 1080, GL_RGBA, 960, 1080}, Case{"YUY2", 1919, 4, GL_RGBA, 959, 4},
                         Case{"BGRA", 7, 3, GL_RGBA, 7, 3}, Case{"ARGB", 7, 3, GL_RGBA, 7, 3},
                         Case{"BGR4", 7, 3, GL_RGBA, 7, 3}, Case{"RGB3", 7, 3, GL_RGB, 7, 3},
                         Case{"BGR3", 7, 3, GL_RGB, 7, 3}}) {
        const uint32_t code = fourCC(c.code);
        EXPECT_EQ(textureFormatForFourCC(code), c.format) << c.code;
        EXPECT_EQ(textureInternalFormatForFourCC(code), c.format) << c.code;
        EXPECT_EQ(textureWidthForFourCC(c.w, code), c.tw) << c.code;
        EXPECT_EQ(textureHeightForFourCC(c.h, code), c.th) << c.code;
    }

    // Only a planar frame whose width is no multiple of 4 relaxes the alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    FakeDecoder odd("I420", 1918, 2, 0), even("I420", 1920, 2, 0), packed("UYVY", 1918, 2, 0);
    const int previous = relaxUnpackAlignment(&odd, 1918);
    GLint now = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &now);
    EXPECT_EQ(previous, 4);
    EXPECT_EQ(now, 1);
    restoreUnpackAlignment(previous);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &now);
    EXPECT_EQ(now, 4);
    EXPECT_EQ(relaxUnpackAlignment(&even, 1920), 0);
    EXPECT_EQ(relaxUnpackAlignment(&packed, 959), 0);
    // Three-byte rows that end off 4 bytes are packed too.
    FakeDecoder rgb5("RGB3", 5, 2, 0), rgb4("BGR3", 4, 2, 0);
    EXPECT_EQ(relaxUnpackAlignment(&rgb4, 4), 0);
    EXPECT_EQ(relaxUnpackAlignment(&rgb5, 5), 4);
    restoreUnpackAlignment(4);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &now);
    EXPECT_EQ(now, 4);

    // A 1918-wide I420 frame reaches its texture whole, and the alignment is back after it.
    makeSet(1, false, true);
    addVideo("I420", 1918, 4);
    assign(1);
    set->start();
    set->step(0);
    expectFrame(0, "1918 wide");
    set->stop();
}

TEST_F(DecoderThreads, VideosGoToThreadJModK)
{
    makeSet(2, true, true);
    for (int j = 0; j < 6; ++j)
        addVideo("BGRA", 4, 2);
    assign(0);
    EXPECT_EQ(set->threads[0]->sourceIndices, QVector<int>({0, 2, 4}));
    EXPECT_EQ(set->threads[1]->sourceIndices, QVector<int>({1, 3, 5}));
    ASSERT_EQ(set->threads[0]->sources.size(), 1u);
    EXPECT_EQ(set->threads[0]->sources[0]->count(), 3);
    EXPECT_EQ(set->threads[0]->sources[0]->offsetOf(2), 2 * 4 * 2 * 4);

    // Without OnePboPerThread every video has its own group.
    for (auto& t : set->threads)
        t->onePboPerThread = false;
    assign(0);
    EXPECT_EQ(set->threads[1]->sources.size(), 3u);

    // Four threads, three videos: the fourth gets nothing and still answers every step.
    set.reset();
    decoders.clear();
    makeSet(4, false, true);
    for (int j = 0; j < 3; ++j)
        addVideo("RGB3", 5, 3);
    assign(1);
    EXPECT_TRUE(set->threads[3]->sourceIndices.isEmpty());
    set->start();
    set->step(0);
    for (int n = 1; n <= 3; ++n) {
        set->step(0);
        expectFrame(n, "four threads");
    }
    set->stop();
    EXPECT_FALSE(set->isFinished());
}

TEST_F(DecoderThreads, FramesArriveInOrderInEveryMode)
{
    struct Case { int mode; bool doublePbo; int threads; bool onePbo; };
    std::vector<Case> cases;
    for (int mode : {1, 0})
        for (bool doublePbo : {false, true})
            for (int threads : {1, 2, 3, 4})
                for (bool onePbo : {true, false})
                    cases.push_back({mode, doublePbo, threads, onePbo});
    for (const Case& c : cases) {
        const std::string what = "mode " + std::to_string(c.mode) + (c.doublePbo ? ", two PBOs" : ", one PBO") + ", "
                                 + std::to_string(c.threads) + " threads" + (c.onePbo ? ", one group" : ", groups");
        SCOPED_TRACE(what);
        decoders.clear();
        makeSet(c.threads, c.doublePbo, c.onePbo);
        addVideo("I420", 18, 4);  // width no multiple of 4
        addVideo("UYVY", 8, 4);
        addVideo("BGRA", 6, 4);
        addVideo("RGB3", 5, 3);
        assign(c.mode);
        set->start();
        // The first step publishes the frames the decoders hold, decoding nothing.
        set->step(0);
        expectFrame(0, what + ", primed");
        for (auto& d : decoders)
            EXPECT_EQ(d->decodes.load(), 0);
        for (int n = 1; n <= 4; ++n) {
            set->step(0);
            expectFrame(n, what);
        }
        // step(2): two decoded and dropped, the third uploaded.
        set->step(2);
        expectFrame(7, what + ", after step(2)");
        for (auto& d : decoders)
            EXPECT_EQ(d->decodes.load(), 7);
        // Re-sent after invalidateFrames: the same frame again, nothing decoded.
        set->invalidateFrames();
        set->step(0);
        expectFrame(7, what + ", re-sent");
        for (auto& d : decoders)
            EXPECT_EQ(d->decodes.load(), 7);
        set->step(0);
        expectFrame(8, what + ", after the re-send");
        EXPECT_FALSE(set->decodeFailed());
        set->waitIdle();
        if (c.mode == 0) {
            // Every decode into a mapped buffer, and the decoders' own memory back after it.
            for (auto& d : decoders) {
                EXPECT_EQ(d->intoBuffer.load(), 6);
                EXPECT_EQ(d->external, nullptr);
            }
            // One PBO stays at 0; two alternate after every upload (8 so far: even).
            set->waitDecoded();
            for (auto& t : set->threads)
                for (auto& s : t->sources)
                    EXPECT_EQ(s->currentPbo, 0);
            set->step(0);
            set->waitDecoded();
            for (auto& t : set->threads)
                for (auto& s : t->sources)
                    EXPECT_EQ(s->currentPbo, c.doublePbo ? 1 : 0);
        }
        set->stop();
        for (auto& t : set->threads)
            EXPECT_TRUE(t->sources.empty()) << "groups destroyed at the end";
    }
}

TEST_F(DecoderThreads, InvalidatedSkipAndStopBeforeTheFirstCommand)
{
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        set.reset();
        decoders.clear();
        makeSet(1, true, true);
        addVideo("BGRA", 4, 2);
        assign(mode);
        set->start();
        set->step(0);
        set->step(0);
        expectFrame(1, "first");
        // A step(1) after invalidateFrames: asynchronous, the held frame is uploaded (the
        // command 1 does nothing); synchronous, the command 1 uploads the held frame and the
        // command 0 decodes and uploads the next.
        set->invalidateFrames();
        set->step(1);
        expectFrame(mode == 0 ? 1 : 2, "invalidated then step(1)");
        set->stop();

        // Stop while the thread waits for its first command: primed, nothing uploaded.
        set.reset();
        decoders.clear();
        makeSet(1, true, true);
        addVideo("BGRA", 4, 2);
        assign(mode);
        set->start();
        set->threads[0]->waitDecoded();
        set->stop();
        EXPECT_EQ(set->threads[0]->uploads.load(), 0);
        EXPECT_EQ(decoders[0]->decodes.load(), 0);
    }
}

TEST_F(DecoderThreads, AFailedDecodeIsRecordedAndReported)
{
    for (int mode : {1, 0}) {
        set.reset();
        decoders.clear();
        makeSet(2, true, true);
        addVideo("BGRA", 4, 2);
        addVideo("RGB3", 4, 2);
        decoders[1]->failAt = 5;
        QString message;
        QObject::connect(decoders[1]->messageConnector(), &ZMessageConnector::errorMessage,
                         [&message](const QString& text) { message = text; });
        assign(mode);
        set->start();
        set->step(0);
        for (int n = 1; n <= 4; ++n)
            set->step(0);
        set->waitDecoded();
        EXPECT_FALSE(set->decodeFailed()) << mode;
        set->step(0);
        set->waitDecoded();
        EXPECT_TRUE(set->decodeFailed()) << mode;
        set->stop();
        EXPECT_EQ(message, QStringLiteral("frame 5 of video 1 cannot be decoded"));
    }
}

// The encoder thread with a recording fake encoder: frames drawn into its frame buffers come
// out in order with their colours, synchronous and asynchronous, read back by the renderer or
// by the encoder thread; padded BGR rows, BGRA, numbered pictures and the first write error.

#include "GpuPassFixture.h"
#include "FakeVideo.h"

#include "document/PanoDef.h"
#include "gpu/Encoder.h"

#include <QDir>
#include <QFileInfo>
#include <QGLFramebufferObject>
#include <QTemporaryDir>

using fakevideo::RecordingEncoder;

namespace {

// Frame k is cleared to this colour (8-bit values).
std::array<int, 4> frameColour(int k)
{
    // The channels step by 10, -7 and 3, so neighbouring frames differ in three channels and a
    // lost or swapped frame shows. Frame 0 is (5, 200, 100), frame 13 is (135, 109, 139). The
    // values stay within 0 to 255 for k from 0 to 25; at k = 26 red would be 265.
    return {10 * k + 5, 200 - 7 * k, 3 * k + 100, 255};
}

// Holds the drawing side of the hand-over. The tests that draw configure the encoder and start its
// thread first, and call stop() before they look at the results.
class EncoderThread : public gputest::GpuPassTest
{
protected:
    // Draws n frames into the encoder's frame buffers and hands them over.
    void drawFrames(Encoder& encoder, int n, std::vector<int>* usedSlots = nullptr)
    {
        for (int k = 0; k < n; ++k) {
            QGLFramebufferObject* fb = encoder.nextFramebuffer();
            // The slot number is found by comparing the pointer with the encoder's own buffers; a
            // null usedSlots skips the search.
            if (usedSlots)
                for (int s = 0; s < Encoder::kSlots; ++s)
                    if (encoder.framebuffers[size_t(s)] == fb)
                        usedSlots->push_back(s);
            fb->bind();
            const auto c = frameColour(k);
            gl->glViewport(0, 0, fb->width(), fb->height());
            // Dividing by 255 gives a value that an 8-bit buffer stores as the same integer again,
            // so the tests can compare for equality.
            glClearColor(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            // The frame is pushed while its buffer is still bound; the release comes after the
            // hand-over.
            encoder.pushFrame();
            fb->release();
        }
    }
};

} // namespace

TEST_F(EncoderThread, RowsAndPictureNames)
{
    // Rows are padded to a multiple of four bytes: 1001 * 3 = 3003 becomes 3004, while 3000 and
    // 4004 already fit.
    EXPECT_EQ(Encoder::rowBytes(1001, 3), 3004);
    EXPECT_EQ(Encoder::rowBytes(1000, 3), 3000);
    EXPECT_EQ(Encoder::rowBytes(1001, 4), 4004);
    // The number is filled with zeros to six digits, and a longer one such as 1234567 keeps its
    // seven digits.
    EXPECT_EQ(Encoder::pictureName("out/take/", 1234, "tif"), QStringLiteral("out/take/001234.tif"));
    EXPECT_EQ(Encoder::pictureName("", 1234567, "jpg"), QStringLiteral("1234567.jpg"));
    PanoDef pano;
    pano.projectFilename = "/data/renders/take1.mov";
    // The project file name without its extension becomes a folder, so the prefix ends in a slash.
    EXPECT_EQ(Encoder::picturePrefix(pano), QStringLiteral("/data/renders/take1/"));
}

TEST_F(EncoderThread, FramesComeOutInOrderInEveryMode)
{
    // An odd width makes a BGR row end in a padding byte (3003 used, 3004 stored), which a wrong
    // row length would turn into shifted colours from the second row on.
    constexpr int W = 1001, H = 3, N = 14;
    // Mode 1 is the synchronous one and mode 0 the asynchronous one; format 0 means padded BGR
    // rows and format 1 BGRA, as the recorder reports it through rawFrameFormat().
    struct Case { int mode; bool readInEncoder; int format; };
    for (const Case c : {Case{1, false, 0}, Case{0, false, 0}, Case{0, true, 0}, Case{1, false, 1}, Case{0, false, 1},
                         Case{0, true, 1}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", read in encoder " << c.readInEncoder
                                        << ", format " << c.format);
        RecordingEncoder recorder(c.format, W, H);
        Encoder encoder(c.mode, m_context.get());
        encoder.readInEncoderThread = c.readInEncoder;
        encoder.configure(&recorder, W, H, nullptr, 0);
        encoder.startThread();
        std::vector<int> usedSlots;
        drawFrames(encoder, N, &usedSlots);
        // The recorder's frames are read below without its lock, so this has to come before them.
        encoder.stop();
        EXPECT_EQ(encoder.bufferSize, (c.format == 0 ? 3004 : 4004) * H);
        EXPECT_EQ(encoder.finish(), QString());
        // Fatal, because the loop below indexes the recorded frames up to N - 1.
        ASSERT_EQ(recorder.frames.size(), size_t(N));
        for (int k = 0; k < N; ++k) {
            // Synchronous: frame buffer 0 every time; asynchronous: the usedSlots in turn.
            EXPECT_EQ(usedSlots[size_t(k)], c.mode == 1 ? 0 : k % Encoder::kSlots) << k;
            const auto col = frameColour(k);
            const std::vector<uint8_t>& f = recorder.frames[size_t(k)];
            const int bpp = c.format == 0 ? 3 : 4;
            const int row = c.format == 0 ? 3004 : 4004;
            for (int y = 0; y < H; ++y)
                for (int x : {0, 500, W - 1}) {
                    // For x = 500 in row 1 of a BGR frame this is byte 3004 + 1500 = 4504.
                    const uint8_t* p = &f[size_t(y) * row + size_t(x) * bpp];
                    // The recorded bytes run blue, green, red, whereas frameColour gives red
                    // first, hence the crossed indices.
                    EXPECT_EQ(p[0], col[2]) << k << " " << x << " blue";
                    EXPECT_EQ(p[1], col[1]) << k << " " << x << " green";
                    EXPECT_EQ(p[2], col[0]) << k << " " << x << " red";
                    if (bpp == 4)
                        EXPECT_EQ(p[3], 255);
                }
            // One wrong frame ends the test, as the frames after it would mostly repeat the same
            // message.
            if (HasFailure())
                return;
        }
    }
}

TEST_F(EncoderThread, NumberedPicturesWithOrWithoutAlpha)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (bool removeAlpha : {false, true}) {
        SCOPED_TRACE(removeAlpha);
        PanoDef pano;
        pano.projectFilename = QDir(folder.path()).filePath(removeAlpha ? "rgb.mov" : "rgba.mov");
        pano.fileType = "tif";
        pano.removeAlpha = removeAlpha;
        const QString prefix = Encoder::picturePrefix(pano);
        ASSERT_TRUE(QDir().mkpath(prefix));
        for (int mode : {1, 0}) {
            Encoder encoder(mode, m_context.get());
            // Without a video encoder the frames go out as picture files named after the pano,
            // numbered from 1234.
            encoder.configure(nullptr, 9, 5, &pano, 1234);
            encoder.startThread();
            drawFrames(encoder, 3);
            encoder.stop();
            EXPECT_EQ(encoder.finish(), QString());
            EXPECT_EQ(encoder.bytesPerPixel, removeAlpha ? 3 : 4);
            for (int k = 0; k < 3; ++k) {
                // Gives 001234 to 001236. The pattern has room for one changing digit, so it holds
                // up to k = 5.
                const QString name = prefix + QStringLiteral("00123%1.tif").arg(4 + k);
                ASSERT_TRUE(QFileInfo::exists(name)) << name.toStdString();
                ZImage picture;
                picture.load(name, removeAlpha ? ZImage::RGB : ZImage::RGBA);
                ASSERT_EQ(picture.width(), 9);
                const auto col = frameColour(k);
                // Pixel (4, 2) is the middle of the 9 x 5 picture. Loaded pictures are in RGB
                // order, so the indices match here.
                const uint8_t* p = picture.line(2) + 4 * (removeAlpha ? 3 : 4);
                EXPECT_EQ(p[0], col[0]);
                EXPECT_EQ(p[1], col[1]);
                EXPECT_EQ(p[2], col[2]);
            }
            // The folder is emptied between the modes; otherwise the pictures of the synchronous
            // run would satisfy the check of the asynchronous one.
            QDir(prefix).removeRecursively();
            QDir().mkpath(prefix);
        }
    }
}

TEST_F(EncoderThread, TheFirstWriteErrorIsKept)
{
    for (int mode : {1, 0}) {
        RecordingEncoder recorder(0, 16, 4);
        // The recorder stores a frame before it tests the number, so the failing frame 3 is
        // counted too and four frames remain.
        recorder.failAt = 3;
        Encoder encoder(mode, m_context.get());
        encoder.configure(&recorder, 16, 4, nullptr, 0);
        encoder.startThread();
        // drawFrames ignores the result of pushFrame, so it goes on drawing after the encoder has
        // begun to refuse frames.
        drawFrames(encoder, 8);
        encoder.stop();
        // Frames 0 to 3 reached the encoder; nothing after the failure.
        EXPECT_EQ(recorder.frames.size(), 4u) << mode;
        EXPECT_EQ(encoder.errorFrame(), 3);
        EXPECT_FALSE(encoder.pushFrame()) << "frames after the error are refused";
        // The text joins the number of the failed frame with the message the recorder sent through
        // its connector.
        EXPECT_EQ(encoder.finish(), QStringLiteral("Frame 3: the disk is full"));
    }
}

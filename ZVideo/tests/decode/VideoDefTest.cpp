// The video-backed picture record: shared and own decoders, the record made from the video or
// from a reference picture, and frames handed out at the asked size.

#include "decode/VideoDef.h"
#include "decode/ZVideoDecoderPipelineInterface.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A decoder whose frame is a horizontal ramp; it tells when it is destroyed.
class RampDecoder : public ZVideoDecoderPipelineInterface
{
public:
    // destroyed may be null when a test does not follow the decoder's lifetime; otherwise the flag
    // must outlive the decoder.
    RampDecoder(int w, int h, bool* destroyed) : w(w), h(h), destroyed(destroyed) {}
    ~RampDecoder() override
    {
        if (destroyed)
            *destroyed = true;
    }
    bool open(const QString&, int) override { return true; }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return "RGB3"; }
    int frameCount(int) override { return 10; }
    int frameByteSize() override { return w * h * 3; }
    int width() override { return w; }
    int height() override { return h; }
    double frameRate(int) override { return 25; }
    int pal(int) override { return 1; }
    // Counts the calls, so a test can see that the record passed one on; the comma then yields 0
    // as the status.
    int decodeNextFrame(int) override { return ++decoded, 0; }
    int decodeFrame(int, int) override { return 0; }
    ZImage readFrame(int, int) override { return ZImage(); }
    // The ramp rises from 0 at the left edge to 255 at the right: with w = 64, column 63 gives 63
    // * 255 / 63 = 255. w must be at least 2, or the division is by zero.
    void getFrameRGB(ZImage& out) override
    {
        out.allocate(w, h, ZImage::RGB, 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    out.line(y)[3 * x + c] = uint8_t(x * 255 / (w - 1));
    }
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }

    int w, h;
    bool* destroyed;
    int decoded = 0;
};

} // namespace

TEST(VideoDef, SharedDecoderAndTheRecordMadeFromTheVideo)
{
    bool destroyed = false;
    // Declared outside the block so that the record goes first and the flag can be checked while
    // the decoder still lives.
    RampDecoder decoder(1920, 1080, &destroyed);
    {
        VideoDef v;
        ASSERT_TRUE(v.setVideo(nullptr, "/clips/cam1.mp4", &decoder));
        EXPECT_EQ(v.fileName(), "/clips/cam1.mp4");
        EXPECT_EQ(v.FilePath(), "/clips/cam1.mp4.jpg");
        EXPECT_EQ(v.Width(), 1920);
        EXPECT_EQ(v.Height(), 1080);
        EXPECT_EQ(v.ComponentsPerPixel(), 3);
        EXPECT_EQ(v.BitsPerComponent(), 8);
        EXPECT_FALSE(v.ownsDecoder());
        EXPECT_EQ(v.decodeNextFrame(), 0);
        EXPECT_EQ(decoder.decoded, 1);
    }
    EXPECT_FALSE(destroyed) << "a shared decoder stays its owner's";

    // From a reference picture: its record, not the video's size.
    ImageDef reference;
    reference.filePath = "/photos/ref.jpg";
    reference.width = 4000;
    reference.height = 3000;
    reference.lensModel = 1;
    reference.fisheyeRadius = 1234.5;
    // The reference supplies the path and the picture facts, while fileName still names the clip.
    VideoDef v;
    ASSERT_TRUE(v.setVideo(&reference, "/clips/cam2.mp4", &decoder));
    EXPECT_EQ(v.FilePath(), "/photos/ref.jpg");
    EXPECT_EQ(v.Width(), 4000);
    EXPECT_EQ(v.LensModel(), 1);
    EXPECT_EQ(v.fisheyeRadius, 1234.5);
    EXPECT_EQ(v.fileName(), "/clips/cam2.mp4");
}

TEST(VideoDef, OwnDecoderIsOpenedAndKept)
{
    QTemporaryDir dir;
    VideoDef v;
    v.filePath = "unchanged";
    // No decoder is passed, so the record makes its own. It keeps that decoder even when opening
    // fails, and its path stays as it was.
    EXPECT_FALSE(v.setVideo(nullptr, dir.filePath("absent.mp4"), nullptr));
    EXPECT_TRUE(v.ownsDecoder());
    ASSERT_NE(v.decoder(), nullptr);
    EXPECT_EQ(v.FilePath(), "unchanged");
    // A second call with a shared decoder lets the own one go.
    bool destroyed = false;
    RampDecoder decoder(64, 32, &destroyed);
    ASSERT_TRUE(v.setVideo(nullptr, "/clips/x.mp4", &decoder));
    EXPECT_FALSE(v.ownsDecoder());
    EXPECT_EQ(v.decoder(), &decoder);
}

TEST(VideoDef, FramesAtTheAskedSize)
{
    RampDecoder decoder(4000, 3000, nullptr);
    VideoDef v;
    ASSERT_TRUE(v.setVideo(nullptr, "/clips/big.mov", &decoder));
    for (const bool fullDepth : {false, true}) {
        ZImage* full = v.LockFullSize(fullDepth);
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(full->width(), 4000);
        EXPECT_EQ(full->height(), 3000);
        v.UnlockFullSize(fullDepth);
    }
    // Both calls give the same image, so the second lock replaces the 400 x 300 content and a must
    // not be read at its old size. Asking for full depth still gives 8 bits here, the depth the
    // ramp is made in.
    ZImage* a = v.Lock(400, 300, false);
    ZImage* b = v.Lock(200, 100, true);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->width(), 200);
    EXPECT_EQ(b->height(), 100);
    EXPECT_EQ(b->bitsPerComponent(), 8);
    // The ramp survives the resampling: dark left, bright right.
    EXPECT_LT(b->line(50)[0], 10);
    EXPECT_GT(b->line(50)[3 * 199], 245);
    v.Unlock(200, 100, true);
}

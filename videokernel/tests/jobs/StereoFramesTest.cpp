// CPU stereo frames: the anaglyph line blend per sample type, and both eyes composed side by
// side, over-under or as an anaglyph by a fake still renderer that paints each eye in its own
// value; aborts, failures and the cameras restored.

#include "jobs/StereoFrames.h"

#include "KernelContext.h"
#include "ZException.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "document/PanoDef.h"
#include "project/PanoVideoDef.h"
#include "testing/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// A picture whose sample c of pixel (x, y) is value(x, y, c).
template <class T, class F>
void fill(ZImageCached& picture, int w, int h, int layout, F value)
{
    // The layout sets the number of samples per pixel and T the bits of each, 8 for uint8_t and 32
    // for float. An empty picture is still allocated, so it has a size and layout, but it is never
    // locked because it has no line to write.
    picture.Allocate(w, h, layout, int(8 * sizeof(T)));
    if (w == 0 || h == 0)
        return;
    // The pointers from line(y) are used only between this lock and UnlockImage.
    ZImage& image = picture.LockImage(true);
    const int n = image.componentsPerPixel();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c)
                reinterpret_cast<T*>(image.line(y))[x * n + c] = T(value(x, y, c));
    picture.UnlockImage();
}

// T must be the picture's own sample type, since the line is reinterpreted without a check. The
// samples are widened to double, which holds 8-bit, 16-bit and float values exactly, so one vector
// comparison serves every type and also checks the number of samples.
template <class T>
std::vector<double> pixel(ZImageCached& picture, int x, int y)
{
    const T* line = reinterpret_cast<const T*>(picture.LockLineConst(y));
    std::vector<double> samples;
    for (int c = 0; c < picture.componentsPerPixel; ++c)
        samples.push_back(double(line[x * picture.componentsPerPixel + c]));
    // The unlock has to pair with the lock above: a later test expects no pool block to stay
    // locked.
    picture.UnlockLine(y);
    return samples;
}

class StereoFrames : public ztest::SwapPoolFixture
{
protected:
    // The largest pictures here are 8-bit grey eyes of 4000 x 2000, 8 MB each, and the 16 MB
    // picture composed of them.
    int poolMB() const override { return 128; }
};

} // namespace

TEST_F(StereoFrames, AnaglyphTakesOnlyTheFirstSampleOfTheLeftEye)
{
    parallelThreads = 3;
    ZImageCached left, right;
    // RGB 8-bit 2 x 1.
    const int l[2][3] = {{10, 20, 30}, {40, 50, 60}}, r[2][3] = {{1, 2, 3}, {4, 5, 6}};
    fill<uint8_t>(left, 2, 1, ZImage::RGB, [&](int x, int, int c) { return l[x][c]; });
    fill<uint8_t>(right, 2, 1, ZImage::RGB, [&](int x, int, int c) { return r[x][c]; });
    // The second picture is both the right eye and the result, so the blend works in place. Pixel
    // 0 has (10, 20, 30) on the left and (1, 2, 3) on the right and becomes (10, 2, 3).
    blendZicLinesAnaglyph<uint8_t>(left, right);
    EXPECT_EQ(pixel<uint8_t>(right, 0, 0), std::vector<double>({10, 2, 3}));
    EXPECT_EQ(pixel<uint8_t>(right, 1, 0), std::vector<double>({40, 5, 6}));

    // Every line of a taller picture, per sample type; alpha, green, blue from the right eye.
    const auto leftValue = [](int x, int y, int c) { return 1 + x + 7 * y + 100 * c; };
    // The two ranges never meet: left samples run from 1 to 557 and right ones from 2000 to 2142,
    // so a sample taken from the wrong eye can't pass by chance.
    const auto rightValue = [](int x, int y, int c) { return 2000 + x + 3 * y + 10 * c; };
    // 37 lines are not a multiple of the 3 set in parallelThreads, so an equal share per thread is
    // impossible and a line left over would show.
    fill<uint16_t>(left, 5, 37, ZImage::RGBA, leftValue);
    fill<uint16_t>(right, 5, 37, ZImage::RGBA, rightValue);
    blendZicLinesAnaglyph<uint16_t>(left, right);
    fill<float>(left, 5, 37, ZImage::RGB, leftValue);
    // A separate destination keeps the 16-bit result in right, so that the loop below can check
    // both.
    ZImageCached rightF;
    fill<float>(rightF, 5, 37, ZImage::RGB, rightValue);
    blendZicLinesAnaglyph<float>(left, rightF);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::vector<double> p16 = pixel<uint16_t>(right, x, y), pf = pixel<float>(rightF, x, y);
            EXPECT_EQ(p16, std::vector<double>({double(leftValue(x, y, 0)), double(rightValue(x, y, 1)),
                                                double(rightValue(x, y, 2)), double(rightValue(x, y, 3))}));
            EXPECT_EQ(pf, std::vector<double>({double(leftValue(x, y, 0)), double(rightValue(x, y, 1)),
                                               double(rightValue(x, y, 2))}));
        }

    // Grey: the left eye whole. Height 0: nothing to do.
    fill<uint8_t>(left, 3, 2, ZImage::Grey, [](int x, int y, int) { return 9 + x + 3 * y; });
    // A grey pixel has a single sample, which is the first one, so nothing of the 200 remains.
    fill<uint8_t>(right, 3, 2, ZImage::Grey, [](int, int, int) { return 200; });
    blendZicLinesAnaglyph<uint8_t>(left, right);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(pixel<uint8_t>(right, x, y), std::vector<double>({double(9 + x + 3 * y)}));
    ZImageCached emptyLeft, emptyRight;
    fill<uint8_t>(emptyLeft, 4, 0, ZImage::RGB, [](int, int, int) { return 0; });
    fill<uint8_t>(emptyRight, 4, 0, ZImage::RGB, [](int, int, int) { return 0; });
    EXPECT_NO_THROW(blendZicLinesAnaglyph<uint8_t>(emptyLeft, emptyRight));
    EXPECT_EQ(emptyRight.height, 0);
}

TEST_F(StereoFrames, AnaglyphFailuresBecomeOneException)
{
    parallelThreads = 4;
    ZImageCached left, shorter, wider;
    fill<uint8_t>(left, 4, 40, ZImage::RGB, [](int, int, int) { return 1; });
    // Lines 20..39 of the destination cannot be locked: one exception after the region, the
    // lines that could be composed are.
    fill<uint8_t>(shorter, 4, 20, ZImage::RGB, [](int, int, int) { return 2; });
    // Caught by hand rather than with EXPECT_THROW, because the message is checked too.
    try {
        blendZicLinesAnaglyph<uint8_t>(left, shorter);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid Parameter"));
    }
    EXPECT_EQ(pixel<uint8_t>(shorter, 0, 19), std::vector<double>({1, 2, 2}));
    EXPECT_EQ(ztest::lockedPoolBlocks(), 0) << "every line unlocked";
    // Another width, layout or sample type is refused before any line.
    fill<uint8_t>(wider, 5, 40, ZImage::RGB, [](int, int, int) { return 2; });
    // Only the width differs, 4 against 5, as both pictures have 40 lines of 8-bit RGB.
    EXPECT_THROW(blendZicLinesAnaglyph<uint8_t>(left, wider), ZException);
    // The same picture on both sides rules out a difference in size or layout, leaving the 16-bit
    // type against 8-bit samples as the reason to refuse.
    EXPECT_THROW(blendZicLinesAnaglyph<uint16_t>(left, left), ZException);
    EXPECT_EQ(pixel<uint8_t>(wider, 0, 0), std::vector<double>({2, 2, 2}));
}

namespace {

// Paints eye k's picture in value 10 (k + 1) and turns the first camera while rendering;
// throws or stops at a chosen eye.
struct FakeEyes
{
    int w = 4000, h = 2000, bits = 8, layout = ZImage::Grey;
    int rendered = 0;
    // Eyes count from 0, so -1 matches none and that event never happens.
    int abortAt = -1, throwAt = -1, failAt = -1;
    bool abortFlag = false;
    std::vector<double> focalSeen;

    // The callbacks capture this, so the FakeEyes object must stay in place for as long as the
    // returned renderer is used.
    StereoEyeRenderer renderer()
    {
        StereoEyeRenderer r;
        r.render = [this](PanoDef& pano, ZImageCached& picture) {
            // The eye is known only from the number of calls so far, so each frame needs a fresh
            // FakeEyes.
            const int eye = rendered++;
            focalSeen.push_back(pano.cameras[0].f);
            // Written after the value is recorded: if the cameras were not put back between the
            // eyes, the second entry of focalSeen would be 99 instead of 7.
            pano.cameras[0].f = 99;
            // Thrown after the camera was changed, so the caller has something to restore while
            // the exception unwinds.
            if (eye == throwAt)
                throw std::runtime_error("render failed");
            // An abort only raises the flag. The eye is still painted and 0 returned, so the
            // caller can learn of it only through aborted().
            if (eye == abortAt)
                abortFlag = true;
            const int v = 10 * (eye + 1);
            if (bits == 16)
                fill<uint16_t>(picture, w, h, layout, [v](int, int, int c) { return v + c; });
            else
                fill<uint8_t>(picture, w, h, layout, [v](int, int, int c) { return v + c; });
            // The picture is complete even for the failing eye; only the nonzero result tells the
            // caller to drop it.
            return eye == failAt ? 2 : 0;
        };
        r.aborted = [this] { return abortFlag; };
        return r;
    }
};

} // namespace

TEST_F(StereoFrames, EyesComposedByTheStereoMode)
{
    PanoDef pano;
    Camera camera;
    camera.f = 7;
    pano.cameras = {camera};
    PanoVideoDef project;
    struct Case { int mode; int width; int height; };
    // Mode 3 doubles the width and mode 2 the height. Modes 1 and 0 compose nothing, so the output
    // keeps its 5 x 5, yet both eyes are rendered and the call returns true.
    for (const Case c : {Case{3, 8000, 2000}, Case{2, 4000, 4000}, Case{1, 5, 5}, Case{0, 5, 5}}) {
        SCOPED_TRACE(c.mode);
        project.stereoRenderMode = c.mode;
        FakeEyes eyes;
        ZImageCached output;
        fill<uint8_t>(output, 5, 5, ZImage::Grey, [](int, int, int) { return 1; });
        EXPECT_TRUE(renderCpuFrame(eyes.renderer(), pano, project, output));
        EXPECT_EQ(eyes.rendered, 2);
        EXPECT_EQ(eyes.focalSeen, std::vector<double>({7, 7})) << "each eye starts from the cameras";
        EXPECT_EQ(pano.cameras[0].f, 7) << "restored";
        EXPECT_EQ(output.width, c.width);
        EXPECT_EQ(output.height, c.height);
        if (c.mode == 3) {
            // These two pixels lie on either side of the seam: column 3999 is the last of the left
            // eye, column 4000 the first of the right.
            EXPECT_EQ(pixel<uint8_t>(output, 3999, 1999)[0], 10);
            EXPECT_EQ(pixel<uint8_t>(output, 4000, 0)[0], 20);
        } else if (c.mode == 2) {
            // Here the seam is between rows 1999 and 2000, with the first eye on top.
            EXPECT_EQ(pixel<uint8_t>(output, 3999, 1999)[0], 10);
            EXPECT_EQ(pixel<uint8_t>(output, 0, 2000)[0], 20);
        } else {
            EXPECT_EQ(pixel<uint8_t>(output, 0, 0)[0], 1) << "left as it was";
        }
    }

    // Anaglyph of 16-bit RGB eyes: a 16-bit picture, red of the left, green and blue of the right.
    project.stereoRenderMode = 4;
    FakeEyes eyes;
    eyes.w = 6;
    eyes.h = 3;
    eyes.bits = 16;
    eyes.layout = ZImage::RGB;
    ZImageCached output;
    renderCpuFrame(eyes.renderer(), pano, project, output);
    EXPECT_EQ(output.bitsPerComponent, 16);
    EXPECT_EQ(output.width, 6);
    // The left eye is painted (10, 11, 12) and the right (20, 21, 22), so the blend gives 10 from
    // the left and 21, 22 from the right.
    EXPECT_EQ(pixel<uint16_t>(output, 5, 2), std::vector<double>({10, 21, 22}));
    EXPECT_EQ(pano.cameras[0].f, 7);
}

TEST_F(StereoFrames, AbortsAndFailuresLeaveTheOutput)
{
    PanoDef pano;
    Camera camera;
    camera.f = 7;
    pano.cameras = {camera};
    PanoVideoDef project;
    project.stereoRenderMode = 3;
    struct Case { int abortAt; int failAt; int throwAt; int rendered; };
    // An abort, failure or exception at eye 0 means eye 1 is never rendered. An abort during eye 1
    // comes when both pictures exist, and the frame is still given up.
    for (const Case c : {Case{0, -1, -1, 1}, Case{1, -1, -1, 2}, Case{-1, 0, -1, 1}, Case{-1, -1, 1, 2},
                         Case{-1, -1, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.abortAt << " " << c.failAt << " " << c.throwAt);
        FakeEyes eyes;
        eyes.w = 8;
        eyes.h = 4;
        eyes.abortAt = c.abortAt;
        eyes.failAt = c.failAt;
        eyes.throwAt = c.throwAt;
        ZImageCached output;
        fill<uint8_t>(output, 5, 5, ZImage::Grey, [](int, int, int) { return 1; });
        // The renderer's own exception type must reach the caller, whereas an abort or a failure
        // code comes back as false.
        if (c.throwAt >= 0)
            EXPECT_THROW(renderCpuFrame(eyes.renderer(), pano, project, output), std::runtime_error);
        else
            EXPECT_FALSE(renderCpuFrame(eyes.renderer(), pano, project, output)) << "no frame was made";
        EXPECT_EQ(eyes.rendered, c.rendered);
        EXPECT_EQ(pano.cameras[0].f, 7) << "cameras restored on every exit";
        // A composed frame would be 16 wide, two eyes of 8, so a width of 5 and the value 1 show
        // that the output was not touched.
        EXPECT_EQ(output.width, 5);
        EXPECT_EQ(pixel<uint8_t>(output, 0, 0)[0], 1);
    }
}

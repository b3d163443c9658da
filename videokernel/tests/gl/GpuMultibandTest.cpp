// The multiband process on two overlapping hand-made cameras (a solid and a textured one)
// drawn into a 256 x 128 equirectangular output and read back: pyramid buffers, the weighted
// average of one level, seamless blends with the four weight sources beside the CPU multiband
// blend, iso labels, pole rows, patches and anaglyphs.

#include "GpuPassFixture.h"

#include "kernel/tests/RenderTestSupport.h"

#include "blend/ZICRenderMultiband.h"
#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "document/PanoDef.h"
#include "gpu/GpuMultibandProcess.h"
#include "gpu/GpuNoBlendProcess.h"
#include "gpu/ShaderPrograms.h"
#include "render/RenderPieceSet.h"
#include "testing/TestSupport.h"

#include <QGLFramebufferObject>
#include <QImage>

#include <cmath>

namespace {

using gputest::Texel;
// Both sides are powers of two, so the canvas has exactly the size of the output and their pixels
// can be compared one to one.
constexpr int W = 256;
constexpr int H = 128;
// The odd sides put the frame centre, (31.5, 23.5), in the middle of a texel.
constexpr int kFrameW = 63;
constexpr int kFrameH = 47;

#ifndef GL_R16F
// Headers for older OpenGL lack these names; the guards keep a definition that is already there.
#define GL_R16F 0x822D
#endif
#ifndef GL_RG16F
#define GL_RG16F 0x822F
#endif
#ifndef GL_RGBA16F
#define GL_RGBA16F 0x881A
#endif
#ifndef GL_R32F
#define GL_R32F 0x822E
#endif

// Standard lens centred in a 63 x 47 frame, focal in pixels, turned by a yaw about the
// vertical axis (x) and a pitch.
Camera standardCamera(double focal, double yawDegrees = 0.0, double pitchDegrees = 0.0)
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = 31.5;
    c.cy = 23.5;
    c.doKX = false;
    c.f = focal;
    const double a = yawDegrees * M_PI / 180.0, b = pitchDegrees * M_PI / 180.0;
    ZMatrix yaw(3, 3), pitch(3, 3);
    yaw.setIdentity();
    pitch.setIdentity();
    // The yaw mixes axes 1 and 2 and leaves axis 0, the vertical one, alone; the pitch below mixes
    // axes 0 and 2.
    yaw.at(1, 1) = std::cos(a);
    yaw.at(1, 2) = -std::sin(a);
    yaw.at(2, 1) = std::sin(a);
    yaw.at(2, 2) = std::cos(a);
    pitch.at(0, 0) = std::cos(b);
    pitch.at(0, 2) = -std::sin(b);
    pitch.at(2, 0) = std::sin(b);
    pitch.at(2, 2) = std::cos(b);
    c.rotation = ZMatrix(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The product is yaw times pitch, so a column vector is pitched first and then turned
            // about the vertical. With both angles 0 it stays the identity.
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += yaw.at(i, k) * pitch.at(k, j);
            c.rotation.at(i, j) = s;
        }
    return Camera(c);
}

void expectTexel(const Texel& actual, const Texel& expected, float tolerance, const std::string& what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " channel " << i << ": " << gputest::str(actual);
}

const Texel kSolid{0.8f, 0.3f, 0.2f, 1};

// Checker of 2 x 2 texels around (0.2, 0.5, 0.7).
std::vector<Texel> texturedFrame()
{
    std::vector<Texel> t;
    for (int y = 0; y < kFrameH; ++y)
        for (int x = 0; x < kFrameW; ++x) {
            // Integer division makes blocks of two: texels 0 and 1 belong to block 0. Block (0, 0)
            // gets d = -0.1 and the colour (0.1, 0.6, 0.6), its neighbour (0.3, 0.4, 0.8). Red
            // stays at or below 0.3, which the overlap count of the one-level test relies on.
            const float d = ((x / 2 + y / 2) % 2) ? 0.1f : -0.1f;
            t.push_back({0.2f + d, 0.5f - d, 0.7f + d, 1});
        }
    return t;
}

// Tests add their pictures, set the level count, then call setup, render and read on a process.
// The process takes its picture data from pano, set and inputs, whose lists addPicture extends
// together so that one index means the same picture in all of them.
class GpuMultiband : public gputest::GpuPassTest
{
protected:
    void SetUp() override
    {
        GpuPassTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here before the shaders are touched.
        if (HasFatalFailure())
            return;
        initGpuShaders();
        // release() gives up ownership and leaves a raw pointer in pano; the test that changes the
        // projection deletes the old one first.
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = W;
        pano.panoHeight = H;
        pano.cutting = 0;
        pano.alphaDiamond = false;
        m_width = W;
        m_height = H;
    }

    void TearDown() override
    {
        // The output buffer has to be freed while its context is current and still exists, so it
        // goes before the base TearDown. The context can be null when the setup failed.
        if (m_context)
            m_context->makeCurrent(m_surface.get());
        m_output.reset();
        GpuPassTest::TearDown();
    }

    // One row of iso-points: the distance 100 and one keep point at the frame centre.
    GLuint isoMask()
    {
        const float row[5] = {100, 1, 31.5f, 23.5f, 0};
        return rectTexture(5, 1, GL_R32F, GL_RED, GL_FLOAT, row);
    }

    void addPicture(const Camera& c, GLuint frame, GLuint seam = 0)
    {
        pano.cameras.append(c);
        inputs.pictureTextures.append(frame);
        inputs.pictureWidths.append(kFrameW);
        inputs.pictureHeights.append(kFrameH);
        inputs.seamTextures.append(seam);
        inputs.maskTextures.append(isoMask());
        set.enabled.append(true);
        // The level count is kept across the call below, so a test may set it before or after
        // adding pictures.
        const int levels = set.levelCount;
        // The pieces are laid out anew for the cameras so far, at W x H. A test with another
        // target size has to lay them out again afterwards.
        set.setWholeOutputPieces(pano.cameras.size(), W, H);
        set.levelCount = levels;
    }

    // A solid camera turned left, a textured one turned right, overlapping around the centre.
    void addTwoCameras(GLuint seamA = 0, GLuint seamB = 0)
    {
        // With a focal length of 12 the half width of 31.5 spans about 69 degrees. This camera
        // covers about -99 to 39 degrees along the equator, the other -39 to 99, so they overlap
        // over some 55 of the 256 columns around the middle.
        addPicture(standardCamera(12, -30), floatTexture(kFrameW, kFrameH, std::vector<Texel>(kFrameW * kFrameH, kSolid)),
                   seamA);
        addPicture(standardCamera(12, 30), floatTexture(kFrameW, kFrameH, texturedFrame()), seamB);
    }

    QGLFramebufferObject* output(int w = W, int h = H)
    {
        // The buffer is reused while the size stays the same. Another size replaces it, and
        // pointers from earlier calls are then no longer valid.
        if (!m_output || m_output->width() != w || m_output->height() != h) {
            QGLFramebufferObjectFormat format;
            format.setAttachment(QGLFramebufferObject::NoAttachment);
            format.setTextureTarget(GL_TEXTURE_RECTANGLE);
            // 32-bit floats keep the read-back free of 8-bit rounding, so the tolerances in the
            // tests concern the process itself.
            format.setInternalTextureFormat(GL_RGBA32F);
            m_output = std::make_unique<QGLFramebufferObject>(w, h, format);
        }
        return m_output.get();
    }

    std::vector<Texel> read(QGLFramebufferObject* buffer, GLenum format = GL_RGBA)
    {
        buffer->bind();
        // readBack() and save() take the size from these members, so a picture is saved with the
        // size of the buffer read last.
        m_width = buffer->width();
        m_height = buffer->height();
        std::vector<Texel> px(size_t(m_width) * size_t(m_height));
        if (format == GL_RGBA)
            return readBack();
        // For single-channel buffers just the red values are fetched; the texels are filled up
        // with 0, 0 and 1, so channel 0 alone carries data.
        std::vector<float> red(px.size());
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, m_width, m_height, GL_RED, GL_FLOAT, red.data());
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = {red[i], 0, 0, 1};
        buffer->release();
        return px;
    }

    std::vector<Texel> renderOnce(GpuRenderProcess& process, int levels)
    {
        // The level count has to be in place before setup(), which creates the pyramid buffers
        // from it.
        set.levelCount = levels;
        process.setup(pano, W, H, set);
        process.render(pano, set, inputs, output(), true, 0, 0, W, H, true, false);
        // The output belongs to the fixture and not to the process, but it is read before
        // release() all the same, while the context state of the render still stands.
        const auto px = read(output());
        process.release();
        return px;
    }

    void save(const std::vector<Texel>& px, const QString& name) const
    {
        QImage image(m_width, m_height, QImage::Format_RGBA8888);
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                const Texel& t = px[size_t(y) * m_width + x];
                // Values outside 0 to 1 are clamped before rounding, so bands that overshoot do
                // not wrap round in the saved picture.
                const auto b = [](float v) { return int(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255)); };
                image.setPixel(x, y, qRgba(b(t[0]), b(t[1]), b(t[2]), b(t[3])));
            }
        image.save(ztest::reviewPath(name + ".png"));
    }

    PanoDef pano;
    RenderPieceSet set;
    GpuRenderInputs inputs;
    std::unique_ptr<QGLFramebufferObject> m_output;
};

// Largest step between the means of eight columns on either side of a column, over the
// columns of the equator band (rows 56..71) whose sixteen neighbours are all covered.
float largestStep(const std::vector<Texel>& px)
{
    std::vector<std::array<double, 3>> profile(W, {0, 0, 0});
    std::vector<bool> covered(W, true);
    for (int x = 0; x < W; ++x)
        for (int y = 56; y < 72; ++y) {
            const Texel& t = px[size_t(y) * W + x];
            // One uncovered pixel among the sixteen rows rules the whole column out, as its mean
            // would be darkened by the gap and look like a seam.
            covered[size_t(x)] = covered[size_t(x)] && t[3] > 0.5f;
            for (int c = 0; c < 3; ++c)
                profile[size_t(x)][c] += t[c] / 16.0;
        }
    double largest = 0;
    // The window runs from x - 8 to x + 7, so the columns tested are 8 to 248 and the wrap at the
    // output's edge is left out.
    for (int x = 8; x + 8 <= W; ++x) {
        bool all = true;
        for (int k = x - 8; k < x + 8; ++k)
            all = all && covered[size_t(k)];
        if (!all)
            continue;
        for (int c = 0; c < 3; ++c) {
            double left = 0, right = 0;
            for (int k = 0; k < 8; ++k) {
                // A hard edge from 0.8 to 0.2 at x gives the full 0.6. The same change spread
                // evenly over the 16 columns gives 0.3, so a soft transition scores lower.
                left += profile[size_t(x - 8 + k)][c] / 8;
                right += profile[size_t(x + k)][c] / 8;
            }
            largest = std::max(largest, std::fabs(left - right));
        }
    }
    // The result is 0 when no column has a fully covered window.
    return float(largest);
}

} // namespace

TEST_F(GpuMultiband, CanvasLevelsFormatsAndFlags)
{
    struct Side { int side, canvas; };
    // Sides are rounded up to a power of two, and a power of two stays as it is: 257 gives 512,
    // 256 gives 256. Zero and negative sides give 0.
    for (const Side s : {Side{-5, 0}, Side{0, 0}, Side{1, 1}, Side{3, 4}, Side{256, 256}, Side{257, 512},
                         Side{1920, 2048}, Side{3840, 4096}})
        EXPECT_EQ(GpuMultibandProcess::canvasSide(s.side), s.canvas) << s.side;

    set.levelCount = 5;
    GpuMultibandProcess process;
    ASSERT_TRUE(process.setup(pano, 3840, 1920, set));
    EXPECT_EQ(process.canvasWidth, 4096);
    EXPECT_EQ(process.canvasHeight, 2048);
    // Five levels need six colour buffers, as the coarsest one, index 5, is kept in addition; the
    // other lists have five.
    ASSERT_EQ(process.colorLevels.size(), 6);
    for (auto* list : {&process.weightLevels, &process.colorHalfLevels, &process.weightHalfLevels,
                       &process.accumLevels, &process.accumSpareLevels})
        EXPECT_EQ(list->size(), 5);
    for (int i = 0; i <= 5; ++i) {
        EXPECT_EQ(process.colorLevels[i]->size(), QSize(4096 >> i, 2048 >> i)) << i;
        EXPECT_EQ(process.colorLevels[i]->format().internalTextureFormat(), GLenum(GL_RGBA));
    }
    EXPECT_EQ(process.colorLevels[5]->size(), QSize(128, 64));
    // The half buffers are halved in width alone. They sit between the horizontal and the vertical
    // pass of a reduction, so level 0 is 2048 wide but still 2048 high.
    EXPECT_EQ(process.colorHalfLevels[0]->size(), QSize(2048, 2048));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(process.weightLevels[i]->size(), QSize(4096 >> i, 2048 >> i));
        EXPECT_EQ(process.colorHalfLevels[i]->size(), QSize(2048 >> i, 2048 >> i));
        EXPECT_EQ(process.weightHalfLevels[i]->size(), QSize(2048 >> i, 2048 >> i));
        EXPECT_EQ(process.accumLevels[i]->size(), QSize(4096 >> i, 2048 >> i));
        EXPECT_EQ(process.weightLevels[i]->format().internalTextureFormat(), GLenum(GL_R16F));
        EXPECT_EQ(process.colorHalfLevels[i]->format().internalTextureFormat(), GLenum(GL_RGBA));
        EXPECT_EQ(process.weightHalfLevels[i]->format().internalTextureFormat(), GLenum(GL_R16F));
        // Float sums can hold values outside 0 to 1, which the 8-bit colour levels cannot.
        EXPECT_EQ(process.accumLevels[i]->format().internalTextureFormat(), GLenum(GL_RGBA16F));
        EXPECT_EQ(process.accumSpareLevels[i]->format().internalTextureFormat(), GLenum(GL_RGBA16F));
    }
    // The label maps exist although pano.cutting is 0 here, so their creation does not depend on
    // the weight source.
    ASSERT_TRUE(process.labelMap && process.labelMapSpare);
    EXPECT_EQ(process.labelMap->size(), QSize(4096, 2048));
    EXPECT_EQ(process.labelMap->format().internalTextureFormat(), GLenum(GL_RG16F));
    EXPECT_NE(process.quadArray, 0u);
    // Release empties the lists and nulls the pointers and the array name, which the checks below
    // confirm one by one.
    EXPECT_TRUE(process.release());
    for (auto* list : {&process.colorLevels, &process.weightLevels, &process.colorHalfLevels,
                       &process.weightHalfLevels, &process.accumLevels, &process.accumSpareLevels})
        EXPECT_TRUE(list->isEmpty());
    EXPECT_EQ(process.labelMap, nullptr);
    EXPECT_EQ(process.colorProgram, nullptr);
    EXPECT_EQ(process.quadArray, 0u);

    // No pyramid: only the viewport of the target is cleared.
    addTwoCameras();
    for (int levels : {0, -1}) {
        set.levelCount = levels;
        GpuMultibandProcess none;
        none.setup(pano, W, H, set);
        // Zero levels still leave the one extra colour buffer; with -1 there is none.
        EXPECT_EQ(none.colorLevels.size(), levels == 0 ? 1 : 0);
        EXPECT_TRUE(none.accumLevels.isEmpty());
        EXPECT_TRUE(none.labelMap != nullptr);
        QGLFramebufferObject* out = output();
        out->bind();
        // A grey that the process would not write marks the pixels it left alone. 0.5 is exact in
        // a float, so the checks can use a tolerance of 0.
        glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
        glClear(GL_COLOR_BUFFER_BIT);
        out->release();
        // The viewport starts at (10, 20) and is 30 x 40, so its last pixel is (39, 59). The
        // checks look at both corners and at a pixel just outside each.
        EXPECT_TRUE(none.render(pano, set, inputs, out, true, 10, 20, 30, 40, true, false));
        const auto px = read(out);
        none.release();
        expectTexel(at(px, 10, 20), {0, 0, 0, 0}, 0, "inside");
        expectTexel(at(px, 39, 59), {0, 0, 0, 0}, 0, "inside");
        expectTexel(at(px, 9, 20), {0.5f, 0.5f, 0.5f, 0.5f}, 0, "left of it");
        expectTexel(at(px, 40, 60), {0.5f, 0.5f, 0.5f, 0.5f}, 0, "beyond it");
    }

    // Sources and pole flags.
    struct Source { int cutting; bool diamond; int source; };
    // A cutting of 1 or 2 wins over the diamond flag, giving source 3 or 2. Any other cutting
    // here, 3 included, leaves the choice to the flag: 1 with the diamond, 0 without.
    for (const Source s : {Source{1, true, 3}, Source{2, true, 2}, Source{0, true, 1}, Source{0, false, 0},
                           Source{3, false, 0}})
    {
        pano.cutting = s.cutting;
        pano.alphaDiamond = s.diamond;
        EXPECT_EQ(GpuMultibandProcess::weightSource(pano), s.source);
    }
    struct Crop { int projection; double ynMin, ynMax; bool zenith, nadir; };
    // A pole counts when the projection is equirectangular and the crop reaches that edge: a ynMin
    // of 0.1 loses the zenith but keeps the nadir. The fisheye has neither, even uncropped.
    for (const Crop c : {Crop{ZProjection::EQUIRECT, 0, 1, true, true}, Crop{ZProjection::EQUIRECT, 0.1, 1, false, true},
                         Crop{ZProjection::EQUIRECT, 0, 0.9, true, false}, Crop{ZProjection::FISHEYE, 0, 1, false, false}}) {
        // The old projection is a raw pointer that release() handed out, so it is deleted before
        // the new one takes its place.
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(c.projection).release();
        pano.ynMin = c.ynMin;
        pano.ynMax = c.ynMax;
        EXPECT_EQ(GpuMultibandProcess::isZenith(pano), c.zenith) << c.projection << " " << c.ynMin;
        EXPECT_EQ(GpuMultibandProcess::isNadir(pano), c.nadir) << c.projection << " " << c.ynMax;
    }
}

TEST_F(GpuMultiband, OneLevelIsTheWeightedAverage)
{
    addTwoCameras();
    for (bool diamond : {false, true}) {
        pano.alphaDiamond = diamond;
        // The linear process serves as the reference: with a single level there are no finer bands
        // to treat apart, so both must give the same average.
        GpuLinearRenderProcess linear;
        const auto reference = renderOnce(linear, 1);
        GpuMultibandProcess process;
        const auto px = renderOnce(process, 1);
        save(px, diamond ? "gpu_multiband_l1_diamond" : "gpu_multiband_l1_flat");
        int overlap = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Texel r = at(reference, x, y), m = at(px, x, y);
                // Coverage has to agree exactly; the tolerance below is for colours and would not
                // excuse a missing pixel.
                ASSERT_EQ(r[3] > 0, m[3] > 0) << x << " " << y;
                // 8-bit colour levels, 16-bit float sums.
                expectTexel(m, r, 2.5f / 255, std::to_string(x) + " " + std::to_string(y));
                if (HasFailure())
                    return;
            }
        // Counts equator columns where both pictures contribute. The textured picture's red is at
        // most 0.3 and the solid's is 0.8, so a red between 0.4 and 0.75 must be a mix; equal
        // weights give 0.45 or 0.55.
        for (int x = 0; x < W; ++x)
            overlap += std::fabs(at(px, x, 64)[0] - kSolid[0]) > 0.05f && at(px, x, 64)[0] > 0.4f ? 1 : 0;
        EXPECT_GT(overlap, 10) << "the two cameras mix somewhere";
    }
}

TEST_F(GpuMultiband, FourLevelsBlendWithoutSeamsLikeTheCpuBlend)
{
    ztest::setPool(64);
    // Seam images for source 3: each camera keeps its own half of the output.
    std::vector<uint8_t> left(size_t(W) * H), right(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The two masks complement each other: column 127 belongs to the first camera and
            // column 128 to the second, with neither gap nor overlap.
            left[size_t(y) * W + x] = x < W / 2 ? 255 : 0;
            right[size_t(y) * W + x] = x < W / 2 ? 0 : 255;
        }
    addTwoCameras(rectTexture(W, H, GL_R8, GL_RED, GL_UNSIGNED_BYTE, left.data()),
                  rectTexture(W, H, GL_R8, GL_RED, GL_UNSIGNED_BYTE, right.data()));

    struct Source { int cutting; bool diamond; const char* name; };
    for (const Source s : {Source{0, false, "flat"}, Source{0, true, "diamond"}, Source{2, false, "iso"},
                           Source{1, false, "seams"}}) {
        SCOPED_TRACE(s.name);
        pano.cutting = s.cutting;
        pano.alphaDiamond = s.diamond;
        GpuNoBlendProcess hard;
        // The same cameras and weight source without blending give the height of the seam that the
        // multiband result is measured against.
        const float hardStep = largestStep(renderOnce(hard, 4));

        // The warped colour and weight of each camera, as the process made them.
        set.levelCount = 4;
        // One process serves the three renders below, so its level buffers can be read between
        // them before release() frees them.
        GpuMultibandProcess process;
        process.setup(pano, W, H, set);
        std::vector<Texel> colours[2], weights[2];
        for (int only = 0; only < 2; ++only) {
            // Level 0 of the colours and weights keeps the picture handled last. With a single
            // camera enabled, that is the one wanted.
            set.enabled = {only == 0, only == 1};
            // The iso labels of both cameras decide the weights even when one is drawn.
            if (s.cutting == 2)
                set.enabled = {true, true};
            // With iso labels both cameras stay enabled, so the drawing order decides which one is
            // left in level 0. Swapping the entries puts camera 0 last.
            if (s.cutting == 2 && only == 0)
                std::swap(set.entries[0], set.entries[1]);
            process.render(pano, set, inputs, output(), true, 0, 0, W, H, true, false);
            // The order is put back at once, since the second turn and the full render below count
            // on it.
            if (s.cutting == 2 && only == 0)
                std::swap(set.entries[0], set.entries[1]);
            colours[only] = read(process.colorLevels[0]);
            weights[only] = read(process.weightLevels[0], GL_RED);
        }
        set.enabled = {true, true};
        process.render(pano, set, inputs, output(), true, 0, 0, W, H, true, false);
        const auto px = read(output());
        process.release();
        save(px, QStringLiteral("gpu_multiband_l4_%1").arg(s.name));

        const float step = largestStep(px);
        // The step has to shrink to less than half. A hard step of 0, as from an empty output,
        // would fail here too.
        EXPECT_LT(step, 0.5f * hardStep) << "multiband " << step << ", no blend " << hardStep;

        // The CPU multiband blend of the same warped pictures and weights.
        rendertest::Pieces pieces;
        for (int k = 0; k < 2; ++k) {
            auto piece = std::make_unique<RenderBuffers>();
            // Piece numbers start at 1, whereas the picture index starts at 0.
            piece->number = qint16(k + 1);
            piece->picture = k;
            piece->colourImage = new ZImageCached(W, H, ZImage::RGBA, 8);
            piece->weightImage = new ZImageCached(W, H, ZImage::Grey, 8);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const Texel c = colours[k][size_t(y) * W + x];
                    // The CPU blend works on 8-bit pictures, so the colours are rounded to 0 to
                    // 255 and the coverage becomes a plain 0 or 255.
                    rendertest::setPixel(*piece->colourImage, x, y,
                                         {std::round(c[0] * 255), std::round(c[1] * 255), std::round(c[2] * 255),
                                          c[3] > 0 ? 255.0 : 0.0});
                    // Uncovered pixels get weight 0 whatever the buffer holds there. Larger
                    // weights are capped at 1, so 0.5 becomes 128 and 1 becomes 255.
                    const float w = c[3] > 0 ? weights[k][size_t(y) * W + x][0] : 0.0f;
                    rendertest::setPixel(*piece->weightImage, x, y, {std::round(std::min(1.0f, w) * 255), 0, 0, 0});
                }
            pieces.add(std::move(piece));
        }
        ZImageCached cpu(W, H, ZImage::RGBA, 8);
        ZICRenderMultiband blender(&pieces.list, &cpu, 4, true, true, true, nullptr, nullptr);
        // The results can be compared only if the CPU blend works with as many levels as the GPU
        // one.
        ASSERT_EQ(blender.levelCount(), 4);
        blender.run();
        {
            std::vector<Texel> cpuPx;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const rendertest::Pixel q = rendertest::pixel(cpu, x, y);
                    cpuPx.push_back({float(q[0] / 255), float(q[1] / 255), float(q[2] / 255), float(q[3] / 255)});
                }
            save(cpuPx, QStringLiteral("gpu_multiband_l4_%1_cpu").arg(s.name));
        }

        // 16 x 16 box means over the boxes both cover wholly.
        double largest = 0;
        int boxes = 0;
        // The output has 16 x 8 = 128 such boxes. Comparing means leaves aside differences in fine
        // detail and keeps those in overall brightness and colour.
        for (int by = 0; by < H; by += 16)
            for (int bx = 0; bx < W; bx += 16) {
                std::array<double, 3> g{0, 0, 0}, c{0, 0, 0};
                bool whole = true;
                for (int y = by; y < by + 16; ++y)
                    for (int x = bx; x < bx + 16; ++x) {
                        const Texel t = at(px, x, y);
                        const rendertest::Pixel q = rendertest::pixel(cpu, x, y);
                        // The GPU alpha runs from 0 to 1 and the CPU one from 0 to 255, so the two
                        // thresholds both mean half.
                        whole = whole && t[3] > 0.5f && q[3] > 127;
                        for (int k = 0; k < 3; ++k) {
                            // A box has 16 * 16 = 256 pixels; the CPU sum is also divided by 255
                            // to reach the same scale.
                            g[k] += t[k] / 256.0;
                            c[k] += q[k] / 255.0 / 256.0;
                        }
                    }
                if (!whole)
                    continue;
                ++boxes;
                for (int k = 0; k < 3; ++k)
                    largest = std::max(largest, std::fabs(g[k] - c[k]));
            }
        // Without enough boxes the largest difference would stay near its initial 0 and the check
        // below would pass on nothing.
        EXPECT_GT(boxes, 20);
        // The pyramids treat the edges of a picture's coverage apart (the CPU one pads its
        // pieces, the GPU one ignores uncovered texels): next to those edges the box means
        // differ most, by up to 0.07 of full scale with flat weights; elsewhere far less.
        EXPECT_LT(largest, 0.08) << boxes << " boxes";
    }
}

TEST_F(GpuMultiband, IsoLabelsGiveEachPixelToOnePicture)
{
    pano.cutting = 2;
    addTwoCameras();
    set.levelCount = 3;
    GpuMultibandProcess process;
    process.setup(pano, W, H, set);
    // Renders with whatever set.enabled and the drawing order are at the call and returns the
    // label map: channel 0 holds the winning iso-weight, channel 1 the number of the picture that
    // has it.
    const auto labels = [&] {
        process.render(pano, set, inputs, output(), true, 0, 0, W, H, true, false);
        const auto px = read(process.labelMap);
        return px;
    };
    // Each camera alone: its iso-weights.
    set.enabled = {true, false};
    const auto isoA = labels();
    set.enabled = {false, true};
    const auto isoB = labels();
    set.enabled = {true, true};
    // Rendered last of the three, because the weight buffer read next must come from the pass with
    // both cameras.
    const auto both = labels();
    // The last blended picture (B) left its 0/1 weights.
    const auto weightB = read(process.weightLevels[0], GL_RED);
    int shared = 0, toA = 0, toB = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float a = at(isoA, x, y)[0], b = at(isoB, x, y)[0];
            const Texel l = at(both, x, y);
            // Where neither camera reaches, the label stays 0, which no picture uses.
            if (a <= 0 && b <= 0) {
                EXPECT_EQ(l[1], 0.0f) << x << " " << y;
                continue;
            }
            // Labels are the picture index plus one. On equal weights A wins, as it is drawn
            // first.
            const float label = a >= b ? 1.0f : 2.0f;
            // Compare at the label map's 16-bit precision.
            if (std::fabs(a - b) > 2e-3f * std::max(a, b))
                EXPECT_EQ(l[1], label) << x << " " << y << ": " << a << " " << b;
            // A 16-bit float rounds by up to about 1 part in 2048, so the tolerance is relative,
            // with a small absolute part for weights near 0.
            EXPECT_NEAR(l[0], std::max(a, b), 1e-3f * std::max(a, b) + 1e-6f);
            // The labels turn into hard weights: B has 1 where it won the pixel and 0 elsewhere,
            // with no value in between.
            EXPECT_EQ(at(weightB, x, y)[0], l[1] == 2.0f ? 1.0f : 0.0f) << x << " " << y;
            if (a > 0 && b > 0) {
                ++shared;
                (l[1] == 1.0f ? toA : toB)++;
            }
        }
    // Both cameras have to win part of the overlap; labels that favour one throughout would fail
    // here.
    EXPECT_GT(toA, 100);
    EXPECT_GT(toB, 100);
    EXPECT_EQ(toA + toB, shared);

    // Equal iso-weights (the same camera twice): the first drawn keeps every pixel.
    pano.cameras[1] = pano.cameras[0];
    const auto tieFirst = labels();
    // The swap changes the drawing order but not the numbers of the pictures. The tie then goes to
    // picture 2, which shows that order decides and not the lower number.
    std::swap(set.entries[0], set.entries[1]);
    const auto tieSecond = labels();
    std::swap(set.entries[0], set.entries[1]);
    process.release();
    int seen = 0;
    for (size_t i = 0; i < tieFirst.size(); ++i) {
        if (tieFirst[i][0] <= 0)
            continue;
        ++seen;
        EXPECT_EQ(tieFirst[i][1], 1.0f) << i;
        EXPECT_EQ(tieSecond[i][1], 2.0f) << i;
    }
    // Guards against an empty label map, for which the loop above would have checked nothing.
    EXPECT_GT(seen, 1000);
}

TEST_F(GpuMultiband, PoleRowsReachTheirHalfTurnPartner)
{
    // Left half of the canvas red 0.2, right half 0.8, the same in every row; weights 1.
    set.levelCount = 3;
    GpuMultibandProcess process;
    // No pictures are added in this test; it writes the level buffers itself and calls the pyramid
    // steps directly.
    process.setup(pano, W, H, set);
    const auto fill = [&](QGLFramebufferObject* b, float left, float right) {
        b->bind();
        // glClear ignores the geometry but obeys the scissor box, so two clears paint the two
        // halves.
        glEnable(GL_SCISSOR_TEST);
        glClearColor(left, 0, 0, 1);
        glScissor(0, 0, b->width() / 2, b->height());
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(right, 0, 0, 1);
        glScissor(b->width() / 2, 0, b->width() / 2, b->height());
        glClear(GL_COLOR_BUFFER_BIT);
        // Left on, the scissor box would also cut the clears and draws of the pyramid steps.
        glDisable(GL_SCISSOR_TEST);
        b->release();
    };
    fill(process.colorLevels[0], 0.2f, 0.8f);
    fill(process.weightLevels[0], 1, 1);
    process.pyrDown(true, true, true);
    const auto level1 = read(process.colorLevels[1]);
    // The pole rows take the rows beyond the pole from the other half of the turn, found in
    // the half-width buffer the vertical pass reads: at the zenith two taps (0.25 + 0.0625 of
    // the other side), at the nadir, where the reduction is centred one row further from the
    // pole, one (0.0625).
    const int w1 = W / 2, h1 = H / 2;
    // Half a turn is 64 of the 128 columns, so column 8 faces column 72. The chosen columns stay
    // away from the colour edges at 0 and 64, where the horizontal pass would mix the halves.
    for (int x : {8, 40, 88, 120}) {
        const bool leftHalf = x < w1 / 2;
        const float own = leftHalf ? 0.2f : 0.8f, other = leftHalf ? 0.8f : 0.2f;
        // For column 8 this expects 0.6875 * 0.2 + 0.3125 * 0.8 = 0.3875 at the zenith. The nadir
        // row below expects 0.2375, and row 5, out of reach of the pole, the plain 0.2.
        EXPECT_NEAR(at(level1, x, 0)[0], 0.6875f * own + 0.3125f * other, 1.5f / 255) << x;
        EXPECT_NEAR(at(level1, x, h1 - 1)[0], 0.9375f * own + 0.0625f * other, 1.5f / 255) << x;
        EXPECT_NEAR(at(level1, x, 5)[0], own, 1.5f / 255) << x;
    }
    const auto coarsest = read(process.colorLevels[3]);
    for (const Texel& t : coarsest)
        ASSERT_EQ(t, (Texel{0, 0, 0, 0})) << "the coarsest level is empty";

    // One picture through reduce, bands and collapse comes back as it was, pole rows and the
    // wrap column included.
    process.accumulate(true, true, true, true);
    // The collapse works on the sums that accumulate() has just written, and leaves the finished
    // picture in level 0 of them.
    process.upPyr(true, true, true);
    const auto back = read(process.accumLevels[0]);
    const auto original = read(process.colorLevels[0]);
    // The bands read the 8-bit colour levels, the collapse the 16-bit float sums: bilinear
    // reads of the two differ by up to a unit of 8 bits per level.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            expectTexel(at(back, x, y), at(original, x, y), 2.5f / 255, std::to_string(x) + " " + std::to_string(y));
    process.release();
}

TEST_F(GpuMultiband, PatchesAreCompositedOnceAndNeverBlended)
{
    addTwoCameras();
    // The second camera: half-transparent blue, in the "patch" layer with preview set.
    inputs.pictureTextures[1] = floatTexture(kFrameW, kFrameH, std::vector<Texel>(kFrameW * kFrameH, {0, 0, 1, 0.5f}));
    BlendedLayer patch;
    patch.name = "patch";
    patch.images = {LayerImageEntry(1, 1, 1)};
    // Camera index 1 is in this layer, so the process has to keep it out of the pyramid and lay it
    // over the finished blend.
    pano.layers = {patch};
    set.levelCount = 4;
    // Flat weights and iso labels are both tried, as a patch must not take a share of the average
    // nor win a label from the solid picture.
    for (int cutting : {0, 2}) {
        SCOPED_TRACE(cutting);
        pano.cutting = cutting;
        GpuMultibandProcess process;
        process.setup(pano, W, H, set);
        // Set again for each cutting, because the steps below leave the first camera disabled.
        set.enabled = {true, true};
        process.render(pano, set, inputs, output(), true, 0, 0, W, H, true, false);
        auto px = read(output());
        save(px, QStringLiteral("gpu_multiband_patch_%1").arg(cutting));
        // Column 64: the solid camera only; 128: both; 185: the patch only.
        expectTexel(at(px, 64, 64), kSolid, 2.0f / 255, "solid alone");
        // Half of the solid plus half of the blue: 0.5 * 0.8 = 0.4, 0.5 * 0.3 = 0.15 and 0.5 * 0.2
        // + 0.5 = 0.6. Laid over twice, the blue would reach 0.8.
        expectTexel(at(px, 128, 64), {0.4f, 0.15f, 0.6f, 1}, 3.0f / 255, "patch once over the solid");
        // Over an empty background the patch keeps its full blue with alpha 0.5, so colours are
        // not multiplied by their alpha.
        expectTexel(at(px, 185, 64), {0, 0, 1, 0.5f}, 1e-3f, "patch over nothing");

        // Disabled: not even composited.
        set.enabled = {true, false};
        process.render(pano, set, inputs, output(), true, 0, 0, W, H, true, false);
        px = read(output());
        expectTexel(at(px, 128, 64), kSolid, 2.0f / 255, "disabled patch");
        expectTexel(at(px, 185, 64), {0, 0, 0, 0}, 0, "disabled patch alone");

        // Nothing to blend: the sums of the pass before do not show.
        set.enabled = {false, true};
        // The same process renders again without a new setup, so its accumulation buffers still
        // hold the solid picture unless the render clears them.
        process.render(pano, set, inputs, output(), true, 0, 0, W, H, true, false);
        px = read(output());
        expectTexel(at(px, 64, 64), {0, 0, 0, 0}, 0, "nothing blended");
        expectTexel(at(px, 128, 64), {0, 0, 1, 0.5f}, 1e-3f, "only the patch");
        process.release();
    }
}

TEST_F(GpuMultiband, AnaglyphMixesTheEyesAtTheCanvasScale)
{
    // A 200 x 100 target on a 256 x 128 canvas.
    const int tw = 200, th = 100;
    addTwoCameras();
    // addPicture laid the pieces out for 256 x 128, so they are laid out again for the smaller
    // target. The level count is set after this call.
    set.setWholeOutputPieces(2, tw, th);
    set.levelCount = 3;
    GpuMultibandProcess process;
    process.setup(pano, tw, th, set);
    // This pointer stays valid because nothing below asks for an output of another size, which
    // would replace the buffer.
    QGLFramebufferObject* out = output(tw, th);
    const auto eye = [&](bool first, bool anaglyph) {
        process.render(pano, set, inputs, out, true, 0, 0, tw, th, first, anaglyph);
        return read(out);
    };
    const auto eye1 = eye(true, false);
    // Exchanging the two textures gives a second eye with clearly different colours at the same
    // coverage. Each swap is undone after its render, so the next one starts from the first eye.
    std::swap(inputs.pictureTextures[0], inputs.pictureTextures[1]);
    const auto eye2 = eye(true, false);
    std::swap(inputs.pictureTextures[0], inputs.pictureTextures[1]);

    // The first eye plainly into a cleared target.
    out->bind();
    glClearColor(0.3f, 0.3f, 0.3f, 0.3f);
    glClear(GL_COLOR_BUFFER_BIT);
    out->release();
    // The grey of 0.3 left in the target must not show: the first eye of an anaglyph has to equal
    // the plain render exactly.
    const auto first = eye(true, true);
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(first[i], eye1[i]) << i;
    std::swap(inputs.pictureTextures[0], inputs.pictureTextures[1]);
    // The second eye is mixed with what the target holds, so nothing may draw into it or clear it
    // after the first eye.
    const auto mixed = eye(false, true);
    std::swap(inputs.pictureTextures[0], inputs.pictureTextures[1]);
    process.release();
    save(mixed, "gpu_multiband_anaglyph");
    int both = 0;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            const Texel a = at(eye1, x, y), b = at(eye2, x, y), m = at(mixed, x, y);
            // Pixels not fully opaque in both eyes are left out, as the expected mix below assumes
            // an alpha of 1.
            if (a[3] < 1 || b[3] < 1)
                continue;
            ++both;
            // Red comes from the first eye, green and blue from the second.
            expectTexel(m, {a[0], b[1], b[2], 1}, 1e-3f, std::to_string(x) + " " + std::to_string(y));
            if (HasFailure())
                return;
        }
    // Makes sure that the comparison above really met pixels seen by both eyes.
    EXPECT_GT(both, 1000);
}

// The GPU blend processes on hand-made cameras and solid-colour frames, drawn into a
// 128 x 64 equirectangular output and read back.

#include "GpuPassFixture.h"

#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "camera/ZProjectionParams.h"
#include "document/PanoDef.h"
#include "gpu/GpuNoBlendProcess.h"
#include "gpu/GpuOneSourceProcess.h"
#include "gpu/ShaderPrograms.h"
#include "render/RenderPieceSet.h"
#include "testing/TestSupport.h"

#include <QGLFramebufferObject>
#include <QImage>

#include <cmath>

namespace {

using gputest::Texel;
constexpr int W = 128;
constexpr int H = 64;
constexpr int kFrameW = 63;
constexpr int kFrameH = 47;

// Standard lens centred in a 63 x 47 frame, looking at the output's centre; focal in pixels.
// Built through a copy, which derives the projection matrix and the viewing direction.
Camera standardCamera(double focal, double yawDegrees = 0.0)
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = 31.5;
    c.cy = 23.5;
    c.doKX = false;
    c.f = focal;
    c.rotation = ZMatrix(3, 3);
    c.rotation.setIdentity();
    // The vertical axis is x: a yaw turns y and z.
    const double a = yawDegrees * M_PI / 180.0;
    c.rotation.at(1, 1) = std::cos(a);
    c.rotation.at(1, 2) = -std::sin(a);
    c.rotation.at(2, 1) = std::sin(a);
    c.rotation.at(2, 2) = std::cos(a);
    return Camera(c);
}

void expectTexel(const Texel& actual, const Texel& expected, float tolerance, const std::string& what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " channel " << i << ": " << gputest::str(actual);
}

class GpuProcesses : public gputest::GpuPassTest
{
protected:
    void SetUp() override
    {
        GpuPassTest::SetUp();
        if (HasFatalFailure())
            return;
        initGpuShaders();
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
        if (m_context)
            m_context->makeCurrent(m_surface.get());
        m_output.reset();
        GpuPassTest::TearDown();
    }

    GLuint solid(Texel t) { return floatTexture(kFrameW, kFrameH, std::vector<Texel>(kFrameW * kFrameH, t)); }

    // Cameras with their frames; every picture enabled, one whole-output piece each.
    void addPicture(const Camera& c, GLuint frame)
    {
        pano.cameras.append(c);
        inputs.pictureTextures.append(frame);
        inputs.pictureWidths.append(kFrameW);
        inputs.pictureHeights.append(kFrameH);
        inputs.seamTextures.append(0);
        inputs.maskTextures.append(0);
        set.enabled.append(true);
        set.setWholeOutputPieces(pano.cameras.size(), W, H);
    }

    QGLFramebufferObject* output(int w = W, int h = H)
    {
        if (!m_output || m_output->width() != w || m_output->height() != h) {
            QGLFramebufferObjectFormat format;
            format.setAttachment(QGLFramebufferObject::NoAttachment);
            format.setTextureTarget(GL_TEXTURE_RECTANGLE);
            format.setInternalTextureFormat(GL_RGBA32F);
            m_output = std::make_unique<QGLFramebufferObject>(w, h, format);
        }
        return m_output.get();
    }

    // Setup, one full pass (first, no anaglyph), read-back, release.
    std::vector<Texel> renderOnce(GpuRenderProcess& process)
    {
        process.setup(pano, W, H, set);
        process.render(pano, set, inputs, output(), pano.IsFull360(), 0, 0, W, H, true, false);
        const auto px = read();
        process.release();
        return px;
    }

    std::vector<Texel> read()
    {
        m_output->bind();
        m_width = m_output->width();
        m_height = m_output->height();
        return readBack();
    }

    // Keeps the picture for review.
    void save(const std::vector<Texel>& px, const QString& name) const
    {
        QImage image(m_width, m_height, QImage::Format_RGBA8888);
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                const Texel& t = px[size_t(y) * m_width + x];
                const auto b = [](float v) { return int(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255)); };
                image.setPixel(x, y, qRgba(b(t[0]), b(t[1]), b(t[2]), b(t[3])));
            }
        image.save(ztest::reviewPath(name + ".png"));
    }

    // The diamond weight of camera c at output pixel (x, y) of the full output.
    float diamondWeight(const Camera& c, int x, int y)
    {
        ProjectionWeightShader shader;
        target(1, 1, {0, 0, 0, 0});
        bindTexture(0, GL_TEXTURE_RECTANGLE, solid({1, 1, 1, 1}));
        EXPECT_TRUE(shader.bind());
        shader.setUniforms(0, 0, pano.projectionObject->parameters(), c, WeightDiamond, kFrameW, kFrameH);
        drawProbe(0, (x + 0.5f) / W, (y + 0.5f) / H);
        shader.release();
        const float w = readBack()[0][0];
        m_width = W;
        m_height = H;
        return w;
    }

    PanoDef pano;
    RenderPieceSet set;
    GpuRenderInputs inputs;
    std::unique_ptr<QGLFramebufferObject> m_output;
};

// Wide camera (focal 10) covers output columns ~39..89 on the equator, narrow (focal 20)
// ~44..84: column 41 sees the wide one only, column 64 both, column 10 none.
const Texel kRed{1, 0, 0, 1};
const Texel kGreen{0, 1, 0, 1};

} // namespace

TEST_F(GpuProcesses, PatchPicturesWeightModesAndPieceCorners)
{
    EXPECT_TRUE(GpuRenderProcess::patchPictures(pano).isEmpty());
    BlendedLayer plain;
    plain.name = "Layer";
    plain.images = {LayerImageEntry(0)};
    BlendedLayer patch;
    patch.name = "PATCH";
    patch.images = {LayerImageEntry(2, 1, 1), LayerImageEntry(1, 1, 0), LayerImageEntry(0, 1, 1)};
    BlendedLayer later;
    later.name = "patch";
    later.images = {LayerImageEntry(3)};
    pano.layers = {plain, patch, later};
    EXPECT_EQ(GpuRenderProcess::patchPictures(pano), QVector<int>({2, 0}));

    struct Case { int cutting; bool diamond; int mode; };
    for (const Case& c : {Case{1, false, 3}, Case{2, true, 2}, Case{0, true, 1}, Case{0, false, 0},
                          Case{5, true, 1}, Case{3, false, 0}}) {
        pano.cutting = c.cutting;
        pano.alphaDiamond = c.diamond;
        EXPECT_EQ(GpuRenderProcess::weightMode(pano), c.mode) << c.cutting << " " << c.diamond;
    }

    PieceRect whole;
    whole.right = 10;
    whole.bottom = 20;
    whole.width = whole.height = 1.0;
    const auto q = GpuRenderProcess::pieceQuad(pano, whole);
    const std::vector<std::array<float, 6>> expected = {
        {0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 20}, {1, 1, 1, 1, 10, 20}, {1, 0, 1, 0, 10, 0}};
    EXPECT_EQ(q, expected);
    // Through a crop the coordinates follow the crop, in double before the float.
    pano.xnMin = 0.25;
    pano.xnMax = 0.75;
    pano.ynMin = 0.1;
    pano.ynMax = 0.3;
    PieceRect part;
    part.x = 0.5;
    part.y = 0.5;
    part.width = 0.5;
    part.height = 0.25;
    const auto c = GpuRenderProcess::pieceQuad(pano, part);
    EXPECT_FLOAT_EQ(c[0][2], 0.5f);
    EXPECT_FLOAT_EQ(c[2][2], 0.75f);
    EXPECT_FLOAT_EQ(c[0][3], 0.2f);
    EXPECT_FLOAT_EQ(c[2][3], float(0.1 + 0.2 * 0.75));

    GpuNoBlendProcess never;
    EXPECT_TRUE(never.release());
    EXPECT_EQ(GpuOverlappingProcess::entryColour(0), (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(GpuOverlappingProcess::entryColour(1), (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(GpuOverlappingProcess::entryColour(2), (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(GpuOverlappingProcess::entryColour(7), (std::array<float, 3>{0, 0, 0}));
}

TEST_F(GpuProcesses, NoBlendKeepsTheLargerWeightedAlphaTheFirstOnTies)
{
    addPicture(standardCamera(10), solid(kRed));
    addPicture(standardCamera(20), solid({0, 1, 0, 0.5f}));
    GpuNoBlendProcess process;
    auto px = renderOnce(process);
    save(px, "gpu_noblend_alpha");
    expectTexel(at(px, 41, 32), kRed, 1e-6f, "wide only");
    expectTexel(at(px, 64, 32), kRed, 1e-6f, "red's alpha 1 beats 0.5");
    expectTexel(at(px, 10, 32), {0, 0, 0, 0}, 0, "uncovered");

    // Equal alphas: the first entry keeps the pixel, whichever it is.
    inputs.pictureTextures[1] = solid(kGreen);
    px = renderOnce(process);
    expectTexel(at(px, 64, 32), kRed, 1e-6f, "tie, red first");
    std::swap(set.entries[0], set.entries[1]);
    px = renderOnce(process);
    expectTexel(at(px, 64, 32), kGreen, 1e-6f, "tie, green first");
    expectTexel(at(px, 41, 32), kRed, 1e-6f, "wide only, drawn second");

    set.enabled = {false, false};
    px = renderOnce(process);
    for (const Texel& t : px)
        expectTexel(t, {0, 0, 0, 0}, 0, "all disabled");
}

TEST_F(GpuProcesses, LinearAveragesByWeight)
{
    const Camera wide = standardCamera(10), narrow = standardCamera(20);
    addPicture(wide, solid(kRed));
    addPicture(narrow, solid({0, 0.5f, 0, 0.5f})); // alpha 0.5: divided first, counts fully
    GpuLinearRenderProcess process;
    auto px = renderOnce(process);
    save(px, "gpu_linear_none");
    expectTexel(at(px, 41, 32), kRed, 1e-6f, "one camera");
    expectTexel(at(px, 64, 32), {0.5f, 0.5f, 0, 1}, 1e-5f, "mean of two");
    expectTexel(at(px, 10, 32), {0, 0, 0, 0}, 0, "uncovered");

    pano.alphaDiamond = true;
    inputs.pictureTextures[1] = solid({0, 0, 1, 1});
    px = renderOnce(process);
    save(px, "gpu_linear_diamond");
    for (int x : {50, 60, 75, 80}) {
        const float d1 = diamondWeight(wide, x, 30), d2 = diamondWeight(narrow, x, 30);
        ASSERT_GT(d1 + d2, 0.0f);
        expectTexel(at(px, x, 30), {d1 / (d1 + d2), 0, d2 / (d1 + d2), 1}, 1.0f / 255, "diamond " + std::to_string(x));
    }
}

TEST_F(GpuProcesses, SeamPiecesCarryTheWholeSum)
{
    // Cutting 1: the two cameras' pieces split the output at column 64; the weight textures
    // are empty, so each piece shows its camera with the selection.
    pano.cutting = 1;
    addPicture(standardCamera(10), solid(kRed));
    addPicture(standardCamera(10), solid(kGreen));
    GpuLinearRenderProcess whole;
    const auto reference = renderOnce(whole);

    PieceRect left;
    left.right = 63;
    left.bottom = H - 1;
    left.width = 0.5;
    left.height = 1.0;
    PieceRect right = left;
    right.left = 64;
    right.right = W - 1;
    right.x = 0.5;
    set.entries[0].pieces = {left};
    set.entries[1].pieces = {right};
    GpuLinearRenderProcess split;
    const auto px = renderOnce(split);
    save(px, "gpu_seam_pieces");
    for (int x = 0; x < W; ++x) {
        const Texel expected = at(reference, x, 32)[3] == 0 ? Texel{0, 0, 0, 0} : (x < 64 ? kRed : kGreen);
        expectTexel(at(px, x, 32), expected, 1e-6f, "column " + std::to_string(x));
    }
    // Where pieces cover, the picture equals the whole-output render (both cameras, first kept).
    for (int x = 0; x < 64; ++x)
        expectTexel(at(px, x, 32), at(reference, x, 32), 1e-6f, "left half " + std::to_string(x));
}

TEST_F(GpuProcesses, PatchIsDrawnLastOverTheBlend)
{
    addPicture(standardCamera(10), solid(kRed));
    addPicture(standardCamera(20), solid({0, 0, 1, 1}));
    BlendedLayer patch;
    patch.name = "Patch";
    patch.images = {LayerImageEntry(1, 1, 1)};
    pano.layers = {patch};
    GpuNoBlendProcess process;
    auto px = renderOnce(process);
    save(px, "gpu_patch");
    expectTexel(at(px, 64, 32), {0, 0, 1, 1}, 1e-6f, "patch on top");
    expectTexel(at(px, 41, 32), kRed, 1e-6f, "blend beside");

    // With preview 0 the picture is blended like any other (red first keeps the tie).
    pano.layers[0].images = {LayerImageEntry(1, 1, 0)};
    px = renderOnce(process);
    expectTexel(at(px, 64, 32), kRed, 1e-6f, "blended");
}

TEST_F(GpuProcesses, OverlapShowsDifferencesAndOutlines)
{
    addPicture(standardCamera(10), solid({0.2f, 0.2f, 0.2f, 1}));
    GpuOverlappingProcess process;
    auto px = renderOnce(process);
    for (const Texel& t : px)
        expectTexel(t, {0, 0, 0, 0}, 0, "one entry");

    // Three cameras side by side, each overlapping the others around the centre.
    pano.cameras.clear();
    set.enabled.clear();
    inputs = GpuRenderInputs();
    addPicture(standardCamera(10, -30), solid({0.2f, 0.2f, 0.2f, 1}));
    addPicture(standardCamera(10, 0), solid({0.5f, 0.1f, 0.6f, 1}));
    addPicture(standardCamera(10, 30), solid({0.3f, 0.9f, 0.1f, 1}));
    px = renderOnce(process);
    save(px, "gpu_overlap");
    // Inside all three: max over the pairs of max(0, right - left).
    const Texel inside = at(px, 64, 32);
    expectTexel(inside, {0.3f, 0.8f, 0.4f, 1}, 1.5f / 255, "inside");
    // Around each pair's overlap its outline shows, in the colour of the entry missing there
    // (later pairs draw over earlier outlines, so look over the whole picture).
    bool red = false, green = false, white = false;
    for (const Texel& t : px) {
        red |= t == Texel{1, 0, 0, 1};
        green |= t == Texel{0, 1, 0, 1};
        white |= t == Texel{1, 1, 1, 1};
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(green);
    EXPECT_TRUE(white);
    expectTexel(at(px, 5, 32), {0, 0, 0, 0}, 0, "outside every camera");
}

TEST_F(GpuProcesses, StereoPassesKeepTheFirstHalf)
{
    addPicture(standardCamera(10), solid(kRed));
    for (bool sideBySide : {false, true}) {
        GpuNoBlendProcess process;
        process.setup(pano, W, H, set);
        QGLFramebufferObject* out = output(W, H);
        const int hw = sideBySide ? W / 2 : W, hh = sideBySide ? H : H / 2;
        process.render(pano, set, inputs, out, true, 0, 0, hw, hh, true, false);
        inputs.pictureTextures[0] = solid(kGreen);
        process.render(pano, set, inputs, out, true, sideBySide ? hw : 0, sideBySide ? 0 : hh, hw, hh, false, false);
        inputs.pictureTextures[0] = solid(kRed);
        const auto px = read();
        process.release();
        save(px, sideBySide ? "gpu_stereo_sbs" : "gpu_stereo_ou");
        int redCount = 0, greenCount = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Texel t = at(px, x, y);
                const bool firstHalf = sideBySide ? x < hw : y < hh;
                if (t[3] == 0)
                    continue;
                EXPECT_EQ(t, firstHalf ? kRed : kGreen) << x << " " << y;
                (firstHalf ? redCount : greenCount)++;
            }
        EXPECT_GT(redCount, 0);
        EXPECT_GT(greenCount, 0);
    }
}

TEST_F(GpuProcesses, AnaglyphTakesRedOfTheFirstEye)
{
    addPicture(standardCamera(10), solid({0.9f, 0.1f, 0.2f, 1}));
    addPicture(standardCamera(20), solid({0.5f, 0.3f, 0.6f, 1}));
    for (bool linear : {false, true}) {
        std::unique_ptr<GpuNoBlendProcess> process(linear ? new GpuLinearRenderProcess : new GpuNoBlendProcess);
        process->setup(pano, W, H, set);
        QGLFramebufferObject* out = output();
        process->render(pano, set, inputs, out, true, 0, 0, W, H, true, true);
        const Texel firstEye = at(read(), 64, 32);
        // The second eye sees other colours.
        std::swap(inputs.pictureTextures[0], inputs.pictureTextures[1]);
        process->render(pano, set, inputs, out, true, 0, 0, W, H, false, true);
        std::swap(inputs.pictureTextures[0], inputs.pictureTextures[1]);
        const auto px = read();
        process->release();
        const Texel secondEye = linear ? Texel{0.7f, 0.2f, 0.4f, 1} : Texel{0.5f, 0.3f, 0.6f, 1};
        // The no-blend buffers hold 8 bits.
        const float tolerance = linear ? 1e-5f : 1.5f / 255;
        expectTexel(at(px, 64, 32), {firstEye[0], secondEye[1], secondEye[2], 1}, tolerance,
                    linear ? "linear" : "no-blend");
        expectTexel(firstEye, linear ? Texel{0.7f, 0.2f, 0.4f, 1} : Texel{0.9f, 0.1f, 0.2f, 1}, tolerance,
                    "first eye");
    }
}

TEST_F(GpuProcesses, OneSourceReprojection)
{
    // Each source column holds its own index in red, each row its index in green.
    const int sw = 64, sh = 32;
    std::vector<Texel> src;
    for (int j = 0; j < sh; ++j)
        for (int i = 0; i < sw; ++i)
            src.push_back({float(i), float(j), 0, (i >= 4 && i <= 7 && j >= 14 && j <= 18) ? 0.0f : 1.0f});
    inputs.pictureTextures = {floatTexture(sw, sh, src)};
    inputs.pictureWidths = {sw};
    inputs.pictureHeights = {sh};
    ProjectionParameters source, targetProjection;
    GpuOneSourceProcess process;
    ASSERT_TRUE(process.init(source, targetProjection, W, H));
    QGLFramebufferObject* out = output();
    out->bind();
    glClearColor(-1, -1, -1, -1);
    glClear(GL_COLOR_BUFFER_BIT);
    process.render(pano, set, inputs, out, true, 0, 0, W, H, false, false);
    auto px = read();
    // Identity: the source resampled to twice its size (output pixel x samples source x / 2).
    for (int x : {1, 20, 64, 100})
        EXPECT_NEAR(at(px, x, 40)[0], (x + 0.5f) / 2 - 0.5f, 4e-3f) << x;
    EXPECT_NEAR(at(px, 30, 40)[1], (40 + 0.5f) / 2 - 0.5f, 4e-3f);
    // The wrap: at the last column the sample mixes column 63 with column 0.
    EXPECT_NEAR(at(px, 127, 40)[0], 0.75f * 63.0f, 0.05f);
    // Alpha-0 samples keep what was there (not first: no clear).
    EXPECT_EQ(at(px, 11, 32), (Texel{-1, -1, -1, -1}));

    // A 90 degree yaw (about the vertical axis, x) shifts by a quarter of the width, wrapping
    // in s: output column 110 then reads around source column 7 or 39.
    const double h = std::sqrt(0.5);
    targetProjection.rotation = Wm5::Quaternion<double>(h, h, 0, 0);
    process.render(pano, set, inputs, out, true, 0, 0, W, H, true, false);
    px = read();
    save(px, "gpu_one_source_yaw");
    const float a20 = at(px, 20, 40)[0], a110 = at(px, 110, 40)[0];
    const bool plus = std::fabs(a20 - 25.75f) < 1e-2f && std::fabs(a110 - 6.75f) < 1e-2f;
    const bool minus = std::fabs(a20 - 57.75f) < 1e-2f && std::fabs(a110 - 38.75f) < 1e-2f;
    EXPECT_TRUE(plus || minus) << a20 << " " << a110;
    process.release();
    EXPECT_EQ(process.program, nullptr);
}

TEST_F(GpuProcesses, OneSourceDomainBounds)
{
    // Target: a crop wider than the plane, so part of the output lies outside [0, 1] of the
    // source; the source's rectangle stops short of y = 1 by less than 1e-4 and of x = 1 by
    // more.
    const int sw = 16, sh = 8;
    inputs.pictureTextures = {floatTexture(sw, sh, std::vector<Texel>(sw * sh, {0.25f, 0.5f, 0.75f, 1}))};
    inputs.pictureWidths = {sw};
    inputs.pictureHeights = {sh};
    ProjectionParameters source, targetProjection;
    // Last column: x = (127.5 / 128) / 0.99 > 1; last row: y = (63.5 / 64) / h = 1.00005.
    source.cropWidth = 0.99;
    source.cropHeight = (63.5 / 64) / 1.00005;
    GpuOneSourceProcess process;
    process.init(source, targetProjection, W, H);
    QGLFramebufferObject* out = output();
    process.render(pano, set, inputs, out, true, 0, 0, W, H, true, false);
    const auto px = read();
    save(px, "gpu_one_source_bounds");
    expectTexel(at(px, 64, H - 1), {0.25f, 0.5f, 0.75f, 1}, 1e-5f, "y just above 1 sampled");
    expectTexel(at(px, W - 1, 32), {0, 0, 0, 0}, 0, "x above 1 discarded");
    expectTexel(at(px, 64, 32), {0.25f, 0.5f, 0.75f, 1}, 1e-5f, "inside");
    expectTexel(at(px, W - 2, 32), {0.25f, 0.5f, 0.75f, 1}, 1e-5f, "x just below 1");

    // Out of the target's domain: a fisheye target's corners show nothing.
    ProjectionParameters fisheye;
    ZProjection::create(fisheye.projection, ZProjection::FISHEYE);
    GpuOneSourceProcess outside;
    outside.init(source, fisheye, W, H);
    outside.render(pano, set, inputs, out, true, 0, 0, W, H, true, false);
    const auto corner = read();
    expectTexel(at(corner, 0, 0), {0, 0, 0, 0}, 0, "outside the disk");
    expectTexel(at(corner, 64, 32), {0.25f, 0.5f, 0.75f, 1}, 1e-5f, "disk centre");
    outside.release();
    process.release();
}

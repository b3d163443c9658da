// The blend passes' shader programs drawn into a float target and read back at chosen texels,
// against values worked out by hand from known rays and known texels.

#include "videokernel/tests/gl/GpuPassFixture.h"

#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "gpu/ShaderPrograms.h"
#include "TestSupport.h"

#include <QImage>

#include <cmath>

using gputest::Texel;

namespace {

constexpr int kFrameW = 63;
constexpr int kFrameH = 47;
const Texel kUnset = {-1, -1, -1, -1};

// Standard lens, focal 10 pixels, centred in a 63 x 47 frame, looking along +z.
Camera standardCamera()
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = 31.5;
    c.cy = 23.5;
    c.doKX = false;
    c.cP.setIdentity();
    c.cP.at(0, 0) = 10.0;
    c.cP.at(1, 1) = 10.0;
    c.vx = 0;
    c.vy = 0;
    c.vz = 1;
    c.maxcos = -1.0;
    return c;
}

// Fisheye of 180 degrees, circle radius 20, circle centre offset by (3, -2).
Camera fisheyeCamera()
{
    Camera c = standardCamera();
    c.model = LensModel_fisheye;
    c.cP.setIdentity();
    c.f = M_PI;
    c.fisheye_radius = 20.0;
    c.offset_x = 3.0;
    c.offset_y = -2.0;
    return c;
}

void expectTexel(const Texel& actual, const Texel& expected, float tolerance, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " channel " << i << ": " << gputest::str(actual);
}

class ShaderPrograms : public gputest::GpuPassTest
{
protected:
    void SetUp() override
    {
        GpuPassTest::SetUp();
        if (HasFatalFailure())
            return;
        initGpuShaders();
        // The camera frame: each texel holds its own column and row.
        std::vector<Texel> frame;
        for (int j = 0; j < kFrameH; ++j)
            for (int i = 0; i < kFrameW; ++i)
                frame.push_back({float(i), float(j), 0.5f, 1.0f});
        m_frame = floatTexture(kFrameW, kFrameH, frame);
    }

    GLuint constantFrame(Texel t)
    {
        return floatTexture(kFrameW, kFrameH, std::vector<Texel>(kFrameW * kFrameH, t));
    }

    GLuint m_frame = 0;
    const std::vector<double> m_equirect;
};

TEST_F(ShaderPrograms, EveryProgramLinksAndFindsItsUniforms)
{
    const QStringList camera = {"texSrc", "scale", "projection", "lens", "cP", "cx", "cy",
                                "offset_x", "offset_y", "doKX", "k1", "k2", "k3", "f", "radius",
                                "foldRadius", "fisheye_radius", "vx", "vy", "vz", "maxcos", "imageWidth",
                                "imageHeight", "rollingShutterCorrectionLevel",
                                "rollingShutterCorrectionQuaternion", "p0", "p1", "p2", "p3"};
    struct Case {
        std::unique_ptr<QGLShaderProgram> program;
        QStringList uniforms;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<ProjectionShader>(), camera});
    // The weight map reads no texel: texSrc and scale are not in its program.
    QStringList weightCamera = camera;
    weightCamera.removeAll("texSrc");
    weightCamera.removeAll("scale");
    cases.push_back({std::make_unique<ProjectionWeightShader>(), weightCamera + QStringList{"weightMode"}});
    cases.push_back({std::make_unique<ProjectionLabelizeShader>(), camera + QStringList{"isopoints", "label"}});
    cases.push_back({std::make_unique<ProjectionBlendShader>(), camera + QStringList{"texDst"}});
    cases.push_back({std::make_unique<ProjectionBlendWeightedShader>(),
                     camera + QStringList{"texDst", "weightTex", "isopoints", "doBlend", "weightMode"}});
    cases.push_back({std::make_unique<NormalizationShader>(":/shaders/gpu/treshold.fsh"), {"texSrc"}});
    cases.push_back({std::make_unique<NormalizationShader>(":/shaders/gpu/normalize.fsh"), {"texSrc"}});
    cases.push_back({std::make_unique<LabelizeShader>(), {"texSrc", "label"}});
    cases.push_back({std::make_unique<AnaglyphShader>(), {"texSrcLeft", "texSrcRight", "scaleX", "scaleY"}});
    cases.push_back({std::make_unique<OverlappingShader>(),
                     {"texSrcLeft", "texSrcRight", "texDst", "colorLeftR", "colorLeftG", "colorLeftB",
                      "colorRightR", "colorRightG", "colorRightB"}});
    cases.push_back({std::make_unique<AddShader>(),
                     {"tex1", "tex2", "texWidth", "texHeight", "is360", "isZenith", "isNadir"}});
    cases.push_back({std::make_unique<PyrDownShader>(),
                     {"texSrc", "kernel", "texWidth", "texHeight", "is360", "isZenith", "isNadir", "dir"}});
    cases.push_back({std::make_unique<PyrDownShader>(":/shaders/gpu/pyr_down.fsh", true),
                     {"texSrc", "kernel", "matrix"}});
    cases.push_back({std::make_unique<UpsampledDiff>(),
                     {"tex1", "tex2", "texWeight", "texDst", "texWidth", "texHeight", "is360",
                      "isZenith", "isNadir", "reset"}});
    for (const Case& c : cases) {
        ASSERT_TRUE(c.program->isLinked()) << c.program->log().toStdString();
        for (const QString& name : c.uniforms)
            EXPECT_NE(c.program->uniformLocation(name), -1) << name.toStdString();
    }
    PyrDownShader withVertex(":/shaders/gpu/pyr_down.fsh", true);
    EXPECT_NE(withVertex.attributeLocation("vertex"), -1);

    // The held locations: a missing source gives a program without uniforms, set harmlessly.
    ProjectionShader missing(":/shaders/gpu/none.fsh");
    EXPECT_EQ(missing.uniformLocation("texSrc"), -1);
}

TEST_F(ShaderPrograms, KnownRaysHitKnownPixels)
{
    ProjectionShader shader;
    target(7, 1, kUnset);
    bindTexture(0, GL_TEXTURE_RECTANGLE, m_frame);
    ASSERT_TRUE(shader.bind());
    const Camera standard = standardCamera();
    shader.setUniforms(0, 0, {}, standard, kFrameW, kFrameH);
    drawProbe(0, 0.5f, 0.5f);     // on the axis: the image centre (31.5, 23.5)
    drawProbe(1, 0.625f, 0.5f);   // 45 degrees right: x = 31.5 + 10 tan 45
    drawProbe(2, 0.5f, 0.25f);    // 45 degrees up: y = 23.5 - 10
    Camera fisheye = fisheyeCamera();
    shader.setUniforms(0, 0, {}, fisheye, kFrameW, kFrameH);
    drawProbe(3, 0.5f, 0.5f);     // on the axis (d = 0): circle centre + offsets (34.5, 21.5)
    drawProbe(4, 0.625f, 0.5f);   // 45 degrees: t = 0.5, r = 10 -> (31.5 + 3 + 10, 23.5 - 2)
    fisheye.doKX = true;
    fisheye.k1 = 0.1;
    shader.setUniforms(0, 0, {}, fisheye, kFrameW, kFrameH);
    drawProbe(5, 0.625f, 0.5f);   // r = 20 * 0.5 * 1.025 / 1.1 = 9.318 -> x = 43.818
    fisheye.doKX = false;
    fisheye.fisheye_radius = 12.0;
    shader.setUniforms(0, 0, {}, fisheye, kFrameW, kFrameH);
    drawProbe(6, 0.625f, 0.5f);   // r = 6 but (3 + 6, -2) is 9.2 from the centre: inside
    shader.release();
    const auto px = readBack();
    expectTexel(at(px, 0, 0), {31, 23, 0.5, 1}, 0, "standard axis");
    expectTexel(at(px, 1, 0), {41, 23, 0.5, 1}, 0, "standard right");
    expectTexel(at(px, 2, 0), {31, 13, 0.5, 1}, 0, "standard up");
    expectTexel(at(px, 3, 0), {34, 21, 0.5, 1}, 0, "fisheye axis");
    expectTexel(at(px, 4, 0), {44, 21, 0.5, 1}, 0, "fisheye 45");
    expectTexel(at(px, 5, 0), {43, 21, 0.5, 1}, 0, "fisheye distorted");
    expectTexel(at(px, 6, 0), {40, 21, 0.5, 1}, 0, "fisheye small circle");
}

// Standard lenses whose distortion folds back, or whose mapping reaches past twice the radius,
// inside the picture, drawn over an equirectangular window around the view axis: the GPU
// covers a panorama pixel only where the CPU mapping gives its direction a frame position, and
// there it reads the frame pixel the CPU mapping gives. Pixels next to a pixel on the other
// side of the CPU's coverage may differ (single precision).
TEST_F(ShaderPrograms, StrongDistortionCoversWhatTheCpuMappingCovers)
{
    constexpr int kW = 100, kH = 80, kPano = 200;
    constexpr float kXLo = 0.36f, kXHi = 0.64f, kYLo = 0.22f, kYHi = 0.78f;   // about +-50 degrees
    const double halfDiagonal = std::hypot(50.0, 40.0);
    struct Case {
        const char* what;
        double radius, k1, k2, k3, offsetX, offsetY;
        bool folds;
    };
    const Case cases[] = {
        // Fold at rn = 1.29 (distorted 0.861), inside the corners' rn of 1.
        {"k1 folds before the corners", halfDiagonal, -0.2, 0, 0, 0, 0, true},
        {"k1 folds before the corners, lens centre off", halfDiagonal, -0.2, 0, 0, 8, -6, true},
        {"k2 folds before the corners, lens centre off", halfDiagonal, 0, -0.1, 0, -8, 6, true},
        {"k1, k2 and k3 fold", halfDiagonal, -0.1, -0.02, -0.01, 5, 5, true},
        // No fold up to 2 (it lies at rn = 2.18) and a picture reaching past rn = 2.
        {"past twice the radius", halfDiagonal / 2, -0.07, 0, 0, 0, 0, false},
        {"grows all the way", halfDiagonal, -0.05, 0, 0, 4, 3, false},
    };
    std::vector<Texel> texels;
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i)
            texels.push_back({float(i), float(j), 0.5f, 1.0f});
    const GLuint frame = floatTexture(kW, kH, texels);
    const std::unique_ptr<ZProjection> equirect = ZProjection::make(0);
    ProjectionShader shader;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Camera c;
        c.f = 100;
        c.cx = 50;
        c.cy = 40;
        c.radius = k.radius;
        c.k1 = k.k1;
        c.k2 = k.k2;
        c.k3 = k.k3;
        c.offset_x = k.offsetX;
        c.offset_y = k.offsetY;
        c.updateGeometry(0);
        EXPECT_EQ(std::isfinite(c.validRadius()), k.folds);

        target(kPano, kPano, kUnset);
        bindTexture(0, GL_TEXTURE_RECTANGLE, frame);
        ASSERT_TRUE(shader.bind());
        shader.setUniforms(0, 0, {}, c, kW, kH);
        drawQuad({kXLo, kYLo, 0, 0}, {kXHi, kYHi, float(kPano), float(kPano)});
        shader.release();
        const auto px = readBack();

        // The CPU frame position of each panorama pixel's direction, (-1, -1) when unseen.
        std::vector<std::array<double, 2>> cpu(kPano * kPano);
        for (int j = 0; j < kPano; ++j)
            for (int i = 0; i < kPano; ++i) {
                const double xn = kXLo + (i + 0.5) / kPano * (kXHi - kXLo);
                const double yn = kYLo + (j + 0.5) / kPano * (kYHi - kYLo);
                double theta, phi;
                equirect->planeToSphere(theta, phi, xn, yn);
                double u, v;
                c.directionToLevel(-std::sin(phi), std::sin(theta) * std::cos(phi),
                                   std::cos(theta) * std::cos(phi), u, v);
                if (!(u >= 0 && u < kW && v >= 0 && v < kH))
                    u = v = -1;
                cpu[j * kPano + i] = {u, v};
            }
        const auto cpuCovers = [&](int i, int j) { return cpu[j * kPano + i][0] >= 0; };
        int covered = 0, failures = 0;
        for (int j = 1; j + 1 < kPano; ++j)
            for (int i = 1; i + 1 < kPano; ++i) {
                const Texel g = at(px, i, j);
                const bool gpu = g != kUnset;
                const bool mine = cpuCovers(i, j);
                covered += mine;
                if (gpu != mine) {
                    bool rim = false;
                    for (int dj = -1; dj <= 1; ++dj)
                        for (int di = -1; di <= 1; ++di)
                            rim = rim || cpuCovers(i + di, j + dj) == gpu;
                    if (!rim && ++failures <= 5)
                        ADD_FAILURE() << "pixel (" << i << ", " << j << "): GPU " << gputest::str(g)
                                      << ", CPU (" << cpu[j * kPano + i][0] << ", "
                                      << cpu[j * kPano + i][1] << ")";
                } else if (gpu) {
                    const auto& p = cpu[j * kPano + i];
                    if ((std::fabs(g[0] - std::floor(p[0])) > 1 || std::fabs(g[1] - std::floor(p[1])) > 1)
                        && ++failures <= 5)
                        ADD_FAILURE() << "pixel (" << i << ", " << j << "): GPU reads " << gputest::str(g)
                                      << ", CPU (" << p[0] << ", " << p[1] << ")";
                }
            }
        EXPECT_EQ(failures, 0);
        EXPECT_GT(covered, kPano * kPano / 8);
    }
}

TEST_F(ShaderPrograms, RollingShutterTakesTheRowsOrientation)
{
    // The fisheye's on-axis ray lands on row 21.5 of 47 (= 2 cy): with a quarter turn about the
    // vertical axis between the first and the last row, the camera there is turned by
    // 21.5 / 47 of it, beta = 0.71855 rad, which moves the ray r = 20 * 2 beta / pi = 9.149
    // pixels to the left: x = 34.5 - 9.149 = 25.35. The row stays 21.5, so more iterations
    // change nothing.
    ProjectionShader shader;
    target(4, 1, kUnset);
    bindTexture(0, GL_TEXTURE_RECTANGLE, m_frame);
    ASSERT_TRUE(shader.bind());
    Camera c = fisheyeCamera();
    c.rollingShutterCorrectionQuaternion = ZQuaternion(std::cos(M_PI / 4), std::sin(M_PI / 4), 0, 0);
    const int levels[] = {0, 1, 3};
    for (int k = 0; k < 3; ++k) {
        c.rollingShutterCorrectionLevel = levels[k];
        shader.setUniforms(0, 0, {}, c, kFrameW, kFrameH);
        drawProbe(k, 0.5f, 0.5f);
    }
    c.rollingShutterCorrectionLevel = 2;
    c.rollingShutterCorrectionQuaternion = ZQuaternion(1, 0, 0, 0);
    shader.setUniforms(0, 0, {}, c, kFrameW, kFrameH);
    drawProbe(3, 0.5f, 0.5f);
    shader.release();
    const auto px = readBack();
    expectTexel(at(px, 0, 0), {34, 21, 0.5, 1}, 0, "level 0: cP as it is");
    expectTexel(at(px, 1, 0), {25, 21, 0.5, 1}, 0, "level 1");
    expectTexel(at(px, 2, 0), {25, 21, 0.5, 1}, 0, "level 3");
    expectTexel(at(px, 3, 0), {34, 21, 0.5, 1}, 0, "no rotation over the frame");
}

TEST_F(ShaderPrograms, FrameBoundsAndVisibilityTests)
{
    ProjectionWeightShader shader;
    target(7, 1, kUnset);
    bindTexture(0, GL_TEXTURE_RECTANGLE, m_frame);
    ASSERT_TRUE(shader.bind());
    Camera c = standardCamera();
    const auto probe = [&](int x, float xn, float yn) {
        shader.setUniforms(0, 0, {}, c, WeightNone, kFrameW, kFrameH);
        drawProbe(x, xn, yn);
    };
    c.offset_x = kFrameW - 0.5 - c.cx;   // x = imageWidth - 0.5: inside
    probe(0, 0.5f, 0.5f);
    c.offset_x = kFrameW - c.cx;         // x = imageWidth: outside
    probe(1, 0.5f, 0.5f);
    c.offset_x = -c.cx;                  // x = 0: inside
    probe(2, 0.5f, 0.5f);
    c.offset_x = 0;
    c.offset_y = kFrameH - c.cy;         // y = imageHeight: outside
    probe(3, 0.5f, 0.5f);
    c.offset_y = 0;
    c.maxcos = std::cos(M_PI / 6);       // a ray 45 degrees off the axis leaves the view cone
    probe(4, 0.625f, 0.5f);
    probe(5, 0.5f, 0.5f);
    c = fisheyeCamera();
    c.fisheye_radius = 5.0;              // (3 + 2.5, -2) lies outside a circle of radius 5
    probe(6, 0.625f, 0.5f);
    shader.release();
    const auto px = readBack();
    EXPECT_EQ(at(px, 0, 0), (Texel{1, 0, 0, 0}));
    EXPECT_EQ(at(px, 1, 0), kUnset);
    EXPECT_EQ(at(px, 2, 0), (Texel{1, 0, 0, 0}));
    EXPECT_EQ(at(px, 3, 0), kUnset);
    EXPECT_EQ(at(px, 4, 0), kUnset);
    EXPECT_EQ(at(px, 5, 0), (Texel{1, 0, 0, 0}));
    EXPECT_EQ(at(px, 6, 0), kUnset);
}

TEST_F(ShaderPrograms, DiamondWeight)
{
    ProjectionWeightShader shader;
    target(3, 1, kUnset);
    bindTexture(0, GL_TEXTURE_RECTANGLE, m_frame);
    ASSERT_TRUE(shader.bind());
    shader.setUniforms(0, 0, {}, standardCamera(), WeightDiamond, kFrameW, kFrameH);
    drawProbe(0, 0.5f, 0.5f);   // image centre: 1
    shader.setUniforms(0, 0, {}, fisheyeCamera(), WeightDiamond, kFrameW, kFrameH);
    drawProbe(1, 0.5f, 0.5f);   // circle: sqrt(3^2 + 2^2) / 20; border: 28.5 * 21.5 / (31.5 * 23.5)
    drawProbe(2, 0.625f, 0.5f); // circle: sqrt(13^2 + 2^2) / 20; border: 18.5 * 21.5 / (31.5 * 23.5)
    shader.release();
    const auto px = readBack();
    EXPECT_NEAR(at(px, 0, 0)[0], 1.0f, 1e-6);
    EXPECT_NEAR(at(px, 1, 0)[0], std::sqrt(13.0) / 20.0, 1e-5);
    EXPECT_NEAR(at(px, 2, 0)[0], 18.5 * 21.5 / (31.5 * 23.5), 1e-4);
}

TEST_F(ShaderPrograms, IsoLineWeight)
{
    // The camera's centre pixel (31.5, 23.5) against three tables.
    const GLuint none = floatTexture(3, 1, {{100, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    const GLuint keepHere = floatTexture(5, 1, {{100, 0, 0, 0}, {1, 0, 0, 0}, {31.5, 0, 0, 0},
                                                {23.5, 0, 0, 0}, {0, 0, 0, 0}});
    const GLuint removeNear = floatTexture(
        7, 1, {{100, 0, 0, 0}, {1, 0, 0, 0}, {81.5, 0, 0, 0}, {23.5, 0, 0, 0}, {1, 0, 0, 0},
               {41.5, 0, 0, 0}, {23.5, 0, 0, 0}});
    const GLuint labels = floatTexture(4, 1, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0.99f, 2, 0, 0}, {0, 0, 0, 0}});
    {
        ProjectionLabelizeShader shader;
        target(4, 1, kUnset);
        bindTexture(0, GL_TEXTURE_RECTANGLE, labels);
        ASSERT_TRUE(shader.bind());
        const Camera c = standardCamera();
        const std::pair<GLuint, int> probes[] = {{none, 0}, {keepHere, 1}, {keepHere, 2}};
        for (const auto& p : probes) {
            bindTexture(1, GL_TEXTURE_RECTANGLE, p.first);
            shader.setUniforms(7, 1, 0, 0, {}, c, kFrameW, kFrameH);
            drawProbe(p.second, 0.5f, 0.5f);
        }
        Camera away = c;
        away.maxcos = 1.0;   // not seen: the label map passes through
        shader.setUniforms(7, 1, 0, 0, {}, away, kFrameW, kFrameH);
        drawProbe(3, 0.625f, 0.5f);
        shader.release();
        const auto px = readBack();
        // Weights are rounded to the 16-bit float the label map keeps (11 significant bits).
        const auto half = [](float w) {
            const float ulp = std::ldexp(1.0f, std::ilogb(w) - 10);
            return std::round(w / ulp) * ulp;
        };
        // No keep points: 1 - max / (max + max / 20) = 1/21, plus 0.00001.
        expectTexel(at(px, 0, 0), {half(1.0f / 21.0f + 0.00001f), 7, 0, 0}, 1e-6, "no keep points");
        // On a keep point: 1 - 5 / 105.
        expectTexel(at(px, 1, 0), {half(1.0f - 5.0f / 105.0f + 0.00001f), 7, 0, 0}, 1e-6, "keep point");
        // A larger weight already there stays, with its label.
        expectTexel(at(px, 2, 0), {0.99f, 2, 0, 0}, 0, "larger weight kept");
        expectTexel(at(px, 3, 0), {0, 0, 0, 0}, 0, "not seen");
    }
    {
        // keep = 5 + 50 = 55, remove = 10: w = 1 - 55/105 - (55 - 10/100), plus 0.004, as the
        // weight of an accumulation (alpha of the output).
        ProjectionBlendWeightedShader shader;
        target(1, 1);
        const GLuint dst = floatTexture(1, 1, {{0, 0, 0, 0}});
        bindTexture(0, GL_TEXTURE_RECTANGLE, m_frame);
        bindTexture(1, GL_TEXTURE_RECTANGLE, removeNear);
        bindTexture(2, GL_TEXTURE_RECTANGLE, dst);
        ASSERT_TRUE(shader.bind());
        shader.setUniforms(0, 3, 1, 2, 0, {}, standardCamera(), kFrameW, kFrameH, true, WeightIso);
        drawProbe(0, 0.5f, 0.5f);
        shader.release();
        const double w = 1.0 - 55.0 / 105.0 - (55.0 - 10.0 / 100.0) + 0.004;
        EXPECT_NEAR(readBack()[0][3], w, 1e-4);
    }
}

TEST_F(ShaderPrograms, SelectionAndAccumulation)
{
    const GLuint dst = floatTexture(5, 1, {{0.1f, 0.2f, 0.3f, 1.0f}, {0.1f, 0.2f, 0.3f, 0.5f},
                                           {0, 0, 0, 0}, {0.05f, 0.05f, 0.05f, 0.26f}, {0.1f, 0.2f, 0.3f, 0.2f}});
    const GLuint half = constantFrame({0.2f, 0.3f, 0.4f, 0.5f});
    const GLuint clear = constantFrame({0.3f, 0.3f, 0.3f, 0.0f});
    const GLuint weights = floatTexture(5, 1, std::vector<Texel>(5, {0.5f, 0, 0, 0}));
    ProjectionBlendWeightedShader shader;
    Camera seen = standardCamera();
    Camera unseen = seen;
    unseen.maxcos = 1.0;
    bindTexture(1, GL_TEXTURE_RECTANGLE, weights);
    bindTexture(2, GL_TEXTURE_RECTANGLE, dst);
    const auto run = [&](GLuint src, bool blend, int mode, const Camera& c) {
        target(5, 1, kUnset);
        bindTexture(0, GL_TEXTURE_RECTANGLE, src);
        EXPECT_TRUE(shader.bind());
        shader.setUniforms(0, 1, 3, 2, 0, {}, c, kFrameW, kFrameH, blend, mode);
        drawPanorama();   // pixels 2 and 3 see the camera (x_n 0.5 and 0.7), 0 and 1 do not
        for (int x = 0; x < 5; ++x)
            drawProbe(x, 0.5f, 0.5f);
        shader.release();
        return readBack();
    };
    // Selection: a tie (alpha 0.5 = 0.5) keeps what was drawn first.
    auto px = run(half, false, WeightNone, seen);
    expectTexel(at(px, 0, 0), {0.1f, 0.2f, 0.3f, 1.0f}, 0, "selection, dst stronger");
    expectTexel(at(px, 1, 0), {0.1f, 0.2f, 0.3f, 0.5f}, 0, "selection, tie");
    expectTexel(at(px, 2, 0), {0.2f, 0.3f, 0.4f, 0.5f}, 0, "selection, source stronger");
    // Weight texture: alpha 0.5 * (0.5 + 0.004) = 0.252 loses to 0.26 and beats 0.2.
    px = run(half, false, WeightTexture, seen);
    expectTexel(at(px, 3, 0), {0.05f, 0.05f, 0.05f, 0.26f}, 0, "weight texture, weaker");
    expectTexel(at(px, 4, 0), {0.2f, 0.3f, 0.4f, 0.5f * 0.504f}, 1e-6, "weight texture, stronger");
    // Accumulation: colour divided by its alpha first, so a 0.5-alpha texel doubles.
    px = run(half, true, WeightNone, seen);
    expectTexel(at(px, 2, 0), {0.4f, 0.6f, 0.8f, 1.0f}, 1e-6, "accumulation onto nothing");
    expectTexel(at(px, 3, 0), {0.45f, 0.65f, 0.85f, 1.26f}, 1e-6, "accumulation onto dst");
    // A transparent texel adds nothing; an unseen position passes dst through.
    px = run(clear, true, WeightNone, seen);
    expectTexel(at(px, 3, 0), {0.05f, 0.05f, 0.05f, 0.26f}, 0, "transparent texel");
    px = run(half, true, WeightNone, unseen);
    expectTexel(at(px, 1, 0), {0.1f, 0.2f, 0.3f, 0.5f}, 0, "unseen");
}

TEST_F(ShaderPrograms, PatchPass)
{
    const GLuint dst = floatTexture(3, 1, {{0.2f, 0.2f, 0.2f, 0.7f}, {0, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 0.7f}});
    ProjectionBlendShader shader;
    target(3, 1, kUnset);
    bindTexture(1, GL_TEXTURE_RECTANGLE, dst);
    ASSERT_TRUE(shader.bind());
    bindTexture(0, GL_TEXTURE_RECTANGLE, constantFrame({0.6f, 0.6f, 0.6f, 0.25f}));
    shader.setUniforms(1, 0, 0, {}, standardCamera(), kFrameW, kFrameH);
    drawProbe(0, 0.5f, 0.5f);
    drawProbe(1, 0.5f, 0.5f);
    bindTexture(0, GL_TEXTURE_RECTANGLE, constantFrame({0.6f, 0.6f, 0.6f, 0.01f}));
    drawProbe(2, 0.5f, 0.5f);
    shader.release();
    const auto px = readBack();
    expectTexel(at(px, 0, 0), {0.2f * 0.75f + 0.6f * 0.25f, 0.3f, 0.3f, 0.7f}, 1e-6, "laid over");
    expectTexel(at(px, 1, 0), {0.6f, 0.6f, 0.6f, 0.25f}, 0, "onto nothing");
    EXPECT_EQ(at(px, 2, 0), kUnset);
}

TEST_F(ShaderPrograms, NormalisationAndLabels)
{
    const GLuint src = floatTexture(4, 1, {{0.2f, 0.4f, 0.6f, 0.5f}, {0.3f, 0.3f, 0.3f, 0.0f},
                                           {0.1f, 3.0001f, 0, 1}, {0.1f, 3.0f, 0, 1}});
    bindTexture(0, GL_TEXTURE_RECTANGLE, src);
    {
        NormalizationShader shader(":/shaders/gpu/treshold.fsh");
        target(4, 1, kUnset);
        ASSERT_TRUE(shader.bind());
        shader.setTexture(0);
        drawPanorama();
        shader.release();
        const auto px = readBack();
        expectTexel(at(px, 0, 0), {0.2f, 0.4f, 0.6f, 1.0f}, 0, "treshold covered");
        expectTexel(at(px, 1, 0), {0, 0, 0, 0}, 0, "treshold uncovered");
    }
    {
        NormalizationShader shader(":/shaders/gpu/normalize.fsh");
        target(4, 1, kUnset);
        ASSERT_TRUE(shader.bind());
        shader.setTexture(0);
        drawPanorama();
        shader.release();
        const auto px = readBack();
        expectTexel(at(px, 0, 0), {0.4f, 0.8f, 1.2f, 1.0f}, 1e-6, "normalize covered");
        expectTexel(at(px, 1, 0), {0.3f, 0.3f, 0.3f, 0.0f}, 0, "normalize uncovered");
    }
    {
        LabelizeShader shader;
        target(4, 1, kUnset);
        ASSERT_TRUE(shader.bind());
        shader.setTexture(0);
        shader.setLabel(3);
        drawPanorama();
        shader.release();
        const auto px = readBack();
        expectTexel(at(px, 2, 0), {0, 0, 0, 0}, 0, "label 3.0001");
        expectTexel(at(px, 3, 0), {1, 0, 0, 0}, 0, "label 3");
    }
}

TEST_F(ShaderPrograms, AnaglyphAndOverlap)
{
    {
        std::vector<Texel> left;
        for (int i = 0; i < 8; ++i)
            left.push_back({0.5f, 0.1f * i, 0.3f, 1.0f});
        const GLuint l = floatTexture(8, 1, left);
        const GLuint r = floatTexture(4, 1, {{0.7f, 0.8f, 0.9f, 1}, {0.7f, 0.8f, 0.9f, 1},
                                             {0.7f, 0.8f, 0.9f, 1}, {0.7f, 0.8f, 0.9f, 0}});
        AnaglyphShader shader;
        target(4, 1, kUnset);
        bindTexture(0, GL_TEXTURE_RECTANGLE, l);
        bindTexture(1, GL_TEXTURE_RECTANGLE, r);
        ASSERT_TRUE(shader.bind());
        shader.setTextures(0, 1);
        shader.setScale(2.0f, 1.0f);   // the left eye read at (2x + 1, y)
        drawPanorama();
        shader.release();
        const auto px = readBack();
        expectTexel(at(px, 0, 0), {0.7f, 0.1f, 0.3f, 1.0f}, 1e-6, "anaglyph 0");
        expectTexel(at(px, 1, 0), {0.7f, 0.3f, 0.3f, 1.0f}, 1e-6, "anaglyph 1");
        expectTexel(at(px, 3, 0), {0, 0, 0, 0}, 0, "anaglyph uncovered");
    }
    {
        // Left covers x < 5, right x >= 3: the overlap is x = 3, 4.
        std::vector<Texel> left, right;
        for (int i = 0; i < 8; ++i) {
            left.push_back({0.2f, 0.2f, 0.2f, i < 5 ? 1.0f : 0.0f});
            right.push_back({0.5f, 0.1f, 0.9f, i >= 3 ? 1.0f : 0.0f});
        }
        OverlappingShader shader;
        target(8, 1, kUnset);
        bindTexture(0, GL_TEXTURE_RECTANGLE, floatTexture(8, 1, left));
        bindTexture(1, GL_TEXTURE_RECTANGLE, floatTexture(8, 1, right));
        bindTexture(2, GL_TEXTURE_RECTANGLE, floatTexture(8, 1, std::vector<Texel>(8, {0.1f, 0.3f, 0.1f, 1})));
        ASSERT_TRUE(shader.bind());
        shader.setTextures(0, 1, 2);
        shader.setColors(1, 0, 0, 0, 0, 1);
        drawPanorama();
        shader.release();
        const auto px = readBack();
        expectTexel(at(px, 1, 0), {0.1f, 0.3f, 0.1f, 1}, 0, "far from the overlap");
        expectTexel(at(px, 2, 0), {0, 0, 1, 1}, 0, "outline on the left camera: right colour");
        expectTexel(at(px, 3, 0), {0.3f, 0.3f, 0.7f, 1}, 1e-6, "inside");
        expectTexel(at(px, 4, 0), {0.3f, 0.3f, 0.7f, 1}, 1e-6, "inside, at the rim");
        expectTexel(at(px, 5, 0), {1, 0, 0, 1}, 0, "outline outside the left camera: left colour");
        expectTexel(at(px, 6, 0), {0.1f, 0.3f, 0.1f, 1}, 0, "far on the right");
    }
}

TEST_F(ShaderPrograms, PyramidReduction)
{
    PyrDownShader shader;
    const float kernel[3] = {0.4f, 0.25f, 0.05f};
    const auto run = [&](GLuint src, int w, int h, int tw, int th, bool horizontal, bool is360,
                         bool zenith, bool nadir) {
        target(tw, th, kUnset);
        bindTexture(0, GL_TEXTURE_RECTANGLE, src);
        EXPECT_TRUE(shader.bind());
        shader.setUniformValue(shader.texSrc, 0);
        shader.setUniformValueArray(shader.kernel, kernel, 3, 1);
        shader.setUniformValue(shader.texWidth, GLfloat(w));
        shader.setUniformValue(shader.texHeight, GLfloat(h));
        shader.setUniformValue(shader.is360, GLfloat(is360 ? 1 : 0));
        shader.setUniformValue(shader.isZenith, GLfloat(zenith ? 1 : 0));
        shader.setUniformValue(shader.isNadir, GLfloat(nadir ? 1 : 0));
        shader.setUniformValue(shader.dir, horizontal ? 1.0f : 0.0f, horizontal ? 0.0f : 1.0f);
        drawPanorama();
        shader.release();
        return readBack();
    };
    // Only the last texel is covered, with alpha 0.5.
    std::vector<Texel> row(8, {0.9f, 0.9f, 0.9f, 0.0f});
    row[7] = {0.2f, 0.4f, 0.6f, 0.5f};
    const GLuint src = floatTexture(8, 1, row);
    auto px = run(src, 8, 1, 4, 1, true, false, false, false);
    expectTexel(at(px, 0, 0), {0, 0, 0, 0}, 0, "five transparent taps");
    expectTexel(at(px, 3, 0), {0.4f, 0.8f, 1.2f, 1.0f}, 1e-6, "divided by the weights, then alpha");
    px = run(src, 8, 1, 4, 1, true, true, false, false);
    expectTexel(at(px, 0, 0), {0.4f, 0.8f, 1.2f, 1.0f}, 1e-6, "wrapped around the 360 seam");

    // Vertical passes on 4 x 8: column 2 covered at rows 0, 1 (red) and 6 (green).
    std::vector<Texel> grid(32, {0, 0, 0, 0});
    grid[0 * 4 + 2] = {1, 0, 0, 1};
    grid[1 * 4 + 2] = {1, 0, 0, 1};
    grid[6 * 4 + 2] = {0, 1, 0, 1};
    const GLuint poles = floatTexture(4, 8, grid);
    px = run(poles, 4, 8, 4, 4, false, false, false, false);
    expectTexel(at(px, 0, 0), {0, 0, 0, 0}, 0, "no pole: column 0 stays empty");
    px = run(poles, 4, 8, 4, 4, false, false, true, true);
    // Across the zenith, rows -0.5 and -1.5 read rows 0.5 and 1.5 of column 2.5.
    expectTexel(at(px, 0, 0), {1, 0, 0, 1}, 1e-6, "zenith");
    // Across the nadir, row 8.5 reads row 6.5 (not 7.5) of column 2.5.
    expectTexel(at(px, 0, 3), {0, 1, 0, 1}, 1e-6, "nadir");
}

TEST_F(ShaderPrograms, PyramidCollapseAtThePoles)
{
    // Finer level 8 x 4, opaque, colour 0.1 at alpha 0.5 (0.2 once normalised); coarser level
    // 4 x 2 with red = column / 10.
    std::vector<Texel> coarse;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i)
            coarse.push_back({0.1f * i, 0, 0, 1});
    std::vector<Texel> fine(32, {0.1f, 0.1f, 0.1f, 0.5f});
    fine[1 * 8 + 4] = {0.1f, 0.1f, 0.1f, 0.0f};
    AddShader shader;
    target(8, 4, kUnset);
    bindTexture(0, GL_TEXTURE_RECTANGLE, floatTexture(8, 4, fine));
    bindTexture(1, GL_TEXTURE_RECTANGLE, floatTexture(4, 2, coarse));
    ASSERT_TRUE(shader.bind());
    shader.setUniforms(0, 1, true, true, true, 8, 4);
    drawPanorama();
    shader.release();
    const auto px = readBack();
    // Zenith row: coarse column 0 with its half-turn partner column 2 (shift 8/4, wrap at 4).
    EXPECT_NEAR(at(px, 0, 0)[0], 0.2f + (0.0f + 0.2f) / 2, 1e-6);
    // Column 3.5 of the coarse level: partner 5.5 wraps to 1.5.
    EXPECT_NEAR(at(px, 6, 0)[0], 0.2f + (0.3f + 0.1f) / 2, 1e-6);
    // Nadir row, coarse column 1.5: partner 3.5.
    EXPECT_NEAR(at(px, 2, 3)[0], 0.2f + (0.1f + 0.3f) / 2, 1e-6);
    // An inner row: the coarse texel alone; the last column averages with the first.
    EXPECT_NEAR(at(px, 2, 1)[0], 0.2f + 0.1f, 1e-6);
    EXPECT_NEAR(at(px, 7, 1)[0], 0.2f + (0.3f + 0.0f) / 2, 1e-6);
    EXPECT_EQ(at(px, 2, 1)[3], 1.0f);
    // A transparent finer texel passes through.
    expectTexel(at(px, 4, 1), {0.1f, 0.1f, 0.1f, 0.0f}, 0, "transparent");
}

TEST_F(ShaderPrograms, LaplacianLevelWithWeight)
{
    std::vector<Texel> coarse;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i)
            coarse.push_back({0.1f * i, 0, 0, 1});
    std::vector<Texel> src(32, {0.5f, 0.5f, 0.5f, 1.0f});
    src[2 * 8 + 3] = {0.5f, 0.5f, 0.5f, 0.0f};
    UpsampledDiff shader;
    const auto run = [&](float reset) {
        target(8, 4, kUnset);
        bindTexture(0, GL_TEXTURE_RECTANGLE, floatTexture(8, 4, src));
        bindTexture(1, GL_TEXTURE_RECTANGLE, floatTexture(4, 2, coarse));
        bindTexture(2, GL_TEXTURE_RECTANGLE, floatTexture(8, 4, std::vector<Texel>(32, {0.25f, 0, 0, 0})));
        bindTexture(3, GL_TEXTURE_RECTANGLE, floatTexture(8, 4, std::vector<Texel>(32, {1, 1, 1, 2})));
        EXPECT_TRUE(shader.bind());
        shader.setUniformValue(shader.tex1, 0);
        shader.setUniformValue(shader.tex2, 1);
        shader.setUniformValue(shader.texWeight, 2);
        shader.setUniformValue(shader.texDst, 3);
        shader.setUniformValue(shader.texWidth, 8.0f);
        shader.setUniformValue(shader.texHeight, 4.0f);
        shader.setUniformValue(shader.is360, 1.0f);
        shader.setUniformValue(shader.isZenith, 1.0f);
        shader.setUniformValue(shader.isNadir, 0.0f);
        shader.setUniformValue(shader.reset, reset);
        drawPanorama();
        shader.release();
        return readBack();
    };
    const float w = 0.25f + 0.00001f;
    auto px = run(0);
    // Zenith: coarse (0 + 0.2) / 2 under pixel 0.
    expectTexel(at(px, 0, 0), {1 + (0.5f - 0.1f) * w, 1 + 0.5f * w, 1 + 0.5f * w, 2 + w}, 1e-6, "zenith");
    expectTexel(at(px, 2, 1), {1 + (0.5f - 0.1f) * w, 1 + 0.5f * w, 1 + 0.5f * w, 2 + w}, 1e-6, "inner");
    expectTexel(at(px, 3, 2), {1, 1, 1, 2}, 0, "transparent level keeps dst");
    px = run(1);
    expectTexel(at(px, 2, 1), {(0.5f - 0.1f) * w, 0.5f * w, 0.5f * w, w}, 1e-6, "reset");
    expectTexel(at(px, 3, 2), {0, 0, 0, 0}, 0, "reset, transparent");
}

TEST_F(ShaderPrograms, ProjectionParametersByName)
{
    ProjectionShader shader;
    ASSERT_TRUE(shader.bind());
    const auto p = [&](int i) {
        GLfloat v = -1;
        gl->glGetUniformfv(shader.programId(), shader.uniformLocation(QStringLiteral("p%1").arg(i)), &v);
        return v;
    };
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    shader.setUniforms(0, 4, {1, 2, 3, 4, 5}, standardCamera(), kFrameW, kFrameH);
    EXPECT_EQ(gl->glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(shader.uniformLocation("p4"), -1);
    EXPECT_EQ(p(0), 1.0f);
    EXPECT_EQ(p(3), 4.0f);
    // Fewer parameters leave the others at their previous values.
    shader.setUniforms(0, 4, {9}, standardCamera(), kFrameW, kFrameH);
    EXPECT_EQ(p(0), 9.0f);
    EXPECT_EQ(p(1), 2.0f);
    EXPECT_EQ(p(3), 4.0f);
    // cP as stored, column by column: element (row 0, column 1) of the camera matrix.
    Camera c = standardCamera();
    c.cP.at(0, 1) = 0.25;
    shader.setUniforms(0, 0, {}, c, kFrameW, kFrameH);
    GLfloat m[9];
    gl->glGetUniformfv(shader.programId(), shader.uniformLocation("cP"), m);
    EXPECT_EQ(m[3], 0.25f);   // column 1, row 0 in GLSL's column-major storage
    EXPECT_EQ(m[1], 0.0f);
    shader.release();
}

// Two 200-degree fisheyes back to back, blended by their border-distance weights and
// normalised into a whole 512 x 256 sphere, kept for review: the front camera's frame is a red
// checkerboard, the back camera's a blue one, each with a white disc at its centre.
TEST_F(ShaderPrograms, ReviewPictureOfTwoFisheyesBlended)
{
    constexpr int S = 256, PW = 512, PH = 256;
    const auto checker = [&](bool red) {
        std::vector<Texel> t;
        for (int j = 0; j < S; ++j)
            for (int i = 0; i < S; ++i) {
                const float dx = i + 0.5f - S / 2.0f, dy = j + 0.5f - S / 2.0f;
                const bool disc = dx * dx + dy * dy < 20 * 20;
                const float v = ((i / 32 + j / 32) % 2) ? 0.9f : 0.3f;
                t.push_back(disc ? Texel{1, 1, 1, 1} : red ? Texel{v, 0.2f, 0.1f, 1} : Texel{0.1f, 0.2f, v, 1});
            }
        return floatTexture(S, S, t);
    };
    // Set in place: a copy of a camera rebuilds its derived matrix and view cone.
    Camera cameras[2];
    for (int k = 0; k < 2; ++k) {
        Camera& c = cameras[k];
        c.model = LensModel_fisheye;
        c.cx = c.cy = S / 2.0;
        c.doKX = false;
        c.f = 200.0 * M_PI / 180.0;
        c.fisheye_radius = S / 2.0;
        c.cP.setIdentity();
        c.vx = c.vy = 0;
        c.vz = 1;
        c.maxcos = -1;
    }
    cameras[1].cP.at(1, 1) = -1;   // half a turn about the vertical axis
    cameras[1].cP.at(2, 2) = -1;
    cameras[1].vz = -1;
    const GLuint frames[2] = {checker(true), checker(false)};

    ProjectionBlendWeightedShader blend;
    GLuint sum = floatTexture(PW, PH, std::vector<Texel>(PW * PH, {0, 0, 0, 0}));
    for (int k = 0; k < 2; ++k) {
        target(PW, PH);
        bindTexture(0, GL_TEXTURE_RECTANGLE, frames[k]);
        bindTexture(2, GL_TEXTURE_RECTANGLE, sum);
        ASSERT_TRUE(blend.bind());
        blend.setUniforms(0, 1, 3, 2, 0, {}, cameras[k], S, S, true, WeightDiamond);
        drawPanorama();
        blend.release();
        sum = floatTexture(PW, PH, readBack());
    }
    NormalizationShader normalize;
    target(PW, PH);
    bindTexture(0, GL_TEXTURE_RECTANGLE, sum);
    ASSERT_TRUE(normalize.bind());
    normalize.setTexture(0);
    drawPanorama();
    normalize.release();
    const auto px = readBack();

    QImage picture(PW, PH, QImage::Format_RGB888);
    for (int j = 0; j < PH; ++j)
        for (int i = 0; i < PW; ++i) {
            const Texel t = at(px, i, j);
            picture.setPixel(i, j, qRgb(int(255 * std::min(1.0f, t[0])), int(255 * std::min(1.0f, t[1])),
                                        int(255 * std::min(1.0f, t[2]))));
        }
    ASSERT_TRUE(picture.save(ztest::reviewPath("two_fisheyes_blended.png")));
    // The front disc at the panorama's centre, the back one at its left and right edges, and
    // every pixel covered.
    expectTexel(at(px, PW / 2, PH / 2), {1, 1, 1, 1}, 1e-5, "front centre");
    expectTexel(at(px, 0, PH / 2), {1, 1, 1, 1}, 1e-5, "back centre");
    for (const Texel& t : px)
        ASSERT_EQ(t[3], 1.0f);
}

} // namespace

// The GLSL projection library against the host formulas: a test shader that includes
// warp_projection.fsh evaluates both directions on a 64 x 64 grid into a float target, which
// is read back and compared with ZProjection.

#include "camera/ZProjection.h"
#include "ZShaderLoader.h"

#include <Wm5Matrix3.h>
#include <Wm5Quaternion.h>

#include <QBuffer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Grid side in pixels. The fragment shader spells the same size out as the literal 64.0, so the
// two have to change together. Pixel centres run from 0.5 / 64 = 0.0078125 to 63.5 / 64 =
// 0.9921875.
constexpr int N = 64;
const double PI = M_PI;

// Positions are passed straight through as clip coordinates. No varying is needed, because the
// fragment shader takes its place in the grid from gl_FragCoord.
const char *const kVertexShader =
    "#version 120\n"
    "attribute vec2 position;\n"
    "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

// Modes: 0 plane -> sphere (theta, phi, valid), 1 sphere -> plane (x, y), 2 PitchRotation90,
// 3 cartesianToSpherical, 4 quaternion -> matrix -> quaternion, 5 slerp, 6 Mult, 7 Inverse,
// 8 rotateXnYn. The input of each pixel is origin + (pixel centre / 64) * span.
const char *const kFragmentShader =
    "#version 120\n"
    "#include \":/Shader/Shaders/warp_projection.fsh\"\n"
    "uniform int projection;\n"
    "uniform float p0;\n"
    "uniform float p1;\n"
    "uniform float p2;\n"
    "uniform float p3;\n"
    "uniform int mode;\n"
    "uniform vec2 origin;\n"
    "uniform vec2 span;\n"
    "uniform vec4 qa;\n"
    "uniform vec4 qb;\n"
    "uniform float tq;\n"
    "void main()\n"
    "{\n"
    "    _projection = projection;\n"
    "    _p0 = p0;\n"
    "    _p1 = p1;\n"
    "    _p2 = p2;\n"
    "    _p3 = p3;\n"
    "    vec2 inp = origin + (gl_FragCoord.xy / 64.0) * span;\n"
    "    vec4 result = vec4(0.0);\n"
    "    if (mode == 0) {\n"
    "        float theta;\n"
    "        float phi;\n"
    "        float valid = XYnToThetaPhi(inp.x, inp.y, theta, phi);\n"
    "        result = vec4(theta, phi, valid, 1.0);\n"
    "    } else if (mode == 1) {\n"
    "        float x;\n"
    "        float y;\n"
    "        ThetaPhiToXYn(inp.x, inp.y, x, y);\n"
    "        result = vec4(x, y, 0.0, 1.0);\n"
    "    } else if (mode == 2) {\n"
    "        float theta;\n"
    "        float phi;\n"
    "        PitchRotation90(inp.x, inp.y, theta, phi);\n"
    "        result = vec4(theta, phi, 0.0, 1.0);\n"
    "    } else if (mode == 3) {\n"
    "        float theta;\n"
    "        float phi;\n"
    "        cartesianToSpherical(qa.xyz, theta, phi);\n"
    "        result = vec4(theta, phi, 0.0, 1.0);\n"
    "    } else if (mode == 4) {\n"
    "        result = quaternion_from_matrix(quaternion_to_matrix(qa));\n"
    "    } else if (mode == 5) {\n"
    "        result = slerp(tq, qa, qb);\n"
    "    } else if (mode == 6) {\n"
    "        result = Mult(qa, qb);\n"
    "    } else if (mode == 7) {\n"
    "        result = Inverse(qa);\n"
    "    } else if (mode == 8) {\n"
    "        result = vec4(rotateXnYn(inp, quaternion_to_matrix(qa)), 0.0, 1.0);\n"
    "    }\n"
    "    gl_FragColor = result;\n"
    "}\n";

// One projection to test: id goes both to ZProjection::make and to the shader's projection
// uniform. params may hold fewer than four values; host() reads the rest back from the host
// object.
struct Setting {
    int id;
    std::vector<double> params;
};

// Fixture that runs the test shader off screen. Context, frame buffer and program are made once
// and shared by the tests; a test fills a Uniforms, calls render() or renderPoint(), and compares
// the floats it gets back with host values.
class ProjectionShader : public ::testing::Test
{
protected:
    // The order matters: the frame buffer and the program need a current context, which in turn
    // needs the surface. A failed ASSERT returns from here at once, so the objects after it stay
    // null.
    static void SetUpTestSuite()
    {
        s_surface = new QOffscreenSurface;
        s_surface->create();
        s_context = new QOpenGLContext;
        ASSERT_TRUE(s_context->create()) << "no OpenGL context";
        ASSERT_TRUE(s_context->makeCurrent(s_surface)) << "context cannot be made current";

        QOpenGLFramebufferObjectFormat format;
        // A float format keeps negative values and values above 1, such as an angle of -pi/2 or a
        // plane point at -1. A normalised 8-bit target would clamp them to 0..1.
        format.setInternalTextureFormat(GL_RGBA32F);
        s_fbo = new QOpenGLFramebufferObject(N, N, format);
        ASSERT_TRUE(s_fbo->isValid()) << "no RGBA32F frame buffer";

        s_program = new QOpenGLShaderProgram;
        ASSERT_TRUE(s_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader))
            << s_program->log().toStdString();
        // GLSL has no #include of its own, so the library text is pasted in before the source goes
        // to the compiler.
        const QString source = expandedFragmentShader();
        ASSERT_TRUE(source.contains(QStringLiteral("XYnToThetaPhi")));
        ASSERT_TRUE(s_program->addShaderFromSourceCode(QOpenGLShader::Fragment, source))
            << s_program->log().toStdString();
        // A location binding takes effect at the next link, so this has to come before link().
        // render() addresses the attribute by the number 0.
        s_program->bindAttributeLocation("position", 0);
        ASSERT_TRUE(s_program->link()) << s_program->log().toStdString();
    }

    // The program and the frame buffer own GL objects, so they are deleted while the context is
    // current; the context goes before the surface it was current on. Null pointers from an
    // incomplete setup are harmless to delete.
    static void TearDownTestSuite()
    {
        if (s_context)
            s_context->makeCurrent(s_surface);
        delete s_program;
        delete s_fbo;
        s_program = nullptr;
        s_fbo = nullptr;
        if (s_context)
            s_context->doneCurrent();
        delete s_context;
        delete s_surface;
        s_context = nullptr;
        s_surface = nullptr;
    }

    // Stops a test early when the suite setup did not get as far as making its objects, and makes
    // the context current again, since render() issues GL calls without doing so itself.
    void SetUp() override
    {
        ASSERT_TRUE(s_context && s_program && s_fbo);
        ASSERT_TRUE(s_context->makeCurrent(s_surface));
    }

    // expandIncludes() reads from a device, so the source string is wrapped in a buffer opened for
    // reading.
    static QString expandedFragmentShader()
    {
        QBuffer buffer;
        buffer.setData(QByteArray(kFragmentShader));
        buffer.open(QIODevice::ReadOnly);
        return expandIncludes(buffer);
    }

    // Inputs of one render. The defaults are projection 0, zero parameters and identity
    // quaternions, stored with the scalar part first. render() uploads every field each time, so
    // nothing set for one draw leaks into the next.
    struct Uniforms {
        int projection = 0;
        float p[4] = {0, 0, 0, 0};
        int mode = 0;
        float origin[2] = {0, 0};
        float span[2] = {0, 0};
        float qa[4] = {1, 0, 0, 0};
        float qb[4] = {1, 0, 0, 0};
        float tq = 0;
    };

    // Renders the grid and returns its N x N RGBA pixels, row 0 at the bottom.
    static std::vector<float> render(const Uniforms &u)
    {
        QOpenGLFunctions *gl = s_context->functions();
        s_fbo->bind();
        // Binding a frame buffer leaves the viewport as it was, so it is set to the grid size
        // here; otherwise pixels and grid points would not correspond.
        gl->glViewport(0, 0, N, N);
        gl->glClearColor(0, 0, 0, 0);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        // Uniform values go to the bound program, so the bind comes before the uploads.
        s_program->bind();
        s_program->setUniformValue("projection", u.projection);
        s_program->setUniformValue("p0", u.p[0]);
        s_program->setUniformValue("p1", u.p[1]);
        s_program->setUniformValue("p2", u.p[2]);
        s_program->setUniformValue("p3", u.p[3]);
        s_program->setUniformValue("mode", u.mode);
        s_program->setUniformValue("origin", u.origin[0], u.origin[1]);
        s_program->setUniformValue("span", u.span[0], u.span[1]);
        s_program->setUniformValue("qa", u.qa[0], u.qa[1], u.qa[2], u.qa[3]);
        s_program->setUniformValue("qb", u.qb[0], u.qb[1], u.qb[2], u.qb[3]);
        s_program->setUniformValue("tq", u.tq);
        // Two triangles of a strip cover the whole target. The array is read from client memory at
        // the draw call, so it has to stay alive until then.
        static const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        s_program->enableAttributeArray(0);
        s_program->setAttributeArray(0, GL_FLOAT, quad, 2);
        gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        s_program->disableAttributeArray(0);
        // The buffer starts at a value no comparison accepts, so a read-back that writes nothing
        // shows up as failures and not as plausible zeros. It holds 64 * 64 * 4 = 16384 floats.
        std::vector<float> pixels(N * N * 4, -12345.0f);
        // Reads from the frame buffer still bound here. Rows come bottom first, as gl_FragCoord.y
        // counts, so row j belongs to y = (j + 0.5) / N without flipping.
        gl->glReadPixels(0, 0, N, N, GL_RGBA, GL_FLOAT, pixels.data());
        s_program->release();
        s_fbo->release();
        return pixels;
    }

    // The first pixel of a render whose inputs are all the same point.
    static std::array<float, 4> renderPoint(Uniforms u, float a, float b)
    {
        u.origin[0] = a;
        u.origin[1] = b;
        // A zero span cancels the pixel position, so the shader input is exactly (a, b)
        // everywhere. u is a copy, so the caller's origin and span are left alone.
        u.span[0] = 0;
        u.span[1] = 0;
        const std::vector<float> px = render(u);
        return {px[0], px[1], px[2], px[3]};
    }

    // The host projection of a setting, with the parameters the shader sees (single
    // precision), and the shader uniforms.
    static std::unique_ptr<ZProjection> host(const Setting &s, Uniforms &u)
    {
        std::unique_ptr<ZProjection> p = ZProjection::make(s.id);
        // Rounding through float gives both sides the same parameter: 0.3 becomes about
        // 0.300000012 on the host too. Otherwise the difference would count as a projection error.
        for (size_t i = 0; i < s.params.size(); ++i)
            p->setParameters(int(i), double(float(s.params[i])));
        u.projection = s.id;
        // All four values are read back from the host object, so the shader also gets the ones the
        // setting leaves out, and sees what the host actually stored.
        for (int i = 0; i < 4; ++i)
            u.p[i] = float(p->parameter(i));
        return p;
    }

    // Owned by the suite: made in SetUpTestSuite() and deleted in TearDownTestSuite().
    static QOffscreenSurface *s_surface;
    static QOpenGLContext *s_context;
    static QOpenGLFramebufferObject *s_fbo;
    static QOpenGLShaderProgram *s_program;
};

QOffscreenSurface *ProjectionShader::s_surface = nullptr;
QOpenGLContext *ProjectionShader::s_context = nullptr;
QOpenGLFramebufferObject *ProjectionShader::s_fbo = nullptr;
QOpenGLShaderProgram *ProjectionShader::s_program = nullptr;

// Unit vector of a direction given in radians: (0, 0) gives (0, 0, 1), theta = pi/2 on the equator
// gives (0, 1, 0), and phi = pi/2 gives (-1, 0, 0). The minus sign has to be undone when going
// back to angles.
void direction(double theta, double phi, double v[3])
{
    v[0] = -std::sin(phi);
    v[1] = std::sin(theta) * std::cos(phi);
    v[2] = std::cos(theta) * std::cos(phi);
}

// Length of the chord between two directions, nearly the angle itself when they are close.
// Comparing the angles directly would fail where they are ambiguous: theta = pi and theta = -pi
// are the same direction though they differ by 2 pi, and at phi = pi/2 any theta will do.
double directionDistance(double t1, double p1, double t2, double p2)
{
    double a[3], b[3];
    direction(t1, p1, a);
    direction(t2, p2, b);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1])
                     + (a[2] - b[2]) * (a[2] - b[2]));
}

// Both grid tests walk this list, so a new entry is checked in both directions. Several ids appear
// more than once to try different parameters.
const std::vector<Setting> &settings()
{
    static const std::vector<Setting> all = {
        {0, {}},
        {1, {}},
        {2, {0}},
        {2, {0.3}},
        {3, {}},
        {4, {1, 0, 0, 1.1344640137963142}},
        {4, {0.7, 0.2, -0.3, 1.0}},
        {5, {}},
        {6, {}},
        {7, {}},
        {8, {1, 0.1}},
        {8, {0, 0.2}},
        {9, {1}},
        {9, {0.5}},
        {9, {2}},
        {10, {0.5}},
        {10, {0.4}},
        {10, {0.25}},
        {11, {}}, // not a shader type: treated as the equirectangular one, like the host
    };
    return all;
}

// Label for SCOPED_TRACE, so that a failure tells which setting it came from, for example "type 8
// 1.000000 0.100000".
std::string name(const Setting &s)
{
    std::string n = "type " + std::to_string(s.id);
    for (double p : s.params)
        n += " " + std::to_string(p);
    return n;
}

// Single-precision evaluation loses about this much in direction vectors and in the plane:
// acos near 1 (the quarter-turn rotations, the disk rims) costs half the digits, and Mesa's
// asin and acos are polynomial approximations good to about 1e-4 rad, which the Panini limits
// carry into the whole plane (points outside [0, 1] in proportion to their distance from
// the centre).
constexpr double kDirectionTolerance = 5e-4;
constexpr double kPlaneTolerance = 1e-3;
// How far an input may be off in single precision (angles up to pi).
constexpr double kInputEps = 1e-6;

// Renders the unit square once per setting and compares each pixel with planeToSphere() at the
// same point: both must agree on whether the point is valid and, if it is, on the direction.
TEST_F(ProjectionShader, PlaneToSphereMatchesTheHostOnTheGrid)
{
    for (const Setting &s : settings()) {
        SCOPED_TRACE(name(s));
        Uniforms u;
        const std::unique_ptr<ZProjection> p = host(s, u);
        u.mode = 0;
        u.span[0] = 1;
        u.span[1] = 1;
        const std::vector<float> px = render(u);
        int compared = 0, failures = 0;
        for (int j = 0; j < N; ++j) {
            for (int i = 0; i < N; ++i) {
                // The same pixel centre the shader computes. These are odd multiples of 1/128,
                // exact in float as well as double, so the inputs do not differ by rounding.
                const double x = (i + 0.5) / N, y = (j + 0.5) / N;
                const float *g = &px[(j * N + i) * 4];
                double theta, phi;
                p->planeToSphere(theta, phi, x, y);
                const bool hostValid = theta != ZProjection::OUT_ZONE;
                // Near the edge of the valid region the two may fall on different sides, and
                // the direction changes fastest there.
                const double h = 1e-3;
                // Four neighbours 0.001 away are probed. One with the other validity marks the
                // point as an edge; the valid ones give the steepest change of direction per unit
                // of plane.
                bool edge = false;
                double slope = 0.0;
                for (const auto &d : {std::array<double, 2>{h, 0}, {-h, 0}, {0, h}, {0, -h}}) {
                    double t2, p2;
                    p->planeToSphere(t2, p2, x + d[0], y + d[1]);
                    if ((t2 != ZProjection::OUT_ZONE) != hostValid)
                        edge = true;
                    else if (hostValid)
                        slope = std::max(slope, directionDistance(theta, phi, t2, p2) / h);
                }
                if (edge)
                    continue;
                if (!hostValid) {
                    // The counter goes up only on a mismatch, because && stops before it
                    // otherwise. The first five are printed, while the total still decides the
                    // check after the loops.
                    if (g[2] != 0.0f && ++failures <= 5)
                        ADD_FAILURE() << "(" << x << ", " << y << ") shows a direction on the GPU";
                    continue;
                }
                ++compared;
                const double dist = directionDistance(g[0], g[1], theta, phi);
                // Steep places get more room: a slope of 6 adds 6 * 1e-6 * 10 = 6e-5 to the base
                // of 5e-4.
                const double tol = kDirectionTolerance + slope * kInputEps * 10;
                // Written as !(dist <= tol) because a NaN from the shader makes any comparison
                // false; dist > tol would let it pass.
                if ((g[2] != 1.0f || !(dist <= tol)) && ++failures <= 5)
                    ADD_FAILURE() << "(" << x << ", " << y << "): GPU (" << g[0] << ", " << g[1]
                                  << ", valid " << g[2] << "), host (" << theta << ", " << phi
                                  << "), off by " << dist << " > " << tol;
            }
        }
        EXPECT_EQ(failures, 0);
        // Guards against skipping nearly everything: more than 1024 of the 4096 points must have
        // been valid and away from an edge.
        EXPECT_GT(compared, N * N / 4);
    }
}

// The opposite direction: the grid is stretched over the host's longitude and latitude bounds, and
// sphereToPlane() is compared with the shader's plane point.
TEST_F(ProjectionShader, SphereToPlaneMatchesTheHostOnTheGrid)
{
    for (const Setting &s : settings()) {
        SCOPED_TRACE(name(s));
        Uniforms u;
        const std::unique_ptr<ZProjection> p = host(s, u);
        double lonMin, lonMax, latMin, latMax;
        p->bounds(lonMin, lonMax, latMin, latMax);
        // A little inside the bounds, so that the host's clamping has nothing to do.
        const double lonPad = 0.01 * (lonMax - lonMin), latPad = 0.01 * (latMax - latMin);
        u.mode = 1;
        u.origin[0] = float(lonMin + lonPad);
        u.origin[1] = float(latMin + latPad);
        u.span[0] = float(lonMax - lonMin - 2 * lonPad);
        u.span[1] = float(latMax - latMin - 2 * latPad);
        const std::vector<float> px = render(u);
        int compared = 0, failures = 0;
        for (int j = 0; j < N; ++j) {
            for (int i = 0; i < N; ++i) {
                // Repeats the shader's arithmetic in float, from the rounded origin and span, and
                // widens afterwards. Computing the angle in double from the bounds would give the
                // host a slightly different input.
                const double theta = double(u.origin[0] + float((i + 0.5) / N) * u.span[0]);
                const double phi = double(u.origin[1] + float((j + 0.5) / N) * u.span[1]);
                const float *g = &px[(j * N + i) * 4];
                double x, y;
                p->sphereToPlane(x, y, theta, phi);
                // The local slope says how much an input off by single-precision rounding
                // moves the point; singular directions (the one opposite a centre, points far
                // out) are left out.
                const double h = 1e-5;
                double slope = 0.0;
                for (const auto &d : {std::array<double, 2>{h, 0}, {-h, 0}, {0, h}, {0, -h}}) {
                    double x2, y2;
                    p->sphereToPlane(x2, y2, theta + d[0], phi + d[1]);
                    slope = std::max(slope, std::hypot(x2 - x, y2 - y) / h);
                }
                // Twice the larger offset from the centre, at least 1, so points inside the unit
                // square keep the plain tolerance. At x = 3 the size is 5 and the allowed error
                // grows from 1e-3 to 5e-3.
                const double size =
                    std::max({1.0, 2 * std::fabs(x - 0.5), 2 * std::fabs(y - 0.5)});
                // At a slope of 1000 the rounding term alone reaches 1e-2, too loose to tell
                // anything, so steeper points are not compared.
                if (!std::isfinite(slope) || slope > 1e3 || size > 1e3)
                    continue;
                ++compared;
                const double tol = kPlaneTolerance * size + slope * kInputEps * 10;
                const double off = std::hypot(double(g[0]) - x, double(g[1]) - y);
                if (!(off <= tol) && ++failures <= 5)
                    ADD_FAILURE() << "(" << theta << ", " << phi << "): GPU (" << g[0] << ", "
                                  << g[1] << "), host (" << x << ", " << y << "), off by " << off
                                  << " > " << tol;
            }
        }
        EXPECT_EQ(failures, 0);
        // More than 2048 of the 4096 points must survive the skipping above.
        EXPECT_GT(compared, N * N / 2);
    }
}

// Single points with known answers, including places where the shader differs from the host on
// purpose. One Uniforms is carried through, so values set for one case remain until overwritten;
// p[0] is cleared again before the planar case.
TEST_F(ProjectionShader, DifferencesFromTheHostAndTellingPoints)
{
    const float halfPi = float(PI / 2);
    Uniforms u;
    u.mode = 0;
    // The centre of the default projection looks straight ahead: both angles are exactly 0 and the
    // point is valid.
    std::array<float, 4> r = renderPoint(u, 0.5f, 0.5f);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], 0.0f);
    EXPECT_EQ(r[2], 1.0f);

    u.projection = ZProjection::MIRRORBALL;
    // The corner lies outside the ball's disk, so the valid flag must be 0.
    EXPECT_EQ(renderPoint(u, 1.0f, 1.0f)[2], 0.0f);

    u.projection = ZProjection::STEREOGRAPHIC;
    u.p[0] = 1.0f;
    u.p[1] = 0.1f;
    r = renderPoint(u, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(r[1], -halfPi);
    EXPECT_EQ(r[2], 1.0f);

    u.projection = ZProjection::HAMMER;
    // The middle of the bottom edge is a pole. y = 0 belongs to phi = +pi/2, so phi falls as y
    // rises.
    r = renderPoint(u, 0.5f, 0.0f);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_FLOAT_EQ(r[1], halfPi);
    EXPECT_EQ(r[2], 1.0f);

    // No clamping on the GPU: Planar gives (-1, -1) from 90 degrees on, Orthographic folds the
    // rear hemisphere onto the disk.
    u.mode = 1;
    u.projection = ZProjection::PLANAR;
    u.p[0] = 0.0f;
    r = renderPoint(u, 2.0f, 0.0f);
    EXPECT_EQ(r[0], -1.0f);
    EXPECT_EQ(r[1], -1.0f);
    u.projection = ZProjection::ORTHOGRAPHIC;
    // The sine of pi - 0.5 equals that of 0.5, about 0.479, so this rear direction lands at x =
    // 0.74, the same place as the front direction 0.5.
    r = renderPoint(u, float(PI - 0.5), 0.0f);
    EXPECT_NEAR(r[0], 0.5 + 0.5 * std::sin(0.5), 1e-5);

    u.mode = 2;
    // Turning (0, 0.5) by a quarter carries it past the pole: theta becomes pi, and phi becomes
    // asin(cos(0.5)) = pi/2 - 0.5, about 1.071.
    r = renderPoint(u, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(r[0], float(PI));
    EXPECT_NEAR(r[1], std::asin(std::cos(0.5)), 1e-4);

    u.mode = 3;
    // This mode reads the first three components of qa as a plain vector. (1, 0, 0) is the pole at
    // phi = -pi/2, consistent with the minus sign in direction().
    u.qa[0] = 1;
    u.qa[1] = 0;
    u.qa[2] = 0;
    r = renderPoint(u, 0, 0);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_FLOAT_EQ(r[1], -halfPi);
}

// Runs the shader's quaternion functions on single points and compares them with Wm5, whose
// components are ordered scalar first like qa and qb.
TEST_F(ProjectionShader, QuaternionHelpersFollowTheHostQuaternion)
{
    typedef Wm5::Quaternion<double> Q;
    const auto normalised = [](Q q) {
        q.Normalize();
        return q;
    };
    // The largest component is in turn the scalar, the scalar again, x, y and z, so the conversion
    // back from a matrix is tried with each of them dominating.
    const std::vector<Q> qs = {
        Q(1, 0, 0, 0), normalised(Q(0.9, 0.1, -0.3, 0.2)), normalised(Q(0.1, 0.8, 0.3, -0.5)),
        normalised(Q(-0.2, 0.1, 0.9, 0.3)), normalised(Q(0.05, -0.2, 0.1, 0.95))};
    const auto set = [](float *dst, const Q &q) {
        for (int k = 0; k < 4; ++k)
            dst[k] = float(q[k]);
    };
    for (const Q &q : qs) {
        Uniforms u;
        set(u.qa, q);
        // Matrix and back: q or -q.
        u.mode = 4;
        std::array<float, 4> r = renderPoint(u, 0, 0);
        // q and -q describe the same rotation and the matrix cannot tell them apart. A negative
        // dot product means the shader returned the other one, so the expected values are negated.
        const double sign = (r[0] * q[0] + r[1] * q[1] + r[2] * q[2] + r[3] * q[3]) < 0 ? -1 : 1;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(r[k], sign * q[k], 1e-5) << k;

        // Products, interpolation and inverses against the host type.
        const Q other = normalised(Q(0.7, -0.1, 0.4, 0.3));
        set(u.qb, other);
        u.mode = 6;
        r = renderPoint(u, 0, 0);
        // The order of the factors matters, since quaternion products do not commute: q goes in as
        // qa and other as qb.
        const Q product = normalised(q * other);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(r[k], product[k], 1e-5);
        u.mode = 5;
        u.tq = 0.3f;
        r = renderPoint(u, 0, 0);
        Q mid;
        // For the third quaternion the dot product with other is negative (-0.04 before
        // normalising), so this also checks that the shader takes the same way round as Wm5.
        mid.Slerp(0.3, q, other);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(r[k], mid[k], 1e-4);
        u.mode = 7;
        r = renderPoint(u, 0, 0);
        const Q inv = q.Inverse();
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(r[k], inv[k], 1e-5);

        // rotateXnYn on the equirectangular plane: the host's rotation of the direction.
        u.mode = 8;
        u.projection = 0;
        Wm5::Matrix3<double> m;
        q.ToRotationMatrix(m);
        r = renderPoint(u, 0.3f, 0.6f);
        double theta, phi, v[3];
        const std::unique_ptr<ZProjection> e = ZProjection::make(0);
        // The expected point is built on the host by the full route: plane to angles, angles to
        // vector, rotation, and back to the plane. The coordinates are widened from float to match
        // the uniforms.
        e->planeToSphere(theta, phi, double(0.3f), double(0.6f));
        direction(theta, phi, v);
        double w[3];
        for (int row = 0; row < 3; ++row)
            w[row] = m(row, 0) * v[0] + m(row, 1) * v[1] + m(row, 2) * v[2];
        double x, y;
        // Inverse of direction(): theta comes from the second and third components, and phi from
        // the first with its sign flipped.
        e->sphereToPlane(x, y, std::atan2(w[1], w[2]), -std::asin(w[0]));
        EXPECT_NEAR(r[0], x, 1e-4);
        EXPECT_NEAR(r[1], y, 1e-4);
    }

    // A zero quaternion has no inverse; the shader must answer with zeros, not with the NaN that
    // dividing by its zero length would give.
    Uniforms u;
    u.mode = 7;
    for (int k = 0; k < 4; ++k)
        u.qa[k] = 0;
    std::array<float, 4> r = renderPoint(u, 0, 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(r[k], 0.0f);
    // With equal ends the angle between them is 0, where the usual formula divides by its sine.
    // The result must still be the quaternion itself.
    u.mode = 5;
    u.tq = 0.5f;
    set(u.qa, qs[1]);
    set(u.qb, qs[1]);
    r = renderPoint(u, 0, 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(r[k], qs[1][k], 1e-5);
}

} // namespace

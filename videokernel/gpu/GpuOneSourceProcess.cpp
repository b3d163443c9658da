/*
 * Resamples one picture, index 0 of the inputs, from its own projection into another by drawing a
 * single quad with a built-in shader. init records the two projections, render builds the program
 * on its first call and then loads uniforms and draws, and release drops the program. The mapping
 * runs backwards: each target pixel becomes a direction on the sphere, is rotated, and is looked
 * up in the source.
 */
#include "gpu/GpuOneSourceProcess.h"

#include "camera/ZProjectionParams.h"
#include "ZShaderLoader.h"

#include <QGLFramebufferObject>
#include <QGenericMatrix>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

namespace {

// The texture coordinate passes through unchanged, and the fragment shader reads it as a fraction
// of the target's crop, so the quad's coordinates are expected to run from 0 to 1.
const char* const kVertexText =
    "#version 120\n"
    "attribute vec4 vertex;\n"
    "attribute vec2 texture;\n"
    "uniform mat4 matrix;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrix * vertex;\n"
    "    gl_TexCoord[0] = vec4(texture, 0.0, 0.0);\n"
    "}\n";

// The rectangle texture has no repeating wrap: the bilinear sample repeats in s by itself,
// reading the two columns around the point (wrapped) at their centres and mixing them.
const char* const kFragmentText =
    "#version 120\n"
    "#extension GL_ARB_texture_rectangle : enable\n"
    "#include \":/Shader/Shaders/warp_projection.fsh\"\n"
    "uniform sampler2DRect src;\n"
    "uniform int srcWidth;\n"
    "uniform int srcHeight;\n"
    "uniform mat3 rotation;\n"
    "uniform int projection;\n"
    "uniform float p0;\n"
    "uniform float p1;\n"
    "uniform float p2;\n"
    "uniform float p3;\n"
    "uniform float xn_min;\n"
    "uniform float xn_max;\n"
    "uniform float yn_min;\n"
    "uniform float yn_max;\n"
    "uniform int toProjection;\n"
    "uniform float toP0;\n"
    "uniform float toP1;\n"
    "uniform float toP2;\n"
    "uniform float toP3;\n"
    "uniform float toXn_min;\n"
    "uniform float toXn_max;\n"
    "uniform float toYn_min;\n"
    "uniform float toYn_max;\n"
    "vec4 sampleRepeatingS(vec2 p)\n"
    "{\n"
    "    float w = float(srcWidth);\n"
    "    float fx = p.x - 0.5;\n"
    "    float i0 = floor(fx);\n"
    "    float f = fx - i0;\n"
    "    float c0 = mod(i0, w) + 0.5;\n"
    "    float c1 = mod(i0 + 1.0, w) + 0.5;\n"
    "    return mix(texture2DRect(src, vec2(c0, p.y)), texture2DRect(src, vec2(c1, p.y)), f);\n"
    "}\n"
    "void main()\n"
    "{\n"
    "    _projection = toProjection;\n"
    "    _p0 = toP0;\n"
    "    _p1 = toP1;\n"
    "    _p2 = toP2;\n"
    "    _p3 = toP3;\n"
    "    float xn = toXn_min + gl_TexCoord[0].x * (toXn_max - toXn_min);\n"
    "    float yn = toYn_min + gl_TexCoord[0].y * (toYn_max - toYn_min);\n"
    "    float theta;\n"
    "    float phi;\n"
    "    if (XYnToThetaPhi(xn, yn, theta, phi) == 0.0)\n"
    "        discard;\n"
    "    _projection = projection;\n"
    "    _p0 = p0;\n"
    "    _p1 = p1;\n"
    "    _p2 = p2;\n"
    "    _p3 = p3;\n"
    "    vec3 v;\n"
    "    sphericalToCartesian(theta, phi, v);\n"
    "    cartesianToSpherical(rotation * v, theta, phi);\n"
    "    float sx;\n"
    "    float sy;\n"
    "    ThetaPhiToXYn(theta, phi, sx, sy);\n"
    "    float x = (sx - xn_min) / (xn_max - xn_min);\n"
    "    float y = (sy - yn_min) / (yn_max - yn_min);\n"
    "    if (x < 0.0 || x > 1.0 || y < 0.0 || y > 1.0001)\n"
    "        discard;\n"
    "    vec4 c = sampleRepeatingS(vec2(x * float(srcWidth), y * float(srcHeight)));\n"
    "    if (c.a == 0.0)\n"
    "        discard;\n"
    "    gl_FragColor = c;\n"
    "}\n";

} // namespace

GpuOneSourceProcess::~GpuOneSourceProcess()
{
    delete program;
}

// Keeps the addresses, not copies: both objects must outlive the renders that follow, and later
// changes to them show up in the next render.
bool GpuOneSourceProcess::init(const ProjectionParameters& source, const ProjectionParameters& target, int w,
                               int h)
{
    GpuRenderProcess::init(source, target, w, h);
    sourceProjection = &source;
    targetProjection = &target;
    return true;
}

// Expects a unit quaternion and returns the matrix row by row; another length would also distort.
// A quarter turn about z has w = z = 0.7071, so the rows become (0, -1, 0), (1, 0, 0), (0, 0, 1),
// which takes the x axis to the y axis.
std::array<double, 9> GpuOneSourceProcess::rotationMatrix(double w, double x, double y, double z)
{
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

bool GpuOneSourceProcess::render(const PanoDef&, RenderPieceSet&, const GpuRenderInputs& inputs,
                                 QGLFramebufferObject* target, bool, int, int, int, int, bool first, bool)
{
    if (!target || !sourceProjection || !targetProjection || !inputs.hasPicture(0))
        return true;
    target->bind();
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    // Built here rather than in init because compiling needs a current context. The locations
    // belong to this program object and are looked up again whenever it is rebuilt.
    if (!program) {
        program = new QOpenGLShaderProgram;
        program->addShaderFromSourceCode(QOpenGLShader::Vertex, QString::fromLatin1(kVertexText));
        // GLSL 1.20 has no #include, so the text must be expanded before compiling. The shader
        // sets _projection and _p0 to _p3 twice: first to the target's values for turning the
        // pixel into angles, then to the source's for the way back. Swapping these steps would mix
        // up the projections.
        program->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                         expandShaderText(QString::fromLatin1(kFragmentText)));
        program->link();
        m_vertex = program->attributeLocation("vertex");
        m_texture = program->attributeLocation("texture");
        m_matrix = program->uniformLocation("matrix");
        m_src = program->uniformLocation("src");
        m_srcWidth = program->uniformLocation("srcWidth");
        m_srcHeight = program->uniformLocation("srcHeight");
        m_rotation = program->uniformLocation("rotation");
        m_projection = program->uniformLocation("projection");
        m_p[0] = program->uniformLocation("p0");
        m_p[1] = program->uniformLocation("p1");
        m_p[2] = program->uniformLocation("p2");
        m_p[3] = program->uniformLocation("p3");
        m_xnMin = program->uniformLocation("xn_min");
        m_xnMax = program->uniformLocation("xn_max");
        m_ynMin = program->uniformLocation("yn_min");
        m_ynMax = program->uniformLocation("yn_max");
        m_toProjection = program->uniformLocation("toProjection");
        m_toP[0] = program->uniformLocation("toP0");
        m_toP[1] = program->uniformLocation("toP1");
        m_toP[2] = program->uniformLocation("toP2");
        m_toP[3] = program->uniformLocation("toP3");
        m_toXnMin = program->uniformLocation("toXn_min");
        m_toXnMax = program->uniformLocation("toXn_max");
        m_toYnMin = program->uniformLocation("toYn_min");
        m_toYnMax = program->uniformLocation("toYn_max");
    }
    // bind fails if the program could not be linked. The target is then bound but neither cleared
    // nor drawn, and the call still returns true.
    if (!program->bind())
        return true;
    // Uses the size of the process from the origin; the rectangle passed to render is ignored.
    gl->glViewport(0, 0, width, height);
    QMatrix4x4 matrix;
    // Maps the view rectangle onto the whole viewport, so m_vertices must be in the same units.
    // With a view starting at 10 and 20 wide, a vertex at x = 20 lands in the middle.
    matrix.ortho(float(m_viewX), float(m_viewX + m_viewWidth), float(m_viewY), float(m_viewY + m_viewHeight), -1.0f,
                 1.0f);
    // The attribute arrays are plain client memory read at draw time. With a buffer bound to
    // GL_ARRAY_BUFFER the pointers would be taken as offsets into it.
    if (m_vertex >= 0) {
        program->enableAttributeArray(m_vertex);
        program->setAttributeArray(m_vertex, GL_FLOAT, m_vertices, 2);
    }
    if (m_texture >= 0) {
        program->enableAttributeArray(m_texture);
        program->setAttributeArray(m_texture, GL_FLOAT, m_textureCoordinates, 2);
    }
    program->setUniformValue(m_matrix, matrix);
    program->setUniformValue(m_src, 0);
    // The width drives the wrap-around in s. At width 100, x = 99.8 gives i0 = 99 and f = 0.3, so
    // the sample mixes 70 % of the column at 99.5 with 30 % of the one at 0.5, which closes the
    // seam of a full turn.
    program->setUniformValue(m_srcWidth, inputs.pictureWidths[0]);
    program->setUniformValue(m_srcHeight, inputs.pictureHeights[0]);
    // Element 0 is the scalar part. This is the target's rotation alone; that of the source is not
    // applied here.
    const Wm5::Quaternion<double>& q = targetProjection->rotation;
    const std::array<double, 9> r = rotationMatrix(q[0], q[1], q[2], q[3]);
    float rf[9];
    for (int i = 0; i < 9; ++i)
        rf[i] = float(r[size_t(i)]);
    program->setUniformValue(m_rotation, QMatrix3x3(rf)); // row-major values
    // Both sides use the same layout, but the shader uses them in opposite ways. A crop from -0.5
    // with width 1 turns target coordinate 0.25 into -0.25, whereas a source position of 0.25
    // becomes 0.75, or texel 750 of 1000. The shader divides by the source's crop extents, so they
    // must not be zero. The uniforms go to the bound program, hence the calls after bind.
    const auto load = [this](const ProjectionParameters& p, int id, const int* params, int xnMin, int xnMax,
                             int ynMin, int ynMax) {
        program->setUniformValue(id, p.projection->typeId());
        for (int i = 0; i < 4; ++i)
            program->setUniformValue(params[i], float(p.projection->parameter(i)));
        program->setUniformValue(xnMin, float(p.cropX));
        program->setUniformValue(xnMax, float(p.cropX + p.cropWidth));
        program->setUniformValue(ynMin, float(p.cropY));
        program->setUniformValue(ynMax, float(p.cropY + p.cropHeight));
    };
    load(*sourceProjection, m_projection, m_p, m_xnMin, m_xnMax, m_ynMin, m_ynMax);
    load(*targetProjection, m_toProjection, m_toP, m_toXnMin, m_toXnMax, m_toYnMin, m_toYnMax);

    gl->glClearColor(0, 0, 0, 0);
    // Pixels the shader discards, being outside the projection or the source or having alpha 0,
    // keep what the target held: transparent black after this clear, otherwise the earlier
    // picture.
    if (first)
        gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, inputs.pictureTextures[0]);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Rectangle textures only clamp; the shader repeats in s itself.
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The indices also come from client memory, so no element array buffer may be bound at this
    // point.
    gl->glDrawElements(GL_QUADS, 4, GL_UNSIGNED_SHORT, m_indices);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    if (m_vertex >= 0)
        program->disableAttributeArray(m_vertex);
    if (m_texture >= 0)
        program->disableAttributeArray(m_texture);
    // The target stays bound when the method returns.
    program->release();
    return true;
}

// Nulling the pointer makes the next render compile again. The recorded projections are not reset
// here.
bool GpuOneSourceProcess::release()
{
    GpuRenderProcess::release();
    delete program;
    program = nullptr;
    return true;
}

#include "gpu/YuvToRGB.h"

#include "gpu/ShaderPrograms.h"

#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLVertexArrayObject>

#include <cstring>

uint32_t fourCC(const char* code)
{
    if (!code || std::strlen(code) != 4)
        return 0;
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8
           | uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

namespace {

const char* const kSupported[] = {"I420", "YV12", "YUY2", "YUYV", "UYVY",
                                  "RGB3", "ARGB", "BGR3", "BGR4", "BGRA"};

const char* const kHeader =
    "#version 120\n"
    "#extension GL_ARB_texture_rectangle : enable\n"
    "uniform sampler2DRect RAWTex;\n"
    "uniform sampler1D texLut;\n"
    "uniform float width;\n"
    "uniform float height;\n"
    "uniform float cx;\n"
    "uniform float cy;\n"
    "uniform float fisheye_radius;\n"
    "uniform mat3 lightCorrection;\n"
    "void main()\n"
    "{\n"
    "    float nx = gl_FragCoord.x;\n"
    "    float ny = gl_FragCoord.y;\n"
    "    vec4 pix;\n";

// Chroma rows live two to a texture row: odd rows in the right half.
const char* const kPlanar =
    "    float y = texture2DRect(RAWTex, vec2(nx, ny)).r;\n"
    "    float cr = floor(ny / 2.0);\n"
    "    float cc = floor(nx / 2.0);\n"
    "    float uy = cr / 2.0;\n"
    "    float ux = cc + (uy - floor(uy)) * width;\n"
    "    float c1 = texture2DRect(RAWTex, vec2(ux, height + uy)).r;\n"
    "    float c2 = texture2DRect(RAWTex, vec2(ux, 5.0 * height / 4.0 + uy)).r;\n";

const char* const kPacked =
    "    vec4 raw = texture2DRect(RAWTex, vec2(floor(nx / 2.0), ny));\n"
    "    float d = nx - 2.0 * floor(nx / 2.0);\n";

// Integer-exact conversion of TV-range samples; int() truncates, the division by 64 is an
// integer one.
const char* const kConversion =
    "    y = 16.0 / 255.0 + y * (235.0 - 16.0) / 255.0;\n"
    "    u = 16.0 / 255.0 + u * (240.0 - 16.0) / 255.0;\n"
    "    v = 16.0 / 255.0 + v * (240.0 - 16.0) / 255.0;\n"
    "    float Y = float(int(y * 19077.0));\n"
    "    float Cb = u - 128.0 / 255.0;\n"
    "    float Cr = v - 128.0 / 255.0;\n"
    "    float r = float(int(Y + Cr * 29369.0 - 297012.0 / 255.0) / 64) / 256.0;\n"
    "    float g = float(int(Y - Cr * 8734.0 - Cb * 3493.0 - 297012.0 / 255.0) / 64) / 256.0;\n"
    "    float b = float(int(Y + Cb * 34610.0 - 297012.0 / 255.0) / 64) / 256.0;\n"
    "    pix = vec4(r, g, b, 1.0);\n";

const char* const kLightAndLut =
    "    float z = ((nx - cx) * (nx - cx) + (ny - cy) * (ny - cy)) / fisheye_radius;\n"
    "    float sx = nx / (2.0 * cx) - 0.5;\n"
    "    float sy = ny / (2.0 * cy) - 0.5;\n"
    "    mat3 L = lightCorrection;\n"
    "    float vignetting = 1.0 + L[0][0] * z + L[0][1] * z * z + L[0][2] * z * z * z;\n"
    "    pix.r = pix.r * vignetting * (1.0 + sx * L[1][1] * (1.0 + L[1][0]) + sy * L[2][1] * (1.0 + L[2][0]));\n"
    "    pix.g = pix.g * vignetting * (1.0 + sx * L[1][1] + sy * L[2][1]);\n"
    "    pix.b = pix.b * vignetting * (1.0 + sx * L[1][1] * (1.0 + L[1][2]) + sy * L[2][1] * (1.0 + L[2][2]));\n"
    "    pix = clamp(pix, 0.0, 1.0);\n"
    "    pix = vec4(texture1D(texLut, pix.r).r, texture1D(texLut, pix.g).g,\n"
    "               texture1D(texLut, pix.b).b, pix.a);\n"
    "    gl_FragColor = pix;\n"
    "}\n";

const GLfloat kQuad[8] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};

} // namespace

bool isGpuSupportedFourCC(uint32_t fourcc)
{
    for (const char* code : kSupported)
        if (fourCC(code) == fourcc)
            return true;
    return false;
}

QString YuvToRGB::fragmentSource(uint32_t fourcc)
{
    QString source = QString::fromLatin1(kHeader);
    bool yuv = true;
    if (fourcc == fourCC("I420") || fourcc == fourCC("YV12")) {
        source += QLatin1String(kPlanar);
        if (fourcc == fourCC("I420"))
            source += QLatin1String("    float u = c1;\n    float v = c2;\n");
        else
            source += QLatin1String("    float v = c1;\n    float u = c2;\n");
    } else if (fourcc == fourCC("YUY2") || fourcc == fourCC("YUYV")) {
        source += QLatin1String(kPacked);
        source += QLatin1String("    float y = raw.r * (1.0 - d) + raw.b * d;\n"
                                "    float u = raw.g;\n"
                                "    float v = raw.a;\n");
    } else if (fourcc == fourCC("UYVY")) {
        source += QLatin1String(kPacked);
        source += QLatin1String("    float y = raw.g * (1.0 - d) + raw.a * d;\n"
                                "    float u = raw.r;\n"
                                "    float v = raw.b;\n");
    } else {
        yuv = false;
        source += QLatin1String("    vec4 raw = texture2DRect(RAWTex, vec2(nx, ny));\n");
        if (fourcc == fourCC("RGB3"))
            source += QLatin1String("    pix = vec4(raw.rgb, 1.0);\n");
        else if (fourcc == fourCC("ARGB"))
            source += QLatin1String("    pix = vec4(raw.g, raw.b, raw.a, raw.r);\n");
        else
            source += QLatin1String("    pix = vec4(raw.b, raw.g, raw.r, 1.0);\n");
    }
    if (yuv)
        source += QLatin1String(kConversion);
    source += QLatin1String(kLightAndLut);
    return source;
}

YuvToRGB::YuvToRGB(uint32_t fourcc)
    : QGLShaderProgram(static_cast<QObject*>(nullptr))
{
    m_vao = new QOpenGLVertexArrayObject;
    m_vao->create();
    m_vbo = new QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
    m_vbo->create();
    m_vbo->setUsagePattern(QOpenGLBuffer::StaticDraw);
    if (m_vbo->bind()) {
        m_vbo->allocate(kQuad, int(sizeof(kQuad)));
        m_vbo->release();
    }

    addShaderFromSourceCode(QGLShader::Vertex, kQuadVertexShader);
    addShaderFromSourceCode(QGLShader::Fragment, fragmentSource(fourcc));
    link();
    m_width = uniformLocation("width");
    m_height = uniformLocation("height");
    m_cx = uniformLocation("cx");
    m_cy = uniformLocation("cy");
    m_fisheyeRadius = uniformLocation("fisheye_radius");
    m_lightCorrection = uniformLocation("lightCorrection");
    m_rawTex = uniformLocation("RAWTex");
    m_texLut = uniformLocation("texLut");
}

YuvToRGB::~YuvToRGB()
{
    if (m_vao)
        m_vao->destroy();
    delete m_vao;
    if (m_vbo)
        m_vbo->destroy();
    delete m_vbo;
}

void YuvToRGB::setUniforms(int width, int height, int fisheyeRadius, unsigned int rawUnit, double cx,
                           double cy, const QMatrix3x3& lightCorrection, unsigned int lutUnit)
{
    if (m_width != -1)
        setUniformValue(m_width, GLfloat(width));
    if (m_height != -1)
        setUniformValue(m_height, GLfloat(height));
    if (m_cx != -1)
        setUniformValue(m_cx, GLfloat(cx));
    if (m_cy != -1)
        setUniformValue(m_cy, GLfloat(cy));
    if (m_fisheyeRadius != -1)
        setUniformValue(m_fisheyeRadius, GLfloat(int64_t(fisheyeRadius) * fisheyeRadius));
    setUniformValue(m_rawTex, GLint(rawUnit));
    setUniformValue(m_texLut, GLint(lutUnit));
    setUniformValue(m_lightCorrection, lightCorrection);
}

void YuvToRGB::bindQuad()
{
    m_vao->bind();
    m_vbo->bind();
    if (m_vertex == -1)
        m_vertex = attributeLocation("vertex");
    if (m_matrix == -1)
        m_matrix = uniformLocation("matrix");
    if (m_vertex != -1) {
        enableAttributeArray(m_vertex);
        setAttributeBuffer(m_vertex, GL_FLOAT, 0, 2, 0);
    }
    QMatrix4x4 ortho;
    ortho.ortho(0.0f, 1.0f, 1.0f, 0.0f, -1.0f, 1.0f);
    setUniformValue(m_matrix, ortho);
}

void YuvToRGB::drawQuad()
{
    QOpenGLContext::currentContext()->functions()->glDrawArrays(GL_QUADS, 0, 4);
}

void YuvToRGB::releaseQuad()
{
    m_vbo->release();
    m_vao->release();
}

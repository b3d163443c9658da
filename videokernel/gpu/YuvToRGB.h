#pragma once
// Conversion of a camera's raw decoded frame into an RGBA picture, with the lens's light
// correction (vignetting and colour shading) and the camera's per-channel look-up table, in one
// pass. The fragment source is generated for one four-character code; one program is built per
// code in use. Drawn with its own unit quad (a vertex array of four vertices).
//
// Raw texture layouts (rectangle textures, nearest filtering):
//   "I420", "YV12"          one channel, W x 3H/2: the Y plane, then the two chroma planes
//                           (I420 U first, YV12 V first), two chroma rows per texture row;
//   "YUY2", "YUYV", "UYVY"  four channels, W/2 x H: (Y0, U, Y1, V) or (U, Y0, V, Y1);
//   "RGB3"; "ARGB" (A, R, G, B); "BGR3", "BGR4", "BGRA" (B, G, R first).
// A code is a 32-bit integer of its four characters, the first in the lowest byte.

#include <QGLShaderProgram>
#include <QGenericMatrix>
#include <QString>

#include <cstdint>

class QOpenGLBuffer;
class QOpenGLVertexArrayObject;

// The four-cc integer of a four-character text (first character lowest); 0 when the text is
// not four characters long.
uint32_t fourCC(const char* code);

// True for the ten codes the conversion handles.
bool isGpuSupportedFourCC(uint32_t fourcc);

class YuvToRGB : public QGLShaderProgram
{
public:
    // Needs a current GL context: makes the quad's vertex array and buffer, compiles, links and
    // looks up the uniforms.
    explicit YuvToRGB(uint32_t fourcc);
    ~YuvToRGB() override;

    YuvToRGB(const YuvToRGB&) = delete;
    YuvToRGB& operator=(const YuvToRGB&) = delete;

    // lightCorrection holds L[column][row] at lightCorrection(row, column): L[0] the vignetting
    // polynomial, L[1] and L[2] the horizontal and vertical colour shading. The fisheye radius
    // is loaded squared (computed in integers).
    void setUniforms(int width, int height, int fisheyeRadius, unsigned int rawUnit, double cx,
                     double cy, const QMatrix3x3& lightCorrection, unsigned int lutUnit);

    // Binds the unit quad and points the attribute "vertex" at it, with "matrix" mapping the
    // unit square onto the whole viewport.
    void bindQuad();
    void drawQuad();
    void releaseQuad();

    // The generated GLSL 1.20 fragment text for the code; codes outside the ten take the
    // B, G, R channel swap.
    static QString fragmentSource(uint32_t fourcc);

private:
    int m_width, m_height, m_cx, m_cy, m_fisheyeRadius, m_lightCorrection, m_rawTex, m_texLut;
    int m_vertex = -1;
    int m_matrix = -1;
    QOpenGLVertexArrayObject* m_vao = nullptr;
    QOpenGLBuffer* m_vbo = nullptr;
};

/*
 * Holds what the blend processes share: the output size, the patch shader, two cached rectangle
 * textures and the helpers that set the viewport and draw quads. setup builds the patch shader,
 * while init only stores the size, so drawPatch does nothing after init alone. Pieces pass through
 * pieceQuad, which gives each corner both its place on the unit square and its texture
 * coordinates. release drops the shader and the textures and leaves the object ready for another
 * setup. The GL calls act on whatever context is current.
 */
#include "gpu/GpuRenderProcess.h"

#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "document/PanoDef.h"
#include "gpu/ShaderPrograms.h"
#include "render/RenderPieceSet.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace {

// A context must be current on the calling thread, because its function table is fetched anew at
// each call.
QOpenGLFunctions* glf()
{
    return QOpenGLContext::currentContext()->functions();
}

// A rectangle RGBA32F texture of w x h texels, nearest filtering, left uninitialised.
GLuint makeRectTexture(int w, int h)
{
    QOpenGLFunctions* gl = glf();
    GLuint t = 0;
    gl->glGenTextures(1, &t);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, t);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, 0x8814 /* GL_RGBA32F */, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return t;
}

} // namespace

GpuRenderProcess::~GpuRenderProcess()
{
    delete patchShader;
    // Without a current context the names cannot be deleted here, so release() should have run
    // earlier. glDeleteTextures ignores a name of 0, so one missing texture does no harm.
    if ((m_copy || m_cleared) && QOpenGLContext::currentContext()) {
        glf()->glDeleteTextures(1, &m_copy);
        glf()->glDeleteTextures(1, &m_cleared);
    }
}

bool GpuRenderProcess::init(const ProjectionParameters&, const ProjectionParameters&, int w, int h)
{
    width = w;
    height = h;
    return true;
}

bool GpuRenderProcess::setup(const PanoDef&, int w, int h, RenderPieceSet&)
{
    // A second setup replaces the shader of the first; deleting a null pointer is harmless.
    delete patchShader;
    patchShader = new ProjectionBlendShader(QStringLiteral(":/shaders/gpu/projection_patch.fsh"));
    width = w;
    height = h;
    return true;
}

bool GpuRenderProcess::release()
{
    delete patchShader;
    patchShader = nullptr;
    if (QOpenGLContext::currentContext()) {
        if (m_copy)
            glf()->glDeleteTextures(1, &m_copy);
        if (m_cleared)
            glf()->glDeleteTextures(1, &m_cleared);
    }
    // The names are zeroed even when no context was current, so the destructor does not try to
    // delete them again.
    m_copy = m_cleared = 0;
    return true;
}

void GpuRenderProcess::setViewport(int x, int y, int w, int h, float right, float top)
{
    glViewport(x, y, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, right, 0, top, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

QVector<int> GpuRenderProcess::patchPictures(const PanoDef& pano)
{
    QVector<int> result;
    for (const BlendedLayer& layer : pano.layers) {
        if (layer.name.compare(QLatin1String("patch"), Qt::CaseInsensitive) != 0)
            continue;
        for (const LayerImageEntry& e : layer.images)
            if (e.preview != 0)
                result.append(e.index);
        break;
    }
    return result;
}

int GpuRenderProcess::weightMode(const PanoDef& pano)
{
    if (pano.cutting == 1)
        return WeightTexture;
    if (pano.cutting == 2)
        return WeightIso;
    return pano.alphaDiamond ? WeightDiamond : WeightNone;
}

// Vertices stay in the unit square of the output, while s and t are scaled into the crop. With
// xnMin 0.25, xnMax 0.75 and a piece at x 0.5 of width 0.5, the vertices run from 0.5 to 1 and s
// from 0.25 + 0.5 * 0.5 = 0.5 to 0.75. The piece's own edges go unchanged into r and q.
std::vector<std::array<float, 6>> GpuRenderProcess::pieceQuad(const PanoDef& pano, const PieceRect& p)
{
    const double sx = pano.xnMax - pano.xnMin;
    const double sy = pano.ynMax - pano.ynMin;
    const float s0 = float(pano.xnMin + sx * p.x);
    const float s1 = float(pano.xnMin + sx * (p.x + p.width));
    const float t0 = float(pano.ynMin + sy * p.y);
    const float t1 = float(pano.ynMin + sy * (p.y + p.height));
    const float x0 = float(p.x), x1 = float(p.x + p.width);
    const float y0 = float(p.y), y1 = float(p.y + p.height);
    const float l = float(p.left), r = float(p.right), t = float(p.top), b = float(p.bottom);
    return {{x0, y0, s0, t0, l, t}, {x0, y1, s0, t1, l, b}, {x1, y1, s1, t1, r, b}, {x1, y0, s1, t0, r, t}};
}

void GpuRenderProcess::drawPieces(const PanoDef& pano, const QVector<PieceRect>& pieces)
{
    for (const PieceRect& piece : pieces) {
        glBegin(GL_QUADS);
        for (const auto& c : pieceQuad(pano, piece)) {
            // The texture coordinate must come first, since glVertex2f takes the one that is
            // current.
            glTexCoord4f(c[2], c[3], c[4], c[5]);
            glVertex2f(c[0], c[1]);
        }
        glEnd();
    }
}

void GpuRenderProcess::drawFullQuad() const
{
    // Rectangle textures are addressed in texels, hence 0 to width and height here, while the
    // vertices expect a projection of 1 by 1.
    const float w = float(width), h = float(height);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(w, 0);
    glVertex2f(1, 0);
    glTexCoord2f(w, h);
    glVertex2f(1, 1);
    glTexCoord2f(0, h);
    glVertex2f(0, 1);
    glEnd();
}

void GpuRenderProcess::bindTexture(unsigned int unit, GLuint texture, GLint filter, bool clamp)
{
    QOpenGLFunctions* gl = glf();
    gl->glActiveTexture(GL_TEXTURE0 + unit);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    // A name of 0 only unbinds the unit, so there is no texture to set parameters on. With clamp
    // false the texture keeps the wrap mode it already had.
    if (texture) {
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, filter);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, filter);
        if (clamp) {
            gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
    }
    gl->glActiveTexture(GL_TEXTURE0);
}

GLuint GpuRenderProcess::copyOfBound(int w, int h)
{
    QOpenGLFunctions* gl = glf();
    // The texture is made again only when the size changes, so repeated passes of one size reuse
    // the storage and just overwrite its texels.
    if (!m_copy || m_copyWidth != w || m_copyHeight != h) {
        if (m_copy)
            gl->glDeleteTextures(1, &m_copy);
        m_copy = makeRectTexture(w, h);
        m_copyWidth = w;
        m_copyHeight = h;
    }
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, m_copy);
    gl->glCopyTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, 0, 0, w, h);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return m_copy;
}

GLuint GpuRenderProcess::clearedTexture()
{
    if (!m_cleared || m_clearedWidth != width || m_clearedHeight != height) {
        QOpenGLFunctions* gl = glf();
        if (m_cleared)
            gl->glDeleteTextures(1, &m_cleared);
        m_cleared = makeRectTexture(width, height);
        // The new storage holds undefined texels, so zeros are uploaded once. At 4000 x 2000 that
        // is 32 million floats, or 128 MB, which is why the texture is kept. Callers must not draw
        // into it, as it is not cleared again while the size stays the same.
        const std::vector<float> zero(size_t(width) * size_t(height) * 4, 0.0f);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, m_cleared);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, zero.data());
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        m_clearedWidth = width;
        m_clearedHeight = height;
    }
    return m_cleared;
}

void GpuRenderProcess::drawPatch(GLuint destination, GLuint picture, const PanoDef& pano, const Camera& camera,
                                 const QVector<PieceRect>& pieces, int pictureWidth, int pictureHeight)
{
    if (!patchShader)
        return;
    // Without a projection object the shader gets type 0 and an empty parameter list.
    const std::vector<double> params =
        pano.projectionObject ? pano.projectionObject->parameters() : std::vector<double>();
    const int projectionId = pano.projectionObject ? pano.projectionObject->typeId() : 0;
    patchShader->setUniforms(1, 0, projectionId, params, camera, float(pictureWidth), float(pictureHeight));
    bindTexture(0, picture, GL_LINEAR, true);
    bindTexture(1, destination, GL_LINEAR, false);
    drawPieces(pano, pieces);
    glFlush();
}

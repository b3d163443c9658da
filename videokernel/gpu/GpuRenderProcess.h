#pragma once
// The blend processes of the GPU renderer: each draws every picture of the panorama into the
// output frame buffer. The renderer sets a process up once (init for the one-source process,
// setup for the others), renders once per pass (twice for two-eye stereo frames) and releases
// it once, always on its own thread with its context current.
//
// Quads are drawn through the fixed-function path in a unit-square orthographic projection
// mapped onto the viewport. Picture, seam and mask textures are rectangle textures.

#include <QVector>

#include <GL/gl.h>

#include <array>
#include <vector>

class Camera;
class PanoDef;
class ProjectionBlendShader;
class ProjectionParameters;
class QGLFramebufferObject;
struct PieceRect;
struct PictureRenderEntry;
struct RenderPieceSet;

#ifndef GL_TEXTURE_RECTANGLE
#define GL_TEXTURE_RECTANGLE 0x84F5
#endif

// What one render pass receives from the renderer.
struct GpuRenderInputs
{
    QVector<GLuint> pictureTextures; // per picture: its RGB(A) picture
    QVector<int> pictureWidths;
    QVector<int> pictureHeights;
    QVector<GLuint> seamTextures;    // per picture: the 8-bit seam (weight) texture, or 0
    QVector<GLuint> maskTextures;    // per picture: the one-row mask (isopoints) texture, or 0

    // True when picture c has a texture and a size.
    bool hasPicture(int c) const
    {
        return c >= 0 && c < pictureTextures.size() && c < pictureWidths.size() && c < pictureHeights.size();
    }
    GLuint seam(int c) const { return c >= 0 && c < seamTextures.size() ? seamTextures[c] : 0; }
    GLuint mask(int c) const { return c >= 0 && c < maskTextures.size() ? maskTextures[c] : 0; }
};

class GpuRenderProcess
{
public:
    GpuRenderProcess() = default;
    virtual ~GpuRenderProcess();
    GpuRenderProcess(const GpuRenderProcess&) = delete;
    GpuRenderProcess& operator=(const GpuRenderProcess&) = delete;

    // Stores the size; no patch shader.
    virtual bool init(const ProjectionParameters& source, const ProjectionParameters& target, int width,
                      int height);
    // Builds the patch shader and stores the size.
    virtual bool setup(const PanoDef& pano, int width, int height, RenderPieceSet& pieces);
    // Draws one pass into the rectangle (x, y, w, h) of target (origin at the lower left).
    virtual bool render(const PanoDef& pano, RenderPieceSet& pieces, const GpuRenderInputs& inputs,
                        QGLFramebufferObject* target, bool full360, int x, int y, int w, int h, bool first,
                        bool anaglyph) = 0;
    // Deletes the patch shader.
    virtual bool release();

    // Viewport (x, y, w, h), orthographic projection 0..right by 0..top, identity model-view.
    static void setViewport(int x, int y, int w, int h, float right, float top);
    // The pictures of the first layer named "patch" (any case) whose preview flag is set, in
    // the layer's order; empty without such a layer.
    static QVector<int> patchPictures(const PanoDef& pano);
    // The weight mode of the panorama's reprojection: seams 1 -> weight texture, 2 -> iso,
    // otherwise diamond when its flag is set, else none.
    static int weightMode(const PanoDef& pano);
    // The corners of a piece's quad: (vertex x, vertex y, s, t, r, q) four times, in drawing
    // order, s and t through the panorama's crop.
    static std::vector<std::array<float, 6>> pieceQuad(const PanoDef& pano, const PieceRect& piece);

    // Draws one patch picture over the destination, piece by piece; the caller binds
    // patchShader before and releases it after.
    void drawPatch(GLuint destination, GLuint picture, const PanoDef& pano, const Camera& camera,
                   const QVector<PieceRect>& pieces, int pictureWidth, int pictureHeight);

    int width = 0;
    int height = 0;
    ProjectionBlendShader* patchShader = nullptr; // owned

protected:
    // Copies the bound frame buffer's (0, 0, w, h) into a rectangle texture of that size
    // kept for that purpose and returns it: a pass that must read what it draws
    // over reads this copy.
    GLuint copyOfBound(int w, int h);
    // A cleared RGBA rectangle texture of the process size.
    GLuint clearedTexture();
    // Draws the quads of pieces with the current program.
    static void drawPieces(const PanoDef& pano, const QVector<PieceRect>& pieces);
    // One quad covering the viewport, texture coordinates (0, 0) to (width, height).
    void drawFullQuad() const;
    static void bindTexture(unsigned int unit, GLuint texture, GLint filter, bool clamp);

private:
    GLuint m_copy = 0;
    GLuint m_cleared = 0;
    int m_copyWidth = 0, m_copyHeight = 0;
    int m_clearedWidth = 0, m_clearedHeight = 0;
};

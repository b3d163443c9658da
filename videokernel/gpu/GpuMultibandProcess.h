#pragma once
// Laplacian-pyramid ("multiband") blending of every picture on the GPU. The output is stretched
// onto a canvas whose sides are powers of two, so every level halves exactly. Per picture: its
// colour and its weight are warped onto the canvas, reduced level by level (a separable
// five-tap binomial filter, horizontal into half-width buffers then vertical), and each
// level's band (level minus the coarser level) times the level's weight is added into
// accumulation levels shared by all pictures, the weight summed in alpha. After the last
// picture the coarsest band is divided by its weight and the levels are collapsed, each
// divided by its own summed weight; the pictures of the "patch" layer are composited over the
// result unblended, and the canvas is resampled into the caller's viewport (or mixed with the
// first eye into a red/cyan anaglyph).
//
// Weights come from one of four sources: flat, diamond (border distance), iso labels (each
// canvas pixel belongs to the picture with the largest iso-line weight, decided in a label
// pre-pass) or the seam images of the CPU cut stage.
//
// The level count L is read from the render state at setup; L <= 0 makes every pass only clear
// the target's viewport. Frame buffers and programs live from setup to release.

#include "gpu/GpuRenderProcess.h"

class AddShader;
class AnaglyphShader;
class LabelizeShader;
class NormalizationShader;
class ProjectionLabelizeShader;
class ProjectionShader;
class ProjectionWeightShader;
class PyrDownShader;
class UpsampledDiff;

class GpuMultibandProcess : public GpuRenderProcess
{
public:
    // Where a picture's blending weight comes from.
    enum WeightSource { FlatWeights = 0, DiamondWeights = 1, IsoLabels = 2, SeamImages = 3 };

    GpuMultibandProcess() = default;
    ~GpuMultibandProcess() override;

    bool setup(const PanoDef& pano, int width, int height, RenderPieceSet& pieces) override;
    bool render(const PanoDef& pano, RenderPieceSet& pieces, const GpuRenderInputs& inputs,
                QGLFramebufferObject* target, bool full360, int x, int y, int w, int h, bool first,
                bool anaglyph) override;
    bool release() override;

    // The smallest power of two not below side (0 for side <= 0).
    static int canvasSide(int side);
    // Seams 1 -> seam images, 2 -> iso labels, otherwise diamond when its flag is set, else flat.
    static int weightSource(const PanoDef& pano);
    // Equirectangular panoramas whose crop reaches the top (zenith) or bottom (nadir) row.
    static bool isZenith(const PanoDef& pano);
    static bool isNadir(const PanoDef& pano);

    // The passes of a render. warp reprojects picture p over its pieces into the bound (weight)
    // or given (colour) frame buffer; drawPiece stretches the texture of unit 0 over a piece.
    void warp(const PanoDef& pano, int p, const PictureRenderEntry& entry, const GpuRenderInputs& inputs,
              QGLFramebufferObject* colourTarget, bool weight, int weightMode);
    static void drawPiece(const PieceRect& piece);
    void pyrDown(bool is360, bool zenith, bool nadir);
    void accumulate(bool is360, bool zenith, bool nadir, bool reset);
    void upPyr(bool is360, bool zenith, bool nadir);
    void resize(QGLFramebufferObject* target, int x, int y, int w, int h, bool first, bool anaglyph);
    void labelPrePass(const PanoDef& pano, const RenderPieceSet& pieces, const GpuRenderInputs& inputs,
                      const QVector<int>& patches);

    int canvasWidth = 0;
    int canvasHeight = 0;
    GLuint quadArray = 0;
    GLuint quadBuffer = 0;
    // Level 0 of the colours and of the weights as two targets of one pass (0: none).
    GLuint levelsFramebuffer = 0;
    QVector<QGLFramebufferObject*> colorLevels;      // L + 1, GL_RGBA
    QVector<QGLFramebufferObject*> weightLevels;     // L, GL_R16F
    QVector<QGLFramebufferObject*> colorHalfLevels;  // L, half width, GL_RGBA
    QVector<QGLFramebufferObject*> weightHalfLevels; // L, half width, GL_R16F
    QVector<QGLFramebufferObject*> accumLevels;      // L, GL_RGBA16F
    QVector<QGLFramebufferObject*> accumSpareLevels; // L, GL_RGBA16F
    QGLFramebufferObject* labelMap = nullptr;        // GL_RG16F: best iso-weight, its label
    QGLFramebufferObject* labelMapSpare = nullptr;

    ProjectionShader* colorProgram = nullptr;
    ProjectionWeightShader* weightProgram = nullptr;
    ProjectionWeightShader* colorWeightProgram = nullptr;
    ProjectionLabelizeShader* labelProgram = nullptr;
    PyrDownShader* pyrDownProgram = nullptr;
    UpsampledDiff* bandProgram = nullptr;
    AddShader* collapseProgram = nullptr;
    NormalizationShader* normalizeProgram = nullptr;
    LabelizeShader* labelMaskProgram = nullptr;
    AnaglyphShader* anaglyphProgram = nullptr;

    int vertexLocation = -1;
    int matrixLocation = -1;

private:
    // Viewport (0, 0, its size) with the unit-square projection.
    static void viewportTo(const QGLFramebufferObject* buffer);
    // The unit quad with texture coordinates (0, 0) to (s, t).
    static void drawUnitQuad(float s, float t);
    void freeBuffers();
    // The colour and the flat weight of picture p onto level 0 in one pass.
    void warpWithFlatWeight(const PanoDef& pano, int p, const PictureRenderEntry& entry, const GpuRenderInputs& inputs);
};

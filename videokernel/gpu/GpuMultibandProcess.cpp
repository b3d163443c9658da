/*
 * Blends the warped pictures of a panorama band by band on a power-of-two canvas and draws the
 * result into the output. For each blended picture, render warps colour and weight into level 0,
 * pyrDown reduces both, and accumulate adds the weighted differences between neighbouring levels
 * to running sums. upPyr then normalises and collapses the sums into accumLevels[0], patches are
 * composited on top, and resize stretches the canvas to the requested area. The level buffers are
 * shared scratch space overwritten by the next picture, so this order is fixed. setup has to come
 * before render, and the OpenGL context must be current throughout.
 */
#include "gpu/GpuMultibandProcess.h"

#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "document/PanoDef.h"
#include "gpu/ProfileScopes.h"
#include "gpu/ShaderPrograms.h"
#include "render/RenderPieceSet.h"

#include <QGLFramebufferObject>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QVector2D>

#include <utility>

#ifndef GL_R16F
#define GL_R16F 0x822D
#endif
#ifndef GL_RG16F
#define GL_RG16F 0x822F
#endif
#ifndef GL_RGBA16F
#define GL_RGBA16F 0x881A
#endif
#ifndef GL_CLAMP_TO_BORDER
#define GL_CLAMP_TO_BORDER 0x812D
#endif

namespace {

QOpenGLExtraFunctions* glx()
{
    // Needs a current context, as the pointer is used unchecked; freeBuffers therefore tests for
    // one before calling this.
    return QOpenGLContext::currentContext()->extraFunctions();
}

QGLFramebufferObject* makeBuffer(int w, int h, GLenum internalFormat)
{
    QGLFramebufferObjectFormat format;
    format.setAttachment(QGLFramebufferObject::NoAttachment);
    format.setTextureTarget(GL_TEXTURE_RECTANGLE);
    format.setInternalTextureFormat(internalFormat);
    // Deep levels of a small canvas can shift down to 0, and a frame buffer needs at least one
    // texel on each side. The rectangle target means that texture coordinates count texels, not
    // fractions.
    return new QGLFramebufferObject(qMax(1, w), qMax(1, h), format);
}

void bindBuffer(QGLFramebufferObject* buffer)
{
    glx()->glBindFramebuffer(GL_FRAMEBUFFER, buffer->handle());
}

void clearBound()
{
    // glClear ignores the viewport, so the whole bound buffer is wiped unless a scissor is
    // enabled, as in the early return of render.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Binds texture on unit with filter; wrapS / wrapT 0 leave the wrapping as it is.
void bindUnit(unsigned int unit, GLuint texture, GLint filter, GLint wrapS = 0, GLint wrapT = 0)
{
    QOpenGLExtraFunctions* gl = glx();
    gl->glActiveTexture(GL_TEXTURE0 + unit);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    // Filter and wrapping belong to the texture object and outlast this binding, so each user
    // states the filter it needs. With texture 0 there is nothing to set.
    if (texture) {
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, filter);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, filter);
        if (wrapS)
            gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, wrapS);
        if (wrapT)
            gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, wrapT);
    }
    // Unit 0 is left active because the fixed-function drawing and the plain glBindTexture calls
    // elsewhere rely on it.
    gl->glActiveTexture(GL_TEXTURE0);
}

void unbindUnits(unsigned int from, unsigned int to)
{
    // Both ends are included: 1, 3 clears units 1, 2 and 3.
    for (unsigned int u = from; u <= to; ++u)
        bindUnit(u, 0, GL_NEAREST);
}

bool pictureEnabled(const RenderPieceSet& pieces, int p)
{
    // The range test also refuses a negative index, so later code in render can use p without
    // checking its lower bound.
    return p >= 0 && p < pieces.enabled.size() && pieces.enabled[p];
}

// Fixed-function rectangle texturing on unit 0 while it lives; the state before is restored.
class RectTexturing
{
public:
    RectTexturing() : m_was(glIsEnabled(GL_TEXTURE_RECTANGLE))
    {
        glx()->glActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_RECTANGLE);
        // Fixed-function texturing multiplies the texel by the current colour by default; white
        // keeps the picture unchanged.
        glColor4f(1, 1, 1, 1);
    }
    ~RectTexturing()
    {
        if (!m_was)
            glDisable(GL_TEXTURE_RECTANGLE);
    }

private:
    GLboolean m_was;
};

// Nulling the pointer lets freeBuffers run repeatedly, from setup, release and the destructor,
// without deleting twice.
template <class T>
void deleteAndNull(T*& p)
{
    delete p;
    p = nullptr;
}

std::vector<double> projectionParameters(const PanoDef& pano)
{
    // Without a projection object the shaders get an empty parameter list, and projectionId gives
    // 0.
    return pano.projectionObject ? pano.projectionObject->parameters() : std::vector<double>();
}

int projectionId(const PanoDef& pano)
{
    return pano.projectionObject ? pano.projectionObject->typeId() : 0;
}

} // namespace

GpuMultibandProcess::~GpuMultibandProcess()
{
    // The qualified name fixes the call to this class's release, which is what a virtual call
    // would reach in a destructor anyway.
    GpuMultibandProcess::release();
}

// Rounds a side up to a power of two so that it halves evenly from level to level: 1920 gives
// 2048, 1024 stays 1024, 1 gives 1. Zero or less gives 0. Doubling stops at 1 << 30, since the
// next shift would overflow int, so a larger side also gets 1 << 30.
int GpuMultibandProcess::canvasSide(int side)
{
    if (side <= 0)
        return 0;
    int s = 1;
    while (s < side && s < (1 << 30))
        s <<= 1;
    return s;
}

// Chooses where a picture's blend weight comes from. A cutting of 1 or 2 takes precedence, and
// alphaDiamond counts only for other values. The last two results are also passed on to the weight
// shader as its mode, by way of warp.
int GpuMultibandProcess::weightSource(const PanoDef& pano)
{
    if (pano.cutting == 1)
        return SeamImages;
    if (pano.cutting == 2)
        return IsoLabels;
    return pano.alphaDiamond ? DiamondWeights : FlatWeights;
}

bool GpuMultibandProcess::isZenith(const PanoDef& pano)
{
    // The comparison is exact: a view cropped to start at 0.01 does not touch the pole, so the
    // reduction must not reach across it.
    return projectionId(pano) == ZProjection::EQUIRECT && pano.ynMin == 0.0;
}

bool GpuMultibandProcess::isNadir(const PanoDef& pano)
{
    return projectionId(pano) == ZProjection::EQUIRECT && pano.ynMax == 1.0;
}

void GpuMultibandProcess::viewportTo(const QGLFramebufferObject* buffer)
{
    // Several callers set the viewport from one buffer and draw into another of the same level,
    // which works because those buffers have equal sizes.
    setViewport(0, 0, buffer->width(), buffer->height(), 1, 1);
}

// Draws a quad from 0 to 1 in both directions. Callers pass s and t as the texture's size in
// texels when the coordinates address the rectangle texture directly, and as 1, 1 when the program
// gets the size through uniforms and scales for itself.
void GpuMultibandProcess::drawUnitQuad(float s, float t)
{
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(s, 0);
    glVertex2f(1, 0);
    glTexCoord2f(s, t);
    glVertex2f(1, 1);
    glTexCoord2f(0, t);
    glVertex2f(0, 1);
    glEnd();
}

bool GpuMultibandProcess::setup(const PanoDef& pano, int w, int h, RenderPieceSet& pieces)
{
    // A second setup starts from nothing.
    freeBuffers();
    GpuRenderProcess::setup(pano, w, h, pieces);
    canvasWidth = canvasSide(w);
    canvasHeight = canvasSide(h);

    QOpenGLExtraFunctions* gl = glx();
    static const float quad[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    // The quad carries positions only; pyrDown connects them to its shader's attribute and is the
    // one user of this array.
    gl->glGenVertexArrays(1, &quadArray);
    gl->glBindVertexArray(quadArray);
    gl->glGenBuffers(1, &quadBuffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, quadBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl->glBindVertexArray(0);
    // -1 means not looked up yet. The program is built anew below, so locations cached from an
    // earlier setup could be wrong.
    vertexLocation = -1;
    matrixLocation = -1;

    colorProgram = new ProjectionShader(QStringLiteral(":/shaders/gpu/projection_noweight.fsh"));
    weightProgram = new ProjectionWeightShader(QStringLiteral(":/shaders/gpu/projection_weight.fsh"));
    labelProgram = new ProjectionLabelizeShader(QStringLiteral(":/shaders/gpu/projection_labelizeweight.fsh"));
    pyrDownProgram = new PyrDownShader(QStringLiteral(":/shaders/gpu/pyr_down.fsh"), true);
    bandProgram = new UpsampledDiff(QStringLiteral(":/shaders/gpu/upsampled_diff.fsh"));
    collapseProgram = new AddShader(QStringLiteral(":/shaders/gpu/add_normalize.fsh"));
    normalizeProgram = new NormalizationShader(QStringLiteral(":/shaders/gpu/normalize.fsh"));
    labelMaskProgram = new LabelizeShader(QStringLiteral(":/shaders/gpu/labelizeweight.fsh"));
    anaglyphProgram = new AnaglyphShader(QStringLiteral(":/shaders/gpu/anaglyph.fsh"));

    const int L = pieces.levelCount;
    // Shifting an int by its full width or more is undefined, so very deep levels are given as 0
    // and makeBuffer raises them to 1.
    const auto level = [](int side, int shift) { return shift < 31 ? side >> shift : 0; };
    // There is one colour level more than there are bands, because each band is a level minus the
    // next coarser one. A level count of 0 makes one colour buffer and no accumulators, which
    // render recognises.
    if (L >= 0)
        for (int i = 0; i <= L; ++i)
            colorLevels.append(makeBuffer(level(canvasWidth, i), level(canvasHeight, i), GL_RGBA));
    if (L > 0) {
        // For 3 levels on a 2048 by 1024 canvas the colour buffers are 2048x1024, 1024x512,
        // 512x256 and 256x128. The half buffers are already halved in width but not in height:
        // 1024x1024, 512x512 and 256x256.
        for (int i = 0; i < L; ++i) {
            const int lw = level(canvasWidth, i), lh = level(canvasHeight, i);
            weightLevels.append(makeBuffer(lw, lh, GL_R16F));
            colorHalfLevels.append(makeBuffer(level(canvasWidth, i + 1), lh, GL_RGBA));
            weightHalfLevels.append(makeBuffer(level(canvasWidth, i + 1), lh, GL_R16F));
            // Half floats can hold negative differences and sums above 1, which an 8-bit format
            // would clamp. The spare is the other half of a pair, as a pass must not read the
            // buffer it draws into.
            accumLevels.append(makeBuffer(lw, lh, GL_RGBA16F));
            accumSpareLevels.append(makeBuffer(lw, lh, GL_RGBA16F));
        }
    }
    labelMap = makeBuffer(canvasWidth, canvasHeight, GL_RG16F);
    labelMapSpare = makeBuffer(canvasWidth, canvasHeight, GL_RG16F);

    // Reductions and bands read these with linear sampling, clamped at the top and bottom.
    for (const QVector<QGLFramebufferObject*>* list : {&colorLevels, &weightLevels, &colorHalfLevels, &weightHalfLevels})
        for (QGLFramebufferObject* b : *list) {
            gl->glBindTexture(GL_TEXTURE_RECTANGLE, b->texture());
            gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

bool GpuMultibandProcess::render(const PanoDef& pano, RenderPieceSet& pieces, const GpuRenderInputs& inputs,
                                 QGLFramebufferObject* target, bool is360, int x, int y, int w, int h, bool first,
                                 bool anaglyph)
{
    QOpenGLExtraFunctions* gl = glx();
    // No accumulators means that there is no band to blend, so the output area is just cleared.
    // This test also protects upPyr, which indexes the last level without checking.
    if (accumLevels.isEmpty()) {
        setViewport(x, y, w, h, 1, 1);
        if (target)
            bindBuffer(target);
        // Only the viewport's area.
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, w, h);
        clearBound();
        glDisable(GL_SCISSOR_TEST);
        if (target)
            target->release();
        return true;
    }

    const bool zenith = isZenith(pano), nadir = isNadir(pano);
    const QVector<int> patches = patchPictures(pano);
    const int source = weightSource(pano);
    // The label map has to be complete before the loop, since every blended picture derives its
    // weight from it.
    if (source == IsoLabels)
        labelPrePass(pano, pieces, inputs, patches);

    QVector<int> deferred;
    bool firstBlended = true;
    // Pictures are blended one after another through the same level buffers. Those drawn as
    // patches, and entries without pieces, are put aside by their index in entries.
    for (int k = 0; k < int(pieces.entries.size()); ++k) {
        const PictureRenderEntry& entry = pieces.entries[size_t(k)];
        const int p = entry.pictureIndex;
        if (!pictureEnabled(pieces, p))
            continue;
        if (entry.pieces.isEmpty() || patches.contains(p)) {
            deferred.append(k);
            continue;
        }
        if (!inputs.hasPicture(p) || p >= pano.cameras.size())
            continue;

        // This viewport also serves the weight pass below, because weightLevels[0] has the same
        // size.
        viewportTo(colorLevels[0]);
        bindBuffer(colorLevels[0]);
        // The pieces may cover just part of the canvas; the rest must hold 0 and not the previous
        // picture.
        clearBound();
        warp(pano, p, entry, inputs, colorLevels[0], false, 0);

        // Bound here because warp does not bind a target when it draws weights.
        bindBuffer(weightLevels[0]);
        clearBound();
        if (source == SeamImages) {
            bindUnit(0, inputs.seam(p), GL_LINEAR);
            unbindUnits(1, 3);
            {
                // The inner block ends fixed-function texturing before the seam texture is
                // unbound.
                RectTexturing texturing;
                for (const PieceRect& piece : entry.pieces)
                    drawPiece(piece);
            }
            bindUnit(0, 0, GL_NEAREST);
        } else if (source == IsoLabels) {
            labelMaskProgram->bind();
            labelMaskProgram->setTexture(0);
            // Labels are the picture index plus 1, as written by labelPrePass, so picture 0 has
            // label 1 and the cleared value 0 stands for no picture.
            labelMaskProgram->setLabel(p + 1);
            bindUnit(0, labelMap->texture(), GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
            for (const PieceRect& piece : entry.pieces)
                drawPiece(piece);
            labelMaskProgram->release();
        } else {
            warp(pano, p, entry, inputs, nullptr, true, source);
        }
        weightLevels[0]->release();

        // accumulate reads the reduced levels, so the reduction has to be finished for this
        // picture first.
        pyrDown(is360, zenith, nadir);
        accumulate(is360, zenith, nadir, firstBlended);
        // The first blended picture starts the sums afresh, the following ones add to them.
        // Skipped pictures do not use up this reset.
        firstBlended = false;
    }
    if (firstBlended) {
        // Nothing blended in this pass: no sums of an earlier pass may show.
        for (QGLFramebufferObject* b : accumLevels) {
            bindBuffer(b);
            clearBound();
        }
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // From here on accumLevels[0] holds the collapsed picture and no longer a weighted sum, so
    // nothing more can be blended by accumulate in this pass.
    upPyr(is360, zenith, nadir);

    viewportTo(accumLevels[0]);
    // Patches go on the collapsed canvas, so they do not pass through the bands.
    if (!deferred.isEmpty() && patchShader) {
        glFlush();
        bindBuffer(accumLevels[0]);
        patchShader->bind();
        for (int k : deferred) {
            const PictureRenderEntry& entry = pieces.entries[size_t(k)];
            const int p = entry.pictureIndex;
            // Entries were put aside before these checks were made, so they are repeated here;
            // those without pieces drop out.
            if (entry.pieces.isEmpty() || !inputs.hasPicture(p) || p >= pano.cameras.size())
                continue;
            // The composite reads what lies under it from a copy, not from the buffer it draws into.
            const GLuint under = copyOfBound(accumLevels[0]->width(), accumLevels[0]->height());
            drawPatch(under, inputs.pictureTextures[p], pano, pano.cameras[p], entry.pieces,
                      inputs.pictureWidths[p], inputs.pictureHeights[p]);
        }
        patchShader->release();
        unbindUnits(0, 1);
        accumLevels[0]->release();
    }

    resize(target, x, y, w, h, first, anaglyph);
    return true;
}

// Draws each contributing picture's pieces with its mask and the labels drawn before it, to settle
// which picture owns which part of the canvas. Patches are left out, because a label given to a
// picture that is never blended would leave its area without weight.
void GpuMultibandProcess::labelPrePass(const PanoDef& pano, const RenderPieceSet& pieces,
                                       const GpuRenderInputs& inputs, const QVector<int>& patches)
{
    QOpenGLExtraFunctions* gl = glx();
    for (QGLFramebufferObject* b : {labelMap, labelMapSpare}) {
        bindBuffer(b);
        clearBound();
    }
    // Set once for the loop, as the two maps have the same size and only change places.
    viewportTo(labelMap);
    const std::vector<double> params = projectionParameters(pano);
    for (const PictureRenderEntry& entry : pieces.entries) {
        const int p = entry.pictureIndex;
        if (!pictureEnabled(pieces, p) || entry.pieces.isEmpty() || patches.contains(p) || !inputs.hasPicture(p)
            || p >= pano.cameras.size())
            continue;
        // The map drawn last becomes the input and the other one the target, since reading a
        // texture while drawing into it is undefined.
        std::swap(labelMap, labelMapSpare);
        bindBuffer(labelMap);
        bindUnit(0, labelMapSpare->texture(), GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        // Samples outside the mask read the border colour, transparent black by default, instead
        // of repeating the mask's edge.
        bindUnit(1, inputs.mask(p), GL_NEAREST, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER);
        labelProgram->bind();
        labelProgram->setUniforms(p + 1, 1, 0, projectionId(pano), params, pano.cameras[p],
                                  float(inputs.pictureWidths[p]), float(inputs.pictureHeights[p]));
        drawPieces(pano, entry.pieces);
        labelProgram->release();
    }
    unbindUnits(0, 1);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws one picture's pieces through the projection shader, giving either colour or weight. For
// colour it binds and releases colourTarget itself; for weight it draws into whatever the caller
// has bound and samples no picture. The caller sets viewport and clearing in both cases, and p
// must be a valid index for the cameras and picture sizes.
void GpuMultibandProcess::warp(const PanoDef& pano, int p, const PictureRenderEntry& entry,
                               const GpuRenderInputs& inputs, QGLFramebufferObject* colourTarget, bool weight,
                               int weightMode)
{
    GpuProfileScope scope(QStringLiteral("Warp"));
    const std::vector<double> params = projectionParameters(pano);
    const float pw = float(inputs.pictureWidths[p]), ph = float(inputs.pictureHeights[p]);
    QGLShaderProgram* program = nullptr;
    if (!weight) {
        colorProgram->bind();
        colorProgram->setUniforms(0, projectionId(pano), params, pano.cameras[p], pw, ph);
        if (colourTarget)
            bindBuffer(colourTarget);
        bindUnit(0, inputs.pictureTextures[p], GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        program = colorProgram;
    } else {
        weightProgram->bind();
        // weightMode is the result of weightSource, which is FlatWeights or DiamondWeights on this
        // path.
        weightProgram->setUniforms(0, projectionId(pano), params, pano.cameras[p], weightMode, pw, ph);
        program = weightProgram;
    }
    drawPieces(pano, entry.pieces);
    if (!weight && colourTarget)
        colourTarget->release();
    program->release();
}

// Draws the piece with its own texture rectangle and no projection, for seam images and the label
// map, which are sampled straight. The corners run from x, y down the left side and back up the
// right, with left and right paired to x and top and bottom to y.
void GpuMultibandProcess::drawPiece(const PieceRect& piece)
{
    const float x0 = float(piece.x), x1 = float(piece.x + piece.width);
    const float y0 = float(piece.y), y1 = float(piece.y + piece.height);
    const float l = float(piece.left), r = float(piece.right), t = float(piece.top), b = float(piece.bottom);
    glBegin(GL_QUADS);
    glTexCoord2f(l, t);
    glVertex2f(x0, y0);
    glTexCoord2f(l, b);
    glVertex2f(x0, y1);
    glTexCoord2f(r, b);
    glVertex2f(x1, y1);
    glTexCoord2f(r, t);
    glVertex2f(x1, y0);
    glEnd();
}

// Reduces colour and weight together from level 0 downwards, halving the width into a half buffer
// and then the height into the next level. Splitting the filter this way takes two short passes
// instead of one two-dimensional one, and lets each direction treat its own borders. With 3 bands,
// levels 1 and 2 are computed and level 3 is cleared; with 1 band there is no reduction, just the
// clearing.
void GpuMultibandProcess::pyrDown(bool is360, bool zenith, bool nadir)
{
    GpuProfileScope scope(QStringLiteral("PyrDown"));
    QOpenGLExtraFunctions* gl = glx();
    const int L = accumLevels.size();
    pyrDownProgram->bind();
    gl->glBindVertexArray(quadArray);
    // The attribute pointer below refers to the buffer bound at that moment, so this binding must
    // come before it.
    gl->glBindBuffer(GL_ARRAY_BUFFER, quadBuffer);
    if (vertexLocation == -1)
        vertexLocation = pyrDownProgram->attributeLocation("vertex");
    if (vertexLocation >= 0) {
        gl->glEnableVertexAttribArray(GLuint(vertexLocation));
        gl->glVertexAttribPointer(GLuint(vertexLocation), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    if (matrixLocation == -1)
        matrixLocation = pyrDownProgram->uniformLocation("matrix");
    QMatrix4x4 matrix;
    matrix.ortho(0, 1, 1, 0, -1, 1); // y runs downwards
    pyrDownProgram->setUniformValue(matrixLocation, matrix);
    gl->glActiveTexture(GL_TEXTURE0);
    // Centre weight and one side of a symmetric filter. Mirrored, the weights add up to 0.375 + 2
    // * 0.25 + 2 * 0.0625 = 1, so a uniform area keeps its brightness.
    static const GLfloat kernel[3] = {0.375f, 0.25f, 0.0625f};
    pyrDownProgram->setUniformValue(pyrDownProgram->texSrc, 0);
    pyrDownProgram->setUniformValueArray(pyrDownProgram->kernel, kernel, 3, 1);

    // Every tap lies on a texel centre: nearest sampling reads the same values as linear
    // sampling, at a fraction of its cost on a software rasteriser.
    const auto draw = [gl](QGLFramebufferObject* into, QGLFramebufferObject* from) {
        bindBuffer(into);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, from->texture());
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glDrawArrays(GL_QUADS, 0, 4);
    };
    for (int i = 1; i < L; ++i) {
        // Horizontal half: wraps around a full turn, never across the poles.
        viewportTo(colorHalfLevels[i - 1]);
        pyrDownProgram->setUniformValue(pyrDownProgram->texWidth, GLfloat(colorLevels[i - 1]->width()));
        pyrDownProgram->setUniformValue(pyrDownProgram->texHeight, GLfloat(colorLevels[i - 1]->height()));
        // The flags are sent as floats, which the shader's uniforms have to match: OpenGL refuses
        // an integer value for a float uniform.
        pyrDownProgram->setUniformValue(pyrDownProgram->is360, GLfloat(is360 ? 1 : 0));
        pyrDownProgram->setUniformValue(pyrDownProgram->isZenith, GLfloat(0));
        pyrDownProgram->setUniformValue(pyrDownProgram->isNadir, GLfloat(0));
        pyrDownProgram->setUniformValue(pyrDownProgram->dir, QVector2D(1, 0));
        draw(colorHalfLevels[i - 1], colorLevels[i - 1]);
        // Weight uses the same uniforms and viewport as colour, so both stay aligned texel by
        // texel.
        draw(weightHalfLevels[i - 1], weightLevels[i - 1]);

        // Vertical half: reaches across the poles, where the partner half a turn away is found
        // in the half-width buffer actually read.
        viewportTo(colorLevels[i]);
        pyrDownProgram->setUniformValue(pyrDownProgram->texWidth, GLfloat(colorHalfLevels[i - 1]->width()));
        pyrDownProgram->setUniformValue(pyrDownProgram->texHeight, GLfloat(colorHalfLevels[i - 1]->height()));
        pyrDownProgram->setUniformValue(pyrDownProgram->is360, GLfloat(0));
        pyrDownProgram->setUniformValue(pyrDownProgram->isZenith, GLfloat(zenith ? 1 : 0));
        pyrDownProgram->setUniformValue(pyrDownProgram->isNadir, GLfloat(nadir ? 1 : 0));
        pyrDownProgram->setUniformValue(pyrDownProgram->dir, QVector2D(0, 1));
        draw(colorLevels[i], colorHalfLevels[i - 1]);
        draw(weightLevels[i], weightHalfLevels[i - 1]);
    }
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    pyrDownProgram->release();
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl->glBindVertexArray(0);

    // The coarsest level stays empty: the last band holds the whole low-pass remainder.
    bindBuffer(colorLevels[L]);
    clearBound();
    colorLevels[L]->release();
}

// Adds the current picture's bands to the running sums. Each level is drawn from four textures:
// the colour level, the next coarser level, the weight and the sum so far. The last band is
// computed against the cleared coarsest level, so it keeps the entire remaining colour. With reset
// set, the old sum is to be ignored, which spares a clear before the first picture.
void GpuMultibandProcess::accumulate(bool is360, bool zenith, bool nadir, bool reset)
{
    GpuProfileScope scope(QStringLiteral("Accum"));
    bandProgram->bind();
    for (int i = 0; i < accumLevels.size(); ++i) {
        viewportTo(colorLevels[i]);
        bandProgram->setUniformValue(bandProgram->tex1, 0);
        bandProgram->setUniformValue(bandProgram->tex2, 1);
        bandProgram->setUniformValue(bandProgram->texWeight, 2);
        bandProgram->setUniformValue(bandProgram->texDst, 3);
        bandProgram->setUniformValue(bandProgram->texWidth, GLfloat(colorLevels[i]->width()));
        bandProgram->setUniformValue(bandProgram->texHeight, GLfloat(colorLevels[i]->height()));
        bandProgram->setUniformValue(bandProgram->is360, GLfloat(is360 ? 1 : 0));
        bandProgram->setUniformValue(bandProgram->isZenith, GLfloat(zenith ? 1 : 0));
        bandProgram->setUniformValue(bandProgram->isNadir, GLfloat(nadir ? 1 : 0));
        bandProgram->setUniformValue(bandProgram->reset, GLfloat(reset ? 1 : 0));
        // The sum so far moves to the spare and is read on unit 3, while the new sum goes into the
        // other buffer. Afterwards accumLevels[i] is again the current one.
        std::swap(accumLevels[i], accumSpareLevels[i]);
        bindBuffer(accumLevels[i]);
        // The level and its weight are read at texel centres, the coarser level between them.
        bindUnit(0, colorLevels[i]->texture(), GL_NEAREST);
        // The filter has to be set again here, because pyrDown left this level on nearest sampling
        // when it reduced it further. The clamp keeps samples between texels inside the top and
        // bottom rows.
        bindUnit(1, colorLevels[i + 1]->texture(), GL_LINEAR, 0, GL_CLAMP_TO_EDGE);
        bindUnit(2, weightLevels[i]->texture(), GL_NEAREST);
        bindUnit(3, accumSpareLevels[i]->texture(), GL_NEAREST);
        drawUnitQuad(1, 1);
        accumLevels[i]->release();
    }
    bandProgram->release();
    unbindUnits(0, 3);
}

// Turns the weighted sums into one picture, from the coarsest band to the finest. With 3 bands,
// level 2 is normalised first, then level 1 is combined with level 2, and level 0 with level 1.
// The order matters because each step reads the finished result of the coarser level. It needs at
// least one band.
void GpuMultibandProcess::upPyr(bool is360, bool zenith, bool nadir)
{
    GpuProfileScope scope(QStringLiteral("UpPyr"));
    const int k = accumLevels.size() - 1;
    viewportTo(accumLevels[k]);
    std::swap(accumSpareLevels[k], accumLevels[k]);
    bindBuffer(accumLevels[k]);
    normalizeProgram->bind();
    normalizeProgram->setTexture(0);
    bindUnit(0, accumSpareLevels[k]->texture(), GL_NEAREST);
    // Texel coordinates here, as the normalising program is given no size; the collapse below
    // passes 1, 1 and sends the size as uniforms.
    drawUnitQuad(float(accumLevels[k]->width()), float(accumLevels[k]->height()));
    normalizeProgram->release();
    accumLevels[k]->release();

    collapseProgram->bind();
    for (int i = k - 1; i >= 0; --i) {
        viewportTo(accumLevels[i]);
        collapseProgram->setUniforms(0, 1, is360, zenith, nadir, float(accumLevels[i]->width()),
                                     float(accumLevels[i]->height()));
        // Level i is overwritten with the combined result, so its sum is first moved to the spare
        // and read from there.
        std::swap(accumSpareLevels[i], accumLevels[i]);
        bindBuffer(accumLevels[i]);
        bindUnit(0, accumSpareLevels[i]->texture(), GL_NEAREST);
        bindUnit(1, accumLevels[i + 1]->texture(), GL_LINEAR);
        drawUnitQuad(1, 1);
        accumLevels[i]->release();
    }
    collapseProgram->release();
    unbindUnits(0, 1);
}

// Draws the finished canvas into the viewport x, y, w, h of the target, or of the context's
// default frame buffer without one. The power-of-two canvas is stretched back to the output's
// shape with linear sampling. For the second eye of an anaglyph the first eye's image is taken
// from the output and combined with it, so the first eye must have been drawn before.
void GpuMultibandProcess::resize(QGLFramebufferObject* target, int x, int y, int w, int h, bool first,
                                 bool anaglyph)
{
    GpuProfileScope scope(QStringLiteral("Resize"));
    setViewport(x, y, w, h, 1, 1);
    QOpenGLExtraFunctions* gl = glx();
    if (target)
        bindBuffer(target);
    else
        gl->glBindFramebuffer(GL_FRAMEBUFFER, QOpenGLContext::currentContext()->defaultFramebufferObject());
    const bool secondEye = anaglyph && !first;
    if (secondEye) {
        anaglyphProgram->bind();
        anaglyphProgram->setTextures(0, 1);
        // Without a target the size of the output is unknown, so the far corner of the drawn area
        // stands in for it.
        const int tw = target ? target->width() : x + w, th = target ? target->height() : y + h;
        // Canvas texels per output pixel: a canvas 2048 wide on an output 1920 wide gives about
        // 1.067. The lower limit of 1 prevents a division by zero.
        anaglyphProgram->setScale(float(accumLevels[0]->width()) / float(qMax(1, tw)),
                                  float(accumLevels[0]->height()) / float(qMax(1, th)));
        // The first eye is read from a copy of the target, not from the buffer drawn into.
        bindUnit(1, copyOfBound(tw, th), GL_NEAREST);
    } else {
        // Later views must not clear, as that would wipe the entire target including the views
        // already drawn.
        if (first)
            clearBound();
        bindUnit(1, 0, GL_NEAREST);
    }
    unbindUnits(2, 3);
    // Linear filtering is set explicitly because upPyr last bound canvas textures with nearest
    // sampling.
    bindUnit(0, accumLevels[0]->texture(), GL_LINEAR);
    if (secondEye) {
        drawUnitQuad(float(accumLevels[0]->width()), float(accumLevels[0]->height()));
        anaglyphProgram->release();
    } else {
        // No program: the canvas is resampled by fixed-function texturing.
        RectTexturing texturing;
        drawUnitQuad(float(accumLevels[0]->width()), float(accumLevels[0]->height()));
    }
    unbindUnits(0, 1);
    if (target)
        target->release();
}

// Empties everything that setup created and may be called when nothing exists. Clearing the lists
// matters as much as deleting the buffers: render takes an empty accumLevels as a sign that there
// is nothing to blend.
void GpuMultibandProcess::freeBuffers()
{
    for (QVector<QGLFramebufferObject*>* list :
         {&colorLevels, &weightLevels, &colorHalfLevels, &weightHalfLevels, &accumLevels, &accumSpareLevels}) {
        for (QGLFramebufferObject*& b : *list)
            deleteAndNull(b);
        list->clear();
    }
    deleteAndNull(labelMap);
    deleteAndNull(labelMapSpare);
    // The raw OpenGL names can be deleted only with a context current; without one they are just
    // set to 0 below.
    if (QOpenGLContext::currentContext()) {
        QOpenGLExtraFunctions* gl = glx();
        if (quadArray)
            gl->glDeleteVertexArrays(1, &quadArray);
        if (quadBuffer)
            gl->glDeleteBuffers(1, &quadBuffer);
    }
    quadArray = quadBuffer = 0;
    deleteAndNull(colorProgram);
    deleteAndNull(weightProgram);
    deleteAndNull(labelProgram);
    deleteAndNull(pyrDownProgram);
    deleteAndNull(bandProgram);
    deleteAndNull(collapseProgram);
    deleteAndNull(normalizeProgram);
    deleteAndNull(labelMaskProgram);
    deleteAndNull(anaglyphProgram);
}

// Releases the base class's part first, then this class's buffers and programs. Calling it again
// is harmless for the members freed here, as they are null or empty by then.
bool GpuMultibandProcess::release()
{
    GpuRenderProcess::release();
    freeBuffers();
    return true;
}

/*
 * Reprojects the pictures of a panorama into off-screen buffers and then writes the combined
 * result into the caller's frame buffer. The no-blend render drives both the selecting and the
 * summing variant: the linear class changes the buffer format, the blend decision, the finishing
 * shader and the second-eye texture through virtual hooks and inherits the rest. Setup must come
 * before render, since render returns early while the buffers or programs are null, and release
 * puts them back to null. Patch pictures skip the accumulation and are drawn onto the target after
 * the finishing pass. The overlapping class has its own render with one buffer per entry, and
 * shares the reprojection pass with the other two.
 */
#include "gpu/GpuNoBlendProcess.h"

#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "document/PanoDef.h"
#include "gpu/ShaderPrograms.h"
#include "render/RenderPieceSet.h"

#include <QGLFramebufferObject>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <utility>

namespace {

// The caller owns the result. Rectangle textures are addressed in texels rather than in 0 to 1, so
// the shaders reading these buffers depend on this target. A side of zero or less becomes 1, which
// keeps the frame buffer creatable.
QGLFramebufferObject* makeBuffer(int w, int h, GLenum internalFormat)
{
    QGLFramebufferObjectFormat format;
    format.setAttachment(QGLFramebufferObject::NoAttachment);
    format.setTextureTarget(GL_TEXTURE_RECTANGLE);
    format.setInternalTextureFormat(internalFormat);
    return new QGLFramebufferObject(qMax(1, w), qMax(1, h), format);
}

// glClear ignores the viewport, so the whole bound buffer becomes transparent black, not just the
// rectangle set by setViewport. Alpha 0 marks a pixel that no picture has covered yet.
void clearBound()
{
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Copies the whole of source into the texture of destination.
void copyBuffer(QGLFramebufferObject* source, QGLFramebufferObject* destination)
{
    // The copy reads from the bound frame buffer and writes into the bound texture, so source must
    // be bound as the former and destination as the latter. The extent is that of source, hence
    // destination must be at least as large. On return source is no longer bound, and the caller
    // has to bind the buffer it wants to draw into.
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    source->bind();
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, destination->texture());
    gl->glCopyTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, 0, 0, source->width(), source->height());
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    source->release();
}

// An index outside the enabled list, negative ones included, counts as disabled, so callers can
// pass an entry's pictureIndex unchecked.
bool pictureEnabled(const RenderPieceSet& pieces, int c)
{
    return c >= 0 && c < pieces.enabled.size() && pieces.enabled[c];
}

// Nulling the pointer lets a release run twice: an explicit one and the one from the destructor.
template <class T>
void deleteAndNull(T*& p)
{
    delete p;
    p = nullptr;
}

} // namespace

// The caller must have bound both the program and the frame buffer to draw into. The four textures
// go to units 0 to 3 in the order source, weight, isopoints, destination, matching the first four
// arguments of setUniforms; change one order and the other must follow. The textures stay bound on
// return.
void drawSourcePass(ProjectionBlendWeightedShader& program, GLuint source, GLuint weight, GLuint isopoints,
                    GLuint destination, const PanoDef& pano, const Camera& camera,
                    const PictureRenderEntry& entry, int frameWidth, int frameHeight, bool doBlend,
                    int weightMode)
{
    // Without a projection object the shader gets an empty parameter list and type id 0.
    const std::vector<double> params =
        pano.projectionObject ? pano.projectionObject->parameters() : std::vector<double>();
    const int projectionId = pano.projectionObject ? pano.projectionObject->typeId() : 0;
    program.setUniforms(0, 1, 2, 3, projectionId, params, camera, float(frameWidth), float(frameHeight), doBlend,
                        weightMode);
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    // A texture name of 0 just unbinds the unit; its parameters are left alone because there is no
    // picture texture to set them on.
    const auto bind = [gl](unsigned int unit, GLuint texture, GLint filter, bool clamp) {
        gl->glActiveTexture(GL_TEXTURE0 + unit);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        if (texture) {
            gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, filter);
            gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, filter);
            if (clamp) {
                gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            }
        }
    };
    bind(0, source, GL_LINEAR, true);
    bind(1, weight, GL_LINEAR, true);
    // Nearest sampling, unlike the other three, so that neighbouring isopoint values are not
    // averaged into one that neither texel holds.
    bind(2, isopoints, GL_NEAREST, false);
    bind(3, destination, GL_LINEAR, false);
    gl->glActiveTexture(GL_TEXTURE0);
    for (const PieceRect& piece : entry.pieces) {
        glBegin(GL_QUADS);
        // Each corner carries six values: the position in c[0] and c[1], and a four-component
        // texture coordinate in c[2] to c[5]. The coordinate has to be set first, because
        // glVertex2f takes whatever is current at that moment.
        for (const auto& c : GpuRenderProcess::pieceQuad(pano, piece)) {
            glTexCoord4f(c[2], c[3], c[4], c[5]);
            glVertex2f(c[0], c[1]);
        }
        glEnd();
    }
    glFlush();
}

// ---- no-blend --------------------------------------------------------------------------------

GpuNoBlendProcess::~GpuNoBlendProcess()
{
    // The call is qualified because virtual dispatch in a destructor no longer reaches derived
    // classes. After a derived destructor has already released everything, this second run meets
    // null pointers here.
    GpuNoBlendProcess::release();
}

GLenum GpuNoBlendProcess::bufferFormat() const
{
    return GL_RGBA8;
}

// Render hands this answer to each source pass as doBlend, so here every weight mode selects one
// picture per pixel and none sums.
bool GpuNoBlendProcess::accumulates(int) const
{
    return false;
}

QString GpuNoBlendProcess::finishPath(const PanoDef&) const
{
    return QStringLiteral(":/shaders/gpu/treshold.fsh");
}

GLuint GpuNoBlendProcess::secondEyeTexture(int)
{
    return frontBuffer->texture();
}

// bufferFormat and finishPath are virtual, which is how the linear process gets float buffers and
// its own finishing shader without a setup of its own.
bool GpuNoBlendProcess::setup(const PanoDef& pano, int w, int h, RenderPieceSet& pieces)
{
    GpuRenderProcess::setup(pano, w, h, pieces);
    frontBuffer = makeBuffer(w, h, bufferFormat());
    backBuffer = makeBuffer(w, h, bufferFormat());
    projectionProgram = new ProjectionBlendWeightedShader(QStringLiteral(":/shaders/gpu/projection.fsh"));
    finishShader = new NormalizationShader(finishPath(pano));
    anaglyphProgram = new AnaglyphShader(QStringLiteral(":/shaders/gpu/anaglyph.fsh"));
    return true;
}

void GpuNoBlendProcess::drawSource(GLuint source, GLuint weight, GLuint isopoints, const PanoDef& pano,
                                   const Camera& camera, const PictureRenderEntry& entry, int frameWidth,
                                   int frameHeight, bool doBlend, int mode)
{
    // After the swap in render, backBuffer holds the result up to the previous picture while
    // frontBuffer is being drawn, so the shader reads one and writes the other.
    drawSourcePass(*projectionProgram, source, weight, isopoints, backBuffer->texture(), pano, camera, entry,
                   frameWidth, frameHeight, doBlend, mode);
}

bool GpuNoBlendProcess::render(const PanoDef& pano, RenderPieceSet& pieces, const GpuRenderInputs& inputs,
                               QGLFramebufferObject* target, bool, int x, int y, int w, int h, bool first,
                               bool anaglyph)
{
    // Before setup or without a target nothing is drawn, and the call still returns true.
    if (!frontBuffer || !backBuffer || !target)
        return true;
    const QVector<int> patches = patchPictures(pano);
    const int mode = weightMode(pano);
    const bool doBlend = accumulates(mode);
    setViewport(x, y, w, h, 1, 1);

    // The first source copies this buffer forward, so it must start empty. backBuffer needs no
    // clear, because it is overwritten in full before it is drawn into.
    frontBuffer->bind();
    clearBound();
    frontBuffer->release();

    // Holds positions in pieces.entries, not picture indices.
    QVector<int> deferred;
    projectionProgram->bind();
    for (int i = 0; i < int(pieces.entries.size()); ++i) {
        const PictureRenderEntry& entry = pieces.entries[size_t(i)];
        const int c = entry.pictureIndex;
        if (!pictureEnabled(pieces, c))
            continue;
        // Disabled pictures were dropped above and so never reach this list. Entries without
        // pieces do, and are sorted out again in the patch loop.
        if (entry.pieces.isEmpty() || patches.contains(c)) {
            deferred.append(i);
            continue;
        }
        if (!inputs.hasPicture(c) || c >= pano.cameras.size())
            continue;
        // With pictures A and B: the first swap puts the empty buffer at the back and A is drawn
        // into the front; the second puts A at the back and B is drawn over a copy of A. After the
        // loop frontBuffer thus holds the latest result, or the cleared buffer if no source was
        // drawn.
        std::swap(frontBuffer, backBuffer);
        // The whole sum so far goes forward, also outside this source's pieces.
        copyBuffer(backBuffer, frontBuffer);
        frontBuffer->bind();
        drawSource(inputs.pictureTextures[c], inputs.seam(c), inputs.mask(c), pano, pano.cameras[c], entry,
                   inputs.pictureWidths[c], inputs.pictureHeights[c], doBlend, mode);
        frontBuffer->release();
    }
    projectionProgram->release();

    // The second anaglyph eye's source is prepared before the output is bound.
    const bool combine = anaglyph && !first;
    // The linear version binds and releases a frame buffer of its own here, which would undo the
    // binding of target if it ran further down.
    const GLuint eye = combine ? secondEyeTexture(mode) : 0;

    target->bind();
    setViewport(x, y, w, h, 1, 1);
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    if (!combine) {
        // A later call that is not the first draws over what the target already holds.
        if (first)
            clearBound();
        finishShader->bind();
        finishShader->setTexture(0);
        bindTexture(0, frontBuffer->texture(), GL_LINEAR, false);
        drawFullQuad();
        finishShader->release();
    } else {
        // The target still holds the first eye from the earlier call, which is why this branch
        // does not clear it. The copy goes to unit 1 and the current eye to unit 0.
        const GLuint firstEye = copyOfBound(target->width(), target->height());
        anaglyphProgram->bind();
        anaglyphProgram->setTextures(0, 1);
        anaglyphProgram->setScale(1.0f, 1.0f);
        bindTexture(0, eye, GL_LINEAR, false);
        bindTexture(1, firstEye, GL_LINEAR, false);
        drawFullQuad();
        anaglyphProgram->release();
    }
    bindTexture(1, 0, GL_LINEAR, false);
    bindTexture(0, 0, GL_LINEAR, false);

    // Patches are drawn onto the finished output, so they take no part in the selection or the
    // weighted sum.
    if (!deferred.isEmpty() && patchShader) {
        glFlush();
        patchShader->bind();
        for (int i : deferred) {
            const PictureRenderEntry& entry = pieces.entries[size_t(i)];
            const int c = entry.pictureIndex;
            if (entry.pieces.isEmpty() || !inputs.hasPicture(c) || c >= pano.cameras.size())
                continue;
            // Taken anew for each patch, so a patch reads the output including the patches drawn
            // before it.
            const GLuint destination = copyOfBound(target->width(), target->height());
            drawPatch(destination, inputs.pictureTextures[c], pano, pano.cameras[c], entry.pieces,
                      inputs.pictureWidths[c], inputs.pictureHeights[c]);
        }
        patchShader->release();
        bindTexture(1, 0, GL_LINEAR, false);
        bindTexture(0, 0, GL_LINEAR, false);
    }
    gl->glActiveTexture(GL_TEXTURE0);
    return true;
}

bool GpuNoBlendProcess::release()
{
    GpuRenderProcess::release();
    deleteAndNull(frontBuffer);
    deleteAndNull(backBuffer);
    deleteAndNull(projectionProgram);
    deleteAndNull(finishShader);
    deleteAndNull(anaglyphProgram);
    return true;
}

// ---- linear ----------------------------------------------------------------------------------

GpuLinearRenderProcess::~GpuLinearRenderProcess()
{
    GpuLinearRenderProcess::release();
}

// Sums leave the range 0 to 1. Two pictures of 0.8 and 0.4 at weight 1 give colour 1.2 and alpha
// 2, hence 0.6 after division; an 8-bit buffer would clamp both to 1 and yield 1.0.
GLenum GpuLinearRenderProcess::bufferFormat() const
{
    return 0x8814; // GL_RGBA32F
}

// Relies on the enum order: modes below WeightIso are summed, WeightIso and those above it select.
// A new mode has to be placed on the right side.
bool GpuLinearRenderProcess::accumulates(int mode) const
{
    return mode < WeightIso;
}

// Setup asks for this once, while render reads the weight mode again, so a change between summing
// and selecting modes needs a new setup for the finish to match.
QString GpuLinearRenderProcess::finishPath(const PanoDef& pano) const
{
    // The finish follows the accumulation: sums are divided, selections only made opaque.
    return accumulates(weightMode(pano)) ? QStringLiteral(":/shaders/gpu/normalize.fsh")
                                         : QStringLiteral(":/shaders/gpu/treshold.fsh");
}

// The anaglyph pass mixes its inputs without the finishing shader, so sums must be divided
// beforehand. The buffer and shader are created on first need and kept until release, the buffer
// at the size frontBuffer had then. The division draws with the viewport render has set.
GLuint GpuLinearRenderProcess::secondEyeTexture(int mode)
{
    if (!accumulates(mode))
        return GpuNoBlendProcess::secondEyeTexture(mode);
    if (!m_normalised)
        m_normalised = makeBuffer(frontBuffer->width(), frontBuffer->height(), bufferFormat());
    if (!m_normalize)
        m_normalize = new NormalizationShader(QStringLiteral(":/shaders/gpu/normalize.fsh"));
    m_normalised->bind();
    clearBound();
    m_normalize->bind();
    m_normalize->setTexture(0);
    bindTexture(0, frontBuffer->texture(), GL_LINEAR, false);
    drawFullQuad();
    m_normalize->release();
    bindTexture(0, 0, GL_LINEAR, false);
    m_normalised->release();
    return m_normalised->texture();
}

bool GpuLinearRenderProcess::release()
{
    deleteAndNull(m_normalised);
    deleteAndNull(m_normalize);
    return GpuNoBlendProcess::release();
}

// ---- overlapping -----------------------------------------------------------------------------

GpuOverlappingProcess::~GpuOverlappingProcess()
{
    GpuOverlappingProcess::release();
}

// Integer division makes the pattern: positions 0 to 4 give red, green, white, blue and magenta.
// For position 3, k is 4, so 4 % 2 = 0, 2 % 2 = 0 and 1 % 2 = 1. Colours repeat with more entries;
// position 5 is green again.
std::array<float, 3> GpuOverlappingProcess::entryColour(int position)
{
    const int k = position + 1;
    return {float(k % 2), float((k / 2) % 2), float((k / 3) % 2)};
}

bool GpuOverlappingProcess::setup(const PanoDef& pano, int w, int h, RenderPieceSet& pieces)
{
    GpuRenderProcess::setup(pano, w, h, pieces);
    for (QGLFramebufferObject* b : sourceBuffers)
        delete b;
    sourceBuffers = QVector<QGLFramebufferObject*>(int(pieces.entries.size()), nullptr);
    for (QGLFramebufferObject*& b : sourceBuffers)
        b = makeBuffer(w, h, GL_RGBA8);
    projectionProgram = new ProjectionBlendWeightedShader(QStringLiteral(":/shaders/gpu/projection.fsh"));
    overlappingProgram = new OverlappingShader(QStringLiteral(":/shaders/gpu/overlapping.fsh"));
    return true;
}

void GpuOverlappingProcess::drawSource(GLuint source, GLuint weight, GLuint isopoints, const PanoDef& pano,
                                       const Camera& camera, const PictureRenderEntry& entry, int frameWidth,
                                       int frameHeight, bool doBlend, int mode, GLuint destination)
{
    drawSourcePass(*projectionProgram, source, weight, isopoints, destination, pano, camera, entry, frameWidth,
                   frameHeight, doBlend, mode);
}

bool GpuOverlappingProcess::render(const PanoDef& pano, RenderPieceSet& pieces, const GpuRenderInputs& inputs,
                                   QGLFramebufferObject* target, bool, int x, int y, int w, int h, bool, bool)
{
    if (!projectionProgram || !overlappingProgram || !target)
        return true;
    const QVector<int> patches = patchPictures(pano);
    const int mode = weightMode(pano);
    setViewport(x, y, w, h, 1, 1);
    // The array grows with the render state; a buffer per entry position.
    const int count = int(pieces.entries.size());
    while (sourceBuffers.size() < count)
        sourceBuffers.append(nullptr);
    // Existing buffers are reused. When there are fewer entries than before, the surplus buffers
    // stay allocated and the loops below stop at count.
    for (int i = 0; i < count; ++i)
        if (!sourceBuffers[i])
            sourceBuffers[i] = makeBuffer(width, height, GL_RGBA8);

    projectionProgram->bind();
    // Serves as the accumulation for each source, so a picture is compared with nothing and lands
    // alone in its buffer.
    const GLuint empty = clearedTexture();
    for (int i = 0; i < count; ++i) {
        const PictureRenderEntry& entry = pieces.entries[size_t(i)];
        const int c = entry.pictureIndex;
        sourceBuffers[i]->bind();
        // Cleared before the test, so a skipped entry leaves a transparent buffer instead of its
        // picture from the last render, and the pair loop needs no special case.
        clearBound();
        if (pictureEnabled(pieces, c) && !entry.pieces.isEmpty() && !patches.contains(c) && inputs.hasPicture(c)
            && c < pano.cameras.size())
            drawSource(inputs.pictureTextures[c], inputs.seam(c), inputs.mask(c), pano, pano.cameras[c], entry,
                       inputs.pictureWidths[c], inputs.pictureHeights[c], false, mode, empty);
        sourceBuffers[i]->release();
    }
    projectionProgram->release();

    target->bind();
    setViewport(x, y, w, h, 1, 1);
    clearBound();
    overlappingProgram->bind();
    // Visits each unordered pair once: three entries give (0,1), (0,2) and (1,2). With fewer than
    // two entries the target is just cleared.
    for (int a = 0; a + 1 < count; ++a) {
        for (int b = a + 1; b < count; ++b) {
            overlappingProgram->setTextures(0, 1, 2);
            const auto left = entryColour(a), right = entryColour(b);
            overlappingProgram->setColors(left[0], left[1], left[2], right[0], right[1], right[2]);
            // Each pair reads the output of the pairs before it, so the copy is renewed inside the
            // loop while target is bound.
            const GLuint output = copyOfBound(target->width(), target->height());
            bindTexture(0, sourceBuffers[a]->texture(), GL_LINEAR, false);
            bindTexture(1, sourceBuffers[b]->texture(), GL_LINEAR, false);
            bindTexture(2, output, GL_LINEAR, false);
            drawFullQuad();
        }
    }
    overlappingProgram->release();
    bindTexture(2, 0, GL_LINEAR, false);
    bindTexture(1, 0, GL_LINEAR, false);
    bindTexture(0, 0, GL_LINEAR, false);
    return true;
}

// The array keeps its length with null slots; render stays idle until setup has rebuilt the
// programs.
bool GpuOverlappingProcess::release()
{
    GpuRenderProcess::release();
    for (QGLFramebufferObject*& b : sourceBuffers)
        deleteAndNull(b);
    deleteAndNull(projectionProgram);
    deleteAndNull(overlappingProgram);
    return true;
}

/*
 * Takes decoded video frames to a finished panorama frame. setup prepares the decoders, one
 * framebuffer per picture, the seam, mask and colour table textures and the blend process. Each
 * render then waits for the decoders, converts the video pictures into their framebuffers, and has
 * the process blend these into the encoder's buffer or the renderer's own. Per-picture lists share
 * the picture's index in the panorama; pictureSource translates it to an index into sources, with
 * -1 for a still picture. finish ends a set-up, and a new one may follow.
 */
#include "gpu/GpuRenderer.h"

#include "VideoKernelSettings.h"
#include "ZImage.h"
#include "ZLut.h"
#include "ZProfiler.h"
#include "cached/ZImageCached.h"
#include "camera/Camera.h"
#include "colour/ColorHistogram.h"
#include "colour/ColorTrf.h"
#include "decode/VideoDef.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "document/PanoDef.h"
#include "editing/Pano.h"
#include "encode/ZVideoEncoderPipelineInterface.h"
#include "gpu/Encoder.h"
#include "gpu/GpuCapabilities.h"
#include "gpu/GpuMultibandProcess.h"
#include "gpu/GpuNoBlendProcess.h"
#include "gpu/GpuOneSourceProcess.h"
#include "gpu/ProfileScopes.h"
#include "gpu/ShaderPrograms.h"
#include "gpu/YuvToRGB.h"
#include "render/RenderPieceSet.h"

#include <QCoreApplication>
#include <QGLFramebufferObject>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <cmath>

#ifndef GL_R32F
#define GL_R32F 0x822E
#endif
#ifndef GL_RGB16F
#define GL_RGB16F 0x881B
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif
#ifndef GL_MAX_TEXTURE_UNITS
#define GL_MAX_TEXTURE_UNITS 0x84E2
#endif

namespace {

// Entries in a colour table. applyColorLuts compares 4096 floats, which is 4 x 1024, so the two
// numbers have to change together.
constexpr int kLutEntries = 1024;

// The panorama controller's lock for a scope: reading a picture may throw out of it.
class PanoLock
{
public:
    PanoLock(Pano* pano, PanoDef** definition) : m_pano(pano) { m_pano->Lock(definition, nullptr); }
    ~PanoLock() { m_pano->Unlock(); }
    PanoLock(const PanoLock&) = delete;
    PanoLock& operator=(const PanoLock&) = delete;

private:
    Pano* m_pano;
};

// A context must be current on the calling thread.
QOpenGLExtraFunctions* glx()
{
    return QOpenGLContext::currentContext()->extraFunctions();
}

// A curve of a table at x: the first sample at or below lo, the last at or above hi, linear
// between; x itself without a table.
float curveAt(const ZLut& lut, int channel, float x)
{
    const float* t = lut.table[channel];
    if (!t || lut.size < 1)
        return x;
    const float lo = lut.low[channel], hi = lut.high[channel];
    const int n = lut.size;
    if (x <= lo)
        return t[0];
    if (x >= hi)
        return t[n - 1];
    // With 5 samples over 0..1 and x = 0.3, s is 4 * 0.3 = 1.2, so the result lies a fifth of the
    // way from t[1] to t[2]. The two range tests above have already returned when lo equals hi, so
    // this never divides by zero.
    const float s = float(n - 1) * (x - lo) / (hi - lo);
    const int k = int(s);
    // Rounding can lift s to n - 1 for an x just below hi; without this test t[k + 1] would read
    // past the table.
    if (k >= n - 1)
        return t[n - 1];
    return t[k] + (s - float(k)) * (t[k + 1] - t[k]);
}

// The caller owns the result. Sizes are raised to at least 1 x 1, so an empty picture still gets a
// buffer, and there is no depth or stencil attachment.
QGLFramebufferObject* rectangleBuffer(int w, int h)
{
    QGLFramebufferObjectFormat format;
    format.setAttachment(QGLFramebufferObject::NoAttachment);
    format.setTextureTarget(GL_TEXTURE_RECTANGLE);
    return new QGLFramebufferObject(qMax(1, w), qMax(1, h), format);
}

} // namespace

std::vector<float> buildColorLut(int n, const ColorTrf& transform, const ColorHistogram& histogram)
{
    // Four floats per entry plus two spare entries: 1024 entries give 4 * 1024 + 8 = 4104 floats.
    // The fourth float of an entry stays 0.
    std::vector<float> lut(size_t(4 * n + 8), 0.0f);
    for (int j = 0; j < n; ++j) {
        // Sampling starts at 0 and stops one step short of 1: with 1024 entries the last u is 1023
        // / 1024. The picture's own curve is applied first and the histogram's curve to its
        // result.
        const float u = float(j) / float(n);
        for (int c = 0; c < 3; ++c)
            lut[size_t(4 * j + c)] = curveAt(histogram, c, curveAt(transform, c, u));
    }
    // The two spare entries repeat the last real one; with n = 0 there is none to repeat and they
    // stay 0.
    for (int extra = n; extra < n + 2 && n > 0; ++extra)
        for (int c = 0; c < 4; ++c)
            lut[size_t(4 * extra + c)] = lut[size_t(4 * (n - 1) + c)];
    return lut;
}

bool lutsNearlyEqual(const float* a, const float* b, int count)
{
    // The negated test makes a NaN count as a difference, so such a table is never taken as
    // unchanged.
    for (int k = 0; k < count; ++k)
        if (!(std::fabs(a[k] - b[k]) < 0.0001f))
            return false;
    return true;
}

// Packs a picture's mask points into one row: the diagonal, the count of keep points and their x,
// y pairs, then the count of remove points and theirs. For a 1920 x 1080 picture with two keep
// points and one remove point, the row is 2202.9, 2, four coordinates, 1, two coordinates: 2 * 3 +
// 3 = 9 floats. Without points it still has three.
std::vector<float> buildMaskRow(const PanoDef& pano, int picture, int w, int h)
{
    QVector<QPointF> keep, remove;
    pano.GetPictureMaskPoints(picture, keep, remove);
    std::vector<float> row;
    row.reserve(size_t(2 * (keep.size() + remove.size()) + 3));
    row.push_back(std::sqrt(float(w) * float(w) + float(h) * float(h)));
    row.push_back(float(keep.size()));
    for (const QPointF& p : keep) {
        row.push_back(float(p.x()));
        row.push_back(float(p.y()));
    }
    row.push_back(float(remove.size()));
    for (const QPointF& p : remove) {
        row.push_back(float(p.x()));
        row.push_back(float(p.y()));
    }
    return row;
}

// ---- construction ------------------------------------------------------------------------

GpuRenderer::GpuRenderer(int m, bool doublePbo, QOpenGLContext* share, QThread*)
    : GLSharedContext(share), capabilities(new GpuCapabilities), mode(m)
{
    const auto settings = VideoKernelSettings::current();
    directPreview = settings->DirectPreview;
    setDecodingThreads(settings->DecodingThreads, doublePbo);
    // ForceAsyncEncoder makes the encoder run in mode 0 whatever the renderer's own mode is; the
    // decoders keep the renderer's mode.
    encoder = new Encoder(settings->ForceAsyncEncoder ? 0 : mode, context());
}

void GpuRenderer::setDecodingThreads(int count, bool doublePbo)
{
    // The decoder set lets go of its contexts before they are deleted. A count below 1 still gives
    // one context.
    decoderSet.clear();
    for (GLSharedContext* c : decoderContexts)
        delete c;
    decoderContexts.clear();
    for (int i = 0; i < qMax(1, count); ++i)
        decoderContexts.append(new GLSharedContext(this, nullptr));
    decoderSet.init(decoderContexts, doublePbo);
}

GpuRenderer::~GpuRenderer()
{
    // finish() comes first because it stops the decoders and uses the encoder, both of which are
    // taken down below. It does nothing when no process is set up.
    finish();
    decoderSet.clear();
    for (GLSharedContext* c : decoderContexts)
        delete c;
    decoderContexts.clear();
    delete encoder;
}

// ---- capabilities ------------------------------------------------------------------------

bool GpuRenderer::checkCapabilities(QString& message)
{
    GpuCapabilities caps;
    caps.initialise();
    return checkCapabilities(message, caps);
}

bool GpuRenderer::meetsRequirements()
{
    // Meant for asking before any set-up: it makes the context current itself, drops the message
    // text and lets the context go again.
    if (!makeCurrent())
        return false;
    capabilities->initialise();
    QString ignored;
    const bool ok = checkCapabilities(ignored, *capabilities);
    doneCurrent();
    return ok;
}

bool GpuRenderer::checkCapabilities(QString& message, const GpuCapabilities& caps)
{
    // Each failed check adds its own line, so the user sees all the problems at once, and an empty
    // message is what counts as success.
    message.clear();
    if (!caps.hasVersion20())
        message += QCoreApplication::translate(
                       "GpuRenderer", "%1 is not supported. Updating the graphics card driver may solve the problem.\n")
                       .arg(caps.versionString());
    const int units = caps.maxTextureUnits();
    if (units < 4)
        message += QCoreApplication::translate("GpuRenderer",
                                               "The graphics card has only %1 texture units. At least 4 are required.")
                       .arg(units)
                   + QLatin1Char('\n');
    for (const char* name : {"GL_ARB_texture_rectangle", "GL_ARB_pixel_buffer_object", "GL_ARB_texture_float",
                             "GL_ARB_fragment_program", "GL_EXT_framebuffer_object", "GL_ARB_half_float_pixel",
                             "GL_ARB_sync"}) {
        if (!caps.hasExtension(QString::fromLatin1(name).toLocal8Bit().constData()))
            message += QCoreApplication::translate("GpuRenderer", "The %1 OpenGL extension is not available.")
                           .arg(QLatin1String(name))
                       + QLatin1Char('\n');
    }
    return message.isEmpty();
}

// ---- set-up and end ----------------------------------------------------------------------

bool GpuRenderer::setup(int blendType, const QVector<ZVideoDecoderPipelineInterface*>& list, Pano* p,
                        ZVideoEncoderPipelineInterface* pipeline, RenderPieceSet* state, int w, int h,
                        bool savePictures, int firstPictureNumber, const ProjectionParameters& sourceProjection,
                        const ProjectionParameters& targetProjection)
{
    // Refused before any member is touched, so an earlier set-up stays as it was.
    if (list.isEmpty() || !p || !p->document || !state)
        return false;
    sources = list;
    pano = p;
    renderState = state;
    m_blendType = blendType;
    // Only the addresses are kept, so the caller's two projection objects must outlive their use
    // through these members.
    m_sourceProjection = &sourceProjection;
    m_targetProjection = &targetProjection;
    m_failureReported = false;
    // Sources whose format the GPU conversion does not support get a frame of their own allocated
    // up front.
    for (ZVideoDecoderPipelineInterface* s : sources)
        if (!isGpuSupportedFourCC(s->fourCC()))
            s->allocateFrame();
    {
        PanoLock lock(pano, &panoDef);
    }

    // Only cutting 1 uses the pieces the caller brought. In the other cases each picture gets a
    // single piece covering the whole panorama. right and bottom are inclusive, so 4000 columns
    // give right = 3999 with width = 4000.
    if (panoDef->cutting != 1) {
        const int n = panoDef->pictures.size();
        for (PictureRenderEntry& e : renderState->entries)
            e.reset();
        renderState->entries.clear();
        renderState->entries.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            PieceRect piece;
            piece.left = 0;
            piece.top = 0;
            piece.right = panoDef->nCols - 1;
            piece.bottom = panoDef->nRows - 1;
            piece.x = 0;
            piece.y = 0;
            piece.width = panoDef->nCols;
            piece.height = panoDef->nRows;
            renderState->entries[size_t(i)].pieces = {piece};
            renderState->entries[size_t(i)].pictureIndex = i;
        }
    }
    width = w;
    height = h;
    process.reset();

    // The failure path calls release() and not finish(), since finish() returns at once without a
    // process, and for blend type 5 there is none yet while initializeGL runs.
    try {
        return setupOnContext(blendType, pipeline, savePictures, firstPictureNumber, sourceProjection,
                              targetProjection);
    } catch (...) {
        // A still picture that cannot be read (a damaged file): nothing of the set-up is kept,
        // and the caller learns why.
        release();
        throw;
    }
}

bool GpuRenderer::setupOnContext(int blendType, ZVideoEncoderPipelineInterface* pipeline, bool savePictures,
                                 int firstPictureNumber, const ProjectionParameters& sourceProjection,
                                 const ProjectionParameters& targetProjection)
{
    makeCurrent();
    capabilities->initialise();
    QString ignored;
    // Nothing has been created on the context yet, so it is enough to clear the members that setup
    // filled. With process still empty, later calls to render and finish do nothing.
    if (!checkCapabilities(ignored, *capabilities)) {
        doneCurrent();
        sources.clear();
        pano = nullptr;
        panoDef = nullptr;
        renderState = nullptr;
        width = height = -1;
        return false;
    }
    initGpuShaders();
    // Types 1 to 4 must exist before initializeGL, which calls their setup. Type 5 is made after
    // it and gets init instead, so its setup is never called. Another type leaves process empty,
    // and paintGL then returns at once.
    switch (blendType) {
    case 1: process.reset(new GpuNoBlendProcess); break;
    case 2: process.reset(new GpuLinearRenderProcess); break;
    case 3: process.reset(new GpuMultibandProcess); break;
    case 4: process.reset(new GpuOverlappingProcess); break;
    default: break;
    }
    if (pipeline || savePictures)
        encoder->configure(pipeline, width, height, savePictures ? panoDef : nullptr, firstPictureNumber);
    else
        encoder->configure(nullptr, width, height, nullptr, firstPictureNumber);
    initializeGL();
    if (blendType == 5) {
        process.reset(new GpuOneSourceProcess);
        process->init(sourceProjection, targetProjection, width, height);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // paintGL draws here when the encoder has no output. Direct preview hands the texture itself
    // to the caller through outputTexture, and uses a plain 2D texture; otherwise the buffer is a
    // rectangle texture.
    if (!pipeline) {
        QGLFramebufferObjectFormat format;
        format.setAttachment(QGLFramebufferObject::NoAttachment);
        format.setTextureTarget(directPreview ? GL_TEXTURE_2D : GL_TEXTURE_RECTANGLE);
        format.setInternalTextureFormat(GL_RGBA);
        outputFramebuffer = new QGLFramebufferObject(qMax(1, width), qMax(1, height), format);
    }
    doneCurrent();
    for (const char* name : {"Read", "Update", "Finish", "Wait", "Wait tex", "YUV", "Render", "Push", "Pop", "Grab",
                             "Save", "Encode"})
        ZProfiler::resetScope(QString::fromLatin1(name));
    return true;
}

void GpuRenderer::initializeGL()
{
    if (sources.isEmpty())
        return;
    QOpenGLExtraFunctions* gl = glx();
    glClearColor(0, 0, 0, 0);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_RECTANGLE);
    const GLubyte* renderer = glGetString(GL_RENDERER);
    emit statusMsg(tr("Stitching videos") + QStringLiteral(" (")
                       + QString::fromLatin1(renderer ? reinterpret_cast<const char*>(renderer) : "")
                       + QStringLiteral(")"),
                   0);

    sourceTextures = QVector<GLuint>(sources.size(), 0);
    gl->glGenTextures(sourceTextures.size(), sourceTextures.data());
    for (GLuint t : sourceTextures) {
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, t);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    gl->glActiveTexture(GL_TEXTURE0);
    // The decoders receive the texture names here, so the names must exist before this call, and
    // the decoders are started only after the picture buffers and textures are complete.
    decoderSet.setSources(mode, sources, sourceTextures);
    // One converter per format: three sources with the same code share one shader.
    for (ZVideoDecoderPipelineInterface* s : sources)
        if (!conversionShaders.contains(s->fourCC()))
            conversionShaders.insert(s->fourCC(), new YuvToRGB(s->fourCC()));

    {
        PanoLock lock(pano, &panoDef);
        const int n = panoDef->pictures.size();
        // Video pictures take the sources in order. For the pictures video, still, video with two
        // sources, pictureSource becomes 0, -1, 1. A video picture left over when the sources run
        // out goes the way of a still one.
        int k = 0;
        pictureFramebuffers.clear();
        pictureSource = QVector<int>(n, -1);
        pictureSourceTexture = QVector<int>(n, -1);
        for (int i = 0; i < n; ++i) {
            ImageDef* picture = panoDef->pictures[i].data();
            if (qobject_cast<VideoDef*>(picture) && k < sources.size()) {
                pictureFramebuffers.append(rectangleBuffer(sources[k]->width(), sources[k]->height()));
                pictureSource[i] = k;
                pictureSourceTexture[i] = int(sourceTextures[k]);
                ++k;
            } else {
                const int pw = picture ? picture->Width() : 1, ph = picture ? picture->Height() : 1;
                pictureFramebuffers.append(rectangleBuffer(pw, ph));
                // A still picture is uploaded once, here; applyColorLuts skips it, so its
                // framebuffer keeps these pixels for the whole run.
                uploadStillPicture(i, pictureFramebuffers.last());
            }
        }
    }
    createPictureTextures();
    decoderSet.start();
    if (encoder->hasOutput())
        encoder->startThread(QThread::InheritPriority);
    if (process)
        process->setup(*panoDef, width, height, *renderState);
}

void GpuRenderer::resizeGL(int w, int h)
{
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
}

void GpuRenderer::uploadStillPicture(int i, QGLFramebufferObject* framebuffer)
{
    ImageDef* picture = panoDef->pictures[i].data();
    if (!picture)
        return;
    const int w = picture->Width(), h = picture->Height();
    ZImage* pixels = picture->Lock(w, h, false);
    if (pixels && pixels->width() == framebuffer->width() && pixels->height() == framebuffer->height()) {
        QOpenGLExtraFunctions* gl = glx();
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, framebuffer->texture());
        // Rows are 4-byte aligned in a ZImage.
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, framebuffer->width(), framebuffer->height(), 0,
                         pixels->componentsPerPixel() == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, pixels->line(0));
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    }
    picture->Unlock(pixels);
}

void GpuRenderer::createPictureTextures()
{
    QOpenGLExtraFunctions* gl = glx();
    const int n = pictureFramebuffers.size();
    pictures = GpuRenderInputs();
    for (QGLFramebufferObject* fb : pictureFramebuffers) {
        pictures.pictureTextures.append(fb->texture());
        pictures.pictureWidths.append(fb->width());
        pictures.pictureHeights.append(fb->height());
    }
    pictures.seamTextures = QVector<GLuint>(n, 0);
    pictures.maskTextures = QVector<GLuint>(n, 0);
    lutTextures = QVector<GLuint>(n, 0);
    // Names are made for every picture, including those that have no seam image, so a name other
    // than 0 does not show that a seam was uploaded.
    if (n > 0) {
        gl->glGenTextures(n, pictures.seamTextures.data());
        gl->glGenTextures(n, pictures.maskTextures.data());
        gl->glGenTextures(n, lutTextures.data());
    }
    // An empty cache entry is shorter than 4096 floats, which forces the first applyColorLuts
    // after set-up to upload every video picture's table.
    lutCache.assign(size_t(n), std::vector<float>());
    for (GLuint t : lutTextures) {
        glBindTexture(GL_TEXTURE_1D, t);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_1D, 0);
    for (PictureRenderEntry& e : renderState->entries) {
        const int p = e.pictureIndex;
        if (!e.seamImage || p < 0 || p >= n)
            continue;
        ZImage& seam = e.seamImage->LockImage(false);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, pictures.seamTextures[p]);
        // A row length of 0 means the rows are as long as the image is wide. With alignment 4,
        // each row of a seam 1001 texels wide is read as 1004 bytes.
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RED, seam.width(), seam.height(), 0, GL_RED, GL_UNSIGNED_BYTE,
                         seam.line(0));
        // glTexImage2D has copied the pixels by the time it returns, so the image can be unlocked
        // at once.
        e.seamImage->UnlockImage();
    }
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    for (const PictureRenderEntry& e : renderState->entries)
        uploadMaskRow(e.pictureIndex);
}

void GpuRenderer::uploadMaskRow(int i)
{
    if (i < 0 || i >= pictures.maskTextures.size())
        return;
    const std::vector<float> row = buildMaskRow(*panoDef, i, pictures.pictureWidths[i], pictures.pictureHeights[i]);
    QOpenGLExtraFunctions* gl = glx();
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, pictures.maskTextures[i]);
    // The row's length follows the number of mask points, so the whole texture is specified anew
    // instead of being updated in place.
    gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_R32F, GLsizei(row.size()), 1, 0, GL_RED, GL_FLOAT, row.data());
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
}

QString GpuRenderer::finish()
{
    // Without a process there is no set-up to end, so a second call returns an empty string.
    if (!process)
        return QString();
    return release();
}

QString GpuRenderer::release()
{
    // The decoders stop first, since they were given the source textures that are deleted further
    // down. Everything from makeCurrent to doneCurrent needs the context.
    decoderSet.stop();
    makeCurrent();
    QString error;
    // The encoder is finished in both cases, but its error text is passed on only when it had an
    // output.
    if (encoder->hasOutput()) {
        encoder->stop();
        error = encoder->finish();
    } else {
        encoder->finish();
    }
    delete outputFramebuffer;
    outputFramebuffer = nullptr;
    // This needs the list of sources, which is cleared only at the end.
    if (mode == 0)
        for (ZVideoDecoderPipelineInterface* s : sources)
            s->setFrameBuffer(nullptr);
    pano = nullptr;
    renderState = nullptr;
    width = height = -1;
    // The process frees its GL objects while the context is still current, and only then is
    // destroyed.
    if (process)
        process->release();
    process.reset();
    for (QGLFramebufferObject* fb : pictureFramebuffers)
        delete fb;
    lutCache.clear();
    QOpenGLExtraFunctions* gl = glx();
    for (QVector<GLuint>* list : {&sourceTextures, &pictures.seamTextures, &pictures.maskTextures, &lutTextures}) {
        if (!list->isEmpty())
            gl->glDeleteTextures(list->size(), list->data());
        list->clear();
    }
    pictures = GpuRenderInputs();
    for (YuvToRGB* shader : conversionShaders)
        delete shader;
    conversionShaders.clear();
    doneCurrent();
    sources.clear();
    pictureFramebuffers.clear();
    pictureSource.clear();
    pictureSourceTexture.clear();
    panoDef = nullptr;
    return error;
}

void GpuRenderer::setStereoCallback(bool enabled, EyeCallback callback, const QStringList& files,
                                    const QList<int>& assignments, int stereo, double io, double conv)
{
    stereoEnabled = enabled;
    // Switching stereo off keeps the earlier callback and values; paintGL does not look at them
    // while the flag is false.
    if (!enabled)
        return;
    eyeCallback = std::move(callback);
    videoFiles = files;
    stereoAssignments = assignments;
    stereoMode = stereo;
    interocular = io;
    convergence = conv;
}

// ---- frames ------------------------------------------------------------------------------

void GpuRenderer::decodeNext()
{
    decoderSet.step(0);
}

bool GpuRenderer::render(bool early, bool next, int steps)
{
    decodeEarlyFlag = early;
    decodeNextFlag = next;
    stepCount = steps;
    // paintGL sets this only at its very end, so every early return there reports false to the
    // caller.
    m_drawn = false;
    paintGL();
    return m_drawn;
}

void GpuRenderer::waitFrameAndDecodeNext()
{
    decoderSet.waitDecoded();
    for (int i = 0; i < pictureSource.size(); ++i)
        decoderSet.waitTexture(i);
    glFlush();
    // Blocks until the GPU has run the commands issued so far; only then may the decoders move on
    // to the next frame.
    glFinish();
    decoderSet.step(0);
}

void GpuRenderer::waitDecodersIdle()
{
    decoderSet.waitIdle();
}

void GpuRenderer::invalidateFrames()
{
    decoderSet.invalidateFrames();
}

void GpuRenderer::forgetDecodeFailure()
{
    decoderSet.forgetDecodeFailure();
}

void GpuRenderer::reportDecodeFailure()
{
    // Reported once per set-up, because render may be called again after a failure; setup clears
    // the flag. Each source with an error text gets its own message.
    if (m_failureReported)
        return;
    m_failureReported = true;
    for (ZVideoDecoderPipelineInterface* s : sources) {
        const QString text = s->messageConnector()->lastError();
        if (!text.isEmpty())
            messageConnector()->error(text);
    }
}

void GpuRenderer::paintGL()
{
    if (!process || !panoDef)
        return;
    // Early decoding asks for the next frame before this one is drawn, always with step 0;
    // stepCount counts only in the late case below.
    if (decodeNextFlag && decodeEarlyFlag)
        decoderSet.step(0);
    if (decoderSet.isFinished())
        return;
    {
        CpuProfileScope scope(QStringLiteral("Compute"));
        // The colour models and the histogram's table must be ready before applyColorLuts builds
        // its tables from them.
        panoDef->PrepareColorModels();
        panoDef->colorHistogram.PrepareLut();
    }
    // In mode 1 the conversion waits for the decoders anyway (each texture's wait).
    decoderSet.waitDecoded();
    if (decoderSet.decodeFailed()) {
        // The frame is not drawn and no further frame is asked for.
        reportDecodeFailure();
        return;
    }
    {
        CpuProfileScope scope(QStringLiteral("YUV"));
        applyColorLuts();
    }
    // By now the conversion commands that read the current frame have been issued, so the decoders
    // can go on while the blending is done.
    if (decodeNextFlag && !decodeEarlyFlag)
        decoderSet.step(stepCount);

    QGLFramebufferObject* target = encoder->hasOutput() ? encoder->nextFramebuffer() : outputFramebuffer;
    {
        CpuProfileScope scope(QStringLiteral("Render"));
        if (!stereoEnabled) {
            for (const PictureRenderEntry& e : renderState->entries)
                uploadMaskRow(e.pictureIndex);
            renderPass(target, 0, 0, width, height, true, false);
        } else {
            // Mode 2 splits the height between the eyes, mode 3 the width, and mode 4 draws both
            // eyes over the full frame. In mode 3 a 3840 x 1920 frame gives eye 0 the 1920 x 1920
            // at x = 0 and eye 1 the same size at x = 1920. In other modes only one pass runs, and
            // the mode number itself is passed as the eye.
            const int firstW = stereoMode == 3 ? width / 2 : width;
            const int firstH = stereoMode == 2 ? height / 2 : height;
            const int eye0 = (stereoMode == 2 || stereoMode == 3 || stereoMode == 4) ? 0 : stereoMode;
            stereoEye(target, eye0, 0, 0, firstW, firstH, true);
            if (stereoMode == 2)
                stereoEye(target, 1, 0, height / 2, width, height / 2, false);
            else if (stereoMode == 3)
                stereoEye(target, 1, width / 2, 0, width / 2, height, false);
            else if (stereoMode == 4)
                stereoEye(target, 1, 0, 0, width, height, false);
        }
    }
    // Without an encoder output nothing can be refused, so the frame counts as drawn.
    bool handedOver = true;
    if (encoder->hasOutput()) {
        CpuProfileScope scope(QStringLiteral("Push"));
        target->bind();
        // Refused once the encoder kept an error.
        handedOver = encoder->pushFrame();
        if (handedOver)
            ++framesPushed;
    }
    if (target)
        target->release();
    m_drawn = handedOver;
}

void GpuRenderer::stereoEye(QGLFramebufferObject* target, int eye, int x, int y, int w, int h, bool first)
{
    // The callback gets the panorama itself and may change its cameras for this eye, so they are
    // saved here and put back after the pass. Otherwise the second eye would start from the first
    // eye's cameras.
    const QVector<Camera> cameras = panoDef->cameras;
    if (eyeCallback)
        eyeCallback(*panoDef, videoFiles, stereoAssignments, eye, interocular, convergence);
    // The preview flags are read after the callback, so changes it makes to them take effect. A
    // picture that appears in several layers takes the flag of the last one.
    for (const BlendedLayer& layer : panoDef->layers)
        for (const LayerImageEntry& entry : layer.images)
            if (entry.index >= 0 && entry.index < renderState->enabled.size())
                renderState->enabled[entry.index] = entry.preview != 0;
    for (const PictureRenderEntry& e : renderState->entries)
        uploadMaskRow(e.pictureIndex);
    renderPass(target, x, y, w, h, first, stereoMode == 4);
    panoDef->cameras = cameras;
}

void GpuRenderer::renderPass(QGLFramebufferObject* target, int x, int y, int w, int h, bool first, bool anaglyph)
{
    process->render(*panoDef, *renderState, pictures, target, panoDef->IsFull360(), x, y, w, h, first, anaglyph);
}

void GpuRenderer::applyColorLuts()
{
    QOpenGLExtraFunctions* gl = glx();
    bool uploaded = false;
    {
        CpuProfileScope scope(QStringLiteral("Color LUTs"));
        for (int i = 0; i < pictureSourceTexture.size(); ++i) {
            if (pictureSourceTexture[i] == -1)
                continue;
            // Stands in for a picture that has no entry in colors.
            static const ColorTrf identity;
            const ColorTrf& transform = i < panoDef->colors.size() ? panoDef->colors[i] : identity;
            std::vector<float> lut = buildColorLut(kLutEntries, transform, panoDef->colorHistogram);
            // Covers the 4096 floats that are uploaded and leaves out the 8 spare ones. An
            // unchanged table costs no upload and, if all are unchanged, no glFinish.
            const bool same = lutCache[size_t(i)].size() >= 4096
                              && lutsNearlyEqual(lutCache[size_t(i)].data(), lut.data(), 4096);
            lutCache[size_t(i)] = lut;
            if (same)
                continue;
            gl->glActiveTexture(GL_TEXTURE2);
            glBindTexture(GL_TEXTURE_1D, lutTextures[i]);
            // The data has four floats per entry but the texture keeps three; the fourth only
            // fills the layout.
            glTexImage1D(GL_TEXTURE_1D, 0, GL_RGB16F, kLutEntries, 0, GL_RGBA, GL_FLOAT, lut.data());
            gl->glActiveTexture(GL_TEXTURE0);
            ++lutUploads;
            uploaded = true;
        }
    }
    // Waits once for all the uploads together, so the new tables are complete before the
    // conversion pass samples them.
    if (uploaded) {
        CpuProfileScope scope(QStringLiteral("Flush"));
        gl->glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_1D, 0);
        gl->glActiveTexture(GL_TEXTURE0);
        glFlush();
        glFinish();
        ++lutFlushes;
    }
    GpuProfileScope gpuScope(QStringLiteral("YUV"));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    YuvToRGB* bound = nullptr;
    for (int i = 0; i < pictureSourceTexture.size(); ++i) {
        if (pictureSourceTexture[i] == -1 || pictureSource[i] == -1)
            continue;
        const uint32_t code = sources[pictureSource[i]]->fourCC();
        // A source with code 0 does not choose a converter and goes on with the one already bound,
        // if there is one. When a code has no converter, bound becomes null and the picture is
        // skipped below.
        if (code != 0) {
            if (bound) {
                bound->releaseQuad();
                bound->release();
            }
            bound = conversionShaders.value(code, nullptr);
            if (bound) {
                bound->bind();
                bound->bindQuad();
            }
        }
        // Decoding may still be filling this texture, so the wait has to come before it is
        // sampled.
        decoderSet.waitTexture(pictureSource[i]);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(pictureSourceTexture[i]));
        gl->glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_1D, lutTextures[i]);
        gl->glActiveTexture(GL_TEXTURE0);
        QGLFramebufferObject* fb = pictureFramebuffers[i];
        glViewport(0, 0, fb->width(), fb->height());
        if (!bound)
            continue;
        const Camera* camera = i < panoDef->cameras.size() ? &panoDef->cameras[i] : nullptr;
        QMatrix3x3 light;
        // A picture without a colors entry keeps an all-zero matrix.
        light.fill(0.0f);
        if (i < panoDef->colors.size()) {
            const ColorTrf& t = panoDef->colors[i];
            const float values[9] = {t.v2, t.v4, t.v6, t.redX, t.gradX, t.blueX, t.redY, t.gradY, t.blueY};
            // Fills the matrix column by column: k = 5, blueX, goes to row 5 % 3 = 2 and column 5
            // / 3 = 1. Each row therefore holds the three values of one colour channel.
            for (int k = 0; k < 9; ++k)
                light(k % 3, k / 3) = values[k];
        }
        // Without a camera the radius is 0 and the centre is the middle of the frame, 960 for a
        // width of 1920.
        bound->setUniforms(fb->width(), fb->height(), camera ? int(camera->fisheye_radius) : 0, 0,
                           camera ? camera->cx : fb->width() / 2.0, camera ? camera->cy : fb->height() / 2.0, light, 2);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fb->handle());
        bound->drawQuad();
    }
    if (bound) {
        bound->releaseQuad();
        bound->release();
    }
    glFlush();
    // The framebuffers were bound by handle, so they are unbound by hand. Their textures are what
    // the blend process reads next, and unit 0 is left active for it.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    gl->glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_1D, 0);
    gl->glActiveTexture(GL_TEXTURE0);
}

// ---- results -----------------------------------------------------------------------------

QImage GpuRenderer::toQImage()
{
    // Direct preview shows the texture itself, so there is no image to read back; outputTexture is
    // the counterpart and returns 0 in the other case.
    if (directPreview)
        return QImage();
    CpuProfileScope scope(QStringLiteral("toQImage"));
    QGLFramebufferObject* fb = encoder->hasOutput() ? encoder->framebuffers[0] : outputFramebuffer;
    if (!fb)
        return QImage();
    // toImage already turns the picture over from OpenGL's bottom-up rows. Mirroring it again
    // makes framebuffer row 0 the top line of the image, so in stereo mode 2 eye 0 is the upper
    // half.
    return fb->toImage().mirrored(false, true);
}

GLuint GpuRenderer::outputTexture()
{
    if (!directPreview)
        return 0;
    QGLFramebufferObject* fb = encoder->hasOutput() ? encoder->framebuffers[0] : outputFramebuffer;
    return fb ? fb->texture() : 0;
}

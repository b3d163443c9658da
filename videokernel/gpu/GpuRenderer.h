#pragma once
// Stitches one output frame of a multi-video panorama on the GPU per call. It owns its OpenGL
// context, the decoder threads that upload the input videos' raw frames into textures, the
// encoder thread that reads finished frames back, and the blend process of the blend type
// (1 no blend, 2 linear, 3 multiband, 4 overlapping, 5 one source). Per frame it builds the
// colour tables, converts every decoded frame into its picture's RGB texture, refreshes the
// mask rows, lets the process draw every picture (one pass, or one per eye in stereo) into the
// output frame buffer and hands that to the encoder.
//
// A decode failure of any decoder thread makes render draw nothing and return false; the
// decoder's message reaches this renderer's connector.

#include "gpu/DecoderThreads.h"
#include "gpu/GLSharedContext.h"
#include "gpu/GpuRenderProcess.h"
#include "ZMessageConnector.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class ColorHistogram;
class ColorTrf;
class Encoder;
class GpuCapabilities;
class Pano;
class PanoDef;
class ProjectionParameters;
class QGLFramebufferObject;
class YuvToRGB;
class ZVideoDecoderPipelineInterface;
class ZVideoEncoderPipelineInterface;
struct RenderPieceSet;

// The colour table of a picture: n RGBA entries (the picture's curve, then the panorama's
// histogram curve, per channel; alpha 0) followed by two copies of the last; 4n + 8 floats.
std::vector<float> buildColorLut(int n, const ColorTrf& transform, const ColorHistogram& histogram);
// |a[k] - b[k]| < 0.0001 for every k below count.
bool lutsNearlyEqual(const float* a, const float* b, int count);
// The iso-points row of picture i: the diagonal sqrt(w² + h²), the keep count and points, the
// remove count and points; 2 (K + R) + 3 floats.
std::vector<float> buildMaskRow(const PanoDef& pano, int picture, int width, int height);

class GpuRenderer : public GLSharedContext, public ZMessageProvider
{
    Q_OBJECT
public:
    using EyeCallback = std::function<void(PanoDef&, const QStringList&, const QList<int>&, int, double, double)>;

    // mode 1 synchronous, 0 asynchronous; share: a context to share with (the user
    // interface's), or null.
    GpuRenderer(int mode, bool doublePbo, QOpenGLContext* share = nullptr, QThread* owner = nullptr);
    ~GpuRenderer() override;

    // Replaces the decoder threads and their contexts (DecodingThreads at construction);
    // between renders only.
    void setDecodingThreads(int count, bool doublePbo);

    bool setup(int blendType, const QVector<ZVideoDecoderPipelineInterface*>& sources, Pano* pano,
               ZVideoEncoderPipelineInterface* pipeline, RenderPieceSet* renderState, int width, int height,
               bool savePictures, int firstPictureNumber, const ProjectionParameters& sourceProjection,
               const ProjectionParameters& targetProjection);
    // Ends the render; the encoder's first error ("" for none).
    QString finish();
    void setStereoCallback(bool enabled, EyeCallback callback, const QStringList& videoFiles,
                           const QList<int>& stereoAssignments, int stereoMode, double interocular,
                           double convergence);

    void decodeNext();
    // False, nothing drawn, when a decoder failed or a decoder thread finished.
    bool render(bool decodeEarly, bool decodeNext, int stepCount);
    void waitFrameAndDecodeNext();
    void waitDecodersIdle();
    void invalidateFrames();
    // The caller has decoded every source's frame itself (a seek): a decode failure recorded
    // before no longer keeps render from drawing.
    void forgetDecodeFailure();

    QImage toQImage();
    GLuint outputTexture();

    // Whether this renderer's context meets what setup() asks of it (the capability source's
    // answers, as setup checks them), so that a caller can decide before it opens anything.
    bool meetsRequirements();
    // Needs a current context with the extension loader initialised; the failures as lines.
    static bool checkCapabilities(QString& message);
    static bool checkCapabilities(QString& message, const GpuCapabilities& capabilities);

    virtual void initializeGL();
    virtual void resizeGL(int width, int height);
    virtual void paintGL();

    // The capability source of setup (GLEW unless replaced).
    std::unique_ptr<GpuCapabilities> capabilities;

    int mode;
    bool decodeEarlyFlag = false, decodeNextFlag = false;
    int stepCount = 0;
    QVector<ZVideoDecoderPipelineInterface*> sources;
    Pano* pano = nullptr;
    PanoDef* panoDef = nullptr;
    RenderPieceSet* renderState = nullptr;
    QVector<GLSharedContext*> decoderContexts;
    std::unique_ptr<GpuRenderProcess> process;
    QMap<uint32_t, YuvToRGB*> conversionShaders;
    DecoderSet decoderSet;
    QVector<GLuint> sourceTextures;
    GpuRenderInputs pictures; // textures, sizes, seam and mask textures per picture
    QVector<GLuint> lutTextures;
    std::vector<std::vector<float>> lutCache;
    QVector<QGLFramebufferObject*> pictureFramebuffers;
    QVector<int> pictureSourceTexture;
    QVector<int> pictureSource;
    Encoder* encoder = nullptr;
    QGLFramebufferObject* outputFramebuffer = nullptr;
    int width = -1;
    int height = -1;
    bool stereoEnabled = false;
    EyeCallback eyeCallback;
    QStringList videoFiles;
    QList<int> stereoAssignments;
    int stereoMode = 0;
    double interocular = 0.0;
    double convergence = 0.0;
    bool directPreview = false;

    // Counts for the profiler-free checks: colour tables uploaded, "Flush" steps run, frames
    // handed to the encoder.
    int lutUploads = 0;
    int lutFlushes = 0;
    int framesPushed = 0;

signals:
    void statusMsg(QString text, int timeout);

private:
    // setup() from the first use of the context on.
    bool setupOnContext(int blendType, ZVideoEncoderPipelineInterface* pipeline, bool savePictures,
                        int firstPictureNumber, const ProjectionParameters& sourceProjection,
                        const ProjectionParameters& targetProjection);
    // What finish() lets go of, whatever part of a set-up was made.
    QString release();
    void uploadStillPicture(int picture, QGLFramebufferObject* framebuffer);
    void createPictureTextures();
    void uploadMaskRow(int picture);
    void applyColorLuts();
    void renderPass(QGLFramebufferObject* target, int x, int y, int w, int h, bool first, bool anaglyph);
    void stereoEye(QGLFramebufferObject* target, int eye, int x, int y, int w, int h, bool first);
    void reportDecodeFailure();

    int m_blendType = 0;
    const ProjectionParameters* m_sourceProjection = nullptr;
    const ProjectionParameters* m_targetProjection = nullptr;
    bool m_failureReported = false;
    bool m_drawn = false;
};

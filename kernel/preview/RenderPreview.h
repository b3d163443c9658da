#pragma once
// The interactive preview of the still-panorama editor. Every preview of the process renders on
// one shared thread, one render at a time; the caller of start() blocks until its render is
// done. A render positions the panorama (viewpoint, levelling, projection, fit, output sizes),
// renders reduced pieces, equalises colours and blends them, optionally once more after an
// automatic crop, and leaves its results in the preview for the editing controller.

#include "render/CRenderAlgorithms.h"
#include "render/RenderPiece.h"
#include "preview/RtpCell.h"
#include "ZImage.h"
#include "ZMatrix.h"
#include "ZMessageConnector.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class PanoDef;
class CRenderPreview;

// The steps one preview render runs and their arguments.
struct PreviewSteps
{
    bool SkipAll = false;
    bool AutoLevel = false;
    bool AutoTheta = false;
    bool Verticales = false;
    std::vector<float> verticalLines;   // x0, y0, x1, y1 per line, preview pixels
    std::vector<float> horizontalLines; // same layout, planar projection only
    bool RenderPieces = false;
    QVector<int> pictures;
    bool ColorEq = false;
    bool Blend = true;
    bool ColorAuto = false;
    int ColorAutoMode = 0;
    float ColorClipW = 0.0f;
    float ColorClipB = 0.0f;
    bool HistoDarkPoint = false;
    bool HistoWhitePoint = false;
    int pointX = 0;
    int pointY = 0;
    bool RTP = false;

    void reset();
    // The names of the set flags, each preceded by a space (ColorAuto and numbers not shown).
    QString toString() const;
};

// One colour pair seen in the same direction by two pictures: the sample in picture A and the
// colour at its projection into picture B (R, G, B as byte / 255), the squared normalised radius
// and centred position (x / width - 0.5, y / height - 0.5) of both points, and the product of the
// luminance weights of the two colours.
struct ColorConstraint
{
    bool active = true;
    int pictureA = 0;
    int pictureB = 0;
    float colourA[3] = {0.0f, 0.0f, 0.0f};
    float colourB[3] = {0.0f, 0.0f, 0.0f};
    float radiusA2 = 0.0f;
    float radiusB2 = 0.0f;
    float xA = 0.0f, yA = 0.0f;
    float xB = 0.0f, yB = 0.0f;
    float weight = 0.0f;
};

struct ColorEqualizationContext;
class ColorTrf;

// Per picture: the union of its cells (width, height, left and top edges in preview pixels),
// the preview position of its optical centre, the cell rectangles in cell order (inclusive
// corners) and an 8-bit RGBA picture of the union, holding the picture's selected cells after
// the filter and the levels. A picture without any cell has no picture (a null pointer).
struct PreviewLayer
{
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    float centreX = 0.0f;
    float centreY = 0.0f;
    QVector<QRect> rectangles;
    std::shared_ptr<ZImage> image;
};

// One rotation per residual of a levelling solve.
struct LevelRotations
{
    int count = 0;
    std::vector<ZMatrix> rotations;
    // The pitch parameter is held at 0: the rotations cannot decide it (cameras looking along
    // one line, as the two lenses of a dual-fisheye rig, roll none when the rig pitches).
    bool holdPitch = false;
};

// Longitude and latitude of both end points of drawn lines (four floats per line).
struct LevelLines
{
    int verticalCount = 0;
    std::vector<float> verticalAngles;
    int horizontalCount = 0;
    std::vector<float> horizontalAngles;
};

// The residual functors of the levelling solves; parameters are (pitch, roll), or
// (yaw, pitch, roll) for the line functor.
struct DifLevelFloatError
{
    const LevelRotations* data;
    bool operator()(double const* const* parameters, double* residuals) const;
};
struct DifLevelFloat90Error
{
    const LevelRotations* data;
    bool operator()(double const* const* parameters, double* residuals) const;
};
struct DifLevelFloat270Error
{
    const LevelRotations* data;
    bool operator()(double const* const* parameters, double* residuals) const;
};
// Distance of each roll to the nearest quarter turn.
struct DifLevelVerticalError
{
    const LevelRotations* data;
    bool operator()(double const* const* parameters, double* residuals) const;
};
// Vertical lines made vertical, then horizontal lines made horizontal (planar projection).
struct DifLevelHorizontalError
{
    const LevelLines* data;
    bool operator()(double const* const* parameters, double* residuals) const;
};

// Nearest-neighbour warp of one preview piece: piece.image becomes a zero-filled float RGBA
// picture of the piece's rectangle, and every pixel whose direction falls inside the source
// takes the source pixel under it (no half-pixel offset), scaled to 0..1 for integer samples,
// negative colours clamped to 0. The fourth channel is the blending weight: the centre weight
// (1 at the source's centre, 0 on its border) for grey and RGB sources, 1 where the alpha is
// at least 0.9 (else 0) for RGBA sources. The source is the picture of camera piece.id_image
// locked at that camera's working level. True when at least one pixel was written.
bool warpNearestForPreview(const PanoDef& pano, const ZImage& source, RenderPiece& piece);

// Power-of-two reduction at which the preview reads a picture: o is preview width / full
// output width and s the camera's working-resolution scale. The source is read at about twice
// the density the preview needs: 0 when 2 max(o, min(1, o s)) >= 1, else the smallest L >= 1
// with 2^-L at most that density.
int previewLockLevel(double o, double s);

// The process-wide thread every preview renders on.
class RenderPreviewThread : public QThread, public ZMessageProvider
{
public:
    // Non-recursive; a standard mutex so that race checkers see the ordering it gives.
    std::mutex runMutex;
    CRenderPreview* target = nullptr;

    // Renders the preview on this thread and returns when it is done; renders of all previews
    // are serialised. False when the render threw (the error went to the preview's connector).
    bool runFor(CRenderPreview* preview);

protected:
    void run() override;

private:
    // Guards the hand-over of the target and the result between the caller and the thread.
    // QThread::start and wait order them already, but inside Qt, where race checkers cannot see
    // it.
    std::mutex m_handoff;
    bool m_failed = false;
};

class CRenderPreview : public QObject, public CRenderAlgorithms, public ZMessageProvider
{
    Q_OBJECT

public:
    explicit CRenderPreview(PanoDef* definition);
    ~CRenderPreview() override;

    PanoDef* panoDef = nullptr;
    std::atomic<bool> aborted{false};
    std::vector<ColorConstraint> colorConstraints;
    std::vector<RenderPieceList> pictureRanges;
    std::vector<RenderPiece> cells;
    PreviewSteps steps;
    // The request of the next render; assigned by editors on their threads while a render may be
    // taking its copy, so both sides go through requestMutex.
    PreviewSteps requestedSteps;
    std::mutex requestMutex;
    int lastFullWidth = 0, lastFullHeight = 0;
    int lastPreviewWidth = 0, lastPreviewHeight = 0;
    int gpuMode = 0;
    QVector<PreviewLayer> layers;
    bool editorOpen = true;
    ZImage displayImage;
    ZImage blendedImage;
    ZImage panoramaImage;
    QImage previewQImage;
    int viewportWidth = 0;
    float viewportXMin = 0.0f, viewportXMax = 0.0f, viewportYMin = 0.0f, viewportYMax = 0.0f;
    QString timingReport;

    void setSteps(const PreviewSteps& request);
    // Renders the requested steps on the shared thread; false when the render failed with an
    // exception (its error went out through this preview's connector).
    bool start();
    // The driver; runs on the shared thread.
    void Render();
    int memoryUsage() const;

    // Position calculus.
    void ComputePosition();
    void ComputeAllRenderRange();
    void refreshCameras();
    bool thetaCover(double theta, double& lo, double& hi) const;
    void angularExtent(double& thetaMin, double& thetaMax, double& phiMin, double& phiMax) const;
    void normalisedExtent(double& xMin, double& xMax, double& yMin, double& yMax) const;
    void pictureAxesPlane(float& a, float& b, float& c, bool withOrigin) const;

    // Levelling.
    void autoLevel(bool autoTheta);
    // True when every camera looks along the first one's axis or against it (a pitch of the
    // whole rig then rolls no camera, so the levelling cannot decide it).
    bool viewingDirectionsOnOneLine() const;
    void levelFromLines(std::vector<float> verticalLines, std::vector<float> horizontalLines);
    void levelFromVerticalLines(const std::vector<float>& lines);
    void levelFromPlanarLines(const std::vector<float>& verticalLines,
                              const std::vector<float>& horizontalLines);

    // Colour equalisation: builds and solves the colour problem of the context and writes the
    // solution into the models; returns the final error in 8-bit levels, or -1 when the solve
    // gave no usable solution (the models are then left as they were).
    float solveColorModel(ColorEqualizationContext& context, int maxIterations);
    // One log line per picture: index, type word, EXIF exposure, main parameters and gammas.
    void dumpColorParameters(const QVector<ColorTrf>& models);

    // Later stages of the render.
    void RenderPieces();
    // Two log lines about a piece: its picture and validity, then its pixel rectangle.
    void dumpPieces(const RenderPiece& piece);
    void cameraConstraints();
    void ColorEqualization();
    void Blending();
    void clearBuffers();

    // Real-time viewport: one cell per picture of the definition for a view of windowWidth
    // screen pixels over output columns xMin..xMax and rows yMin..yMax. rtpSetViewport gives
    // each picture its own footprint from its render pieces and prepares the colour models for
    // drawing; it returns the output scale, 1. rtpUpdateViewport gives every picture the whole
    // output area and leaves the colour models alone.
    float rtpSetViewport(PanoDef& definition, std::vector<RtpCell>& viewportCells, int windowWidth,
                         float xMin, float xMax, float yMin, float yMax);
    void rtpUpdateViewport(PanoDef& definition, std::vector<RtpCell>& viewportCells, int windowWidth,
                           float xMin, float xMax, float yMin, float yMax);

    // Blending steps. One layer record per picture with its cells' union and a cleared
    // picture; the pictures of the selected cells are drawn into them afterwards.
    void prepareLayerImages();
    // Counts the colour samples of every covered pixel of a float RGBA image through the maps
    // of the definition's histogram (the bins are cleared first); applyLevelsToImage also
    // writes the levelled values back. Both walk the rows on this thread and stop after the
    // row in which the render was aborted.
    void histogramFromImage(ZImage& image);
    void applyLevelsToImage(ZImage& image);
    // The channel black (white) points of the definition's histogram from the mean colour of
    // the 3 x 3 pixels around (x, y) of the filtered image; nothing when that neighbourhood
    // does not lie inside the image.
    void pickHistogramDarkPoint(double x, double y);
    void pickHistogramWhitePoint(double x, double y);

public slots:
    void Abort() { aborted = true; }

signals:
    void ProgressOpen(QString pr, QString str = QString());
    void ProgressNextStage(int mini, int maxi, QString str = QString());
    void ProgressStep();
    void ProgressClose();

private:
    double panoramaArea();
    double tryRotation(const ZMatrix& rotation);
    void writeTimingReport();
    // The stages of Render, which resets the stage timers when they fail.
    void renderStages();
};

// Copies the pixels of a float RGBA picture whose alpha is not 0 to (x, y) of an 8-bit or
// 16-bit RGBA destination: each colour sample becomes trunc(v x 255) (trunc(v x 65535)) and
// the alpha the full value; transparent pixels leave the destination untouched. Samples are
// truncated, not clamped: the preview hands in values of [0, 1] only. The rows are shared out
// to the kernel's threads for an 8-bit destination and written by one thread for a 16-bit one.
// A source that is not float RGBA, a destination that is not 8-bit or 16-bit RGBA, or a source
// that does not lie inside the destination at (x, y): ZException "Invalid Parameter", before
// anything is written.
void BlendConvertTo(const ZImage& source, ZImage& destination, int x, int y);

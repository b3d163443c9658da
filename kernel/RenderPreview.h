#pragma once
// The interactive preview of the still-panorama editor. Every preview of the process renders on
// one shared thread, one render at a time; the caller of start() blocks until its render is
// done. A render positions the panorama (viewpoint, levelling, projection, fit, output sizes),
// renders reduced pieces, equalises colours and blends them, optionally once more after an
// automatic crop, and leaves its results in the preview for the editing controller.

#include "CRenderAlgorithms.h"
#include "RenderPiece.h"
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

// One colour pair seen in the same direction by two pictures.
struct ColorConstraint
{
    int picture1 = 0, picture2 = 0;
    float rgb1[3] = {0.0f, 0.0f, 0.0f};
    float rgb2[3] = {0.0f, 0.0f, 0.0f};
};

// Per picture: the union of its cells, the cell rectangles, an 8-bit picture and the preview
// position of its centre.
struct PreviewLayer
{
    QRect bounds;
    QVector<QRect> cells;
    QImage picture;
    QPointF centre;
};

// One rotation per residual of a levelling solve.
struct LevelRotations
{
    int count = 0;
    std::vector<ZMatrix> rotations;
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
    PreviewSteps requestedSteps;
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
    void levelFromLines(std::vector<float> verticalLines, std::vector<float> horizontalLines);
    void levelFromVerticalLines(const std::vector<float>& lines);
    void levelFromPlanarLines(const std::vector<float>& verticalLines,
                              const std::vector<float>& horizontalLines);

    // Later stages of the render.
    void RenderPieces();
    // Two log lines about a piece: its picture and validity, then its pixel rectangle.
    void dumpPieces(const RenderPiece& piece);
    void cameraConstraints();
    void ColorEqualization();
    void Blending();
    void clearBuffers();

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
};

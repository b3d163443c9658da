#pragma once
// The still-panorama optimiser: a working copy of a panorama's cameras and link tables that
// the optimisation stages and solvers change, loaded from the panorama at the start of a run
// and written back at its end.
//
// Everything runs on the thread of the editing controller that owns the optimiser; only
// Abort() is called from other threads. The link tables take their own spin locks per access.

#include "document/OptimOptions.h"
#include "document/PanoLink.h"
#include "render/CRenderAlgorithms.h"

#include "camera/Camera.h"
#include "SpinLockedHash.h"
#include "ZMatrix.h"
#include "ZMessageConnector.h"

#include <QObject>
#include <QRectF>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <vector>

class PanoDef;

class OptimizePanorama : public QObject, public PanoDefAlgorithms, public ZMessageProvider
{
    Q_OBJECT

public:
    using RunAndValidateOptimizerFct = double (*)(OptimizePanorama*);
    using InitialMatchTable = QVector<QVector<PanoLink>>;

    // A k x k block of head-grid cells and how well its neighbours are linked.
    struct GridGroup
    {
        int score = 0;
        std::vector<int> pictures; // row by row, stack index 0 of each cell
    };

    PanoDef* panoDef;
    OptimOptions options;
    std::atomic<bool> aborted{false};
    QString timingReport;
    OptimOptions runOptions;
    RunAndValidateOptimizerFct runAndValidate;
    qint32 maxLinkPoints = 0;
    SpinLockedHash<int> linkPointCounts;
    SpinLockedHash<PanoLink> links;
    // Null, or n x n initial matches (n = the picture count when it was loaded).
    std::unique_ptr<InitialMatchTable> initialMatches;
    std::vector<int> optimisedIds;
    QVector<Camera> cameras;
    QVector<Camera> savedCameras;
    bool gridMode = false;

    explicit OptimizePanorama(PanoDef* pano);
    ~OptimizePanorama() override;

    OptimizePanorama(const OptimizePanorama&) = delete;
    OptimizePanorama& operator=(const OptimizePanorama&) = delete;

    void setOptions(const OptimOptions& newOptions);
    // Bytes the optimiser counts in its controller's memory accounting.
    int memoryUsage() const;

    // Copies the panorama's cameras, its linked pairs (non-zero counts) and its initial matches
    // into the working members.
    void loadPanoramaState();
    // Writes the working cameras and linked pairs (negative counts included) back into the
    // panorama, replacing its tables, then empties the working tables.
    void storePanoramaState();

    void saveCameras() { savedCameras = cameras; }
    void restoreCameras() { cameras = savedCameras; }

    // Progress of a solver: i = 0 starts a new count; otherwise ProgressStep is emitted until
    // the count reaches the percentage of i among n - 1 steps (at most 100). n <= 1 emits
    // nothing.
    void StepProgress(int i, int n);

    // ---- Analytic solvers of the rotation-only pinhole model -------------------------------

    // Reweights a 2 x n residual: inside the threshold a point keeps its length (weight 1);
    // beyond it, mode 2 (Huber) shortens it to sqrt(2 x d - x^2) with weight x / h, any other
    // mode drops it (weight 0). Single precision throughout.
    static void robustResiduals(const ZMatrix& residual, int mode, float threshold,
                                ZMatrix& reweighted, ZMatrix& weights);

    // Refines rotation and focal length of `moving` (and the focal lengths of `fixed`, unless
    // fixedFocal) from the control points of every linked ordered pair among the listed
    // pictures; the normal equations are sparse. Returns the final RMS, -1 when nothing is
    // listed or linked.
    float LM_Analytic_Sparse(const std::vector<int>& moving, const std::vector<int>& fixed,
                             int lossMode, int relativeThreshold, bool fixedFocal, float threshold,
                             bool quick, bool reportProgress);
    // The same fit on a dense system for small picture sets; the first listed picture holds
    // the reference rotation and its focal length, fixed pictures hold both.
    float DenseBundleAdjustLM(const std::vector<int>& moving, const std::vector<int>& fixed,
                              int lossMode, int relativeThreshold, bool fixedFocal,
                              float threshold, bool quick, bool reportProgress);

    // Rotates the listed pictures so that a and b meet halfway between their directions, the
    // opposite direction staying put; shrinks the focal lengths to match unless keepFocal.
    void relaxationShake(const std::vector<int>& pictures, int unused, int a, int b,
                         bool keepFocal);

    // ---- Motorised-head grid ------------------------------------------------------------------

    static int gridIndex(int order, int rows, int columns, int row, int column, int stackDepth,
                         int stackIndex);
    static void gridPosition(int index, int order, int rows, int columns, int stackDepth,
                             int& row, int& column);
    static std::vector<GridGroup> findWellConnectedGroups(const SpinLockedHash<int>& counts,
                                                          int order, int rows, int columns,
                                                          int stackDepth, int maxCount,
                                                          int blockSize);
    static void placeGrid(QVector<Camera>& cams, int order, int columns, int rows, int stackDepth,
                          double yawStep, double pitchStep, double pitchOffset, double focal);
    // Centre (u, v) of an overlap rectangle, rounded as the temporary links place it.
    static void overlapCentre(const QRectF& rect, float& u, float& v);
    // Gives every named pair without control points a synthetic link: the centre of the pair's
    // overlap, `force` times, marked provisional when it holds nothing else.
    void addTemporaryGridLinks(const QVector<Camera>& cams,
                               const QVector<QPair<int, QVector<int>>>& entries, int force);

signals:
    void ProgressOpen(QString pr, QString str = QString());
    void ProgressNextStage(int mini, int maxi, QString str = QString());
    void ProgressStep();
    void ProgressClose();

public slots:
    void Abort() { aborted.store(true); }

private:
    void log(const QString& text) { messageConnector()->log(text, QVariant()); }

    int m_progressCounter = 0;
};

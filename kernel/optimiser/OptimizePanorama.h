#pragma once
// The still-panorama optimiser: a working copy of a panorama's cameras and link tables that
// the optimisation stages and solvers change, loaded from the panorama at the start of a run
// and written back at its end.
//
// Everything runs on the thread of the editing controller that owns the optimiser; only
// Abort() is called from other threads. The link tables take their own spin locks per access.

#include "document/OptimOptions.h"
#include "document/PanoLink.h"
#include "optimiser/OptimizationProblem.h"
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
#include <functional>
#include <mutex>
#include <memory>
#include <vector>

class FindRelation;
class ImageDef;
class PanoDef;
class ZDenseMatrix;
class ZSparseMapMatrix;
class ZSparseMatrix;

// One linked ordered pair of a solve and its control-point count.
struct MatchedPair
{
    int first = 0;
    int second = 0;
    int count = 0;
};

// Pictures without control points held at a fixed rotation relative to a linked picture:
// entry k keeps picture orphans[k] at rotations[k] from picture references[k].
struct OrphanAnchors
{
    std::vector<int> orphans;
    std::vector<int> references;
    std::vector<ZMatrix> rotations;
};

// x with A x = b for the damped normal equations: the sparse direct solver from 20 unknowns on,
// Gaussian elimination with partial pivoting below.
ZDenseMatrix solveDampedSystem(const ZSparseMatrix& A, const ZDenseMatrix& b);

class OptimizePanorama : public QObject, public PanoDefAlgorithms, public ZMessageProvider
{
    Q_OBJECT

public:
    using RunAndValidateOptimizerFct = double (*)(OptimizePanorama&);
    using InitialMatchTable = QVector<QVector<PanoLink>>;

    // A k x k block of head-grid cells and how well its neighbours are linked.
    struct GridGroup
    {
        int score = 0;
        std::vector<int> pictures; // row by row, stack index 0 of each cell
    };

    PanoDef* panoDef;
    OptimOptions options;
    // Guards options: an editor sets them on its thread while a run takes its copy.
    std::mutex optionsMutex;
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

    // The optimisation run on the panorama with the options set by setOptions: the stages the
    // options enable, the write-back and the timing table. Returns the panorama's RMS (-1 with
    // nothing to optimise). On an exception the working tables are emptied, ProgressClose is
    // emitted and the exception goes on.
    double OptimiseFinal();

    // ---- Problem structure --------------------------------------------------------------------

    // Groups the listed pictures by the key of the grouping mode (0 to 10); groups come in the
    // order of their key texts, members in list order.
    static void groupImages(OptimizationProblem& problem, const std::vector<int>& pictures,
                            const QVector<Camera>& cams, const QVector<QPointer<ImageDef>>& records,
                            int mode, const QVector<QVector<int>>& stacks);
    static QString dumpGroups(const OptimizationProblem& problem);
    static QString dumpUnknowns(const OptimizationProblem& problem);
    static QString dumpProblemOptions(const ProblemOptions& options);

    // ---- Numeric solver for every lens model --------------------------------------------------

    // Moves the problem's unknowns of `moved` (against `fixed`) to minimise the control-point
    // error of every linked pair with a moved first picture; Huber weighting with huberMode 2.
    // Returns the final RMS (Huber off); 10000 when there are fewer points than unknowns.
    float LM_fisheye_Diff_Sparse(const std::vector<int>& moved, const std::vector<int>& fixed,
                                 OptimizationProblem& problem, int huberMode, double lambda0,
                                 double factor, double dst, bool progress, bool normalise,
                                 bool precise);
    // Sum over the pair's points of Camera::controlPointError; out receives their roots.
    double pairSquaredErrors(int i, int j, bool huber, double* out, double dst) const;
    // sqrt(sum of the squared errors / points) over the list; 0 without points.
    double pairListRms(const std::vector<MatchedPair>& pairs, bool huber, double* out, double dst) const;
    // pairListRms over every linked ordered pair of listed pictures, in list order.
    double rmsOfPictures(const std::vector<int>& pictures, bool huber, double* out, double dst) const;
    // Forward-difference Jacobian of the pair list's residuals (Huber off), m rows, one column
    // per unknown; only the rows of the pairs an unknown moves are evaluated.
    void numericJacobian(const std::vector<MatchedPair>& pairs, const std::vector<int>& moved,
                         const std::vector<int>& fixed, std::vector<OptimUnknown>& unknowns, int m,
                         double dst, const OptimizationProblem& problem, bool huber,
                         ZSparseMapMatrix& J, bool normalise);

    // ---- Optimisation steps -------------------------------------------------------------------

    // Runs the solver that fits the moving pictures: the numeric one unless every lens is
    // standard and no distortion, distortion term or viewpoint matrix is asked for; then the
    // sparse analytic one from 6 moving pictures on, the dense one below. Returns its RMS.
    double runSolver(bool standardLenses, const std::vector<int>& moving, const std::vector<int>& fixed,
                     OptimizationProblem& problem, bool robust, double t0, double t1, double t2,
                     bool saveFirst, bool quick, int distortionTerms, bool estimateFocal,
                     bool estimateViewpoint, bool lensPass, bool fine);
    // Picture b against picture a (held).
    double OptimizeLocal(bool standardLenses, int a, int b, OptimizationProblem& problem, double t0,
                         double t1, double t2);
    double OptimizeGlobal(bool standardLenses, const std::vector<int>& moving,
                          const std::vector<int>& fixed, OptimizationProblem& problem, bool saveFirst,
                          double t0, double t1, double t2);
    double OptimizeFinal(bool standardLenses, const std::vector<int>& moving,
                         const std::vector<int>& fixed, OptimizationProblem& problem, bool robust,
                         double t0, double t1, double t2, bool estimateViewpoint);
    double OptimizeLensDistortion(bool standardLenses, const std::vector<int>& moving,
                                  const std::vector<int>& fixed, OptimizationProblem& problem,
                                  bool robust, double t0, double t1, double t2);
    // The local step, then four roll trials from the pre-aligned rotation, then (with
    // cleanKeypoints) a cleaned pair; -1 after dropping the pair (both counts negated).
    double optimizePairWithRolls(bool standardLenses, int a, int b, OptimizationProblem& problem,
                                 bool cleanKeypoints, double t0, double t1, double goal, double t2);
    // Up to 8 attempts, each shaking the worst pair apart and then dropping it; -1 when the
    // goal is not reached.
    double relaxGlobal(bool standardLenses, const std::vector<int>& moving, const std::vector<int>& fixed,
                       int unused, OptimizationProblem& problem, double t0, double t1, double goal,
                       double t2);
    void prealignPair(int a, int b);
    // Turns b so that the centroids of the pair's points meet.
    void alignPairByCentroids(int a, int b);
    // The ordered pair of the list with the largest RMS; (-1, -1) with at most two evaluated.
    float findWorstPair(bool standardLenses, const std::vector<int>& pictures, int& a, int& b, double t2);
    // Negates both counts of the pair.
    void dropPair(int a, int b);

    // ---- Cleaning and dumps --------------------------------------------------------------------

    // Removes both counts of the pair and clears both links.
    void removePair(int a, int b);
    // Keeps the points of the pair whose residual is below the tolerance (mode 0) or the
    // `limit` best ones (mode 1); provisional links keep all.
    void CleanKeypoints(bool standardLenses, int a, int b, int mode, int limit, double tolerance,
                        double huber);
    void cleanBadPoints(bool standardLenses, const std::vector<int>& pictures, const OptimOptions& options);
    void cleanLink(bool standardLenses, const std::vector<int>& pictures, double tolerance, double huber);
    void purgeDroppedLinks(bool standardLenses, const std::vector<int>& pictures, double unused);
    void removeProvisionalLinks(int unused, const std::vector<int>& pictures);
    void dumpParameters(const std::vector<int>& pictures, int unused);
    void DumpRMS(bool standardLenses, const std::vector<int>& pictures, double huber);

    // ---- Picture selection and local optimising ------------------------------------------------

    // Pictures outside the list linked to it, increasing.
    static std::vector<int> linkedNeighbours(const PanoDef& pano, const std::vector<int>& pictures);
    // The first listed member of every optimisation group, in group order.
    std::vector<int> groupRepresentatives(const std::vector<int>& pictures) const;
    void findReferencePicture(const std::vector<int>& pictures, int& a, int& b) const;
    void findNextPicture(const std::vector<int>& pictures, const std::vector<int>& result, int& partner,
                         int& picture) const;
    // Positions the pictures one after the other from a reference (or the seed); returns them
    // in positioning order, or the whole list when a picture is left without a partner.
    std::vector<int> localOptimizing(const std::vector<int>& pictures, const std::vector<int>& seed,
                                     OptimizationProblem& problem, bool cleanLinks, double t0, double t1,
                                     double goal, double t2);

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
    // the reference rotation, fixed pictures hold their rotation and focal length.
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

    // ---- Run hooks and their checks -----------------------------------------------------------

    // The optimisation run and nothing more (the hook installed at construction).
    static double runAndValidateDefault(OptimizePanorama& optimizer);
    // A run whose distortion leaves the limits of lensDistortionWithinLimits is repeated from
    // cameras reset from their pictures, without the second lens stage.
    static double runAndValidateLensLimits(OptimizePanorama& optimizer);
    // A run leaving a picture unlinked, or above 5 px RMS, switches the automatic render off.
    static double runAndValidateConnectivity(OptimizePanorama& optimizer);
    static double runAndSplitLinked(OptimizePanorama& optimizer);
    // Every camera's k1 within [-0.1, 0.2] (single-precision bounds); true without pictures.
    static bool lensDistortionWithinLimits(const PanoDef& pano, double unused);
    // The listed pictures with a control point towards a listed picture (itself included).
    static std::vector<int> linkedPicturesAmong(const PanoDef& pano, const std::vector<int>& pictures);
    // Anchors every listed picture without links to the nearest linked one (by yaw, pitch and
    // roll). With fewer than 3 linked pictures nothing is anchored and their count is returned;
    // otherwise the number of orphans.
    static int anchorOrphanPictures(OrphanAnchors& anchors, const SpinLockedHash<int>& counts,
                                    const std::vector<int>& pictures, const QVector<Camera>& cams);
    // Puts each orphan back at its relative rotation from its reference; empties the anchors.
    static void applyOrphanAnchors(OrphanAnchors& anchors, QVector<Camera>& cams);

    // ---- Positioning of rigs and alignment on known camera positions -------------------------

    // Places the pictures one after the other with the general solver, each next to a placed
    // partner (stack representatives first), from the best-linked pair of representatives or
    // from the already positioned pictures. Returns the placed pictures, or the whole list when
    // a picture is left without a partner.
    std::vector<int> positioning(const std::vector<int>& pictures, const std::vector<int>& positioned,
                                 OptimizationProblem& problem, bool cleanLinks, double t0, double t1,
                                 double tolerance, double t2);
    // Groups of at least two pictures joined by non-zero counts, pictures ascending, largest
    // group first; `groups` is emptied first and returned.
    static std::vector<std::vector<int>>& linkedGroups(const SpinLockedHash<int>& counts, int pictureCount,
                                                       std::vector<std::vector<int>>& groups);
    // The mean rotation M with R_k M = K_k over the cameras taken: the listed indices, else the
    // cameras whose mask bit is clear (every camera without a mask). Positions hold yaw, pitch
    // and roll per camera. Identity when nothing is taken or the sizes disagree (logged).
    ZMatrix computeRotationBetweenTwoCameraGrid(const QVector<Camera>* cams1, const QVector<Camera>* cams2,
                                                const std::vector<bool>* mask);
    ZMatrix computeRotationBetweenTwoCameraGrid(const QVector<Camera>* cams, const std::vector<float>* ypr,
                                                const std::vector<bool>* mask, const std::vector<int>* indices);
    // Least-squares fit of a global rotation G, two angle scales and one rotation P_g per group
    // with C_b P_g = G K'_b for every grouped picture b. Scales start at 1.
    void refineGridRotation(const QVector<Camera>* cams, const std::vector<float>* known,
                            const std::vector<std::vector<int>>& groups, ZMatrix& global,
                            std::vector<ZMatrix>& groupRotations, double scales[2]);
    // Finds the rows and the yaw and pitch steps of a shooting grid (pictures in shooting
    // order, column by column) and places every picture without points towards a reference
    // from its nearest references on the grid.
    void mlgGrid(const std::vector<int>& references, const std::vector<int>& pictures);
    // Removes the links whose relative rotation disagrees with the known positions by more than
    // 0.49 of the first picture's field of view, and the links of at most 4 points.
    void cleanLinksWithKnownPositions(const QVector<Camera>& cams, const std::vector<float>& known,
                                      SpinLockedHash<PanoLink>& pairLinks, SpinLockedHash<int>& counts,
                                      const std::vector<int>& pictures, double referenceFov);

    // Positioning of a motorised-head grid of standard-lens pictures (rows of columns, stacks of
    // pictures per cell): the common focal length and the yaw and pitch steps from the best-linked
    // blocks, the grid pitch by a sweep of one-degree offsets, the placement of every picture, and
    // temporary links for the listed pairs. Returns the picture list.
    std::vector<int> matrixLocalOptimizing(bool standardLenses, const std::vector<int>& movable,
                                           const std::vector<int>& pictures, int order, double t0, double t1,
                                           double goal, int rows, int stackDepth, bool fullCircle,
                                           const QVector<QPair<int, QVector<int>>>& temporaryLinks,
                                           bool fixedFocal, int force);
    // One numeric solve of a block with its own problem (focal, distortion, offsets and
    // viewpoint shared by the block); returns its RMS.
    double solveGroup(const std::vector<int>& moving, const std::vector<int>& fixed, const OptimOptions& groupOptions,
                      bool lensPass, double t0, double t1);

    // ---- Geometry analysis --------------------------------------------------------------------

    // Makes the pair matcher of an analysis (a FindRelation unless a caller replaced it).
    std::function<std::unique_ptr<FindRelation>()> makeRelation;

    // Every pair (i, j < i) whose cameras make the pictures overlap is matched inside its
    // overlap zones, by the mode: below 0 none, 0 the pairs without points, above 0 all (the
    // new points are added; 2 replaces the old ones). One progress step per pair; an abort
    // stops at the next pair.
    void geometryAnalysis(int mode);
    // The same for each listed picture against each partner (empty: every picture), each
    // unordered pair once; every analysed pair gets its RMS and per-point errors under the
    // current cameras (Huber threshold `threshold`) in both of its links.
    void localGeometryAnalysis(std::vector<int> pictures, std::vector<int> partners, int mode, double threshold);
    // Matches pictures a and b inside the two zones (clipped to the pictures) and adds the
    // points to the pair; the matcher reports its progress through the optimiser.
    void detectPairInZones(int a, int b, QRectF zoneA, QRectF zoneB);
    // Four synthetic points for every pair of the panorama that overlaps without points, so
    // that hand-placed pictures keep their places. Returns the picture count.
    int addLinksToManuallyLocatedPictures();
    // Unlinks every picture outside the largest linked group of the panorama; returns the
    // number of linked groups found.
    static int keepLargestLinkedGroup(PanoDef& pano);

signals:
    void ProgressOpen(QString pr, QString str = QString());
    void ProgressNextStage(int mini, int maxi, QString str = QString());
    void ProgressStep();
    void ProgressClose();

public slots:
    void Abort() { aborted.store(true); }

private:
    // The stages of OptimiseFinal after the copy of the options.
    double runPipeline();
    // Orientation recovery, parameters of pictures without links and hard links; then
    // ProgressClose.
    void completeRun(const OptimizationProblem& problem, const std::vector<int>& fixed, bool positionsKnown,
                     bool keptOrientation, const QVector<Camera>& initialCameras);
    // Replaces the links of every pair with initial matches by the thinned matches the cameras
    // confirm, then solves again; true when a point was kept.
    bool analyseInitialMatches(bool standardLenses, OptimizationProblem& problem, const std::vector<int>& fixed,
                               double t0, double t1, double t2);

    // One pair of an analysis: overlap test, log lines, mode, match and merge. True when the
    // pair was matched.
    bool analyseOverlappingPair(FindRelation& relation, int i, int j, int mode, bool oneBased);
    // Adds the new points to (i, j) and, swapped, to (j, i); sets or removes both counts.
    // Returns the pair's point count.
    int mergePairPoints(int i, int j, const PanoLink& found);
    // The pair's RMS under the current cameras into both links, with the per-point errors.
    void scorePair(int i, int j, double threshold);
    std::unique_ptr<FindRelation> createRelation();

    int matchesOf(int p, int q) const;
    bool linkedPair(int p, int q) const;
    void log(const QString& text) { messageConnector()->log(text, QVariant()); }

    int m_progressCounter = 0;
};

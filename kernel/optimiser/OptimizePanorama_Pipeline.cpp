// The optimisation run of a still panorama: which pictures move, the position reset, the
// positioning, the refinement stages, the orientation recovery, pictures without links, hard
// links, the RMS of every linked pair with the write-back, and the timing table.

#include "optimiser/OptimizePanorama.h"

#include "detection/ControlPointThinning.h"
#include "document/PanoDef.h"
#include "optimiser/GridRotation.h"

#include "records/ImageDef.h"
#include "ZChronometer.h"
#include "ZRotation.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace {

// The name strings are also the timer keys: RunTimers compares their addresses, while ZChronometer
// is given the text. Code that wants to stop one of these timers through RunTimers has to pass the
// same constant, not an equal string.
const QString kAll = QStringLiteral("OptimizePanorama::ALL");
const QString kPrepare = QStringLiteral("OptimizePanorama::Prepare");
const QString kLG = QStringLiteral("OptimizePanorama::LG");
const QString kFinal1 = QStringLiteral("OptimizePanorama::optFinal1");
const QString kCleanBadLinks = QStringLiteral("OptimizePanorama::CleanBadLinks");
const QString kLens1 = QStringLiteral("OptimizePanorama::optLens1");
const QString kGeoAnalyse = QStringLiteral("OptimizePanorama::geoAnalyse");
const QString kGeoDetectPair = QStringLiteral("OptimizePanorama::geoDetectPair");
const QString kCleanBadPoint = QStringLiteral("OptimizePanorama::CleanBadPoint");
const QString kFinal2 = QStringLiteral("OptimizePanorama::optFinal2");
const QString kLens2 = QStringLiteral("OptimizePanorama::optLens2");
// No code in this file starts a timer under this name; it is only read for the table and reset.
// The text therefore has to match the name it is started under.
const QString kHardLinking = QStringLiteral("OptimizePanorama::hardLinking");
const QString kRms = QStringLiteral("OptimizePanorama::RMS");
// The three solver timers are likewise only read, counted and reset here, so changing one of these
// strings alone would leave its row in the timing table without data.
const QString kDense = QStringLiteral("OptimizePanorama::DenseBundleAdjustLM");
const QString kAnalyticSparse = QStringLiteral("OptimizePanorama::LM_Analytic_Sparse");
const QString kDiffSparse = QStringLiteral("OptimizePanorama::LM_Diff_Sparse");

// Every named scope a run may leave running when a stage throws.
const QString* const kStageTimers[] = {&kPrepare, &kLG, &kFinal1, &kCleanBadLinks, &kLens1, &kGeoAnalyse,
                                       &kGeoDetectPair, &kCleanBadPoint, &kFinal2, &kLens2, &kHardLinking,
                                       &kRms};

// Starts and stops named timers, and stops whatever is still running when it goes.
class RunTimers
{
public:
    // Runs on a normal return and while an exception unwinds runPipeline, so a stage that throws
    // between start and stop leaves no timer of this object running.
    ~RunTimers()
    {
        for (const QString* name : m_running)
            ZChronometer::stop(*name);
    }
    void start(const QString& name)
    {
        // Compares pointers, not text. A second start of a running timer is ignored, so each name
        // is in m_running at most once and one stop is enough to end it.
        if (std::find(m_running.begin(), m_running.end(), &name) != m_running.end())
            return;
        ZChronometer::start(name);
        m_running.push_back(&name);
    }
    void stop(const QString& name)
    {
        // A stop without a matching start does nothing. runPipeline relies on this: it stops
        // kPrepare once on the way to the positioning and again after all branches have joined.
        auto it = std::find(m_running.begin(), m_running.end(), &name);
        if (it == m_running.end())
            return;
        ZChronometer::stop(name);
        m_running.erase(it);
    }

private:
    // Holds addresses, so every name passed to start must outlive this object; the namespace
    // constants do, a temporary string would not.
    std::vector<const QString*> m_running;
};

// Turns zero-based indices into the picture numbers shown in the log, each followed by a space:
// {0, 2} gives "1 3 ". An empty list gives an empty text.
QString oneBased(const std::vector<int>& list)
{
    QString text;
    for (int p : list)
        text += QStringLiteral("%1 ").arg(p + 1);
    return text;
}

// The list's entries inside [0, n), in order; each dropped one is logged.
template <typename List>
std::vector<int> checkedIndices(const List& list, int n, const QString& what, ZMessageConnector* log)
{
    // Order and duplicates are kept. With n = 3, the list {2, 3, -1} yields {2}, and the log names
    // 3 and -1 as they were given, zero-based.
    std::vector<int> kept;
    for (int p : list) {
        if (p >= 0 && p < n)
            kept.push_back(p);
        else
            log->log(QStringLiteral("  %1: picture %2 out of range dropped\n").arg(what).arg(p), QVariant());
    }
    return kept;
}

} // namespace

// Prepares the shared state for one run and hands over to runPipeline. Returns the panorama's RMS,
// or 0.0 when there is no panorama. An exception leaves the link tables empty, closes the progress
// display and goes on to the caller.
double OptimizePanorama::OptimiseFinal()
{
    {
        // The options are copied under the lock and the run reads only runOptions, so a change
        // made to options while the stages work takes effect in the next run, not halfway through
        // this one.
        std::lock_guard<std::mutex> lock(optionsMutex);
        runOptions = options;
    }
    // An abort requested before this point is forgotten; only one raised during the run counts.
    aborted.store(false);
    // Nothing of an earlier run reaches this one.
    linkPointCounts.clear();
    links.clear();
    initialMatches.reset();
    if (!panoDef)
        return 0.0;
    try {
        return runPipeline();
    } catch (...) {
        // The tables may be half updated when a stage throws, so they are emptied rather than left
        // for a later reader. They are not cleared after a successful run.
        linkPointCounts.clear();
        links.clear();
        initialMatches.reset();
        emit ProgressClose();
        throw;
    }
}

// Runs the stages in a fixed order on the working cameras and links, then computes the RMS, stores
// the state and builds the timing report. The result is pano.rms: -1.0 if there was nothing to
// move, the previous value if no option is enabled.
double OptimizePanorama::runPipeline()
{
    PanoDef& pano = *panoDef;
    // A reference, not a copy: the write to runOptions.Hscope further down is visible through o in
    // every later call that receives it.
    const OptimOptions& o = runOptions;
    const double t0 = o.levenbergDampingParameter;
    const double t1 = o.levenbergDampingFactor;
    const double t2 = o.huberThreshold;
    OptimizationProblem problem;
    ZMessageConnector::forwardLog(problem.messageConnector(), messageConnector());
    RunTimers timers;
    timers.start(kAll);

    const int n = pano.pictures.size();
    std::vector<int> allIds(size_t(std::max(n, 0)));
    std::iota(allIds.begin(), allIds.end(), 0);
    std::vector<int> movable, fixed, allPictures;
    bool standardLenses = true;
    bool positionsKnown = false;
    bool keptOrientation = false;
    QVector<Camera> initialCameras;
    bool endedInPreparation = false;
    bool skipToRms = false;
    bool stagesSkipped = false;

    // Captures by reference, so it uses the value standardLenses has when it is called, after the
    // lens models have been examined.
    const auto dumps = [&](const std::vector<int>& list) {
        dumpParameters(list, 0);
        DumpRMS(standardLenses, list, t2);
    };

    // With nothing enabled, preparation, stages, RMS and write-back are all passed over and only
    // the timing part runs.
    if (o.EnabledCount() != 0) {
        // ---- Preparation ----
        timers.start(kPrepare);
        const std::vector<int> selected = checkedIndices(o.selectedPictures, n, QStringLiteral("Selected pictures"), messageConnector());
        const std::vector<int> compared = checkedIndices(o.otherPictures, n, QStringLiteral("Compared pictures"), messageConnector());
        // This tests the checked list, so a selection whose entries were all out of range is
        // treated like no selection at all.
        if (selected.empty()) {
            movable = linkedPicturesAmong(pano, allIds);
        } else {
            movable = selected;
            // Each round turns the previous ring of neighbours into movable pictures and fetches a
            // new ring as fixed. With one round the selection moves and its neighbours hold; with
            // two, those first neighbours move as well. With zero rounds fixed stays empty, which
            // permits the steps below that require fixed.empty().
            for (int round = 0; round < o.neighbourRounds; ++round) {
                movable.insert(movable.end(), fixed.begin(), fixed.end());
                fixed = linkedNeighbours(pano, movable);
            }
        }
        if (o.matrixLG || o.gridLG)
            movable = allIds;
        // Without a movable picture there is nothing to solve: the RMS becomes -1.0, and neither
        // the RMS pass nor the write-back runs. Geometry analysis is exempt and goes on even with
        // an empty movable list.
        if (movable.empty() && !o.geoAnalyse) {
            pano.rms = -1.0;
            endedInPreparation = true;
        } else {
            allPictures = movable;
            allPictures.insert(allPictures.end(), fixed.begin(), fixed.end());
            const int nMovable = int(movable.size());
            bool mixedLenses = false;
            // Looks at every picture, not just the movable ones, since one other lens model
            // anywhere switches the whole run to the non-standard solvers. Pictures beyond the end
            // of the camera array count as model 0.
            for (int p : allIds) {
                const int model = p < pano.cameras.size() ? pano.cameras[p].model : 0;
                standardLenses = standardLenses && model == LensModel_standard;
                mixedLenses = mixedLenses || (!pano.cameras.isEmpty() && model != pano.cameras[0].model);
            }
            // Must be taken before the reset and before any stage writes to the cameras, because
            // completeRun needs the cameras as they were on entry.
            if (o.keepOrientation) {
                initialCameras = pano.cameras;
                keptOrientation = true;
            }

            // Focal and position lists shorter than the pictures are not applied.
            const bool focalsUsable = o.cam_focalProvided && (o.cam_focal.size() == 1 || o.cam_focal.size() >= n);
            // Three values per picture: 5 pictures need at least 15. Surplus values are cut off
            // when the list is merged.
            const bool positionsUsable = o.cam_positions.size() >= 3 * n;
            // Provided focals and positions are judged separately, so one unusable list does not
            // hold back the other. SetCamerasFromOptions is called either way and learns from its
            // flags which lists to apply.
            const auto mergeProvided = [&]() {
                if (o.cam_focalProvided && !focalsUsable)
                    log(QStringLiteral("  Provided focal values (%1) do not cover the %2 pictures: not applied\n").arg(o.cam_focal.size()).arg(n));
                if (!positionsUsable && !o.cam_positions.isEmpty())
                    log(QStringLiteral("  Provided positions (%1 values) do not cover the %2 pictures: not applied\n").arg(o.cam_positions.size()).arg(n));
                std::vector<float> focals(o.cam_focal.begin(), o.cam_focal.end());
                std::vector<float> positions;
                if (positionsUsable)
                    positions.assign(o.cam_positions.begin(), o.cam_positions.begin() + 3 * n);
                pano.SetCamerasFromOptions(focalsUsable, focals, o.cam_distortionProvided, positionsUsable, positions,
                                           o.cam_k1, o.cam_k2, o.cam_k3);
            };
            QString resetText;
            // A reset needs a stage that can solve positions again and no fixed pictures; when
            // some are fixed, the stored positions are left as they are.
            if (fixed.empty() && !o.rmsOnly && (o.matrixLG || o.optLG || o.optFinal1 || o.gridLG) && o.resetPositions) {
                if (o.cam_positionProvided) {
                    resetText = QStringLiteral("  Reset Positions Enhanced");
                    mergeProvided();
                } else {
                    resetText = QStringLiteral("  Reset Positions ");
                    pano.SyncCameraArray();
                }
            }
            // Has to follow the reset: it brings the panorama's state into the working cameras
            // that all later stages read, so loading earlier would leave them with the old
            // positions.
            loadPanoramaState();

            float S = 0.0f;
            for (int p : allIds) {
                // A missing record adds no pixels but still counts in n, which lowers the mean.
                const ImageDef* record = pano.pictures[p];
                if (record)
                    S += float(record->width) * float(record->height);
            }
            // Ten units of error per 6 million pixels of mean picture size. Pictures of 4000 x
            // 3000 average 12 million, so a = 20.
            const double a = double(float(S / float(std::max(n, 1))) / 6000000.0f) * 10.0;
            const double b = standardLenses ? a : 2.0 * a;
            // With standard lenses a = 20 gives 20 * 4 = 80. Other lenses double it to 40, giving
            // 160 if all share one model and 40 * 3 = 120 if models are mixed. For small pictures
            // the floor of 4 applies: 1 million pixels give a = 1.67, and the limit is 16.
            const double maxError = std::max(4.0, b) * (mixedLenses ? 3.0 : 4.0);
            gridMode = o.gridLG;

            log(QStringLiteral("OPTIMIZATION %1 - optimizer used %2 \n").arg(nMovable).arg(standardLenses ? 1 : 0));
            log(QStringLiteral("  ALLPictures: %1\n").arg(oneBased(allPictures)));
            log(QStringLiteral("  ID_movable : %1\n").arg(oneBased(movable)));
            log(QStringLiteral("  ID_fixed   : %1\n").arg(oneBased(fixed)));
            log(QStringLiteral("  Algo       : %1\n").arg(o.Summary()));
            log(QStringLiteral("  MaxError   : %1\n").arg(maxError, 3, 'g'));
            if (!resetText.isEmpty())
                log(resetText + QLatin1Char('\n'));

            // Only the RMS is wanted: grouping, stages and completeRun are passed over, and the
            // RMS pass works on the state just loaded.
            if (o.rmsOnly) {
                skipToRms = true;
            } else {
                // ---- Problem set-up ----
                emit ProgressOpen(QStringLiteral("%1x").arg(o.EnabledCount()), tr("Panorama optimization"));
                if (o.AnyEnabled()) {
                    // 1 gives every movable picture its own hasH, 0 takes it away, and -1 leaves
                    // the cameras alone but zeroes Hscope. This comes before the grouping, which
                    // receives both the cameras and the options.
                    if (o.MultipleVPHandling == 1) {
                        for (int p : movable)
                            cameras[p].hasH = true;
                        // With no fixed picture to serve as reference, the first movable one goes
                        // without hasH.
                        if (fixed.empty() && !movable.empty())
                            cameras[movable.front()].hasH = false;
                    } else if (o.MultipleVPHandling == 0) {
                        for (int p : movable)
                            cameras[p].hasH = false;
                    } else if (o.MultipleVPHandling == -1) {
                        runOptions.Hscope = 0;
                    }
                }
                // Counts against the working cameras: 4 cameras need 12 values. It later decides
                // whether links are checked against the given positions.
                positionsKnown = o.cam_positionProvided && o.cam_positions.size() >= 3 * cameras.size();
                // The order matters: the groups are formed first, then the scopes set, the groups
                // assigned to the cameras, the linked pairs entered, and the problem options built
                // from all of these. The merging step repeats the same sequence with criterion 0.
                const auto groupPictures = [&](int criterion) {
                    groupImages(problem, allIds, cameras, pano.pictures, criterion, pano.stacks);
                    problem.setScopes(o);
                    problem.assignOptimizationGroups(allIds, cameras);
                    problem.setLinkedPairs(pano);
                    problem.buildProblemOptions(o, allIds, cameras, pano.pictures);
                    log(dumpGroups(problem));
                };
                if (o.AnyEnabled())
                    groupPictures(o.groupingCriteria);

                // ---- Positioning ----
                timers.stop(kPrepare);
                // At most one positioning method runs, tried in the order matrix, local, grid. One
                // whose conditions fail falls through to the next, and with none left the movable
                // pictures go to the later stages unpositioned. Each branch sets optimisedIds, the
                // list those stages work on.
                timers.start(kLG);
                if (o.matrixLG && nMovable >= 2 && o.matLGRow >= 1 && o.matLGStack >= 1) {
                    matrixLocalOptimizing(standardLenses, movable, allIds, o.matLGMode, t0, t1, maxError, o.matLGRow,
                                          o.matLGStack, o.matLG360, o.matLGLink, problem.globalOptions.fixedFov,
                                          o.temporaryLinksForce);
                    // The matrix covers all pictures, since movable was widened to allIds above.
                    // Fixed neighbours of a selection are dropped, so the later stages may move
                    // them too.
                    optimisedIds = allIds;
                    fixed.clear();
                    allPictures = movable;
                } else if (o.optLG && nMovable >= 2) {
                    if (standardLenses) {
                        optimisedIds = localOptimizing(movable, fixed, problem, o.cleanLinks, t0, t1, maxError, t2);
                        problem.shareFocalByScope(movable, cameras);
                    } else {
                        optimisedIds = positioning(movable, fixed, problem, o.cleanLinks, t0, t1, maxError, t2);
                    }
                } else if (o.gridLG && nMovable >= 2) {
                    if (o.resetPositions) {
                        // Loading the panorama state again replaces the working cameras, and with
                        // them the groups assigned just before. Both group numbers are saved by
                        // index and put back afterwards; the double bound covers a camera count
                        // that changed in between.
                        QVector<int> groupsOf, ranks;
                        for (const Camera& c : cameras) {
                            groupsOf.append(c.optimizationGroup);
                            ranks.append(c.secondaryGroup);
                        }
                        mergeProvided();
                        loadPanoramaState();
                        for (int k = 0; k < cameras.size() && k < groupsOf.size(); ++k) {
                            cameras[k].optimizationGroup = groupsOf[k];
                            cameras[k].secondaryGroup = ranks[k];
                        }
                    }
                    fixed.clear();
                    movable = allIds;
                    optimisedIds = movable;
                } else {
                    optimisedIds = movable;
                }
                timers.stop(kLG);

                // Ends the run after the positioning. completeRun is passed over as well, so
                // initialCameras is not used on this path; the RMS and the write-back still take
                // place.
                if (o.stopAfterLG) {
                    skipToRms = true;
                } else {
                    // Asked before each optional stage, so an abort skips the stages still to
                    // come. completeRun, the RMS pass and the write-back do not depend on it, and
                    // what was reached so far is stored.
                    const auto notAborted = [this]() { return !aborted.load(); };
                    // ---- Full optimisation 1 ----
                    if (notAborted() && o.optFinal1) {
                        timers.start(kFinal1);
                        emit ProgressNextStage(0, 100, tr("Full optimize stage 1"));
                        log(QStringLiteral("  OptimiseFinal - Robust\n"));
                        OptimizeFinal(standardLenses, optimisedIds, fixed, problem, true, t0, t1, t2, false);
                        dumps(optimisedIds);
                        timers.stop(kFinal1);
                        if (o.matrixLG) {
                            // Weak links (fewer than 4 points) aside, the first linked block holds
                            // still while the weakly linked pictures move.
                            SpinLockedHash<int> strong = linkPointCounts;
                            // Existing entries of 1 to 3 points are set to 0 in strong, while
                            // linkPointCounts keeps the real counts. Pairs without an entry do not
                            // gain one.
                            for (int i = 0; i < n; ++i)
                                for (int j = 0; j < n; ++j)
                                    if (strong.contains(i, j) && strong.value(i, j) <= 3)
                                        strong.insert(i, j, 0);
                            std::vector<std::vector<int>> groups;
                            linkedGroups(strong, n, groups);
                            // Say 7 of 10 pictures hang together by 4 or more points and come
                            // first: those 7 are passed as fixed and a second solve settles the
                            // other 3. A block of all n pictures leaves nothing weak to move, and
                            // one below 4 pictures is not used as an anchor.
                            if (!groups.empty() && groups.front().size() >= 4 && int(groups.front().size()) < n) {
                                emit ProgressNextStage(0, 100, tr("Full optimize stage 1 (weak links)"));
                                timers.start(kFinal1);
                                log(QStringLiteral("  OptimiseFinal - Robust\n"));
                                OptimizeFinal(standardLenses, optimisedIds, groups.front(), problem, true, t0, t1, t2, false);
                                dumps(optimisedIds);
                                timers.stop(kFinal1);
                            }
                        }
                    }
                    // ---- Link cleaning ----
                    if (notAborted() && o.cleanLinks) {
                        timers.start(kCleanBadLinks);
                        log(QStringLiteral("  CleanLinks\n"));
                        cleanLink(standardLenses, optimisedIds, o.cleanLinksThreshold, t2);
                        // Marks the links as altered, which makes the RMS pass keep their modified
                        // marks unless the flag has been cleared by then.
                        pano.linksChanged = true;
                        dumps(optimisedIds);
                        emit ProgressStep();
                        timers.stop(kCleanBadLinks);
                    }
                    // ---- Lens 1 ----
                    const auto lensStage = [&](const QString& timer, bool shareFov) {
                        timers.start(timer);
                        // Decides nothing but the progress text: one picture with hasH is enough
                        // to announce multiple viewpoints.
                        bool viewpoints = false;
                        for (int p : optimisedIds)
                            viewpoints = viewpoints || (p >= 0 && p < cameras.size() && cameras[p].hasH);
                        emit ProgressNextStage(0, 100, viewpoints ? tr("Calculating multiple viewpoint")
                                                                  : tr("Correcting lens distortion"));
                        log(QStringLiteral("  OptimiseLensDistortion\n"));
                        if (shareFov && o.gridLG && standardLenses)
                            problem.shareFocalByScope(movable, cameras);
                        OptimizeLensDistortion(standardLenses, optimisedIds, fixed, problem, true, t0, t1, t2);
                        dumps(allPictures);
                        timers.stop(timer);
                    };
                    if (notAborted() && o.optLens1)
                        lensStage(kLens1, true);
                    // ---- Geometry analysis and pair detection ----
                    if (notAborted() && o.geoAnalyse) {
                        timers.start(kGeoAnalyse);
                        // Without a selection the analysis takes in the whole panorama; otherwise
                        // it is limited to the movable pictures and the checked comparison list.
                        if (selected.empty())
                            geometryAnalysis(o.gaMode);
                        else
                            localGeometryAnalysis(movable, compared, o.gaMode, t2);
                        pano.linksChanged = true;
                        // The analysis may concern pictures outside the original list, so later
                        // dumps of allPictures report on all of them.
                        allPictures = allIds;
                        // An abort raised while the analysis runs does not carry over: the stages
                        // after it still take place.
                        aborted.store(false);
                        timers.stop(kGeoAnalyse);
                    }
                    if (notAborted() && o.geoDetectPair) {
                        timers.start(kGeoDetectPair);
                        if (movable.size() >= 2) {
                            // Only the first two movable pictures are used. The eight parameters
                            // are two rectangles as x, y, width and height: values 0 to 3 for the
                            // first picture, 4 to 7 for the second.
                            const int a = movable[0], b = movable[1];
                            const double* z = o.detectPairParameters;
                            detectPairInZones(a, b, QRectF(z[0], z[1], z[2], z[3]), QRectF(z[4], z[5], z[6], z[7]));
                            // Without a point between the two pictures there is nothing to score,
                            // and linksChanged stays as it was.
                            if (linkPointCounts.valueCopy(a, b) != 0) {
                                scorePair(a, b, t2);
                                pano.linksChanged = true;
                            }
                        }
                        timers.stop(kGeoDetectPair);
                    }
                    // ---- Initial matches ----
                    analyseInitialMatches(standardLenses, problem, fixed, t0, t1, t2);
                    // ---- Control-point cleaning ----
                    if (notAborted() && ((o.cleanPoints && o.cbpMode != 2) || (o.cleanLinks && o.cbpMode == 2))) {
                        timers.start(kCleanBadPoint);
                        log(QStringLiteral("  PostCleanPairsAndPoints\n"));
                        cleanBadPoints(standardLenses, optimisedIds, o);
                        if (positionsKnown) {
                            // Stays at -1 unless the first picture has a 35 mm focal length and a
                            // standard lens; the call below gets that value in place of an angle.
                            double fov = -1.0;
                            const ImageDef* first = n > 0 ? pano.pictures[0].data() : nullptr;
                            // Full angle in radians from the half extent cx. With cx = 1800, a
                            // focal of 50 and 100 pixels per mm: 1800 / 5000 = 0.36, atan gives
                            // 0.3456, so the angle is 0.691, about 39.6 degrees.
                            if (first && first->Focal35mm() > 0 && !cameras.isEmpty() && cameras[0].model == LensModel_standard)
                                fov = 2.0 * std::atan(cameras[0].cx / (double(first->Focal35mm()) * cameras[0].pixelsPer35mm));
                            const std::vector<float> known(o.cam_positions.begin(), o.cam_positions.end());
                            cleanLinksWithKnownPositions(cameras, known, links, linkPointCounts, allIds, fov);
                        }
                        pano.linksChanged = true;
                        dumps(optimisedIds);
                        emit ProgressStep();
                        timers.stop(kCleanBadPoint);
                    }
                    // ---- Full optimisation 2 and lens 2 ----
                    if (notAborted() && o.optFinal2) {
                        timers.start(kFinal2);
                        emit ProgressNextStage(0, 100, tr("Full optimize stage 2"));
                        log(QStringLiteral("  OptimiseFinal - Robust\n"));
                        OptimizeFinal(standardLenses, optimisedIds, fixed, problem, true, t0, t1, t2, true);
                        dumps(optimisedIds);
                        timers.stop(kFinal2);
                    }
                    if (notAborted() && o.optLens2)
                        lensStage(kLens2, false);
                    // ---- Merging of unknowns ----
                    if (o.AnyEnabled() && o.mergeUnknowns && fixed.empty() && problem.groups.size() >= 2 &&
                        (o.Fscope == 1 || o.Dscope == 1 || o.Oscope == 1) && !cameras.isEmpty()) {
                        double smallest = cameras[0].f, largest = cameras[0].f;
                        for (const Camera& c : cameras) {
                            smallest = std::min(smallest, c.f);
                            largest = std::max(largest, c.f);
                        }
                        // The range of focals relative to its midpoint, so picture size does not
                        // matter. 1000 and 1100 give 100 / 1050 = 0.095 and are merged; 1000 and
                        // 1200 give 200 / 1100 = 0.18 and stay separate.
                        const double spread = (largest - smallest) / ((largest + smallest) * 0.5);
                        if (spread < 0.15 && (o.optLens1 || o.optLens2 || o.optFinal1 || o.optFinal2)) {
                            // Close focals suggest that the groups can share their unknowns.
                            // Regrouping changes the problem, so it is rebuilt in full and solved
                            // once more, by the lens solver if a lens stage was enabled, otherwise
                            // by the full one.
                            groupImages(problem, allIds, cameras, pano.pictures, 0, pano.stacks);
                            problem.setScopes(o);
                            problem.assignOptimizationGroups(allIds, cameras);
                            problem.setLinkedPairs(pano);
                            problem.buildProblemOptions(o, allIds, cameras, pano.pictures);
                            log(QStringLiteral("  Decide to merge unknowns\n"));
                            log(dumpGroups(problem));
                            if (o.optLens1 || o.optLens2) {
                                emit ProgressNextStage(0, 100, tr("Correcting lens distortion"));
                                log(QStringLiteral("  OptimiseLensDistortion\n"));
                                OptimizeLensDistortion(standardLenses, optimisedIds, fixed, problem, true, t0, t1, t2);
                            } else {
                                emit ProgressNextStage(0, 100, tr("Full optimize stage 2"));
                                log(QStringLiteral("  OptimiseFinal - Robust\n"));
                                OptimizeFinal(standardLenses, optimisedIds, fixed, problem, true, t0, t1, t2, true);
                            }
                            dumps(allPictures);
                        }
                    }
                    // ---- Provisional links ----
                    if (notAborted() && o.matrixLG && o.cleanTemporaryLinks)
                        removeProvisionalLinks(standardLenses, std::vector<int>(optimisedIds));
                    // Only a run that was not aborted declares the links settled and the cameras
                    // updated. After an abort linksChanged keeps what the stages set. Both flags
                    // are set before completeRun, which can still alter them.
                    if (notAborted() && o.AnyEnabled()) {
                        pano.linksChanged = false;
                        pano.camerasUpdated = true;
                    }
                    completeRun(problem, fixed, positionsKnown, keptOrientation, initialCameras);
                    stagesSkipped = false;
                }
            }
        }
    }
    Q_UNUSED(stagesSkipped);
    // Ends the preparation timer on the paths that never reached the positioning: nothing enabled,
    // nothing movable, or RMS only. On the others it is already stopped and this has no effect.
    timers.stop(kPrepare);

    // ---- RMS and write-back ----
    if (!endedInPreparation && o.EnabledCount() != 0) {
        Q_UNUSED(skipToRms);
        timers.start(kRms);
        double total = 0.0;
        double count = 0.0;
        for (size_t p = 0; p < allIds.size(); ++p) {
            // q starts after p, so each pair is visited once with i < j. A pair needs at least one
            // point under (i, j) to be scored.
            for (size_t q = p + 1; q < allIds.size(); ++q) {
                const int i = allIds[p], j = allIds[q];
                if (linkPointCounts.value(i, j) < 1)
                    continue;
                PanoLink& forward = links.findOrInsert(i, j);
                // The pair is scored both ways, (i, j) then (j, i): the two transfers differ
                // whenever the two focal lengths do. The error column holds both, in that order.
                const int points = std::max(linkPointCounts.value(i, j), 0) + std::max(linkPointCounts.value(j, i), 0);
                // rmsOfPictures writes through the raw data pointer, so the column must have room
                // before the call: 30 points one way and 30 the other need 60 rows. A larger
                // column is kept, and entries past the current points are then not part of this
                // result.
                if (forward.errors.rows * forward.errors.cols < points)
                    forward.errors = ZMatrix(std::max(points, 1), 1);
                const double r = rmsOfPictures({i, j}, true, forward.errors.data, t2);
                forward.rms = r;
                // forward is used again after this insertion, so links must keep earlier
                // references valid when it gains an entry.
                PanoLink& mirror = links.findOrInsert(j, i);
                mirror.rms = r;
                // The mirror gets the errors in the same order as forward, (i, j) first; a reader
                // of the (j, i) link must not expect its own direction at the start.
                mirror.errors = forward.errors;
                const double c = linkPointCounts.value(j, i);
                // Squares are weighted by the point count, so a pair with many points weighs more.
                // RMS 2 on 10 points and 4 on 30 give (40 + 480) / 40 = 13, and the total is 3.61
                // rather than 3.
                total += r * r * c;
                count += c;
                // The modified marks are dropped only when no link change is pending; otherwise
                // they remain for whoever handles the change.
                if (!pano.linksChanged) {
                    forward.modified = false;
                    mirror.modified = false;
                }
            }
        }
        // Without a linked pair the panorama keeps its RMS.
        if (count > 0) {
            const double rms = std::sqrt(total / count);
            // A total of exactly zero does not replace the stored value either.
            if (rms != 0.0)
                pano.rms = rms;
        }
        timers.stop(kRms);
        // Comes after the loop so that the new RMS values and errors are in the links when the
        // working state goes back to the panorama. It also runs for RMS-only and aborted runs.
        storePanoramaState();
        log(QStringLiteral("  RMS Total : %1\n").arg(pano.rms, 0, 'g'));
    }

    // ---- Timing table ----
    timers.stop(kAll);
    const auto elapsed = [](const QString& name) { return ZChronometer::elapsed(name, -1); };
    QString report = QStringLiteral("TIMING OptimizePanorama\n");
    report += QStringLiteral("  TOTAL               : %1\n").arg(ZChronometer::durationText(elapsed(kAll)));
    const std::pair<const char*, const QString*> stages[] = {
        {"  Prepare             : %1\n", &kPrepare},     {"  LG                  : %1\n", &kLG},
        {"  Final1              : %1\n", &kFinal1},      {"  Lens1               : %1\n", &kLens1},
        {"  geoAnalyse          : %1\n", &kGeoAnalyse},  {"  geoDetectPair       : %1\n", &kGeoDetectPair},
        {"  CleanBadPoint       : %1\n", &kCleanBadPoint}, {"  Final2              : %1\n", &kFinal2},
        {"  Lens2               : %1\n", &kLens2},       {"  hardLinking         : %1\n", &kHardLinking},
        {"  RMS                 : %1\n", &kRms},
    };
    // Sums only the stages of the table above. Link cleaning has no row, so its time ends up under
    // "Autres": a total of 10 s with 8.5 s in the rows leaves 1.5 s there. The solver rows are for
    // information and are not subtracted.
    qint64 stageSum = 0;
    for (const auto& stage : stages) {
        const qint64 t = elapsed(*stage.second);
        stageSum += t;
        report += QString::fromLatin1(stage.first).arg(ZChronometer::durationText(t));
    }
    const std::pair<const char*, const QString*> solvers[] = {
        {"  LM_Analytic_Dense   : %1 ( %2 calls )\n", &kDense},
        {"  LM_Analytic_Sparse  : %1 ( %2 calls )\n", &kAnalyticSparse},
        {"  LM_Diff_Sparse      : %1 ( %2 calls )\n", &kDiffSparse},
    };
    for (const auto& solver : solvers)
        report += QString::fromLatin1(solver.first)
                      .arg(ZChronometer::durationText(elapsed(*solver.second)))
                      .arg(ZChronometer::count(*solver.second, -1));
    report += QStringLiteral("    Autres          : %1\n").arg(ZChronometer::durationText(elapsed(kAll) - stageSum));
    timingReport = report;
    // Rounds to the nearest whole millisecond: 1.6 becomes 2.
    const auto milliseconds = [&](const QString& name) {
        return qint64(std::llround(ZChronometer::elapsed(name, ZChronometer::Milliseconds, -1)));
    };
    pano.benchmark[PanoDef::OptimLocal] = milliseconds(kLG);
    pano.benchmark[PanoDef::OptimFirst] = milliseconds(kFinal1);
    pano.benchmark[PanoDef::OptimFinal] = milliseconds(kFinal2);
    // The benchmark takes the second lens stage; the time of the first goes only to the log below.
    pano.benchmark[PanoDef::OptimLdcMv] = milliseconds(kLens2);
    pano.benchmark[PanoDef::OptimTotal] = milliseconds(kAll);
    log(QStringLiteral("    Lens1 : %1 ms\n").arg(milliseconds(kLens1)));
    log(timingReport + QLatin1Char('\n'));
    // Resetting must come last, after the report, the benchmark and the log have read the timers,
    // so that the next run does not add to these times.
    ZChronometer::reset(kAll);
    for (const QString* name : kStageTimers)
        if (name != &kCleanBadLinks)
            ZChronometer::reset(*name);
    ZChronometer::reset(kDense);
    ZChronometer::reset(kAnalyticSparse);
    ZChronometer::reset(kDiffSparse);
    return pano.rms;
}

// Position calculus and levelling of the preview: viewpoint, horizontal centring, levelling
// from drawn lines, automatic projection, fit, output sizes and render scales.

#include "preview/RenderPreview.h"

#include "KernelContext.h"
#include "document/PanoDef.h"
#include "ZFits.h"
#include "camera/ZProjection.h"
#include "ZQuaternion.h"
#include "ZRotation.h"

#include <ceres/ceres.h>

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;


QString gNumber(double v)
{
    // Gives the shortest text that reads back as the same double. A float argument is widened
    // first, so 0.1f shows as 0.10000000149011612.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

void yprOf(const Camera& c, double& y, double& p, double& r)
{
    yawPitchRollFromRotation(c.rotation, y, p, r);
}

// The defaults describe a solve that never ran: no cost and not usable. The costs mean something
// only after a run, so callers test usable before they apply the parameters.
struct Solved
{
    double initialCost = 0.0, finalCost = 0.0;
    bool usable = false;
};

// Minimises in place: parameters holds the start values on entry and the solver's result on
// return, even when usable is false. All residuals form one block, so the Huber loss acts on their
// total squared norm, not on each one. With a width of 0.4, a norm of 1 counts as 2 * 0.4 * 1 -
// 0.16 = 0.64 and gives a cost of 0.32.
template <class Functor, class Data>
Solved solve(const Data* data, int residuals, double* parameters, int count, double huber)
{
    Solved out;
    if (residuals <= 0)
        return out;
    ceres::NumericDiffOptions diff;
    diff.relative_step_size = 1e-6;
    // The cost function owns the functor, and the problem owns the cost function and the loss, so
    // nothing is deleted here. The data is only pointed to and must outlive the call.
    auto* cost = new ceres::DynamicNumericDiffCostFunction<Functor, ceres::CENTRAL>(
        new Functor{data}, ceres::TAKE_OWNERSHIP, diff);
    cost->AddParameterBlock(count);
    cost->SetNumResiduals(residuals);
    ceres::Problem problem;
    problem.AddResidualBlock(cost, new ceres::HuberLoss(huber), parameters);
    ceres::Solver::Options options;
    options.num_threads = std::max(1, processingThreadCount);
    options.minimizer_progress_to_stdout = false;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    out.initialCost = summary.initial_cost;
    out.finalCost = summary.final_cost;
    // Both the cost and every parameter must be finite, because callers build a rotation from the
    // parameters and turn all cameras by it.
    bool finite = std::isfinite(summary.final_cost);
    for (int k = 0; k < count; ++k)
        finite = finite && std::isfinite(parameters[k]);
    out.usable = summary.IsSolutionUsable() && finite;
    return out;
}

} // namespace

// RenderPieces leaves each camera's geometry at the level its picture was locked at. Going back to
// level 0 puts all cameras on the same footing before angles are taken from them.
void CRenderPreview::refreshCameras()
{
    for (Camera& c : panoDef->cameras)
        c.updateGeometry(0);
}

// Rebuilds pictureRanges, which thetaCover, angularExtent and normalisedExtent read. Those methods
// do not refresh it themselves, so this must run again after a rotation or a change of projection
// before their results are used.
void CRenderPreview::ComputeAllRenderRange()
{
    refreshCameras();
    const int n = std::min(panoDef->pictures.size(), panoDef->cameras.size());
    pictureRanges.resize(std::size_t(n));
    messageConnector()->log("   ComputeAllRenderRange\n");
    for (int i = 0; i < n; ++i) {
        const ImageDef* picture = panoDef->pictures[i].data();
        if (!picture || !panoDef->projectionObject) {
            // The entry stays, so that indexes still match the pictures, but old pieces must go or
            // the extents would go on counting them.
            pictureRanges[std::size_t(i)].pieces.clear();
            continue;
        }
        RenderPieceList& list = pictureRanges[std::size_t(i)];
        list.Build(panoDef->cameras[i], *picture, *panoDef, 100, 0.0, 0.0, 0.0, 0.0);
        for (int j = 0; j < list.pieces.size(); ++j) {
            const RenderPiece& p = list.pieces[j];
            messageConnector()->log(QString("     Image %1 piece %2 - (%3, %4) x (%5, %6)\n")
                                        .arg(i).arg(j)
                                        .arg(p.xnMin, 0, 'f', 3).arg(p.xnMax, 0, 'f', 3)
                                        .arg(p.ynMin, 0, 'f', 3).arg(p.ynMax, 0, 'f', 3));
        }
    }
}

// Widens over every piece that contains theta, ends included. With pieces [-1, 0.5] and [0, 2],
// theta 0.2 gives lo -1 and hi 2. When no piece contains theta the result is false and the range
// is left inverted, lo at pi and hi at -pi.
bool CRenderPreview::thetaCover(double theta, double& lo, double& hi) const
{
    lo = kPi;
    hi = -kPi;
    bool found = false;
    for (const RenderPieceList& list : pictureRanges)
        for (const RenderPiece& p : list.pieces)
            if (p.thetaMin <= theta && theta <= p.thetaMax) {
                lo = std::min(lo, p.thetaMin);
                hi = std::max(hi, p.thetaMax);
                found = true;
            }
    return found;
}

// Starts from an inverted range so that the first piece sets all four bounds. Without pieces it
// stays inverted, with the minimum above the maximum.
void CRenderPreview::angularExtent(double& thetaMin, double& thetaMax, double& phiMin,
                                   double& phiMax) const
{
    thetaMin = kPi;
    thetaMax = -kPi;
    phiMin = kPi / 2.0;
    phiMax = -kPi / 2.0;
    const std::size_t n = std::min(std::size_t(panoDef->pictures.size()), pictureRanges.size());
    for (std::size_t i = 0; i < n; ++i)
        for (const RenderPiece& p : pictureRanges[i].pieces) {
            thetaMin = std::min(thetaMin, p.thetaMin);
            thetaMax = std::max(thetaMax, p.thetaMax);
            phiMin = std::min(phiMin, p.phiMin);
            phiMax = std::max(phiMax, p.phiMax);
        }
}

// Starts at 1 and 0, so without pieces the minimum stays above the maximum. ComputePosition relies
// on this to notice that there is nothing to fit.
void CRenderPreview::normalisedExtent(double& xMin, double& xMax, double& yMin, double& yMax) const
{
    xMin = 1.0;
    xMax = 0.0;
    yMin = 1.0;
    yMax = 0.0;
    for (const RenderPieceList& list : pictureRanges)
        for (const RenderPiece& p : list.pieces) {
            xMin = std::min(xMin, p.xnMin);
            xMax = std::max(xMax, p.xnMax);
            yMin = std::min(yMin, p.ynMin);
            yMax = std::max(yMax, p.ynMax);
        }
}

// Fits a plane through the tips of the cameras' rays for the image point (cx, cy). The origin,
// when asked for, counts as one more point and makes the plane pass near the viewpoint, so two
// cameras are then enough. With fewer than three points a, b and c are all 0.
void CRenderPreview::pictureAxesPlane(float& a, float& b, float& c, bool withOrigin) const
{
    std::vector<float> x, y, z;
    for (const Camera& cam : panoDef->cameras) {
        double d0 = 0, d1 = 0, d2 = 0;
        cam.imageToRay(cam.cx, cam.cy, d0, d1, d2);
        x.push_back(float(d0));
        y.push_back(float(d1));
        z.push_back(float(d2));
    }
    if (withOrigin) {
        x.push_back(0.0f);
        y.push_back(0.0f);
        z.push_back(0.0f);
    }
    a = b = c = 0.0f;
    if (x.size() < 3)
        return;
    float cx, cy, cz;
    fitPlane(int(x.size()), x.data(), y.data(), z.data(), &a, &b, &c, &cx, &cy, &cz);
}

// The area of the bounding rectangle in angles, without allowing for rows shrinking towards the
// poles: a full sphere gives 2 pi * pi, about 19.7. It also rebuilds pictureRanges.
double CRenderPreview::panoramaArea()
{
    ComputeAllRenderRange();
    double t0, t1, p0, p1;
    angularExtent(t0, t1, p0, p1);
    return (t1 - t0) * (p1 - p0);
}

// Measures the area a rotation would give and then undoes it, the transpose of a rotation being
// its inverse. On return pictureRanges still describes the tried rotation, so it has to be rebuilt
// before it is read.
double CRenderPreview::tryRotation(const ZMatrix& rotation)
{
    panoDef->RotatePanorama(rotation);
    const double area = panoramaArea();
    panoDef->RotatePanorama(ZMatrix::transposed(rotation));
    return area;
}

// Compares each axis with the first by the length of the cross product of unit vectors, which is
// the sine of the angle between them. The limit is about 0.174: an axis 175 degrees away gives
// 0.087 and passes, one 20 degrees away gives 0.342 and fails. Fewer than two cameras give false.
bool CRenderPreview::viewingDirectionsOnOneLine() const
{
    // Within 10 degrees of the first camera's axis, either way.
    const double limit = std::sin(10.0 * kPi / 180.0);
    std::vector<std::array<double, 3>> axes;
    for (const Camera& cam : panoDef->cameras) {
        std::array<double, 3> d{0.0, 0.0, 0.0};
        cam.imageToRay(cam.cx, cam.cy, d[0], d[1], d[2]);
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Written as a negation so that a length that is not a number is turned away as well as a
        // zero one, before the division.
        if (!(length > 0.0))
            return false;
        for (double& v : d)
            v /= length;
        axes.push_back(d);
    }
    if (axes.size() < 2)
        return false;
    const std::array<double, 3>& a = axes.front();
    for (const std::array<double, 3>& b : axes) {
        const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
        if (std::sqrt(x * x + y * y + z * z) > limit)
            return false;
    }
    return true;
}

// Looks for the pitch and roll that level the cameras, and accepts them only while the panorama's
// angular area does not grow by more than a tenth. With autoTheta three fits compete and the
// winner is applied once at the end; otherwise a single fit is applied and taken back if the area
// grows too much.
void CRenderPreview::autoLevel(bool autoTheta)
{
    const int n = panoDef->cameras.size();
    // Comes before the area is measured, so that the limit refers to the turned panorama. It also
    // takes effect for a single camera, for which the fits below are skipped.
    if (autoTheta && n > 0)
        panoDef->RotatePanorama(ZMatrix::transposed(panoDef->cameras[0].rotation));
    const double area0 = panoramaArea();
    const double limit = double(1.1f) * area0;
    if (n < 2)
        return;
    LevelRotations data;
    data.count = n;
    for (const Camera& c : panoDef->cameras)
        data.rotations.push_back(c.rotation);
    // When the cameras look along one line the pitch is held: p[0] is put back to 0 after each
    // solve, so only the roll in p[1] is applied.
    data.holdPitch = viewingDirectionsOnOneLine();
    ZMatrix best(3, 3);
    best.setIdentity();
    float rmsInit = 0.0f, rmsOpt = 0.0f;
    int angle = 0;
    double p[2] = {0.0, 0.0};
    if (autoTheta) {
        const Solved s1 = solve<DifLevelFloatError>(&data, n, p, 2, 0.01);
        if (data.holdPitch)
            p[0] = 0.0;
        // The figure compared throughout is sqrt(cost) / n, where the cost is half the robust sum.
        // A cost of 0.0004 over 4 cameras gives 0.02 / 4 = 0.005, which counts as low.
        rmsInit = float(std::sqrt(s1.initialCost) / n);
        rmsOpt = float(std::sqrt(s1.finalCost) / n);
        bool lowRms = rmsOpt < 0.01f;
        if (s1.usable) {
            const ZMatrix q1 = rotationFromYawPitchRoll(0.0, p[0], p[1]);
            // The fit is refused for its area. Unless the cameras were already nearly level, its
            // error is doubled and no longer counts as low, which gives the next fit a chance.
            // From 0.05 down to 0.008, the bar becomes 0.016 and a 90 degree fit with 0.012 can
            // win. If the start was already below 0.01, the identity is kept and the other fits
            // are shut out.
            if (tryRotation(q1) > limit) {
                if (!(rmsInit < 0.01f))
                    rmsOpt = 2.0f * rmsOpt;
                lowRms = lowRms && rmsInit < 0.01f;
            } else {
                best = q1;
            }
        }
        // Each fit starts from no rotation, not from the result of the one before.
        p[0] = p[1] = 0.0;
        const Solved s2 = solve<DifLevelFloat90Error>(&data, n, p, 2, 0.01);
        if (data.holdPitch)
            p[0] = 0.0;
        const float e90 = float(std::sqrt(s2.finalCost) / n);
        if (s2.usable && e90 < rmsOpt && !lowRms) {
            const ZMatrix q2 = rotationFromYawPitchRoll(0.0, p[0], p[1]);
            if (tryRotation(q2) <= limit) {
                rmsOpt = e90;
                best = q2;
                angle = 90;
            }
        }
        p[0] = p[1] = 0.0;
        const Solved s3 = solve<DifLevelFloat270Error>(&data, n, p, 2, 0.01);
        if (data.holdPitch)
            p[0] = 0.0;
        const float e270 = float(std::sqrt(s3.finalCost) / n);
        // This fit competes only with an accepted 90 degree fit and must beat it by more than a
        // tenth: against 0.02 it needs less than 0.018.
        if (s3.usable && e270 < 0.9f * rmsOpt && angle == 90 && !lowRms) {
            const ZMatrix q3 = rotationFromYawPitchRoll(0.0, p[0], p[1]);
            if (tryRotation(q3) <= limit) {
                rmsOpt = e270;
                best = q3;
                angle = 270;
            }
        }
        // Still the identity when no fit was accepted.
        panoDef->RotatePanorama(best);
    } else {
        const Solved s = solve<DifLevelVerticalError>(&data, n, p, 2, 0.4);
        if (data.holdPitch)
            p[0] = 0.0;
        rmsInit = float(std::sqrt(s.initialCost) / n);
        rmsOpt = float(std::sqrt(s.finalCost) / n);
        if (s.usable) {
            const ZMatrix q = rotationFromYawPitchRoll(0.0, p[0], p[1]);
            // Here the rotation is applied before it is measured. When it is taken back,
            // pictureRanges keeps the refused state until ComputePosition rebuilds it.
            panoDef->RotatePanorama(q);
            if (panoramaArea() > limit)
                panoDef->RotatePanorama(ZMatrix::transposed(q));
        }
        // Tells this branch apart from 0, 90 and 270 in the log.
        angle = -1;
    }
    messageConnector()->log(QString("  Autoleveling : rms init %1, rms optim %2, angle %3\n")
                                .arg(gNumber(rmsInit), gNumber(rmsOpt))
                                .arg(angle));
}

// Lines come as four floats each, x and y of one end and then of the other. Horizontal lines count
// only for the planar projection; any other one ignores them.
void CRenderPreview::levelFromLines(std::vector<float> verticalLines,
                                    std::vector<float> horizontalLines)
{
    if (panoDef->projectionObject && panoDef->projectionObject->typeId() == ZProjection::PLANAR)
        levelFromPlanarLines(verticalLines, horizontalLines);
    else
        levelFromVerticalLines(verticalLines);
}

void CRenderPreview::levelFromVerticalLines(const std::vector<float>& lines)
{
    // An incomplete group of fewer than four floats at the end is ignored.
    const std::size_t n = lines.size() / 4;
    if (n == 0)
        return;
    if (n == 1) {
        // Each end (x, y) is passed as (y, -x), a quarter turn, so that an upright line measures
        // as a level one: (5, 0)-(5, 10) becomes (0, -5)-(10, -5). A single line settles the roll
        // alone, without a solve.
        const float a = float(panoDef->LineAngle(lines[1], -lines[0], lines[3], -lines[2]));
        panoDef->RotatePanorama(ZMatrix::transposed(rotationFromYawPitchRoll(0.0, 0.0, -a)));
        return;
    }
    LevelRotations data;
    data.count = int(n);
    // Each line is turned into a camera rotation: it looks at the middle of the line and is rolled
    // by the line's angle. The error function that autoLevel uses for cameras then serves for
    // lines too.
    for (std::size_t k = 0; k < n; ++k) {
        const float* l = &lines[k * 4];
        const double a = panoDef->LineAngle(l[1], -l[0], l[3], -l[2]);
        double theta = 0.0, phi = 0.0;
        panoDef->PanoXYtoThetaPhi((l[0] + l[2]) * 0.5f, (l[1] + l[3]) * 0.5f, theta, phi);
        data.rotations.push_back(rotationFromYawPitchRoll(float(theta), float(phi), a));
    }
    double p[2] = {0.0, 0.0};
    const Solved s = solve<DifLevelVerticalError>(&data, data.count, p, 2, 0.4);
    if (!s.usable)
        return;
    panoDef->RotatePanorama(
        ZMatrix::transposed(rotationFromYawPitchRoll(0.0, float(p[0]), float(p[1]))));
}

// Solves for yaw, pitch and roll together, with one residual for each line.
void CRenderPreview::levelFromPlanarLines(const std::vector<float>& verticalLines,
                                          const std::vector<float>& horizontalLines)
{
    const std::size_t nv = verticalLines.size() / 4, nh = horizontalLines.size() / 4;
    if (nv + nh == 0)
        return;
    LevelLines data;
    // Stores the direction of both ends, four floats a line in the order theta, phi, theta, phi.
    // The counts must advance in step with it.
    auto append = [&](const std::vector<float>& src, std::size_t k, std::vector<float>& dst) {
        double t0, p0, t1, p1;
        panoDef->PanoXYtoThetaPhi(src[k * 4], src[k * 4 + 1], t0, p0);
        panoDef->PanoXYtoThetaPhi(src[k * 4 + 2], src[k * 4 + 3], t1, p1);
        dst.insert(dst.end(), {float(t0), float(p0), float(t1), float(p1)});
    };
    // Three unknowns need at least three residuals, so the whole set is repeated until there are
    // enough: one line is used three times, one vertical and one horizontal twice each. The return
    // above for no lines is what keeps this loop from running forever.
    while (data.verticalCount + data.horizontalCount < 3) {
        for (std::size_t k = 0; k < nv; ++k, ++data.verticalCount)
            append(verticalLines, k, data.verticalAngles);
        for (std::size_t k = 0; k < nh; ++k, ++data.horizontalCount)
            append(horizontalLines, k, data.horizontalAngles);
    }
    double p[3] = {0.0, 0.0, 0.0};
    const Solved s = solve<DifLevelHorizontalError>(
        &data, data.verticalCount + data.horizontalCount, p, 3, 0.4);
    if (!s.usable)
        return;
    panoDef->RotatePanorama(rotationFromYawPitchRoll(p[0], p[1], p[2]));
}

// The order matters: rotations first, then the projection, the window fitted to the result, and
// the sizes and scales last. A rotation makes pictureRanges out of date, so it is rebuilt before
// each reading of an extent.
void CRenderPreview::ComputePosition()
{
    ZMessageConnector* log = messageConnector();
    PanoDef& d = *panoDef;
    log->log("POSITION CALCULUS\n");
    emit ProgressNextStage(0, 3, tr("Viewpoint adjustment"));
    const int n = d.cameras.size();
    if (steps.AutoLevel) {
        autoLevel(steps.AutoTheta);
        if (d.forceHorizontal == 1) {
            log->log("  forceHorizontal\n");
            // Cameras along one line span no plane with the centre.
            if (n >= 2 && !viewingDirectionsOnOneLine()) {
                float a, b, c;
                pictureAxesPlane(a, b, c, true);
                // The fitted direction lies mostly along the second axis, so the panorama is
                // rolled by a quarter turn.
                if (std::fabs(b) >= 0.6f)
                    d.RotatePanorama(rotationFromYawPitchRoll(0.0, 0.0, kPi / 2.0));
            }
        }
        if (d.fitHorizontalPlan == 1 && n >= 3 && !viewingDirectionsOnOneLine()) {
            float a, b, c;
            pictureAxesPlane(a, b, c, false);
            ZMatrix from(3, 1), to(3, 1);
            from.item(2) = 1.0;
            to.item(0) = a;
            to.item(1) = b;
            to.item(2) = c;
            d.RotatePanorama(rotationBetween(from, to));
            d.RotatePanorama(rotationFromYawPitchRoll(0.0, kPi / 2.0, 0.0));
            d.RotatePanorama(rotationFromYawPitchRoll(0.0, 0.0, kPi));
            // In radians, 36 degrees either side of a quarter roll. A roll of 1.2 is 0.37 away
            // from pi / 2 and counts as up.
            const double near = 0.6283185400806344;
            int up = 0, down = 0;
            for (const Camera& cam : d.cameras) {
                double y, p, r;
                yprOf(cam, y, p, r);
                up += std::fabs(r - kPi / 2.0) <= near;
                down += std::fabs(r + kPi / 2.0) <= near;
            }
            // The majority decides; a tie leaves the panorama as it is.
            if (up > down)
                d.RotatePanorama(rotationFromYawPitchRoll(0.0, 0.0, kPi));
        }
        if (n > 0) {
            float sum = 0.0f;
            for (const Camera& cam : d.cameras) {
                double y, p, r;
                yprOf(cam, y, p, r);
                // Absolute values keep rolls on either side of the half turn from cancelling: 3.1
                // and -3.1 average 3.1, which is within 0.1 of pi, and the panorama is turned
                // over.
                sum += float(std::fabs(r));
            }
            const double average = sum / n;
            if (std::fabs(average - kPi) <= 0.10000000149011612)
                d.RotatePanorama(rotationFromYawPitchRoll(0.0, 0.0, kPi));
        }
        ComputeAllRenderRange();
        double t0, t1, p0, p1;
        angularExtent(t0, t1, p0, p1);
        // Even the highest latitude is within about 0.07 of the lower pole, so everything is
        // gathered there; a quarter turn in pitch brings it away. The next test does the same for
        // the upper pole.
        if (p1 < -1.5)
            d.RotatePanorama(rotationFromYawPitchRoll(0.0, kPi / 2.0, 0.0));
        if (p0 > 1.5)
            d.RotatePanorama(rotationFromYawPitchRoll(0.0, -kPi / 2.0, 0.0));
        if (d.pitch90 == 1 && n > 0) {
            double y, p, r;
            // Cancels the yaw of the last camera, read after all the rotations above.
            yprOf(d.cameras[n - 1], y, p, r);
            d.RotatePanorama(rotationFromYawPitchRoll(-y, 0.0, 0.0));
        }
    }
    emit ProgressStep();
    if (steps.AutoTheta) {
        ComputeAllRenderRange();
        log->log("  Auto Theta\n");
        double lo, hi, middle = 0.0;
        bool found = false;
        // No piece reaches -pi, so the panorama does not cross the seam and the middle of its
        // range is the centre: -0.5 to 1.5 gives 0.5.
        if (!thetaCover(-kPi, lo, hi)) {
            double t0, t1, p0, p1;
            t0 = kPi;
            t1 = -kPi;
            for (const RenderPieceList& list : pictureRanges)
                for (const RenderPiece& p : list.pieces) {
                    t0 = std::min(t0, p.thetaMin);
                    t1 = std::max(t1, p.thetaMax);
                }
            (void)p0;
            (void)p1;
            middle = (t0 + t1) * 0.5;
            found = true;
            log->log(QString("  thetaMiddle %1\n").arg(gNumber(middle)));
        } else {
            log->log("  unsplit panorama\n");
            // Walks from piece to piece, upwards from -pi and then downwards from pi, until no
            // covering piece reaches further. What remains between x and y is the gap, and the
            // centre lies opposite its middle. If the walks stop at -1 and 1, the centre is 0 +
            // pi. When they meet or pass each other the circle is closed, and nothing is turned.
            double x = -kPi;
            while (thetaCover(x, lo, hi) && hi != x)
                x = hi;
            log->log(QString("  thetaMaxOverlap %1\n").arg(gNumber(x)));
            double y = kPi;
            while (thetaCover(y, lo, hi) && lo != y)
                y = lo;
            log->log(QString("  thetaMinOverlap %1\n").arg(gNumber(y)));
            if (y > x) {
                middle = (x + y) * 0.5 + kPi;
                found = true;
                log->log(QString("  thetaMiddle %1\n").arg(gNumber(middle)));
            }
        }
        if (found)
            d.RotatePanorama(rotationX(float(-middle)));
    }
    emit ProgressStep();
    if (steps.Verticales) {
        refreshCameras();
        levelFromLines(steps.verticalLines, steps.horizontalLines);
        // requestedSteps is changed under requestMutex. The lines were drawn on the panorama as it
        // was before this rotation, so the request is dropped once it has been carried out; the
        // current run's own steps are left alone.
        std::lock_guard<std::mutex> lock(requestMutex);
        requestedSteps.Verticales = false;
    }
    ComputeAllRenderRange();
    double thetaMin, thetaMax, phiMin, phiMax;
    angularExtent(thetaMin, thetaMax, phiMin, phiMax);
    log->log(QString("  projection %1\n").arg(d.projection));
    const int before = d.projection;
    // PanoDef holds the projection as a raw pointer, so the old object is deleted here and
    // release() hands over the new one.
    auto replace = [&](int type) {
        delete d.projectionObject;
        d.projectionObject = ZProjection::make(type).release();
    };
    // -1 asks for an automatic choice. In degrees, 100 x 60 gives planar, 200 x 60 cylindrical and
    // 200 x 120 equirectangular.
    if (d.projection == -1) {
        const bool narrowTheta = (thetaMax - thetaMin) < 2.0943951023931953;
        bool narrowPhi = (phiMax - phiMin) < kPi / 2.0;
        // A range that comes within 0.1 of a pole is not narrow, however small, since planar and
        // cylindrical views cannot show the pole. Latitudes 0.2 to 1.5 span only 1.3 but end 0.07
        // from it.
        if (std::fabs(phiMax - kPi / 2.0) < 0.1f || std::fabs(phiMin + kPi / 2.0) < 0.1f)
            narrowPhi = false;
        if (narrowTheta && narrowPhi) {
            d.projection = ZProjection::PLANAR;
            replace(d.projection);
        } else if (narrowPhi) {
            d.projection = ZProjection::CYLINDRICAL;
            replace(d.projection);
        } else {
            d.projection = ZProjection::EQUIRECT;
        }
    } else if (!d.projectionObject || d.projectionObject->typeId() != d.projection) {
        const bool known = (d.projection >= 1 && d.projection <= 9) || d.projection == 65535;
        replace(known ? d.projection : ZProjection::EQUIRECT);
        // The normalised bounds of the pieces depend on the projection, so those built with the
        // previous object no longer hold.
        ComputeAllRenderRange();
    }
    log->log(QString("  fitMode %1\n").arg(d.fitMode));
    // Saved before the fit overwrites it, as the fallback when the fit yields no window.
    const double keptWindow[4] = {d.xnMin, d.xnMax, d.ynMin, d.ynMax};
    if (d.fitMode == 1) {
        // For these projections the window follows directly from the angular extent. The others
        // take the normalised bounds of the pieces.
        if (d.projection == 0 || d.projection == 1 || d.projection == 3) {
            d.ThetaPhiCropToXYnCrop(thetaMin, thetaMax, phiMin, phiMax, d.xnMin, d.xnMax, d.ynMin,
                                    d.ynMax);
        } else {
            if (d.projection != before)
                ComputeAllRenderRange();
            normalisedExtent(d.xnMin, d.xnMax, d.ynMin, d.ynMax);
        }
        d.renderFilenameTpl.remove(QStringLiteral("%e"), Qt::CaseSensitive);
    } else if (d.fitMode == 2) {
        d.xnMin = 0.0;
        d.xnMax = 1.0;
        d.ynMin = 0.0;
        d.ynMax = 1.0;
    }
    // A panorama that no picture covers has no extent to fit: the window stays as it was, or
    // becomes the full one when that was no window either.
    const auto valid = [](double x0, double x1, double y0, double y1) {
        // The strict comparisons also reject the inverted window, 1 to 0, that normalisedExtent
        // returns when there are no pieces.
        return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1) && x0 < x1
               && y0 < y1;
    };
    if (!valid(d.xnMin, d.xnMax, d.ynMin, d.ynMax)) {
        const bool keep = valid(keptWindow[0], keptWindow[1], keptWindow[2], keptWindow[3]);
        d.xnMin = keep ? keptWindow[0] : 0.0;
        d.xnMax = keep ? keptWindow[1] : 1.0;
        d.ynMin = keep ? keptWindow[2] : 0.0;
        d.ynMax = keep ? keptWindow[3] : 1.0;
    }
    emit ProgressStep();

    int fullWidth = 0, fullHeight = 0;
    d.ComputeOptimalSize(fullWidth, fullHeight);
    // RenderPieces divides the preview width by this value to choose the size at which pictures
    // are locked.
    d.optimalWidth = fullWidth;
    d.optimalHeight = fullHeight;
    // The render size of the final render lives in nCols x nRows; render_width and
    // render_height are the user's requested sizes. Without pictures the full size is 0 and
    // the percentage is left as it was.
    const bool haveRender = d.nCols != 0 && d.nRows != 0;
    // A stored size wins over the requested ones. Clearing those also keeps the full sphere case
    // below from replacing the stored size.
    if (haveRender) {
        d.renderWidth = 0;
        d.renderHeight = 0;
    } else if (d.renderWidth != 0) {
        // At most twice the full width: with a full width of 10000, a request for 25000 becomes
        // 20000, or 200 percent.
        d.renderWidth = std::min(d.renderWidth, 2 * fullWidth);
        if (fullWidth > 0)
            d.renderPercent = float(d.renderWidth) / float(fullWidth) * 100.0f;
    } else if (d.renderHeight != 0) {
        d.renderHeight = std::min(d.renderHeight, 2 * fullHeight);
        if (fullHeight > 0)
            d.renderPercent = float(d.renderHeight) / float(fullHeight) * 100.0f;
    }
    if (d.renderPercent == 0.0f)
        d.renderPercent = 10.0f;
    // A stored size is kept on the first run, when no earlier full size is known (both are 0).
    // Later it is worked out again from the percentage as soon as the full size changes.
    const bool recompute = !haveRender
                           || (lastFullWidth != 0 && lastFullHeight != 0
                               && (lastFullWidth != fullWidth || lastFullHeight != fullHeight));
    if (recompute) {
        // Fractions are cut off: 10 percent of 4001 gives 400.
        d.nCols = int(double(float(fullWidth) * d.renderPercent) / 100.0);
        d.nRows = int(double(float(fullHeight) * d.renderPercent) / 100.0);
    }
    if (d.IsFull360() && d.IsFull180()) {
        // A full sphere is twice as wide as it is high, so the requested width settles both sides:
        // 6000 gives 6000 x 3000.
        if (d.renderWidth != 0 && d.renderWidth != d.nCols) {
            d.nCols = d.renderWidth;
            d.nRows = d.renderWidth / 2;
        }
        if (d.renderHeight != 0 && d.renderHeight != d.nCols) {
            d.nCols = 2 * d.renderHeight;
            d.nRows = d.renderHeight;
        }
    }
    lastFullWidth = fullWidth;
    lastFullHeight = fullHeight;

    QVector<double> scales;
    d.ComputeScaleRatios(d.renderScaleTable, scales);
    // previewLockLevel takes this scale into account when RenderPieces picks the level of each
    // picture.
    for (int i = 0; i < scales.size() && i < d.cameras.size(); ++i)
        d.cameras[i].workScale = float(scales[i]);

    // A request that is served once: it goes back to 0 so that the next run leaves the layers
    // alone. The colour models are refreshed after the regrouping because they may be set up per
    // layer.
    if (d.layerGroupMode != 0) {
        d.RegroupLayersBy(d.layerGroupMode);
        d.layerGroupMode = 0;
        d.RefreshColorModels(d.colorEqMode, d.colorEqPerLayer);
    }
}

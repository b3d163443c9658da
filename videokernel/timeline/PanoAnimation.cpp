/*
 * Blends keyframes of a panorama over time: cameras, horizon, crop with projection, colour models,
 * levels and masks. Setters flatten project values into arrays of numbers, interpolate mixes the
 * previous keyframe with the current one by the current one's progress, and the results are
 * written back into project types. Two preparations must come before interpolating. Rotations have
 * to be aligned with the preceding keyframe, since slerp does not pick the shorter way itself, and
 * crops of different projections need fitTransition, which finds the windows and the moment at
 * which the projection switches.
 */
#include "timeline/PanoAnimation.h"

#include "ZAngles.h"

#include <Wm5Math.h>
#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>

namespace {

// The projection types whose valid plane is the disk of radius 0.5 about the centre.
bool roundPlane(int typeId)
{
    return typeId == ZProjection::HAMMER || typeId == ZProjection::MIRRORBALL
        || typeId == ZProjection::ORTHOGRAPHIC;
}

// A crop keyframe has room for four projection parameters, so a projection with more gets only its
// first four set from it.
int parameterCount(const ZProjection& projection)
{
    return std::min(projection.paramCount(), 4);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Common rules

float PanoAnimation::Keyframe::progress(qint64 frame) const
{
    // The curve receives 0 at start and 1 at end; a frame outside the span gives a value outside
    // that range, since nothing clamps it. The span must not be empty, as its length is the
    // divisor. Subtracting as integers first keeps large positions exact before the change to
    // float.
    const float p = float(frame - start) / float(end - start);
    return float(curve.valueForProgress(qreal(p)));
}

ZQuaternion PanoAnimation::quaternionOf(const ZMatrix& R)
{
    double q[4];   // w, x, y, z
    quaternionComponentsFromRotation(R, q);
    return ZQuaternion(q[0], q[1], q[2], q[3]);
}

// Expects a unit quaternion, because the formula does not divide by the length. The zero
// quaternion that normalised can return gives the identity, since all products vanish and only the
// ones on the diagonal remain.
void PanoAnimation::rotationOf(const ZQuaternion& q, ZMatrix& R)
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    if (R.rows != 3 || R.cols != 3)
        R.resize(3, 3);
    R.at(0, 0) = 1.0 - 2.0 * (y * y + z * z);
    R.at(0, 1) = 2.0 * (x * y - w * z);
    R.at(0, 2) = 2.0 * (x * z + w * y);
    R.at(1, 0) = 2.0 * (x * y + w * z);
    R.at(1, 1) = 1.0 - 2.0 * (x * x + z * z);
    R.at(1, 2) = 2.0 * (y * z - w * x);
    R.at(2, 0) = 2.0 * (x * z - w * y);
    R.at(2, 1) = 2.0 * (y * z + w * x);
    R.at(2, 2) = 1.0 - 2.0 * (x * x + y * y);
}

// Moves along the arc from p at t = 0 to k at t = 1. For an angle of 1 and t = 0.25 the weights
// are sin(0.75) / sin(1) = 0.81 and sin(0.25) / sin(1) = 0.29. The sign of the dot product is left
// as it is, so callers align k with p first to get the shorter arc.
ZQuaternion PanoAnimation::slerp(const ZQuaternion& p, const ZQuaternion& k, double t)
{
    const double c = p.Dot(k);
    // Rounding can push the dot product of two unit quaternions slightly past 1 or -1, where acos
    // would return NaN.
    const double angle = c <= -1.0 ? Wm5::Mathd::PI : (c >= 1.0 ? 0.0 : std::acos(c));
    // For nearly equal rotations the sine below would be a divisor near zero. The negated
    // comparison also sends a NaN angle this way.
    if (!(std::fabs(angle) >= Wm5::Mathd::ZERO_TOLERANCE))
        return p;
    const double sinAngle = std::sin(angle);
    const double a = std::sin(angle - t * angle) / sinAngle;
    const double b = std::sin(t * angle) / sinAngle;
    return ZQuaternion(p[0] * a + k[0] * b, p[1] * a + k[1] * b, p[2] * a + k[2] * b, p[3] * a + k[3] * b);
}

ZQuaternion PanoAnimation::normalised(const ZQuaternion& q)
{
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero quaternion has no direction to keep, so it is returned as zero instead of being
    // divided by its length.
    if (length > 0.0)
        return ZQuaternion(q[0] / length, q[1] / length, q[2] / length, q[3] / length);
    return ZQuaternion(0.0, 0.0, 0.0, 0.0);
}

// A quaternion and its negative describe the same rotation, so flipping k changes only the way
// slerp travels. Since p stays fixed, a sequence of keyframes has to be aligned from first to
// last.
void PanoAnimation::align(ZQuaternion& k, const ZQuaternion& p)
{
    if (k.Dot(p) < 0.0)
        k = ZQuaternion(-k[0], -k[1], -k[2], -k[3]);
}

// ---------------------------------------------------------------------------------------------
// Cameras

void PanoAnimation::CameraKeyframe::setCameras(const QVector<Camera>& cameras)
{
    // Each camera becomes 20 numbers: the quaternion in 0 to 3, focal length, distortion, offsets
    // and fisheye radius in 4 to 10, and H row by row in 11 to 19. write and interpolate depend on
    // this order.
    values.resize(cameras.size());
    for (int i = 0; i < cameras.size(); ++i) {
        const Camera& c = cameras[i];
        double* v = values[i].v;
        const ZQuaternion q = quaternionOf(c.rotation);
        for (int k = 0; k < 4; ++k)
            v[k] = q[k];
        v[4] = c.f;
        v[5] = c.k1;
        v[6] = c.k2;
        v[7] = c.k3;
        v[8] = c.offset_x;
        v[9] = c.offset_y;
        v[10] = c.fisheye_radius;
        // A camera without a usable H is stored with the identity, so a blend towards a camera
        // that has one starts from no effect.
        const bool withH = c.hasH && c.H.rows == 3 && c.H.cols == 3;
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                v[11 + 3 * r + col] = withH ? c.H.at(r, col) : (r == col ? 1.0 : 0.0);
    }
}

// The inverse of setCameras for one camera. Fields outside the 20 values keep what the target
// already had.
void PanoAnimation::CameraKeyframe::write(const CameraValues& values, Camera& c)
{
    const double* v = values.v;
    rotationOf(ZQuaternion(v[0], v[1], v[2], v[3]), c.rotation);
    c.f = v[4];
    c.k1 = v[5];
    c.k2 = v[6];
    c.k3 = v[7];
    c.offset_x = v[8];
    c.offset_y = v[9];
    c.fisheye_radius = v[10];
    if (c.H.rows != 3 || c.H.cols != 3)
        c.H.resize(3, 3);
    c.hasH = false;
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) {
            const double h = v[11 + 3 * r + col];
            // One entry that differs from the identity is enough to set the flag. Written as a
            // negated equality, the test counts NaN as different too.
            if (!(h == (r == col ? 1.0 : 0.0)))
                c.hasH = true;
            c.H.at(r, col) = h;
        }
}

void PanoAnimation::CameraKeyframe::applyTo(QVector<Camera>& cameras) const
{
    // The target list is never resized: surplus cameras keep their values and surplus keyframe
    // entries are ignored.
    const int n = std::min(values.size(), cameras.size());
    for (int i = 0; i < n; ++i)
        write(values[i], cameras[i]);
}

void PanoAnimation::CameraKeyframe::alignTo(const CameraKeyframe& previous)
{
    const int n = std::min(values.size(), previous.values.size());
    for (int i = 0; i < n; ++i) {
        double* k = values[i].v;
        const double* p = previous.values.at(i).v;
        // The same rule as align, applied to the raw arrays. The dot product is complete before a
        // sign changes, and only this keyframe is modified.
        if (k[0] * p[0] + k[1] * p[1] + k[2] * p[2] + k[3] * p[3] < 0.0)
            for (int j = 0; j < 4; ++j)
                k[j] = -k[j];
    }
}

void PanoAnimation::CameraKeyframe::interpolate(qint64 frame, const CameraKeyframe& previous,
                                                QVector<Camera>& cameras) const
{
    if (values.isEmpty())
        return;
    const double t = progress(frame);
    // Cameras are paired by index, and those missing from either keyframe or from the target are
    // left untouched.
    const int n = std::min({values.size(), previous.values.size(), cameras.size()});
    for (int i = 0; i < n; ++i) {
        const double* k = values[i].v;
        const double* p = previous.values[i].v;
        CameraValues out;
        const ZQuaternion q = slerp(ZQuaternion(p[0], p[1], p[2], p[3]), ZQuaternion(k[0], k[1], k[2], k[3]), t);
        for (int j = 0; j < 4; ++j)
            out.v[j] = q[j];
        // The remaining values, including H, are blended entry by entry. In this form two equal
        // values give exactly that value for a finite t, so two identity matrices stay the exact
        // identity and write does not flag them.
        for (int j = 4; j < 20; ++j)
            out.v[j] = p[j] + (k[j] - p[j]) * t;
        write(out, cameras[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Horizon and orientation

void PanoAnimation::HorizonKeyframe::setRotation(const ZMatrix& rotation)
{
    // Normalised on entry because rotationOf relies on unit length and a stored matrix may be
    // slightly off a pure rotation.
    q = normalised(quaternionOf(rotation));
}

void PanoAnimation::HorizonKeyframe::alignTo(const HorizonKeyframe& previous)
{
    align(q, previous.q);
}

void PanoAnimation::HorizonKeyframe::interpolateQuaternion(qint64 frame, const HorizonKeyframe& previous,
                                                           ZQuaternion& out) const
{
    // The blend is normalised again so that rounding in slerp does not reach the matrix as a
    // scale.
    out = normalised(slerp(previous.q, q, progress(frame)));
}

void PanoAnimation::HorizonKeyframe::interpolate(qint64 frame, const HorizonKeyframe& previous, ZMatrix& out) const
{
    ZQuaternion r;
    interpolateQuaternion(frame, previous, r);
    rotationOf(r, out);
}

void PanoAnimation::HorizonKeyframe::toRotation(ZMatrix& out) const
{
    rotationOf(q, out);
}

// ---------------------------------------------------------------------------------------------
// Crop and projection

void PanoAnimation::CropKeyframe::setCrop(const double v[8], int type)
{
    // Only the keyframe's own window, parameters and type are set here. endCrop, startCrop and
    // switchPoint belong to a pair of keyframes, so fitTransition has to run again after a change.
    std::copy(v, v + 4, crop);
    std::copy(v + 4, v + 8, parameters);
    projectionType = type;
}

void PanoAnimation::CropKeyframe::makeProjection(std::unique_ptr<ZProjection>& projection) const
{
    // The projection must exist in the right type before its parameter count can be asked for and
    // its parameters set.
    ZProjection::create(projection, projectionType);
    const int n = parameterCount(*projection);
    for (int i = 0; i < n; ++i)
        projection->setParameters(i, parameters[i]);
}

void PanoAnimation::CropKeyframe::applyTo(double window[4], std::unique_ptr<ZProjection>& projection) const
{
    std::copy(crop, crop + 4, window);
    makeProjection(projection);
}

void PanoAnimation::CropKeyframe::interpolate(qint64 frame, const CropKeyframe& previous, double window[4],
                                              std::unique_ptr<ZProjection>& projection) const
{
    const double t = progress(frame);
    // Within one projection both the window and the parameters are blended linearly, and the
    // fitted windows are not used.
    if (previous.projectionType == projectionType) {
        ZProjection::create(projection, projectionType);
        for (int i = 0; i < 4; ++i)
            window[i] = previous.crop[i] + (crop[i] - previous.crop[i]) * t;
        const int n = parameterCount(*projection);
        for (int i = 0; i < n; ++i)
            projection->setParameters(i, previous.parameters[i] + (parameters[i] - previous.parameters[i]) * t);
        return;
    }
    // Two parts around the switch point. A switch at an end of the span (or a progress that
    // overshoots past it) takes the window of the side concerned instead of dividing by zero.
    const double s = previous.switchPoint;
    // Each part has its own progress. With s = 0.4, t = 0.1 gives u = 0.25, a quarter of the way
    // from the previous window to its end window. t = 0.7 gives u = 0.3 / 0.6 = 0.5, halfway from
    // the start window to this keyframe's own. The parameters are not blended here; each side
    // keeps its own.
    if (t < s) {
        previous.makeProjection(projection);
        const double u = s > 0.0 ? double(float(t / s)) : 0.0;
        for (int i = 0; i < 4; ++i)
            window[i] = previous.crop[i] + (previous.endCrop[i] - previous.crop[i]) * u;
    } else {
        makeProjection(projection);
        const double u = s < 1.0 ? double(float((t - s) / (1.0 - s))) : 1.0;
        for (int i = 0; i < 4; ++i)
            window[i] = startCrop[i] + (crop[i] - startCrop[i]) * u;
    }
}

PanoAnimation::CropTransitionResidual::CropTransitionResidual(const CropKeyframe& p, const CropKeyframe& k)
    : previous(p), next(k)
{
    // Both projections are set up once, because the solver evaluates the residuals many times
    // while only the windows change.
    ZProjection::create(previousProjection, p.projectionType);
    for (int i = 0; i < parameterCount(*previousProjection); ++i)
        previousProjection->setParameters(i, p.parameters[i]);
    ZProjection::create(nextProjection, k.projectionType);
    for (int i = 0; i < parameterCount(*nextProjection); ++i)
        nextProjection->setParameters(i, k.parameters[i]);
}

namespace {

double aspect(const double* w)
{
    // Width over height, with the window ordered x minimum, x maximum, y minimum, y maximum. The
    // height is the divisor and must not be zero.
    return (w[1] - w[0]) / (w[3] - w[2]);
}

// Point (u, v) of a window; on a round plane a point at or beyond radius 0.49 is pulled onto
// that circle and its weight multiplied by r + 0.5.
void gridPoint(const double* w, double u, double v, bool round, double& x, double& y, double& weight)
{
    x = w[0] + (w[1] - w[0]) * u;
    y = w[2] + (w[3] - w[2]) * v;
    if (!round)
        return;
    const double dx = x - 0.5;
    const double dy = y - 0.5;
    const double r = std::sqrt(dx * dx + dy * dy);
    // For example, the point (1.1, 0.5) has r = 0.6: its weight grows by a factor of 1.1 and x
    // becomes 0.99. Pulling it inside the disk keeps it where the projection has directions, while
    // the growing weight still makes a window that reaches outside more costly.
    if (r >= 0.49) {
        weight *= r + 0.5;
        x = 0.5 + dx * 0.49 / r;
        y = 0.5 + dy * 0.49 / r;
    }
}

} // namespace

// Scores a pair of windows at the switch: the last one in the previous projection and the first
// one in the next. Residuals 0 to 7 hold each near its keyframe's own window, 8 and 9 preserve the
// aspect ratios, and the rest ask that the same relative position in both windows shows the same
// direction.
bool PanoAnimation::CropTransitionResidual::operator()(double const* const* blocks, double* res) const
{
    const double* c1 = blocks[0];
    const double* c2 = blocks[1];
    for (int i = 0; i < 4; ++i) {
        res[i] = previous.crop[i] - c1[i];
        res[4 + i] = next.crop[i] - c2[i];
    }
    res[8] = aspect(previous.crop) - aspect(c1);
    res[9] = aspect(next.crop) - aspect(c2);
    const bool round1 = roundPlane(previousProjection->typeId());
    const bool round2 = roundPlane(nextProjection->typeId());
    // The grid of 5 x 5 points adds two residuals each, filling 10 to 59. ResidualCount has to
    // agree with this total of 60.
    int r = 10;
    for (int a = 0; a < 5; ++a) {
        const double u = 0.25 * a;
        for (int b = 0; b < 5; ++b) {
            const double v = 0.25 * b;
            double w = 1.0;
            double x, y;
            // The weight w is shared by both calls, so a point outside the disk in both windows is
            // raised twice.
            gridPoint(c1, u, v, round1, x, y, w);
            double lonA, latA;
            previousProjection->planeToSphere(lonA, latA, x, y);
            gridPoint(c2, u, v, round2, x, y, w);
            double lonB, latB;
            nextProjection->planeToSphere(lonB, latB, x, y);
            // A point with no direction counts as longitude and latitude 0, which keeps the marker
            // value out of the differences. If both sides have none, the point adds nothing.
            if (lonA == ZProjection::OUT_ZONE)
                lonA = latA = 0.0;
            if (lonB == ZProjection::OUT_ZONE)
                lonB = latB = 0.0;
            res[r++] = w * (lonA - lonB);
            res[r++] = w * (latA - latB);
        }
    }
    return true;
}

namespace {

// Relative change of a window against its keyframe's own: of the diagonal and of the centre.
double relativeChange(const double* window, const double* own)
{
    auto diagonal = [](const double* w) { return std::hypot(w[1] - w[0], w[3] - w[2]); };
    // Both measures are divided by the diagonal of the keyframe's own window. For a window of 0.4
    // by 0.3 the diagonal is 0.5, so moving the centre by 0.1 at equal size counts as 0.2. The
    // larger measure is returned.
    const double d = diagonal(own);
    const double cx = 0.5 * (window[0] + window[1]) - 0.5 * (own[0] + own[1]);
    const double cy = 0.5 * (window[2] + window[3]) - 0.5 * (own[2] + own[3]);
    return std::max(std::fabs(diagonal(window) - d) / d, std::sqrt(cx * cx + cy * cy) / d);
}

} // namespace

// Finds the window at which p leaves its projection and the one at which k takes over, then sets
// the switch time from how far each lies from its keyframe's own window. The results go into
// p.endCrop, k.startCrop and p.switchPoint. Keyframes of equal type are left as they are, since
// interpolate reads none of these for them.
void PanoAnimation::CropKeyframe::fitTransition(CropKeyframe& p, CropKeyframe& k)
{
    if (p.projectionType == k.projectionType)
        return;
    // Both windows start small and centred. That lies inside the disk of a round projection, and
    // the non-zero height keeps the aspect ratio defined.
    const double start[4] = {0.49, 0.51, 0.49, 0.51};
    std::copy(start, start + 4, p.endCrop);
    std::copy(start, start + 4, k.startCrop);

    ceres::Problem problem;
    // The cost function owns the residual object, and the problem by default owns the cost
    // function, so neither is deleted here.
    auto* cost = new ceres::DynamicNumericDiffCostFunction<CropTransitionResidual, ceres::CENTRAL>(
        new CropTransitionResidual(p, k), ceres::TAKE_OWNERSHIP);
    // Two blocks of four values, in the order in which AddResidualBlock names them: endCrop
    // arrives as blocks[0] and startCrop as blocks[1].
    cost->AddParameterBlock(4);
    cost->AddParameterBlock(4);
    cost->SetNumResiduals(CropTransitionResidual::ResidualCount);
    // The solver works on these arrays in place, so they must hold the start values before this
    // point and contain the fitted windows after Solve.
    problem.AddResidualBlock(cost, nullptr, p.endCrop, k.startCrop);

    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);

    const double m1 = relativeChange(p.endCrop, p.crop);
    const double m2 = relativeChange(k.startCrop, k.crop);
    const double sum = m1 + m2;
    // Each side gets time in proportion to its change: 0.2 before and 0.6 after give 0.2 / 0.8 =
    // 0.25, so the part with more movement lasts longer. If neither window changes, the switch
    // falls in the middle.
    p.switchPoint = sum == 0.0 ? 0.5 : m1 / sum;
    if (!std::isfinite(p.switchPoint))
        p.switchPoint = 0.5;   // a window of zero size gives no measure of change
}

// ---------------------------------------------------------------------------------------------
// Colour models

void PanoAnimation::ColorSubKeyframe::setValues(const QVector<ColorTrf>& models)
{
    values.resize(models.size());
    for (int i = 0; i < models.size(); ++i) {
        const ColorTrf& m = models[i];
        ColorModelValues& v = values[i];
        const int type = m.type();
        // The lowest three bits are the model and the rest are options, so 13 splits into 5 and 8.
        // Adding the two again in write restores the type.
        v.model = type & 7;
        v.options = type - (type & 7);
        v.f[0] = m.gammaIn;
        v.f[1] = m.gammaOut;
        // The reset must not reach the caller's model, hence the copy. The type and both gamma
        // values are taken from the original, so they are not affected by it.
        ColorTrf copy(m);
        if (copy.lutMode == 0)
            copy.reset();
        // dT is stored as a logarithm, which turns the linear blend into a geometric one; it must
        // be positive for that. The order here has to match the indices in write.
        const float f[15] = {std::log(copy.dT), copy.wbR, copy.wbB, copy.oeG, copy.oeR,
                             copy.oeB, copy.v2, copy.v4, copy.v6, copy.redX,
                             copy.gradX, copy.blueX, copy.redY, copy.gradY, copy.blueY};
        std::copy(f, f + 15, v.f + 2);
    }
}

void PanoAnimation::ColorSubKeyframe::write(const ColorModelValues& v, ColorTrf& m)
{
    m.setGammaIO(v.f[0], v.f[1]);
    // Undoes the logarithm taken in setValues: halfway between 1 and 4 the stored value is log 2,
    // and this gives 2.
    m.dT = std::exp(v.f[2]);
    m.wbR = v.f[3];
    m.wbB = v.f[4];
    m.oeG = v.f[5];
    m.oeR = v.f[6];
    m.oeB = v.f[7];
    m.v2 = v.f[8];
    m.v4 = v.f[9];
    m.v6 = v.f[10];
    m.redX = v.f[11];
    m.gradX = v.f[12];
    m.blueX = v.f[13];
    m.redY = v.f[14];
    m.gradY = v.f[15];
    m.blueY = v.f[16];
    m.setType(v.model + v.options);
}

void PanoAnimation::ColorSubKeyframe::applyTo(QVector<ColorTrf>& models) const
{
    const int n = std::min(values.size(), models.size());
    for (int i = 0; i < n; ++i)
        write(values[i], models[i]);
}

void PanoAnimation::ColorSubKeyframe::interpolate(qint64 frame, const ColorSubKeyframe& previous,
                                                  QVector<ColorTrf>& models) const
{
    const float t = progress(frame);
    const int n = std::min({values.size(), previous.values.size(), models.size()});
    for (int i = 0; i < n; ++i) {
        const ColorModelValues& k = values[i];
        const ColorModelValues& p = previous.values[i];
        ColorModelValues out;
        // The bits of both sides are united for the whole span, so a part that only one side uses
        // stays active throughout while its numbers move. Models 1 and 4, for instance, blend as
        // 5.
        out.model = p.model | k.model;
        out.options = p.options | k.options;
        for (int j = 0; j < 17; ++j)
            out.f[j] = p.f[j] + (k.f[j] - p.f[j]) * t;
        write(out, models[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Levels and exposure scaler

void PanoAnimation::ColorKeyframe::setHistogram(const ColorHistogram& h, float exposureScaler)
{
    // The position in this array is the only link to applyTo, which reads the same 15 indices, so
    // both must change together.
    const float v[15] = {h.hmin, h.hmax, h.husermin, h.husermax, h.hgamma,
                         h.rusermin, h.rusermax, h.rgamma, h.gusermin, h.gusermax,
                         h.ggamma, h.busermin, h.busermax, h.bgamma, exposureScaler};
    for (int i = 0; i < 15; ++i)
        values[i] = double(v[i]);
}

void PanoAnimation::ColorKeyframe::applyTo(ColorHistogram& h, float& exposureScaler) const
{
    const double* v = values;
    // Values go back through the histogram's setters, grouped as range, common levels, and levels
    // for red, green and blue; the scaler comes last.
    h.setRange(float(v[0]), float(v[1]));
    h.setLevels(float(v[2]), float(v[3]), float(v[4]));
    h.setRedLevels(float(v[5]), float(v[6]), float(v[7]));
    h.setGreenLevels(float(v[8]), float(v[9]), float(v[10]));
    h.setBlueLevels(float(v[11]), float(v[12]), float(v[13]));
    exposureScaler = float(v[14]);
}

void PanoAnimation::ColorKeyframe::interpolate(qint64 frame, const ColorKeyframe& previous, ColorHistogram& h,
                                               float& exposureScaler) const
{
    const double t = progress(frame);
    // A temporary keyframe holds the blend so that applyTo remains the single place that maps the
    // indices. Its span and curve are not used.
    ColorKeyframe blended;
    for (int i = 0; i < 15; ++i)
        blended.values[i] = previous.values[i] + (values[i] - previous.values[i]) * t;
    blended.applyTo(h, exposureScaler);
}

// ---------------------------------------------------------------------------------------------
// Masks

void PanoAnimation::MaskKeyframe::interpolate(qint64 frame, const MaskKeyframe& previous,
                                              QVector<MaskPoint>& out) const
{
    const double t = progress(frame);
    const QVector<MaskPoint>& p = previous.maskPoints;
    const QVector<MaskPoint>& k = maskPoints;
    // Points are matched by index, so both lists need the same length and the same image and type
    // at each position. Two empty lists count as paired and give an empty result.
    bool paired = p.size() == k.size();
    for (int i = 0; paired && i < p.size(); ++i)
        paired = p[i].image == k[i].image && p[i].type == k[i].type;
    if (!paired) {
        // Without a pairing there is no path between the points, so the whole list changes at
        // once, with 0.5 itself already on the new side.
        out = t < 0.5 ? p : k;
        return;
    }
    // Starting from a copy of the previous points keeps their image and type, which the pairing
    // has shown to be equal on both sides. out is assigned only at the end, so it may be one of
    // the two input lists.
    QVector<MaskPoint> result = p;
    for (int i = 0; i < result.size(); ++i) {
        result[i].x = p[i].x + (k[i].x - p[i].x) * t;
        result[i].y = p[i].y + (k[i].y - p[i].y) * t;
    }
    out = result;
}

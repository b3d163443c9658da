// Alignment of the optimised cameras on known camera positions: linked groups, the mean
// rotation onto the positions, the per-group rotation fit, the shooting-grid placement of
// unlinked pictures and the cleaning of links that disagree with the positions.

#include "optimiser/OptimizePanorama.h"

#include "document/LinkedPictures.h"
#include "optimiser/GridRotation.h"

#include "ZRotation.h"

#include <ceres/ceres.h>

#include <QLocale>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <random>

namespace {

// Serves as the neutral answer wherever a rotation cannot be computed, so callers can apply the
// result without a special case.
ZMatrix identity3()
{
    return rotationFromYawPitchRoll(0.0, 0.0, 0.0);
}

// Three floats per picture in the order yaw, pitch, roll, so picture 2 is read from entries 6, 7
// and 8. The caller checks the range.
ZMatrix knownRotation(const std::vector<float>& ypr, int k)
{
    const size_t i = size_t(3 * k);
    return rotationFromYawPitchRoll(double(ypr[i]), double(ypr[i + 1]), double(ypr[i + 2]));
}

// The shortest text that reads back as the same float, in the 'g' style.
QString shortestFloat(float v)
{
    char buffer[64];
    // to_chars ignores the locale and writes no terminating zero, so the length must come from the
    // returned pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString shortestDouble(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Unit quaternion (w, x, y, z) of a rotation matrix by the trace method.
std::array<double, 4> quaternionOf(const ZMatrix& D)
{
    std::array<double, 4> q{};
    const double t = D.at(0, 0) + D.at(1, 1) + D.at(2, 2);
    // With a positive trace, w is large enough to divide by. The identity has t = 3 and s = 2,
    // which gives (1, 0, 0, 0).
    if (t > 0) {
        const double s = std::sqrt(t + 1.0);
        q[0] = s / 2.0;
        q[1] = (D.at(2, 1) - D.at(1, 2)) * 0.5 / s;
        q[2] = (D.at(0, 2) - D.at(2, 0)) * 0.5 / s;
        q[3] = (D.at(1, 0) - D.at(0, 1)) * 0.5 / s;
        return q;
    }
    // Otherwise w may be near zero, so the largest diagonal entry picks the component to divide
    // by. A half turn about z has the diagonal (-1, -1, 1): a = 2, s = sqrt(4) = 2, and z becomes
    // 1.
    int a = 0;
    if (D.at(1, 1) > D.at(0, 0))
        a = 1;
    if (D.at(2, 2) > D.at(a, a))
        a = 2;
    const int b = (a + 1) % 3, c = (b + 1) % 3;
    const double s = std::sqrt(D.at(a, a) - D.at(b, b) - D.at(c, c) + 1.0);
    q[size_t(1 + a)] = s / 2.0;
    q[0] = (D.at(c, b) - D.at(b, c)) * 0.5 / s;
    q[size_t(1 + b)] = (D.at(b, a) + D.at(a, b)) * 0.5 / s;
    q[size_t(1 + c)] = (D.at(c, a) + D.at(a, c)) * 0.5 / s;
    return q;
}

// Expects a unit quaternion; with any other length the result would not be a rotation.
ZMatrix rotationOfQuaternion(const std::array<double, 4>& q)
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    ZMatrix R(3, 3);
    R.at(0, 0) = 1 - 2 * y * y - 2 * z * z;
    R.at(0, 1) = 2 * x * y - 2 * w * z;
    R.at(0, 2) = 2 * x * z + 2 * w * y;
    R.at(1, 0) = 2 * x * y + 2 * w * z;
    R.at(1, 1) = 1 - 2 * x * x - 2 * z * z;
    R.at(1, 2) = 2 * y * z - 2 * w * x;
    R.at(2, 0) = 2 * x * z - 2 * w * y;
    R.at(2, 1) = 2 * y * z + 2 * w * x;
    R.at(2, 2) = 1 - 2 * x * x - 2 * y * y;
    return R;
}

} // namespace

// Fills the caller's vector with the connected groups of two or more pictures, largest first, and
// returns that same vector. Links 0-1, 1-2 and 4-5 among six pictures give {0, 1, 2} and {4, 5},
// while picture 3 is left out.
std::vector<std::vector<int>>& OptimizePanorama::linkedGroups(const SpinLockedHash<int>& counts, int pictureCount,
                                                              std::vector<std::vector<int>>& groups)
{
    groups.clear();
    if (pictureCount < 1)
        return groups;
    std::vector<bool> remaining(size_t(pictureCount), true);
    for (int first = 0; first < pictureCount; ++first) {
        if (!remaining[size_t(first)])
            continue;
        std::vector<bool> group(size_t(pictureCount), false);
        group[size_t(first)] = true;
        // The group grows through its new members until a pass adds nothing, which also brings in
        // pictures linked indirectly.
        for (;;) {
            std::vector<bool> grown = addLinkedPictures(group, counts, pictureCount);
            if (grown == group)
                break;
            group = std::move(grown);
        }
        std::vector<int> members;
        for (int k = 0; k < pictureCount; ++k) {
            if (group[size_t(k)]) {
                members.push_back(k);
                // Removing the members from the remaining set keeps a later start from finding the
                // same group again.
                remaining[size_t(k)] = false;
            }
        }
        if (members.size() >= 2)
            groups.push_back(std::move(members));
    }
    // Stable, so groups of equal size stay ordered by their lowest picture index.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const std::vector<int>& x, const std::vector<int>& y) { return x.size() > y.size(); });
    return groups;
}

// Turns the second list into yaw, pitch and roll floats and hands over to the overload below, so
// both entries share one averaging method. The lists must match in length, as cameras are paired
// by index.
ZMatrix OptimizePanorama::computeRotationBetweenTwoCameraGrid(const QVector<Camera>* cams1,
                                                              const QVector<Camera>* cams2,
                                                              const std::vector<bool>* mask)
{
    if (!cams1 || !cams2 || cams1->size() != cams2->size()) {
        log(QStringLiteral("  Grid rotation skipped: camera lists of %1 and %2 cameras\n")
                .arg(cams1 ? cams1->size() : 0)
                .arg(cams2 ? cams2->size() : 0));
        return identity3();
    }
    std::vector<float> ypr;
    ypr.reserve(size_t(3 * cams2->size()));
    for (const Camera& c : *cams2) {
        double yaw, pitch, roll;
        yawPitchRollFromRotation(c.rotation, yaw, pitch, roll);
        ypr.push_back(float(yaw));
        ypr.push_back(float(pitch));
        ypr.push_back(float(roll));
    }
    return computeRotationBetweenTwoCameraGrid(cams1, &ypr, mask, nullptr);
}

// Finds the one rotation that, multiplied on the right of the camera rotations, brings them
// closest on average to the known ones. Failed checks and an empty selection give the identity.
ZMatrix OptimizePanorama::computeRotationBetweenTwoCameraGrid(const QVector<Camera>* cams,
                                                              const std::vector<float>* ypr,
                                                              const std::vector<bool>* mask,
                                                              const std::vector<int>* indices)
{
    if (!cams || !ypr || size_t(cams->size()) * 3 != ypr->size()) {
        log(QStringLiteral("  Grid rotation skipped: %1 known position values for %2 cameras\n")
                .arg(ypr ? int(ypr->size()) : 0)
                .arg(cams ? cams->size() : 0));
        return identity3();
    }
    std::vector<int> taken;
    // An index list takes precedence and the mask is then ignored. An index given twice weighs
    // twice.
    if (indices) {
        for (int k : *indices) {
            if (k < 0 || k >= cams->size()) {
                log(QStringLiteral("  Grid rotation: camera %1 out of range skipped\n").arg(k));
                continue;
            }
            taken.push_back(k);
        }
    } else {
        for (int k = 0; k < cams->size(); ++k)
            if (!mask || size_t(k) >= mask->size() || !(*mask)[size_t(k)])
                taken.push_back(k);
    }
    if (taken.empty())
        return identity3();

    std::array<double, 4> sum{};
    std::array<double, 4> first{};
    for (size_t n = 0; n < taken.size(); ++n) {
        const int k = taken[n];
        // D solves R * D = K for one camera. If all cameras are off by the same rotation, every D
        // is equal and their mean is exactly that rotation.
        const ZMatrix D = ZMatrix::transposed((*cams)[k].rotation) * knownRotation(*ypr, k);
        std::array<double, 4> q = quaternionOf(D);
        // q and -q are one rotation: each joins the hemisphere of the first before summing.
        if (n == 0) {
            // Without the common sign, two nearly equal rotations given as q and -q would cancel
            // in the sum instead of reinforcing each other.
            first = q;
        } else if (q[0] * first[0] + q[1] * first[1] + q[2] * first[2] + q[3] * first[3] < 0) {
            for (double& v : q)
                v = -v;
        }
        for (size_t i = 0; i < 4; ++i)
            sum[i] += q[i];
    }
    double length = 0.0;
    for (double& v : sum) {
        v /= double(taken.size());
        length += v * v;
    }
    length = std::sqrt(length);
    // The negated test also catches a NaN coming from a bad rotation.
    if (!(length > 0))
        return identity3();
    // An average of unit quaternions is shorter than 1 when they differ, so it is brought back to
    // unit length before the conversion.
    for (double& v : sum)
        v /= length;
    return rotationOfQuaternion(sum);
}

// Fits one global rotation, two scales and one further rotation per group to the known positions.
// The outputs start as identity and unit scales, so an early return leaves values that change
// nothing. groupRotations[g] belongs to groups[g].
void OptimizePanorama::refineGridRotation(const QVector<Camera>* cams, const std::vector<float>* known,
                                          const std::vector<std::vector<int>>& groups, ZMatrix& global,
                                          std::vector<ZMatrix>& groupRotations, double scales[2])
{
    global = identity3();
    groupRotations.assign(groups.size(), identity3());
    scales[0] = 1.0;
    scales[1] = 1.0;
    if (!cams || !known || size_t(cams->size()) * 3 != known->size()) {
        log(QStringLiteral("  Grid refinement skipped: %1 known position values for %2 cameras\n")
                .arg(known ? int(known->size()) : 0)
                .arg(cams ? cams->size() : 0));
        return;
    }

    double globalBlock[3] = {0.0, 0.0, 0.0};
    // Sized once, up front: Ceres keeps the addresses of the parameter blocks, so this vector must
    // not reallocate before the solve ends.
    std::vector<std::array<double, 3>> groupBlocks(groups.size(), std::array<double, 3>{0.0, 0.0, 0.0});
    ceres::Problem problem;
    ceres::NumericDiffOptions differences;
    differences.relative_step_size = 1e-6;
    int residualBlocks = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        for (int b : groups[g]) {
            if (b < 0 || b >= cams->size()) {
                log(QStringLiteral("  Grid refinement: picture %1 out of range skipped\n").arg(b));
                continue;
            }
            // The numbers are 3 residuals, then blocks of 3 global angles, 2 scales and 3 group
            // angles, and must match the order of the pointers passed below. The cost function
            // owns its functor, and the problem owns the cost function.
            auto* cost = new ceres::NumericDiffCostFunction<CostFunctor, ceres::CENTRAL, 3, 3, 2, 3>(
                new CostFunctor((*cams)[b].rotation, knownRotation(*known, b)), ceres::TAKE_OWNERSHIP, 3,
                differences);
            // The caller's scales array is itself a parameter block, so the solver writes the
            // result there and no copy follows. A null loss function means plain least squares.
            problem.AddResidualBlock(cost, nullptr, globalBlock, scales, groupBlocks[g].data());
            ++residualBlocks;
        }
    }
    // With no usable picture there is nothing to fit, and the neutral outputs set above stand.
    if (residualBlocks == 0)
        return;

    ceres::Solver::Options options;
    options.max_num_iterations = 500;
    options.linear_solver_type = ceres::DENSE_QR;
    options.minimizer_progress_to_stdout = false;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);

    // The angle blocks become matrices after the solve. A group whose pictures were all skipped
    // was never part of the problem, so its zero angles give the identity.
    global = rotationFromYawPitchRoll(globalBlock[0], globalBlock[1], globalBlock[2]);
    groupRotations.clear();
    for (const auto& block : groupBlocks)
        groupRotations.push_back(rotationFromYawPitchRoll(block[0], block[1], block[2]));
}

// Deduces the shooting grid from the links themselves, measures its yaw and pitch steps on linked
// pairs, then places pictures that have no link to a reference from the nearest references.
// Pictures are taken as numbered column by column from 0 to N - 1; the entries of the pictures
// list are not read, just its size.
void OptimizePanorama::mlgGrid(const std::vector<int>& references, const std::vector<int>& pictures)
{
    const int N = int(pictures.size());
    log(QStringLiteral("  MLG %1/%2\n").arg(references.size()).arg(N));
    if (N < 1)
        return;
    // The list size is used as an index range into cameras, so it must not exceed their number.
    if (N > cameras.size()) {
        log(QStringLiteral("    Grid skipped: %1 pictures for %2 cameras\n").arg(N).arg(cameras.size()));
        return;
    }

    std::vector<int> histogram(size_t(N), 0);
    bool counted = false;
    for (int i = 0; i < N; ++i) {
        for (int f = 0; f < i; ++f) {
            // Consecutive pictures are neighbours within a column and would dominate the
            // histogram, so a distance of 1 is left out.
            if (i == f + 1 || linkPointCounts.value(f, i) <= 0)
                continue;
            ++histogram[size_t(i - f)];
            counted = true;
        }
    }
    if (!counted)
        return;
    // The most frequent distance between linked pictures is the column height. With links 0-3,
    // 1-4, 2-5 and 0-4, distance 3 occurs three times and 4 once, so c = 3. A tie keeps the
    // smaller distance. At least one pair was counted, so c ends at 2 or more and the divisions by
    // c are defined.
    int c = 0;
    for (int d = 1; d < N; ++d)
        if (histogram[size_t(d)] > histogram[size_t(c)])
            c = d;
    log(QStringLiteral("    Structure : %1 row x %2 col\n").arg(c).arg(N / c));

    // Up to ten linked pairs at the step, drawn from at most 100 N pictures.
    std::mt19937 generator(1);
    // The fixed seed makes runs repeatable. Both calls draw from the same generator, so swapping
    // them would change the samples. The draw limit ends the search when few pairs are linked, and
    // the same pair may be drawn more than once.
    auto samples = [&](int offset, bool yaw) {
        std::vector<float> found;
        for (long long draw = 0; draw < 100LL * N && found.size() < 10; ++draw) {
            const int f = int(generator() % unsigned(N));
            const int g = (f + offset) % N;
            if (linkPointCounts.value(f, g) == 0)
                continue;
            double y, p, r;
            yawPitchRollFromRotation(ZMatrix::transposed(cameras[f].rotation) * cameras[g].rotation, y, p, r);
            found.push_back(float(yaw ? y : p));
        }
        return found;
    };
    // Mean of the samples strictly within one standard deviation, which drops outliers. For 0.1,
    // 0.1, 0.1 and 0.5, m = 0.2 and s is about 0.17, so 0.5 is left out and the step is 0.1.
    auto step = [](const std::vector<float>& x, float& m, float& s) {
        const float count = float(x.size());
        float sum = 0.0f, squares = 0.0f;
        for (float v : x) {
            sum += v;
            squares += v * v;
        }
        m = sum / count;
        // Rounding can make the variance slightly negative when the samples are equal, and its
        // square root would then be NaN.
        s = std::sqrt(std::max(0.0f, squares / count - m * m));
        float inside = 0.0f;
        int n = 0;
        for (float v : x) {
            if (v > m - s && v < m + s) {
                inside += v;
                ++n;
            }
        }
        // With identical samples s is 0 and the strict window holds nothing, so the plain mean is
        // returned.
        return n > 0 ? inside / float(n) : m;
    };
    const std::vector<float> yawSamples = samples(c, true);
    const std::vector<float> pitchSamples = samples(1, false);
    // The mean divides by the sample count, so both lists must hold something before the steps are
    // computed.
    if (yawSamples.empty() || pitchSamples.empty()) {
        log(QStringLiteral("    No linked pair at the grid steps: no picture placed\n"));
        return;
    }
    float my, sy, mp, sp;
    const float yawStep = step(yawSamples, my, sy);
    const float pitchStep = step(pitchSamples, mp, sp);
    log(QStringLiteral("    d(Yaw)   = %1,  ( m=%2, s=%3 )\n")
            .arg(shortestFloat(yawStep), shortestFloat(my), shortestFloat(sy)));
    log(QStringLiteral("    d(Pitch) = %1,  ( m=%2, s=%3 )\n")
            .arg(shortestFloat(pitchStep), shortestFloat(mp), shortestFloat(sp)));

    std::vector<int> refs;
    // Filtered once here because the loops below index cameras with these values unchecked.
    for (int r : references)
        if (r >= 0 && r < cameras.size())
            refs.push_back(r);
    for (int j = 0; j < N; ++j) {
        bool linked = false;
        for (int r : refs)
            linked = linked || linkPointCounts.value(j, r) != 0 || linkPointCounts.value(r, j) != 0;
        if (linked)
            continue;
        // N exceeds the distance between any two cells of the grid, so the first reference within
        // it replaces this start value.
        int best = N;
        std::vector<int> nearest;
        for (int r : refs) {
            // Distance in grid cells, columns plus rows. With c = 3, picture 7 is column 2, row 1
            // and picture 3 is column 1, row 0, so d = 1 + 1 = 2. All references at the smallest
            // distance are kept and averaged.
            const int d = std::abs(r / c - j / c) + std::abs(r % c - j % c);
            if (d < best) {
                best = d;
                nearest.clear();
            }
            if (d == best)
                nearest.push_back(r);
        }
        if (nearest.empty())
            continue;
        // Yaws are averaged on the circle: a plain mean of -179 and 179 degrees points at 0.
        double sinYaw = 0.0, cosYaw = 0.0, pitch = 0.0, roll = 0.0;
        for (int r : nearest) {
            // The signed number of columns and rows from the reference to the picture, times the
            // measured steps, gives the turn applied to the reference's rotation.
            const float dy = float(j / c - r / c) * yawStep;
            const float dp = float(j % c - r % c) * pitchStep;
            const ZMatrix T = rotationFromYawPitchRoll(double(dy), double(dp), 0.0) * cameras[r].rotation;
            double y, p, q;
            yawPitchRollFromRotation(T, y, p, q);
            sinYaw += std::sin(y);
            cosYaw += std::cos(y);
            pitch += p;
            roll += q;
        }
        const double n = double(nearest.size());
        // atan2 needs no division by n because the sums share the same scale, while pitch and roll
        // are plain means.
        cameras[j].rotation = rotationFromYawPitchRoll(std::atan2(sinYaw, cosYaw), pitch / n, roll / n);
        cameras[j].updateGeometry(0);
    }
}

// Drops the links whose relative rotation disagrees with the known positions or which have too few
// points. The tables passed in are changed in place, while the cameras and positions are just
// read.
void OptimizePanorama::cleanLinksWithKnownPositions(const QVector<Camera>& cams, const std::vector<float>& known,
                                                    SpinLockedHash<PanoLink>& pairLinks, SpinLockedHash<int>& counts,
                                                    const std::vector<int>& pictures, double referenceFov)
{
    log(QStringLiteral("  CleanLinks with respect to known positions\n"));
    // The sign of p is tested first because a negative value would turn into a huge one in the
    // unsigned comparison.
    auto valid = [&](int p) { return p >= 0 && p < cams.size() && size_t(3 * p + 2) < known.size(); };
    for (size_t i = 0; i < pictures.size(); ++i) {
        const int a = pictures[i];
        if (!valid(a)) {
            log(QStringLiteral("    Picture %1 without camera or known position skipped\n").arg(a + 1));
            continue;
        }
        const Camera& ca = cams[a];
        const ZMatrix Ka = knownRotation(known, a);
        // For the standard lens the field of view follows from half the width and the focal
        // length: cx = f gives 2 * atan(1), or 90 degrees. For other models f itself is used as
        // the angle.
        const double fov = ca.model == LensModel_standard ? 2.0 * std::atan(ca.cx / ca.f) : ca.f;
        // Just under half the field of view, about 44 degrees for a 90 degree lens. The first
        // picture of the pair sets it, so the order of the list matters when lenses differ.
        const double tolerance = 0.49 * fov;
        for (size_t j = i + 1; j < pictures.size(); ++j) {
            const int b = pictures[j];
            const int countAB = counts.value(a, b);
            if (countAB < 1 && counts.value(b, a) < 1)
                continue;
            if (!valid(b))
                continue;
            const double d = pairRotationDiscrepancy(ca.rotation, cams[b].rotation, Ka, knownRotation(known, b), fov,
                                                     referenceFov);
            // Keeping takes both conditions: a link with 4 points under (a, b) goes even if its
            // rotation agrees, and one with 5 stays if d is within the tolerance.
            const bool keep = d <= tolerance && countAB > 4;
            const QString text = keep ? QStringLiteral("    Keep      ( %1, %2 ) : distance_to_grid=%3%% fov  nb_ctrl_points=%4\n")
                                      : QStringLiteral("    CleanLink ( %1, %2 ) : distance_to_grid=%3%% fov  nb_ctrl_points=%4\n");
            // Pictures are shown from 1, and the distance as a percentage of the field of view, so
            // the limit appears as 49.
            log(text.arg(a + 1).arg(b + 1).arg(shortestDouble(d * 100.0 / fov)).arg(countAB));
            if (keep)
                continue;
            // Counts and points are dropped together and in both orders, so that neither table
            // still reports the pair as linked.
            counts.remove(a, b);
            counts.remove(b, a);
            pairLinks.findOrInsert(a, b).Clear();
            pairLinks.findOrInsert(b, a).Clear();
        }
    }
}

#include "motion/RigSmoothing.h"

#include "jobs/PanoVideo.h"

#include <Wm5Math.h>

#include <algorithm>
#include <cmath>

namespace {

const ZQuaternion kIdentity(1.0, 0.0, 0.0, 0.0);
const ZQuaternion kZero(0.0, 0.0, 0.0, 0.0);

bool isFinite(const ZQuaternion& q)
{
    return std::isfinite(q.W()) && std::isfinite(q.X()) && std::isfinite(q.Y()) && std::isfinite(q.Z());
}

double dot4(const ZQuaternion& a, const ZQuaternion& b)
{
    return a.W() * b.W() + a.X() * b.X() + a.Y() * b.Y() + a.Z() * b.Z();
}

// The normalised component sum (no sign alignment); the zero quaternion for a zero sum.
ZQuaternion normalisedSum(const std::vector<ZQuaternion>& samples)
{
    ZQuaternion sum(0.0, 0.0, 0.0, 0.0);
    for (const ZQuaternion& q : samples)
        sum = sum + q;
    const double length = std::sqrt(dot4(sum, sum));
    if (!(length > 0.0))
        return kZero;
    return ZQuaternion(sum.W() / length, sum.X() / length, sum.Y() / length, sum.Z() / length);
}

} // namespace

bool isNullQuaternion(const ZQuaternion& q)
{
    return std::fabs(q.W()) + std::fabs(q.X()) + std::fabs(q.Y()) + std::fabs(q.Z()) < 1e-7;
}

ZQuaternion inverseQuaternion(const ZQuaternion& q)
{
    const double norm = dot4(q, q);
    if (!(norm > 0.0))
        return kZero;
    const double inv = 1.0 / norm;
    return ZQuaternion(q.W() * inv, -q.X() * inv, -q.Y() * inv, -q.Z() * inv);
}

ZQuaternion robustQuaternionMean(std::vector<ZQuaternion> samples)
{
    std::vector<ZQuaternion> kept;
    kept.reserve(samples.size());
    for (const ZQuaternion& q : samples)
        if (!isNullQuaternion(q) && isFinite(q))
            kept.push_back(q);
    if (kept.empty())
        return kZero;

    // Up to one outlier of three or four samples, two of five or more. The candidate is the
    // sample with the greatest sum of angles to all the others; it goes only when it lies far
    // from the rest: more than three times the others' median angle to their own mean, and
    // more than half a degree. The cameras of a rig disagree a little on every frame, each by
    // the slight bias of its own lens calibration; those biases cancel only when every camera
    // takes part, so dropping the least accurate camera of every frame would leave the others'
    // biases in the rig's rotation and let the stabilised horizon drift further with each turn.
    const std::size_t n = kept.size();
    const int removals = n <= 2 ? 0 : (n <= 4 ? 1 : 2);
    const double floorAngle = 0.5 * M_PI / 180.0;
    for (int r = 0; r < removals; ++r) {
        double best = -1.0;
        std::size_t worst = kept.size();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            double sum = 0.0;
            for (const ZQuaternion& other : kept)
                sum += quaternionAngleBetween(kept[i], other);
            if (sum > best) {
                best = sum;
                worst = i;
            }
        }
        if (worst >= kept.size())
            break;
        std::vector<ZQuaternion> rest;
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (i != worst)
                rest.push_back(kept[i]);
        const ZQuaternion restMean = normalisedSum(rest);
        std::vector<double> spread;
        for (const ZQuaternion& q : rest)
            spread.push_back(quaternionAngleBetween(q, restMean));
        std::sort(spread.begin(), spread.end());
        const std::size_t m = spread.size();
        const double median = m % 2 == 1 ? spread[m / 2] : 0.5 * (spread[m / 2 - 1] + spread[m / 2]);
        const double distance = quaternionAngleBetween(kept[worst], restMean);
        if (!(distance > 3.0 * median && distance > floorAngle))
            break;
        kept.erase(kept.begin() + std::ptrdiff_t(worst));
    }

    ZQuaternion sum(0.0, 0.0, 0.0, 0.0);
    for (const ZQuaternion& q : kept)
        sum = sum + q;
    const double count = double(kept.size());
    ZQuaternion mean(sum.W() / count, sum.X() / count, sum.Y() / count, sum.Z() / count);
    mean.Normalize(0.0);
    return mean;
}

void smoothRigRotations(PanoVideo* job, const QMap<qint64, ZQuaternion>& delta, QVector<ZQuaternion>& stabilisation,
                        QVector<ZQuaternion>& keptPart, bool partial, int c)
{
    if (delta.isEmpty())
        return;

    if (!partial) {
        ZQuaternion S = kIdentity;
        qint64 i = 0;
        for (auto it = delta.cbegin(); it != delta.cend(); ++it) {
            for (; i < it.key(); ++i)
                stabilisation.append(S);
            S = it.value() * S;
            stabilisation.append(S);
            ++i;
        }
        keptPart.clear();
        return;
    }

    const int n = delta.size();
    std::vector<ZQuaternion> values;
    values.reserve(std::size_t(n));
    for (auto it = delta.cbegin(); it != delta.cend(); ++it)
        values.push_back(it.value());

    std::vector<ZQuaternion> M;
    if (c < 1) {
        M = values;
    } else {
        M.assign(std::size_t(n), kZero);
        std::vector<double> W(std::size_t(n), 0.0);
        const double sigma = 0.2 * double(c);
        std::vector<double> K(std::size_t(2 * c + 1));
        for (int t = 0; t <= 2 * c; ++t) {
            const double u = (double(t) - double(c)) / sigma;
            K[std::size_t(t)] = std::exp(-0.5 * (u * u));
        }
        // Progress every tenth of the entries, every entry below ten.
        const int every = std::max(1, n / 10);
        const double tolerance = Wm5::Math<double>::ZERO_TOLERANCE;
        for (int m = 0; m < n; ++m) {
            const ZQuaternion& d = values[std::size_t(m)];
            const int from = std::max(m - c, 0);
            const int to = std::min(m + c, n - 1);
            for (int j = from; j <= to; ++j) {
                const double w = K[std::size_t(c + j - m)];
                const double oldWeight = W[std::size_t(j)];
                const double newWeight = oldWeight + w;
                ZQuaternion& target = M[std::size_t(j)];
                const double x = dot4(d, target);
                const double theta = x <= -1.0 ? M_PI : (x >= 1.0 ? 0.0 : std::acos(x));
                if (std::fabs(theta) >= tolerance) {
                    const double t = 1.0 - oldWeight / newWeight;
                    const double s = std::sin(theta);
                    const double a = std::sin((1.0 - t) * theta);
                    const double b = std::sin(t * theta);
                    target = ZQuaternion((a * target.W() + b * d.W()) / s, (a * target.X() + b * d.X()) / s,
                                         (a * target.Y() + b * d.Y()) / s, (a * target.Z() + b * d.Z()) / s);
                }
                W[std::size_t(j)] = newWeight;
            }
            if (job && (m + 1) % every == 0)
                emit job->progress(1);
        }
    }

    ZQuaternion S = kIdentity;
    qint64 i = 0;
    std::size_t e = 0;
    for (auto it = delta.cbegin(); it != delta.cend(); ++it, ++e) {
        for (; i < it.key(); ++i) {
            stabilisation.append(S);
            keptPart.append(M[e]);
        }
        S = (it.value() * inverseQuaternion(M[e])) * S;
        stabilisation.append(S);
        keptPart.append(M[e]);
        ++i;
    }
}

// Image-circle detection of circular-fisheye pictures.
//
// The picture is resampled into a polar band around the image centre (one column per whole
// degree, one line per pixel of radius), smoothed by a median on a 5 x 5 cross and
// differentiated along the radius. In every direction an edge is searched from the frame
// border inward; the 360 edge points feed a RANSAC fit of a circle in polar form. Five passes
// with stricter thresholds each give one fit; the best-scoring accepted fit wins.

#include "ZFisheyeCircle.h"

#include "ZImage.h"
#include "ZImageErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace zimg;

namespace {

// cos and sin of every whole degree, rounded to six significant digits: these rounded values
// are the directions of the whole search (sampling, border distances, fitted points).
struct AngleTables
{
    double cosA[360];
    double sinA[360];

    AngleTables()
    {
        char text[32];
        for (int k = 0; k < 360; ++k) {
            const double a = double(k) * M_PI / 180.0;
            std::snprintf(text, sizeof text, "%.6g", std::cos(a));
            cosA[k] = std::strtod(text, nullptr);
            std::snprintf(text, sizeof text, "%.6g", std::sin(a));
            sinA[k] = std::strtod(text, nullptr);
        }
    }
};

const AngleTables& angles()
{
    static const AngleTables tables;
    return tables;
}

inline int roundAway(double v)
{
    return v > 0.0 ? int(v + 0.5) : int(v - 0.5);
}

inline void sort2(int16_t& a, int16_t& b)
{
    if (a > b)
        std::swap(a, b);
}

// Median of nine values by the usual exchange network.
inline int16_t median9(int16_t p0, int16_t p1, int16_t p2, int16_t p3, int16_t p4, int16_t p5,
                       int16_t p6, int16_t p7, int16_t p8)
{
    sort2(p1, p2); sort2(p4, p5); sort2(p7, p8);
    sort2(p0, p1); sort2(p3, p4); sort2(p6, p7);
    sort2(p1, p2); sort2(p4, p5); sort2(p7, p8);
    sort2(p0, p3); sort2(p5, p8); sort2(p4, p7);
    sort2(p3, p6); sort2(p1, p4); sort2(p2, p5);
    sort2(p4, p7); sort2(p4, p2); sort2(p6, p4);
    sort2(p4, p2);
    return p4;
}

inline int16_t saturate16(int v)
{
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// 3 x 3 solve by LU decomposition with partial pivoting; false when a pivot vanishes. Overwrites
// a and b.
template <typename T>
bool solve3(T a[3][3], T b[3], T x[3])
{
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        if (pivot != c) {
            for (int j = 0; j < 3; ++j)
                std::swap(a[c][j], a[pivot][j]);
            std::swap(b[c], b[pivot]);
        }
        if (!(std::fabs(a[c][c]) >= T(1e-7f)))
            return false;
        for (int r = c + 1; r < 3; ++r) {
            const T f = a[r][c] / a[c][c];
            for (int j = c + 1; j < 3; ++j)
                a[r][j] -= f * a[c][j];
            b[r] -= f * b[c];
        }
    }
    for (int r = 2; r >= 0; --r) {
        T s = b[r];
        for (int j = r + 1; j < 3; ++j)
            s -= a[r][j] * x[j];
        x[r] = s / a[r][r];
    }
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

// Grey value at (x, y) by bilinear interpolation; -1 outside the picture.
double greyAt(const ZImage& image, double x, double y)
{
    const int w = image.width();
    const int h = image.height();
    if (!(x >= 0.0 && y >= 0.0 && x <= double(w - 1) && y <= double(h - 1)))
        return -1.0;
    const int x0 = std::min(int(x), w - 2 < 0 ? 0 : w - 2);
    const int y0 = std::min(int(y), h - 2 < 0 ? 0 : h - 2);
    const int x1 = std::min(x0 + 1, w - 1);
    const int y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0;
    const double fy = y - y0;
    const uint8_t* a = image.line(y0);
    const uint8_t* b = image.line(y1);
    const double top = a[x0] + fx * (a[x1] - a[x0]);
    const double bottom = b[x0] + fx * (b[x1] - b[x0]);
    return top + fy * (bottom - top);
}

// The rim's distance from (cx0, cy0) along the direction (ca, sa), to a fraction of a pixel:
// the centroid of the outward darkening of the interpolated picture over the run around its
// strongest drop, searched within `reach` pixels of `guess`. False when the direction shows
// no drop there.
bool rimDistance(const ZImage& image, int cx0, int cy0, double ca, double sa, double guess, double reach,
                 double* distance)
{
    constexpr double step = 0.25;
    const int n = int(2.0 * reach / step) + 1;
    double drop[64];
    if (n > 64 || n < 3)
        return false;
    const double t0 = guess - reach;
    double previous = greyAt(image, cx0 + (t0 - 0.5 * step) * ca, cy0 + (t0 - 0.5 * step) * sa);
    int peak = -1;
    for (int i = 0; i < n; ++i) {
        const double t = t0 + (i + 0.5) * step;
        const double next = greyAt(image, cx0 + t * ca, cy0 + t * sa);
        if (previous < 0.0 || next < 0.0)
            return false;
        drop[i] = previous - next;
        previous = next;
        if (peak < 0 || drop[i] > drop[peak])
            peak = i;
    }
    // A rim is a drop of several grey levels per pixel; texture inside the disc is weaker.
    if (drop[peak] * (1.0 / step) < 8.0)
        return false;
    const double floor = 0.2 * drop[peak];
    int lo = peak, hi = peak;
    while (lo > 0 && drop[lo - 1] > floor)
        --lo;
    while (hi < n - 1 && drop[hi + 1] > floor)
        ++hi;
    if (lo == 0 || hi == n - 1)
        return false;   // the run is cut by the window: no isolated rim
    double sum = 0.0, moment = 0.0;
    for (int i = lo; i <= hi; ++i) {
        sum += drop[i];
        moment += drop[i] * (t0 + i * step);
    }
    *distance = moment / sum;
    return true;
}

// Least-squares refit of the winning candidate's circle: the rim is located to a fraction of a
// pixel along each inlier direction (inside points within the fit's inlier distance), and the
// circle fitted to those rim points by Gauss-Newton on their distances to it, once more
// after the points more than three spreads off are dropped. The three-point candidate's
// centre carries the whole-pixel steps of its edge radii; the refit averages them out. Keeps
// the candidate when too few directions show a rim or the refit runs off. Kept out of line:
// inlined into the detector, it slows the detector's median loop more than twofold.
__attribute__((noinline)) void refineCircle(const ZImage& image, int cx0, int cy0, const CircleRansac& ransac, double* centreX,
                  double* centreY, double* radius)
{
    const double m = double(int(std::min(ransac.halfWidth, ransac.halfHeight)));
    const double cx = ransac.centreX;
    const double cy = ransac.centreY;
    const double R = ransac.radius;
    std::vector<double> px, py;
    px.reserve(std::size_t(ransac.points.size()));
    py.reserve(std::size_t(ransac.points.size()));
    for (const CircleEdgePoint& p : ransac.points) {
        if (p.atBorder)
            continue;
        const double x = p.radius * p.cosA;
        const double y = p.radius * p.sinA;
        if (!(std::fabs((std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) - R) / m) < 0.005))
            continue;
        // Where the candidate circle crosses this direction.
        const double b = cx * p.cosA + cy * p.sinA;
        const double c = cx * cx + cy * cy - R * R;
        const double disc = b * b - c;
        if (!(disc > 0.0))
            continue;
        double t = 0.0;
        if (rimDistance(image, cx0, cy0, p.cosA, p.sinA, b + std::sqrt(disc), 5.0, &t)) {
            px.push_back(t * p.cosA);
            py.push_back(t * p.sinA);
        }
    }

    double x0 = cx, y0 = cy, r0 = R;
    std::vector<char> used(px.size(), 1);
    for (int round = 0; round < 2; ++round) {
        for (int iteration = 0; iteration < 8; ++iteration) {
            double a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
            double g[3] = {0, 0, 0};
            int count = 0;
            for (std::size_t i = 0; i < px.size(); ++i) {
                if (!used[i])
                    continue;
                const double dx = px[i] - x0;
                const double dy = py[i] - y0;
                const double d = std::sqrt(dx * dx + dy * dy);
                if (!(d > 0.0))
                    continue;
                const double j[3] = {-dx / d, -dy / d, -1.0};
                const double e = d - r0;
                for (int r = 0; r < 3; ++r) {
                    for (int k = 0; k < 3; ++k)
                        a[r][k] += j[r] * j[k];
                    g[r] -= j[r] * e;
                }
                ++count;
            }
            if (count < 8)
                return;
            double step[3];
            if (!solve3(a, g, step))
                return;
            x0 += step[0];
            y0 += step[1];
            r0 += step[2];
            if (std::fabs(step[0]) + std::fabs(step[1]) + std::fabs(step[2]) < 1e-4)
                break;
        }
        if (round == 0) {
            double spread = 0.0;
            int count = 0;
            for (std::size_t i = 0; i < px.size(); ++i) {
                const double e = std::hypot(px[i] - x0, py[i] - y0) - r0;
                spread += e * e;
                ++count;
            }
            spread = std::sqrt(spread / std::max(count, 1));
            for (std::size_t i = 0; i < px.size(); ++i)
                used[i] = std::fabs(std::hypot(px[i] - x0, py[i] - y0) - r0) <= std::max(3.0 * spread, 0.25);
        }
    }
    // The refit moves the candidate by its whole-pixel noise, not further.
    if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(r0)) || std::hypot(x0 - cx, y0 - cy) > 3.0
        || std::fabs(r0 - R) > 4.0)
        return;
    *centreX = x0;
    *centreY = y0;
    *radius = r0;
}

constexpr int kColumns = 364;   // 360 directions plus two wrap-around columns on each side

// The search of both forms; `inset` < 0 selects the plain form.
double detectCircle(const ZImage& image, double* radius, double* centreX, double* centreY,
                    bool insetForm, double inset)
{
    const int w = image.width();
    const int h = image.height();
    const int minSide = std::min(w, h);
    const int rMin = int(minSide * 0.25);
    int rMax;
    if (insetForm) {
        rMax = minSide;
    } else {
        const float s = (float(h * h) + float(w * w)) * 0.25f;
        rMax = int(std::sqrt(double(s)));
    }
    const int cx0 = w / 2;
    const int cy0 = h / 2;

    *radius = rMax;
    *centreX = 0.0;
    *centreY = 0.0;
    double best = 0.2;
    if (w < 1 || h < 1)
        return best;

    const AngleTables& tab = angles();
    const int diag = int(std::atan(double(h) / double(w)) * 180.0 / M_PI + 0.5);
    int rLim[360];
    rLim[0] = int(w / (2.0 * tab.cosA[0]));
    rLim[90] = int(h / (2.0 * tab.sinA[90]));
    for (int k = 1; k < diag && k < 90; ++k)
        rLim[k] = roundAway(w / (2.0 * tab.cosA[k]));
    for (int k = std::max(diag, 1); k < 90; ++k)
        rLim[k] = roundAway(h / (2.0 * tab.sinA[k]));
    for (int k = 1; k < 90; ++k)
        rLim[180 - k] = rLim[180 + k] = rLim[360 - k] = rLim[k];
    rLim[180] = rLim[0];
    rLim[270] = rLim[90];
    for (int& r : rLim)
        r = std::min(r, rMax);

    // Polar band: line i holds radius rMin - 2 + i, column k + 2 direction k.
    const int lines = rMax - rMin + 4;
    std::vector<int16_t> band(std::size_t(lines) * kColumns, 0);       // sampled, then derivative
    std::vector<int16_t> smooth(std::size_t(lines) * kColumns, 0);
    auto at = [](std::vector<int16_t>& v, int i, int c) -> int16_t& {
        return v[std::size_t(i) * kColumns + std::size_t(c)];
    };

    for (int k = 0; k < 360; ++k) {
        const double ca = tab.cosA[k];
        const double sa = tab.sinA[k];
        for (int i = 0; i < lines; ++i) {
            const double r = double(rMin - 2 + i);
            const int x = roundAway(cx0 + r * ca);
            const int y = roundAway(cy0 + r * sa);
            at(band, i, k + 2) = (x >= 0 && x < w && y >= 0 && y < h) ? image.line(y)[x] : 0;
        }
    }
    auto wrapColumns = [&](std::vector<int16_t>& v) {
        for (int i = 0; i < lines; ++i) {
            at(v, i, 0) = at(v, i, 360);
            at(v, i, 1) = at(v, i, 361);
            at(v, i, 362) = at(v, i, 2);
            at(v, i, 363) = at(v, i, 3);
        }
    };
    wrapColumns(band);

    // Median on the 5 x 5 cross over radii rMin .. rMax - 1; outside that band the smoothed
    // image keeps the sampled values, and its columns wrap like the sampled ones.
    smooth = band;
    for (int i = 2; i <= lines - 3; ++i) {
        const int16_t* up2 = &at(band, i - 2, 0);
        const int16_t* up1 = &at(band, i - 1, 0);
        const int16_t* mid = &at(band, i, 0);
        const int16_t* dn1 = &at(band, i + 1, 0);
        const int16_t* dn2 = &at(band, i + 2, 0);
        int16_t* out = &at(smooth, i, 0);
        for (int c = 2; c < 362; ++c)
            out[c] = median9(mid[c - 2], mid[c - 1], mid[c], mid[c + 1], mid[c + 2], up2[c],
                             up1[c], dn1[c], dn2[c]);
    }
    wrapColumns(smooth);

    // Radial Sobel derivative (outward minus inward), stored over the sampled values.
    for (int i = 2; i <= lines - 3; ++i) {
        const int16_t* in = &at(smooth, i - 1, 0);
        const int16_t* out = &at(smooth, i + 1, 0);
        int16_t* d = &at(band, i, 0);
        for (int c = 2; c < 362; ++c) {
            const int v = (out[c - 1] - in[c - 1]) + 2 * (out[c] - in[c]) + (out[c + 1] - in[c + 1]);
            d[c] = saturate16(v);
        }
    }

    const auto rowOf = [&](int r) { return std::min(std::max(r - rMin + 2, 0), lines - 1); };
    const auto S = [&](int r, int k) { return int(at(smooth, rowOf(r), k + 2)); };
    const auto D = [&](int r, int k) { return int(at(band, rowOf(r), k + 2)); };

    const double offsetLimit = 0.04 * (insetForm ? minSide : rMax);
    CircleRansac ransac(offsetLimit * offsetLimit, cx0, cy0);
    ransac.points.reserve(360);
    const double limX = cx0 - 6;
    const double limY = cy0 - 6;

    for (int pass = 0; pass < 5; ++pass) {
        const int offThreshold = 10 + 5 * pass;
        const int edgeThreshold = -10 - 5 * pass;
        ransac.points.clear();
        int inside = 0;

        for (int k = 0; k < 360; ++k) {
            int r = rLim[k] - 2;
            if (!(S(r, k) >= 30 || r <= rMin)) {
                if (insetForm) {
                    // Past the inner edge of a bright surround (brighter outward) to the next
                    // rim (darker outward): a disc set inside a dark ring. On a plain dark
                    // surround the first scan finds no such edge and runs to rMin.
                    while (r > rMin && D(r, k) < offThreshold)
                        --r;
                    while (r > rMin && D(r, k) > edgeThreshold)
                        --r;
                } else {
                    while (r > rMin && D(r, k) > edgeThreshold)
                        --r;
                    // A candidate with bright picture less than 10 pixels inside it is a dark
                    // ring within the picture: look further inward.
                    if (offThreshold > 20 && r > rMin) {
                        int c = r;
                        for (;;) {
                            r = c;
                            while (r > rMin && D(r, k) < offThreshold)
                                --r;
                            if (r <= rMin) {
                                r = (c - rMin < 10) ? rMin : c;
                                break;
                            }
                            if (c - r >= 10) {
                                r = c;
                                break;
                            }
                            while (r > rMin && D(r, k) > edgeThreshold)
                                --r;
                            if (r <= rMin) {
                                r = rMin;
                                break;
                            }
                            c = r;
                        }
                    }
                }
            }

            CircleEdgePoint point;
            point.cosA = tab.cosA[k];
            point.sinA = tab.sinA[k];
            point.radius = r;
            point.atBorder = !(std::trunc(std::fabs(r * point.cosA)) < limX
                               && std::trunc(std::fabs(r * point.sinA)) < limY);
            if (!point.atBorder)
                ++inside;
            ransac.points.append(point);
        }

        if (inside < 3)
            continue;
        ransac.fit();
        if (ransac.radius > rMin + 5 && ransac.bestScore > best) {
            best = ransac.bestScore;
            double R = ransac.radius;
            double fx = ransac.centreX;
            double fy = ransac.centreY;
            refineCircle(image, cx0, cy0, ransac, &fx, &fy, &R);
            if (insetForm)
                *radius = offThreshold < 20 ? R * 0.99 - inset : R - inset;
            else
                *radius = offThreshold < 20 ? R * 0.98 - 5.0 : R * 0.99 - 5.0;
            *centreX = fx;
            *centreY = fy;
        }
    }
    return best < 1.0 ? best : 0.9999;
}

} // namespace

CircleRansac::CircleRansac(double maxOffset2, double halfW, double halfH)
    : maxCentreOffset2(maxOffset2), halfWidth(halfW), halfHeight(halfH), m_random(0u)
{
}

bool CircleRansac::fit()
{
    bestScore = 0.0;
    for (int i = 0; i < iterations; ++i)
        if (evaluate(sample()))
            return true;
    return false;
}

CircleCandidate CircleRansac::sample()
{
    const int n = points.size();
    int insideCount = 0;
    for (const CircleEdgePoint& p : points)
        insideCount += p.atBorder ? 0 : 1;
    if (insideCount < 3)
        return CircleCandidate();

    int idx[3];
    for (int slot = 0; slot < 3; ++slot) {
        for (;;) {
            const int i = int(m_random() % std::uint32_t(n));
            if (points[i].atBorder)
                continue;
            bool repeated = false;
            for (int s = 0; s < slot; ++s)
                repeated = repeated || idx[s] == i;
            if (!repeated) {
                idx[slot] = i;
                break;
            }
        }
    }

    float a[3][3];
    float b[3];
    for (int r = 0; r < 3; ++r) {
        const CircleEdgePoint& p = points[idx[r]];
        a[r][0] = 1.0f;
        a[r][1] = float(p.cosA);
        a[r][2] = float(p.sinA);
        b[r] = float(p.radius);
    }
    float x[3];
    if (!solve3(a, b, x))
        return CircleCandidate();
    CircleCandidate c;
    if (x[1] * x[1] + x[2] * x[2] < maxCentreOffset2) {
        c.centreX = x[1];
        c.centreY = x[2];
        c.radius = x[0];
    } else {
        c.radius = points[idx[0]].radius;
    }
    return c;
}

bool CircleRansac::evaluate(const CircleCandidate& candidate)
{
    const double m = double(int(std::min(halfWidth, halfHeight)));
    const double cx = candidate.centreX;
    const double cy = candidate.centreY;
    const double R = candidate.radius;
    int inliers = 0;
    int border = 0;
    for (const CircleEdgePoint& p : points) {
        const double x = p.radius * p.cosA;
        const double y = p.radius * p.sinA;
        const double d = (std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) - R) / m;
        if (p.atBorder) {
            if (d < 0.0)
                ++border;
        } else if (std::fabs(d) < 0.005) {
            ++inliers;
        } else if (!(std::fabs(cx + R * p.cosA) < halfWidth && std::fabs(cy + R * p.sinA) < halfHeight)) {
            // The candidate's rim leaves the frame where the picture showed an edge inside it.
            --border;
        }
    }
    const double n = points.size();
    double v = inliers / n;
    if (v > 0.05) {
        v = (inliers + border) / n;
        if (v > bestScore) {
            bestScore = v;
            centreX = cx;
            centreY = cy;
            radius = R;
        }
    }
    return v > 0.6;
}

double ZImage::detectFisheyeCircle(double* radius, double* centreX, double* centreY) const
{
    if (!bitmap || bitmap->type != Grey)
        failImage(invalidBitmap(), 1800);
    if (bitmap->bitsPerComponent != 8)
        failImage(invalidBitmap(), 1801);
    return detectCircle(*this, radius, centreX, centreY, false, 0.0);
}

double ZImage::detectFisheyeCircleInset(double* radius, double* centreX, double* centreY,
                                        double inset) const
{
    if (!bitmap || bitmap->type != Grey)
        failImage(invalidBitmap(), 2115);
    if (bitmap->bitsPerComponent != 8)
        failImage(invalidBitmap(), 2116);
    return detectCircle(*this, radius, centreX, centreY, true, inset);
}

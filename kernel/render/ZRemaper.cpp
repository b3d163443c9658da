#include "render/ZRemaper.h"

#include "camera/ZProjection.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

double radians(double degrees)
{
    return kPi * degrees / 180.0;
}

// 3 x 3 matrices are nine doubles, row by row, applied to column vectors.
void multiply(const double a[9], const double b[9], double out[9])
{
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::copy(r, r + 9, out);
}

void transpose(double m[9])
{
    std::swap(m[1], m[3]);
    std::swap(m[2], m[6]);
    std::swap(m[5], m[7]);
}

inline __attribute__((always_inline)) void apply(const double m[9], const double d[3], double w[3])
{
    w[0] = m[0] * d[0] + m[1] * d[1] + m[2] * d[2];
    w[1] = m[3] * d[0] + m[4] * d[1] + m[5] * d[2];
    w[2] = m[6] * d[0] + m[7] * d[1] + m[8] * d[2];
}

// Turns the right and forward components (yaw).
void rotationX(double a, double m[9])
{
    const double c = std::cos(a), s = std::sin(a);
    const double r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    std::copy(r, r + 9, m);
}

// Turns the down and forward components (pitch).
void rotationY(double b, double m[9])
{
    const double c = std::cos(b), s = std::sin(b);
    const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    std::copy(r, r + 9, m);
}

// Turns the down and right components (roll).
void rotationZ(double c, double m[9])
{
    const double co = std::cos(c), s = std::sin(c);
    const double r[9] = {co, -s, 0, s, co, 0, 0, 0, 1};
    std::copy(r, r + 9, m);
}

// Ry(pitch) x Rx(yaw), angles in degrees.
void pitchYaw(double yaw, double pitch, double m[9])
{
    double rx[9], ry[9];
    rotationX(radians(yaw), rx);
    rotationY(radians(pitch), ry);
    multiply(ry, rx, m);
}

void direction(double lon, double lat, double d[3])
{
    d[0] = -std::sin(lat);
    d[1] = std::sin(lon) * std::cos(lat);
    d[2] = std::cos(lon) * std::cos(lat);
}

// Direction of a normalised equirectangular point.
void equiDirection(double x, double y, double d[3])
{
    direction((x - 0.5) * kTwoPi, (0.5 - y) * kPi, d);
}

// Brings a horizontal coordinate of a 360-degree picture into [0, 1).
double wrapUnit(double x)
{
    if (x < 0)
        x += 1;
    if (x >= 1)
        x -= 1;
    return x;
}

// Where a source point lies for the row maps: 0 well inside (at least the margins from every
// edge), else the edges it lies beyond by at least the margins (1 left, 2 right, 4 top,
// 8 bottom), or 16 for a point near an edge or not a number. Points that all share an edge
// they lie beyond may be interpolated like points inside: the pass skips them all.
inline __attribute__((always_inline)) int placeOf(double s, double t, double marginX, double marginY)
{
    if (s >= marginX && s <= 1.0 - marginX && t >= marginY && t <= 1.0 - marginY)
        return 0;
    const int side = (s < -marginX ? 1 : 0) | (s > 1.0 + marginX ? 2 : 0) | (t < -marginY ? 4 : 0) |
                     (t > 1.0 + marginY ? 8 : 0);
    return side != 0 ? side : 16;
}

// Whether points of these places may be interpolated between: all inside, or all beyond one
// shared edge.
bool placesAgree(const int* places, int n)
{
    int all = 15, any = 0;
    for (int i = 0; i < n; ++i) {
        if (places[i] == 16)
            return false;
        all &= places[i];
        any |= places[i];
    }
    return any == 0 || all != 0;
}

// The angles of remaperAngles, inlined into the remappers' maps.
inline __attribute__((always_inline)) void anglesOf(const double w[3], double& lon, double& lat)
{
    // Two arc tangents of the unnormalised components: exact to rounding everywhere, where
    // arc cosines of normalised components lose half their digits near the poles and the
    // forward axis.
    const double r = std::sqrt(w[1] * w[1] + w[2] * w[2]);
    // Straight up or down: every longitude is the same direction (atan2 of two zeros could
    // give pi by their signs).
    lon = r == 0 ? 0.0 : std::atan2(w[1], w[2]);
    lat = std::atan2(-w[0], r);
}

} // namespace

void remaperAngles(const double w[3], double& lon, double& lat)
{
    anglesOf(w, lon, lat);
}

QRectF ZRemaper::domain() const
{
    return QRectF(0, 0, 1, 1);
}

void ZRemaper::mapRow(int y, int x0, int x1, double dxNorm, double dyNorm, int sourceWidth, int sourceHeight,
                      double* sx, double* sy) const
{
    if (x1 <= x0)
        return;
    const double v = y / dyNorm;
    auto exact = [&](int x) {
        double s = x / dxNorm;
        double t = v;
        map(s, t);
        sx[x - x0] = s;
        sy[x - x0] = t;
    };
    // The allowed deviation of a middle, in normalised units of each axis: the halves'
    // interpolation deviates about a quarter of it on smooth parts.
    const double tolX = rowMapTolerance / std::max(sourceWidth - 1, 1);
    const double tolY = rowMapTolerance / std::max(sourceHeight - 1, 1);
    // Points this close to the edges are exact: the pass tells inside from outside by them.
    const double marginX = rowMapMargin / std::max(sourceWidth - 1, 1);
    const double marginY = rowMapMargin / std::max(sourceHeight - 1, 1);
    auto safe = [&](int a, int b, int m) {
        const int places[3] = {placeOf(sx[a - x0], sy[a - x0], marginX, marginY),
                               placeOf(sx[b - x0], sy[b - x0], marginX, marginY),
                               placeOf(sx[m - x0], sy[m - x0], marginX, marginY)};
        return placesAgree(places, 3);
    };
    auto lerp = [&](int a, int b) {
        const double* xs = sx - x0;
        const double* ys = sy - x0;
        const double dx = (xs[b] - xs[a]) / double(b - a);
        const double dy = (ys[b] - ys[a]) / double(b - a);
        for (int k = a + 1; k < b; ++k) {
            sx[k - x0] = xs[a] + dx * double(k - a);
            sy[k - x0] = ys[a] + dy * double(k - a);
        }
    };
    // Intervals of at most rowMapStep pixels, halved where the check fails (an explicit stack:
    // no more than log2(rowMapStep) + 1 open intervals).
    struct Interval
    {
        int a;
        int b;
    };
    Interval stack[32];
    exact(x0);
    for (int a = x0; a < x1 - 1;) {
        const int b = std::min(a + rowMapStep, x1 - 1);
        exact(b);
        int top = 0;
        stack[top++] = {a, b};
        while (top > 0) {
            const Interval i = stack[--top];
            if (i.b - i.a <= 1)
                continue;
            const int m = (i.a + i.b) / 2;
            exact(m);
            const double f = double(m - i.a) / double(i.b - i.a);
            const double ex = sx[i.a - x0] + (sx[i.b - x0] - sx[i.a - x0]) * f;
            const double ey = sy[i.a - x0] + (sy[i.b - x0] - sy[i.a - x0]) * f;
            if (safe(i.a, i.b, m) && std::abs(ex - sx[m - x0]) <= tolX &&
                std::abs(ey - sy[m - x0]) <= tolY) {
                lerp(i.a, m);
                lerp(m, i.b);
            } else {
                stack[top++] = {m, i.b};
                stack[top++] = {i.a, m};
            }
        }
        a = b;
    }
}

namespace {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) \
    && !defined(__SANITIZE_ADDRESS__)
#define ROW_MAP_CLONES __attribute__((target_clones("arch=x86-64-v3", "arch=x86-64-v2", "default")))
#else
#define ROW_MAP_CLONES
#endif

typedef double V4d __attribute__((vector_size(32)));

// ox[x] = ax + dx (x - xa) and oy[x] = ay + dy (x - xa) for x in [xs, xe), four at a time
// with the same arithmetic in every lane.
inline __attribute__((always_inline)) void lineAlong(double* ox, double* oy, int xa, int xs, int xe, double ax,
                                                     double dx, double ay, double dy)
{
    const V4d vax = {ax, ax, ax, ax}, vdx = {dx, dx, dx, dx}, vay = {ay, ay, ay, ay}, vdy = {dy, dy, dy, dy};
    const V4d four = {4, 4, 4, 4};
    const double d0 = double(xs - xa);
    V4d k = {d0, d0 + 1, d0 + 2, d0 + 3};
    int x = xs;
    for (; x + 4 <= xe; x += 4, k += four) {
        const V4d u = vax + vdx * k;
        const V4d w = vay + vdy * k;
        std::memcpy(ox + x, &u, sizeof u);
        std::memcpy(oy + x, &w, sizeof w);
    }
    for (; x < xe; ++x) {
        ox[x] = ax + dx * double(x - xa);
        oy[x] = ay + dy * double(x - xa);
    }
}

// The bilinear interpolation of a cell between its nine points px, py (columns a, m, b by
// rows ya, my, yb; m and my the middles): the pixels of rows [rowBegin, rowEnd) and columns
// [max(a, x0), colEnd), row y written from ox + (y - y0) stride, oy alike, at index x. In
// each half of the cell a row's points lie on the line between its points on the half's two
// edge columns, which lie on the lines between the edge's lattice points above and below.
// The rows' fractions are divided four rows at a time and the two halves' slopes of x and y
// at once, lane by lane: the same divisions as one at a time.
ROW_MAP_CLONES void bilinearCell(const double* px, const double* py, int a, int b, int ya, int yb, int x0,
                                 int colEnd, int y0, int rowBegin, int rowEnd, double* ox, double* oy,
                                 std::size_t stride)
{
    const int m = (a + b) / 2, my = (ya + yb) / 2;
    // Per half band r (rows ya .. my, then my .. yb): the edge points of its top row, lanes
    // (x left, x right, y left, y right) of the left half's edges, then of the right half's,
    // and their differences to the bottom row (built in registers from pairs of neighbours).
    typedef double V2d __attribute__((vector_size(16)));
    auto pairs = [&](int k, V4d& v) {
        V2d x, y;
        std::memcpy(&x, px + k, sizeof x);
        std::memcpy(&y, py + k, sizeof y);
        v = __builtin_shufflevector(x, y, 0, 1, 2, 3);
    };
    V4d left0, right0, left1, right1, left2, right2;
    pairs(0, left0);
    pairs(1, right0);
    pairs(3, left1);
    pairs(4, right1);
    pairs(6, left2);
    pairs(7, right2);
    const V4d leftStep0 = left1 - left0, rightStep0 = right1 - right0;
    const V4d leftStep1 = left2 - left1, rightStep1 = right2 - right1;
    const double wa = double(m - a), wb = double(b - m);
    const V4d widths = {wa, wb, wa, wb};
    // Dividing by a power of two and multiplying by its reciprocal give the same bits: the
    // halves of whole cells (8 pixels) take the product.
    auto powerOfTwo = [](int w) { return w > 0 && (w & (w - 1)) == 0; };
    const V4d one = {1.0, 1.0, 1.0, 1.0};
    const bool exactWidths = powerOfTwo(m - a) && powerOfTwo(b - m);
    const bool exactHeights = powerOfTwo(my - ya) && powerOfTwo(yb - my);
    const V4d inverseWidths = one / widths;
    const int xs0 = std::max(a, x0), xe0 = std::min(m, colEnd);
    const int xs1 = std::max(m, x0), xe1 = colEnd;
    // The rows in runs: first the ends and slopes of every row of the run (divisions that
    // do not wait for each other), then the rows' points.
    constexpr int kRun = 20;
    V4d ends[kRun], slopes[kRun];
    for (int yr = rowBegin; yr < rowEnd; yr += kRun) {
        const int n = std::min(kRun, rowEnd - yr);
        for (int i4 = 0; i4 < n; i4 += 4) {
            // Lanes past the run's end hold rows below it, never a division by zero.
            const int y = yr + i4;
            const V4d num = {double(y - (y < my ? ya : my)), double(y + 1 - (y + 1 < my ? ya : my)),
                             double(y + 2 - (y + 2 < my ? ya : my)), double(y + 3 - (y + 3 < my ? ya : my))};
            const V4d den = {double(y < my ? my - ya : yb - my), double(y + 1 < my ? my - ya : yb - my),
                             double(y + 2 < my ? my - ya : yb - my), double(y + 3 < my ? my - ya : yb - my)};
            const V4d fys = exactHeights ? num * (one / den) : num / den;
            for (int i = i4; i < std::min(i4 + 4, n); ++i) {
                const bool upper = yr + i < my;
                const double fy = fys[i - i4];
                const V4d f = {fy, fy, fy, fy};
                ends[i] = upper ? left0 + leftStep0 * f : left1 + leftStep1 * f;
                const V4d ends1 = upper ? right0 + rightStep0 * f : right1 + rightStep1 * f;
                slopes[i] = exactWidths ? (ends1 - ends[i]) * inverseWidths : (ends1 - ends[i]) / widths;
            }
        }
        for (int i = 0; i < n; ++i) {
            double* rx = ox + std::size_t(yr + i - y0) * stride;
            double* ry = oy + std::size_t(yr + i - y0) * stride;
            lineAlong(rx, ry, a, xs0, xe0, ends[i][0], slopes[i][0], ends[i][2], slopes[i][2]);
            lineAlong(rx, ry, m, xs1, xe1, ends[i][1], slopes[i][1], ends[i][3], slopes[i][3]);
        }
    }
}

// The points of one band of ZRemaper::mapRows already evaluated on the sides of its cells:
// a side is shared by two cells (the band above or below, the cell to the left or right), and
// where both are divided, both need the same points. Rows ga and gb by column (index x - x0),
// and the lattice columns x0 + k rowMapStep (k < cells) and the last column (k = cells) by
// row (index k (rowMapStep + 1) + y - ga).
struct BandSides
{
    int x0 = 0, last = 0, cells = 0, ga = 0, gb = 0;
    std::vector<double> topX, topY, bottomX, bottomY, sideX, sideY;
    std::vector<unsigned char> topKnown, bottomKnown, sideKnown;

    // The slot of point (x, y) of the band, false for a point inside a cell.
    bool slot(int x, int y, double*& sx, double*& sy, unsigned char*& known)
    {
        if (y == ga || y == gb) {
            const std::size_t i = std::size_t(x - x0);
            const bool top = y == ga;
            sx = (top ? topX : bottomX).data() + i;
            sy = (top ? topY : bottomY).data() + i;
            known = (top ? topKnown : bottomKnown).data() + i;
            return true;
        }
        const int k = x == last ? cells : (x - x0) % ZRemaper::rowMapStep == 0 ? (x - x0) / ZRemaper::rowMapStep : -1;
        if (k < 0)
            return false;
        const std::size_t i = std::size_t(k) * (ZRemaper::rowMapStep + 1) + std::size_t(y - ga);
        sx = sideX.data() + i;
        sy = sideY.data() + i;
        known = sideKnown.data() + i;
        return true;
    }
};

// The cells of ZRemaper::mapRows. A cell spans columns a .. b and rows ya .. yb and knows
// the exact points at its corners, the middles of its sides and its centre (3 x 3, row by
// row); it owns the columns [a, b) and the rows [ya, yb), and also column b or row yb where it
// closes the grid. Only the pixels of the caller's window are written.
struct CellMap
{
    const ZRemaper& remaper;
    double dxNorm, dyNorm;
    double tolX, tolY, marginX, marginY;
    int x0, x1, y0, y1; // the window: columns [x0, x1), rows [y0, y1)
    double* sx;
    double* sy;
    std::size_t stride;
    int sourceWidth, sourceHeight;

    BandSides* sides; // the current band's, or none
    // The least and the greatest t of the points inside the source that the cells give (2 and
    // -1 while there is none): the nine points of an interpolated cell bound its points.
    mutable double reachLo = 2.0, reachHi = -1.0;

    void reach(double s, double t) const
    {
        if (s >= 0 && s <= 1 && t >= 0 && t <= 1) {
            reachLo = std::min(reachLo, t);
            reachHi = std::max(reachHi, t);
        }
    }

    void point(int x, int y, double& s, double& t) const
    {
        s = x / dxNorm;
        t = y / dyNorm;
        remaper.map(s, t);
    }
    // point(), taken from the band's sides where evaluated there already.
    void exact(int x, int y, double& s, double& t) const
    {
        double *kx, *ky;
        unsigned char* known;
        if (!sides || !sides->slot(x, y, kx, ky, known)) {
            point(x, y, s, t);
            return;
        }
        if (!*known) {
            point(x, y, *kx, *ky);
            *known = 1;
        }
        s = *kx;
        t = *ky;
    }
    // Whether m lies within tol of the line from am to bm at the fraction f of the way.
    bool near(double am, double bm, double m, double f, double tol) const
    {
        return std::abs(am + (bm - am) * f - m) <= tol;
    }

    // Whether the nine points allow the bilinear interpolation of the quarters; fx and fy: where
    // the middle column and row lie between the sides.
    bool smooth(const double* px, const double* py, double fx, double fy, bool& inside) const
    {
        int places[9], any = 0;
        for (int i = 0; i < 9; ++i) {
            places[i] = placeOf(px[i], py[i], marginX, marginY);
            any |= places[i];
        }
        if (!placesAgree(places, 9))
            return false;
        inside = any == 0;
        // The side middles against their sides' ends, then the centre against the corners'
        // bilinear interpolation.
        static const int sides[4][3] = {{0, 2, 1}, {6, 8, 7}, {0, 6, 3}, {2, 8, 5}};
        for (int e = 0; e < 4; ++e) {
            const double f = e < 2 ? fx : fy;
            const int* k = sides[e];
            if (!near(px[k[0]], px[k[1]], px[k[2]], f, tolX) || !near(py[k[0]], py[k[1]], py[k[2]], f, tolY))
                return false;
        }
        const double tx = px[0] + (px[2] - px[0]) * fx, bx = px[6] + (px[8] - px[6]) * fx;
        const double ty = py[0] + (py[2] - py[0]) * fx, by = py[6] + (py[8] - py[6]) * fx;
        return std::abs(tx + (bx - tx) * fy - px[4]) <= tolX && std::abs(ty + (by - ty) * fy - py[4]) <= tolY;
    }

    void fill(int a, int b, int ya, int yb, bool closeX, bool closeY, const double* px, const double* py) const
    {
        const int colEnd = std::min(closeX ? b + 1 : b, x1);
        const int rowEnd = std::min(closeY ? yb + 1 : yb, y1);
        const int colBegin = std::max(a, x0);
        const int rowBegin = std::max(ya, y0);
        if (colBegin >= colEnd || rowBegin >= rowEnd)
            return;
        const bool wide = b - a >= 2, tall = yb - ya >= 2;
        bool inside = false;
        if (wide && tall &&
            smooth(px, py, double((a + b) / 2 - a) / double(b - a), double((ya + yb) / 2 - ya) / double(yb - ya),
                   inside)) {
            bilinearCell(px, py, a, b, ya, yb, x0, colEnd, y0, rowBegin, rowEnd, sx - x0, sy - x0, stride);
            // The points lie between the nine (a cell beyond an edge has none inside).
            if (inside)
                for (int i = 0; i < 9; ++i) {
                    reachLo = std::min(reachLo, py[i]);
                    reachHi = std::max(reachHi, py[i]);
                }
            return;
        }
        if (!wide || !tall || b - a <= 4 || yb - ya <= 4) {
            // Too small to divide (quarters of a few pixels cost more points than they have): a
            // flat cell is mapped row by row, the others point by point (the nine points taken
            // as they are: the same values).
            const int m = (a + b) / 2, my = (ya + yb) / 2;
            for (int y = rowBegin; y < rowEnd; ++y) {
                double* rx = sx + std::size_t(y - y0) * stride;
                double* ry = sy + std::size_t(y - y0) * stride;
                if (wide && !tall) {
                    remaper.mapRow(y, a, colEnd, dxNorm, dyNorm, sourceWidth, sourceHeight, rx + (a - x0),
                                   ry + (a - x0));
                    for (int x = colBegin; x < colEnd; ++x)
                        reach(rx[x - x0], ry[x - x0]);
                } else {
                    const int r = y == ya ? 0 : y == my ? 1 : y == yb ? 2 : -1;
                    for (int x = colBegin; x < colEnd; ++x) {
                        const int c = x == a ? 0 : x == m ? 1 : x == b ? 2 : -1;
                        if (r >= 0 && c >= 0) {
                            rx[x - x0] = px[3 * r + c];
                            ry[x - x0] = py[3 * r + c];
                        } else {
                            exact(x, y, rx[x - x0], ry[x - x0]);
                        }
                        reach(rx[x - x0], ry[x - x0]);
                    }
                }
            }
            return;
        }
        // The four quarters, each with its own nine points: the parent's at its corners and
        // centre, the rest evaluated once on a 5 x 5 lattice (the quarters share their inner
        // sides' middles), as the quarters that the window reaches need them.
        const int m = (a + b) / 2, ym = (ya + yb) / 2;
        const int cols[5] = {a, (a + m) / 2, m, (m + b) / 2, b};
        const int rows[5] = {ya, (ya + ym) / 2, ym, (ym + yb) / 2, yb};
        double gx[25], gy[25];
        bool known[25] = {};
        for (int r = 0; r < 5; r += 2)
            for (int c = 0; c < 5; c += 2) {
                gx[5 * r + c] = px[3 * (r / 2) + c / 2];
                gy[5 * r + c] = py[3 * (r / 2) + c / 2];
                known[5 * r + c] = true;
            }
        for (int qy = 0; qy < 2; ++qy)
            for (int qx = 0; qx < 2; ++qx) {
                const int qa = qx ? m : a, qb = qx ? b : m;
                const int qya = qy ? ym : ya, qyb = qy ? yb : ym;
                const bool qcloseX = qx ? closeX : false, qcloseY = qy ? closeY : false;
                if (std::max(qa, x0) >= std::min(qcloseX ? qb + 1 : qb, x1) ||
                    std::max(qya, y0) >= std::min(qcloseY ? qyb + 1 : qyb, y1))
                    continue;
                double qx9[9], qy9[9];
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) {
                        const int g = 5 * (2 * qy + r) + 2 * qx + c;
                        if (!known[g]) {
                            exact(cols[2 * qx + c], rows[2 * qy + r], gx[g], gy[g]);
                            known[g] = true;
                        }
                        qx9[3 * r + c] = gx[g];
                        qy9[3 * r + c] = gy[g];
                    }
                fill(qa, qb, qya, qyb, qcloseX, qcloseY, qx9, qy9);
            }
    }
};

} // namespace

void ZRemaper::mapRows(int y0, int y1, int gridTop, int gridEnd, int x0, int x1, int rowEnd, double dxNorm,
                       double dyNorm, int sourceWidth, int sourceHeight, double* sx, double* sy,
                       std::size_t stride, RowMapCarry* carry, double* reach) const
{
    if (reach) {
        reach[0] = 2.0;
        reach[1] = -1.0;
    }
    if (x1 <= x0 || y1 <= y0)
        return;
    // A piece that stops short of the row's end gives its last column as the whole row
    // would: as the first column of the next cell, which is looked at for that column alone.
    const int last = x1 < rowEnd ? std::min(x1 - 1 + rowMapStep, rowEnd - 1) : x1 - 1;
    const double tolX = rowMapTolerance / std::max(sourceWidth - 1, 1);
    const double tolY = rowMapTolerance / std::max(sourceHeight - 1, 1);
    CellMap cells{*this,
                  dxNorm,
                  dyNorm,
                  tolX,
                  tolY,
                  rowMapMargin / std::max(sourceWidth - 1, 1),
                  rowMapMargin / std::max(sourceHeight - 1, 1),
                  x0,
                  x1,
                  y0,
                  y1,
                  sx,
                  sy,
                  stride,
                  sourceWidth,
                  sourceHeight,
                  nullptr};
    if (last <= x0) {
        // A row of one pixel.
        for (int y = y0; y < y1; ++y) {
            double& s = sx[std::size_t(y - y0) * stride];
            double& t = sy[std::size_t(y - y0) * stride];
            cells.point(x0, y, s, t);
            cells.reach(s, t);
        }
        if (reach) {
            reach[0] = cells.reachLo;
            reach[1] = cells.reachHi;
        }
        return;
    }
    // Lattice columns: every cell's start and middle, then the row's last pixel.
    std::vector<int> columns;
    for (int a = x0; a < last; a += rowMapStep) {
        const int b = std::min(a + rowMapStep, last);
        columns.push_back(a);
        columns.push_back((a + b) / 2);
    }
    columns.push_back(last);
    const std::size_t n = columns.size();
    // The exact points of three lattice rows of a band: top, middle, bottom.
    std::vector<double> lx(3 * n), ly(3 * n);
    auto exactRow = [&](int row, int y) {
        for (std::size_t i = 0; i < n; ++i)
            cells.point(columns[i], y, lx[std::size_t(row) * n + i], ly[std::size_t(row) * n + i]);
    };
    // Whether the bottom lattice row holds the exact points of row `bottomRow` already: the
    // carried row of the previous call where it continues the same lattice.
    int bottomRow = -1;
    const bool carried = carry && carry->row >= 0 && carry->remaper == this && carry->x0 == x0 &&
                         carry->x1 == x1 && carry->rowEnd == rowEnd && carry->gridTop == gridTop &&
                         carry->gridEnd == gridEnd && carry->dxNorm == dxNorm && carry->dyNorm == dyNorm &&
                         carry->lx.size() == n;
    // The cells' sides, the bottom row's points kept by the carry with its lattice row.
    const std::size_t width = std::size_t(last - x0 + 1);
    // Kept by the thread from call to call (a pass makes many calls of one width), so that the
    // rows' storage is not made anew for each.
    thread_local BandSides sides;
    sides.x0 = x0;
    sides.last = last;
    sides.cells = int(n / 2);
    const std::size_t sideSize = (n / 2 + 1) * std::size_t(rowMapStep + 1);
    sides.sideX.resize(sideSize);
    sides.sideY.resize(sideSize);
    sides.topX.resize(width);
    sides.topY.resize(width);
    sides.topKnown.assign(width, 0);
    if (carried) {
        std::copy(carry->lx.begin(), carry->lx.end(), lx.begin() + std::ptrdiff_t(2 * n));
        std::copy(carry->ly.begin(), carry->ly.end(), ly.begin() + std::ptrdiff_t(2 * n));
        bottomRow = carry->row;
    }
    if (carried && carry->edgeKnown.size() == width) {
        sides.bottomX.swap(carry->edgeX);
        sides.bottomY.swap(carry->edgeY);
        sides.bottomKnown.swap(carry->edgeKnown);
    } else {
        sides.bottomX.resize(width);
        sides.bottomY.resize(width);
        sides.bottomKnown.assign(width, 0);
    }
    cells.sides = &sides;
    if (carry)
        carry->row = -1;
    // The band of row y0: the last band also holds the grid's last row.
    const int lastBand = std::max(0, (gridEnd - 2 - gridTop) / rowMapStep);
    const int firstBand = gridTop + std::min((y0 - gridTop) / rowMapStep, lastBand) * rowMapStep;
    for (int ga = firstBand; ga < y1; ga += rowMapStep) {
        int gb = std::min(ga + rowMapStep, gridEnd - 1);
        if (gb <= ga)
            gb = ga;
        const bool closeY = gb == gridEnd - 1;
        const int my = (ga + gb) / 2;
        if (bottomRow == ga) {
            std::copy(lx.begin() + std::ptrdiff_t(2 * n), lx.end(), lx.begin());
            std::copy(ly.begin() + std::ptrdiff_t(2 * n), ly.end(), ly.begin());
            sides.topX.swap(sides.bottomX);
            sides.topY.swap(sides.bottomY);
            sides.topKnown.swap(sides.bottomKnown);
        } else {
            exactRow(0, ga);
            std::fill(sides.topKnown.begin(), sides.topKnown.end(), 0);
        }
        sides.bottomX.resize(width);
        sides.bottomY.resize(width);
        sides.bottomKnown.assign(width, 0);
        sides.sideKnown.assign(sideSize, 0);
        sides.ga = ga;
        sides.gb = gb;
        exactRow(1, my);
        exactRow(2, gb);
        bottomRow = gb;
        for (std::size_t c = 0; c + 1 < n; c += 2) {
            const int a = columns[c];
            if (a >= x1)
                break;
            double px[9], py[9];
            for (std::size_t r = 0; r < 3; ++r)
                for (std::size_t i = 0; i < 3; ++i) {
                    px[3 * r + i] = lx[r * n + c + i];
                    py[3 * r + i] = ly[r * n + c + i];
                }
            const bool closeX = c + 2 == n - 1 && columns[c + 2] == rowEnd - 1;
            cells.fill(a, columns[c + 2], ga, gb, closeX, closeY, px, py);
        }
        if (closeY)
            break;
    }
    if (carry && bottomRow >= 0) {
        carry->remaper = this;
        carry->x0 = x0;
        carry->x1 = x1;
        carry->rowEnd = rowEnd;
        carry->gridTop = gridTop;
        carry->gridEnd = gridEnd;
        carry->dxNorm = dxNorm;
        carry->dyNorm = dyNorm;
        carry->lx.assign(lx.begin() + std::ptrdiff_t(2 * n), lx.end());
        carry->ly.assign(ly.begin() + std::ptrdiff_t(2 * n), ly.end());
        carry->edgeX.swap(sides.bottomX);
        carry->edgeY.swap(sides.bottomY);
        carry->edgeKnown.swap(sides.bottomKnown);
        carry->row = bottomRow;
    }
    if (reach) {
        reach[0] = cells.reachLo;
        reach[1] = cells.reachHi;
    }
}

// ---- scale and offset ---------------------------------------------------------------------

void ResizeRemaper::map(double&, double&) const {}

ResizeExtRemaper::ResizeExtRemaper(double offsetX, double offsetY, double scaleX, double scaleY)
    : offsetX(offsetX), offsetY(offsetY), scaleX(scaleX), scaleY(scaleY)
{
}

void ResizeExtRemaper::map(double& x, double& y) const
{
    x = x * scaleX + offsetX;
    y = y * scaleY + offsetY;
}

RectToRectRemaper::RectToRectRemaper(QRectF destinationRect, QRectF sourceRect)
    : destinationRect(destinationRect), sourceRect(sourceRect)
{
}

void RectToRectRemaper::map(double& x, double& y) const
{
    x = (destinationRect.x() + x * destinationRect.width() - sourceRect.x()) / sourceRect.width();
    y = (destinationRect.y() + y * destinationRect.height() - sourceRect.y()) / sourceRect.height();
}

// ---- equirectangular from a rectilinear picture -------------------------------------------

EquiFromPlanRemaper::EquiFromPlanRemaper(double yaw, double pitch, double hfov, double vfov)
{
    // The fields of view use pi / 180 in single precision, widened.
    const double k = 0.01745329238474369;
    const double h = hfov * k * 0.5;
    const double v = vfov * k * 0.5;
    tanLeft = std::tan(-h);
    invTanWidth = 1.0 / (std::tan(h) - tanLeft);
    tanTop = std::tan(v);
    invTanHeight = 1.0 / (tanTop - std::tan(-v));
    minForward = std::cos(h) * std::cos(h);
    pitchYaw(yaw, pitch, rotation);

    // Bounding box of the grid points (steps of 0.01, accumulated in single precision) that
    // land inside the picture, with a margin of 0.02.
    float minX = 1.f, minY = 1.f, maxX = 0.f, maxY = 0.f;
    for (float gy = 0.f; gy <= 1.f; gy += 0.01f) {
        for (float gx = 0.f; gx <= 1.f; gx += 0.01f) {
            double px = gx, py = gy;
            map(px, py);
            if (px >= 0 && px <= 1 && py >= 0 && py <= 1) {
                minX = std::min(minX, gx);
                maxX = std::max(maxX, gx);
                minY = std::min(minY, gy);
                maxY = std::max(maxY, gy);
            }
        }
    }
    const float x0 = std::max(0.f, minX - 0.02f);
    const float y0 = std::max(0.f, minY - 0.02f);
    const float w = std::min(1.f, maxX + 0.02f) - x0;
    const float hgt = std::min(1.f, maxY + 0.02f) - y0;
    domainRect = QRectF(x0, y0, w, hgt);
}

QRectF EquiFromPlanRemaper::domain() const
{
    return domainRect;
}

void EquiFromPlanRemaper::map(double& x, double& y) const
{
    double d[3], w[3];
    equiDirection(x, y, d);
    apply(rotation, d, w);
    const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (norm != 0) {
        w[0] /= norm;
        w[1] /= norm;
        w[2] /= norm;
    }
    if (w[2] < minForward) {
        x = -1;
        y = -1;
        return;
    }
    double lon, lat;
    anglesOf(w, lon, lat);
    x = (std::tan(lon) - tanLeft) * invTanWidth;
    y = (tanTop - std::tan(lat) / std::cos(lon)) * invTanHeight;
}

// ---- rectilinear picture from equirectangular ---------------------------------------------

void PlanFromEquiRemaper::setFieldOfView(double hfov, double vfov)
{
    const double h = hfov * 0.017453292519943295 * 0.5;
    const double v = vfov * 0.017453292519943295 * 0.5;
    tanLeft = std::tan(-h);
    tanWidth = std::tan(h) - tanLeft;
    tanTop = std::tan(v);
    tanHeight = tanTop - std::tan(-v);
    cropX = 0;
    cropY = 0;
    scaleX = 1;
    scaleY = 1;
    wrap = true;
}

PlanFromEquiRemaper::PlanFromEquiRemaper(double yaw, double pitch, double hfov, double vfov)
{
    setFieldOfView(hfov, vfov);
    pitchYaw(yaw, pitch, rotation);
    transpose(rotation);
}

PlanFromEquiRemaper::PlanFromEquiRemaper(double yaw, double pitch, double roll, double hfov, double vfov)
{
    setFieldOfView(hfov, vfov);
    double py[9], rz[9];
    pitchYaw(yaw, pitch, py);
    rotationZ(radians(roll), rz);
    multiply(rz, py, rotation);
    transpose(rotation);
}

PlanFromEquiRemaper::PlanFromEquiRemaper(double yaw, double pitch, double hfov, double vfov,
                                         double horizontalCoverage, double verticalCoverage,
                                         double verticalOffset)
    : PlanFromEquiRemaper(yaw, pitch, hfov, vfov)
{
    wrap = horizontalCoverage == 360.0;
    cropX = 0.5 * (360.0 - horizontalCoverage) / 360.0;
    cropY = (0.5 * (180.0 - verticalCoverage) - verticalOffset) / 180.0;
    scaleX = 360.0 / horizontalCoverage;
    scaleY = 180.0 / verticalCoverage;
}

void PlanFromEquiRemaper::map(double& x, double& y) const
{
    // The plane point (X, Y) at unit distance looks along (down, right, forward) = (-Y, X, 1);
    // the angles do not need the direction normalised.
    const double d[3] = {-(tanTop - y * tanHeight), x * tanWidth + tanLeft, 1.0};
    double w[3];
    apply(rotation, d, w);
    double lon, lat;
    anglesOf(w, lon, lat);
    x = (0.5 - cropX + lon / kTwoPi) * scaleX;
    y = (0.5 - cropY - lat / kPi) * scaleY;
    if (wrap)
        x = wrapUnit(x);
}

// ---- rotation of an equirectangular panorama ----------------------------------------------

EquiFromEquiRemaper::EquiFromEquiRemaper(double pitch, double roll)
{
    double ry[9], rz[9];
    rotationY(radians(pitch), ry);
    rotationZ(radians(roll), rz);
    multiply(rz, ry, rotation);
}

void EquiFromEquiRemaper::map(double& x, double& y) const
{
    double d[3], w[3];
    equiDirection(x, y, d);
    apply(rotation, d, w);
    double lon, lat;
    anglesOf(w, lon, lat);
    x = wrapUnit(0.5 + lon / kTwoPi);
    y = 0.5 - lat / kPi;
}

// ---- turn and scale of a flat picture -----------------------------------------------------

PlanFromPlanRemaper::PlanFromPlanRemaper(double scaleX, double scaleY, double angle)
{
    const double theta = -(kPi * angle) / 180.0;
    m00 = std::cos(theta) / scaleX;
    m01 = -std::sin(theta) / scaleX;
    m10 = std::sin(theta) / scaleY;
    m11 = std::cos(theta) / scaleY;
}

void PlanFromPlanRemaper::map(double& x, double& y) const
{
    const double dx = x - 0.5;
    const double dy = y - 0.5;
    x = m00 * dx + m01 * dy + 0.5;
    y = m10 * dx + m11 * dy + 0.5;
}

// ---- fold of the bottom band --------------------------------------------------------------

EquiMirorBallRemaper::EquiMirorBallRemaper(float band) : band(band) {}

void EquiMirorBallRemaper::map(double&, double& y) const
{
    if (y > 1 - band)
        y = (1 - band) - (y - 1 + band) * (1 - band) / band;
}

// ---- through the panorama projections -----------------------------------------------------

ZProjectionFromEqui::ZProjectionFromEqui(const ZProjection* projection) : projection(projection) {}

void ZProjectionFromEqui::map(double& x, double& y) const
{
    double lon, lat;
    projection->planeToSphere(lon, lat, x, y);
    x = wrapUnit(lon / kTwoPi + 0.5);
    y = 0.5 - lat / kPi;
}

ZProjectionFromProjection::ZProjectionFromProjection(const ZProjection* sourceProjection,
                                                     const Wm5::Quaternion<double>& rotation,
                                                     const ZProjection* destinationProjection,
                                                     QRectF sourceRect, QRectF destinationRect)
    : sourceRect(sourceRect), sourceProjection(sourceProjection), rotation(rotation),
      destinationProjection(destinationProjection), destinationRect(destinationRect)
{
}

void ZProjectionFromProjection::map(double& x, double& y) const
{
    const double u = destinationRect.x() + x * destinationRect.width();
    const double v = destinationRect.y() + y * destinationRect.height();
    double lon, lat;
    destinationProjection->planeToSphere(lon, lat, u, v);
    // A plane point that the projection does not show comes back with a longitude above 10.
    if (!(lon <= 10) || std::isnan(lat)) {
        x = -1;
        y = -1;
        return;
    }
    double d[3];
    direction(lon, lat, d);

    // The rotation of the quaternion as stored, without normalising it.
    const double qw = rotation.W(), qx = rotation.X(), qy = rotation.Y(), qz = rotation.Z();
    const double q[9] = {
        1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qw * qz),     2 * (qx * qz + qw * qy),
        2 * (qx * qy + qw * qz),     1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qw * qx),
        2 * (qx * qz - qw * qy),     2 * (qy * qz + qw * qx),     1 - 2 * (qx * qx + qy * qy),
    };
    double w[3];
    apply(q, d, w);
    double lonS, latS;
    anglesOf(w, lonS, latS);
    double px, py;
    sourceProjection->sphereToPlane(px, py, lonS, latS);
    x = (px - sourceRect.x()) / sourceRect.width();
    y = (py - sourceRect.y()) / sourceRect.height();
}

#include "render/ZRemaper.h"

#include "camera/ZProjection.h"

#include <algorithm>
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

void apply(const double m[9], const double d[3], double w[3])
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

} // namespace

void remaperAngles(const double w[3], double& lon, double& lat)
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
    // Half the allowed deviation, in normalised units of each axis: the middle's deviation
    // bounds that of the two halves' interpolation (a quarter of it on smooth parts).
    const double tolX = 1.0 / (64.0 * std::max(sourceWidth - 1, 1));
    const double tolY = 1.0 / (64.0 * std::max(sourceHeight - 1, 1));
    // Points this close to the edges are exact: the pass tells inside from outside by them.
    const double marginX = 2.0 * tolX;
    const double marginY = 2.0 * tolY;
    auto safe = [&](int x) {
        const double s = sx[x - x0];
        const double t = sy[x - x0];
        return s >= marginX && s <= 1.0 - marginX && t >= marginY && t <= 1.0 - marginY;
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
            if (safe(i.a) && safe(i.b) && safe(m) && std::abs(ex - sx[m - x0]) <= tolX &&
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

void ZRemaper::mapRows(int y0, int y1, int gridTop, int gridEnd, int x0, int x1, int rowEnd, double dxNorm,
                       double dyNorm, int sourceWidth, int sourceHeight, double* sx, double* sy,
                       std::size_t stride) const
{
    if (x1 <= x0 || y1 <= y0)
        return;
    // A piece that stops short of the row's end gives its last column as the whole row
    // would: as the first column of the next cell, which is looked at for that column alone.
    const int last = x1 < rowEnd ? std::min(x1 - 1 + rowMapStep, rowEnd - 1) : x1 - 1;
    const double tolX = 1.0 / (64.0 * std::max(sourceWidth - 1, 1));
    const double tolY = 1.0 / (64.0 * std::max(sourceHeight - 1, 1));
    const double marginX = 2.0 * tolX;
    const double marginY = 2.0 * tolY;
    // Lattice columns: every interval's start and middle, then the row's last pixel.
    std::vector<int> columns;
    for (int a = x0; a < last; a += rowMapStep) {
        const int b = std::min(a + rowMapStep, last);
        columns.push_back(a);
        columns.push_back((a + b) / 2);
    }
    columns.push_back(last);
    const std::size_t n = columns.size();
    if (n < 3) {
        // A row of one pixel.
        for (int y = y0; y < y1; ++y)
            mapRow(y, x0, x1, dxNorm, dyNorm, sourceWidth, sourceHeight, sx + std::size_t(y - y0) * stride,
                   sy + std::size_t(y - y0) * stride);
        return;
    }
    // The exact points of three lattice rows of a band: top, middle, bottom.
    std::vector<double> lx(3 * n), ly(3 * n);
    auto exactRow = [&](int row, int y) {
        const double v = y / dyNorm;
        for (std::size_t i = 0; i < n; ++i) {
            double s = columns[i] / dxNorm;
            double t = v;
            map(s, t);
            lx[std::size_t(row) * n + i] = s;
            ly[std::size_t(row) * n + i] = t;
        }
    };
    auto safe = [&](std::size_t k) {
        const double s = lx[k], t = ly[k];
        return s >= marginX && s <= 1.0 - marginX && t >= marginY && t <= 1.0 - marginY;
    };
    auto near = [&](std::size_t m, std::size_t a, std::size_t b) {
        return std::abs(0.5 * (lx[a] + lx[b]) - lx[m]) <= tolX && std::abs(0.5 * (ly[a] + ly[b]) - ly[m]) <= tolY;
    };
    // Whether the bottom lattice row holds the exact points of row `bottomRow` already.
    int bottomRow = -1;
    const int firstBand = gridTop + (y0 - gridTop) / rowMapStep * rowMapStep;
    for (int ga = firstBand; ga < y1; ga += rowMapStep) {
        int gb = std::min(ga + rowMapStep, gridEnd - 1);
        if (gb <= ga)
            gb = ga;
        // Rows of this band: [ga, gb), the grid's last band also its last row.
        const int bandEnd = gb == gridEnd - 1 ? gb + 1 : gb;
        const int ra = std::max(ga, y0);
        const int rb = std::min(bandEnd, y1);
        if (ra >= rb)
            continue;
        const bool lattice = gb - ga >= 2;
        const int my = (ga + gb) / 2;
        if (lattice) {
            if (bottomRow == ga) {
                std::copy(lx.begin() + std::ptrdiff_t(2 * n), lx.end(), lx.begin());
                std::copy(ly.begin() + std::ptrdiff_t(2 * n), ly.end(), ly.begin());
            } else {
                exactRow(0, ga);
            }
            exactRow(1, my);
            exactRow(2, gb);
            bottomRow = gb;
        }
        for (std::size_t c = 0; c + 1 < n; c += 2) {
            const int a = columns[c];
            const int m = columns[c + 1];
            const int b = columns[c + 2];
            // The cell's last column belongs to the next cell, except at the row's end; no
            // column past the piece is written.
            const int colEnd = std::min(c + 2 == n - 1 && b == rowEnd - 1 ? b + 1 : b, x1);
            if (a >= colEnd)
                break;
            bool smooth = lattice && b - a >= 2;
            if (smooth) {
                for (std::size_t r = 0; r < 3 && smooth; ++r)
                    for (std::size_t i = 0; i < 3 && smooth; ++i)
                        smooth = safe(r * n + c + i);
            }
            if (smooth) {
                const std::size_t T = c, M = n + c, B = 2 * n + c;
                smooth = near(T + 1, T, T + 2) && near(B + 1, B, B + 2) && near(M, T, B) && near(M + 2, T + 2, B + 2);
                if (smooth) {
                    const double cx = 0.25 * (lx[T] + lx[T + 2] + lx[B] + lx[B + 2]);
                    const double cy = 0.25 * (ly[T] + ly[T + 2] + ly[B] + ly[B + 2]);
                    smooth = std::abs(cx - lx[M + 1]) <= tolX && std::abs(cy - ly[M + 1]) <= tolY;
                }
            }
            if (!smooth) {
                for (int y = ra; y < rb; ++y)
                    mapRow(y, a, colEnd, dxNorm, dyNorm, sourceWidth, sourceHeight,
                           sx + std::size_t(y - y0) * stride + std::size_t(a - x0),
                           sy + std::size_t(y - y0) * stride + std::size_t(a - x0));
                continue;
            }
            // Bilinear between the nine points, in the quarter cell of each pixel.
            for (int y = ra; y < rb; ++y) {
                const int r = y < my ? 0 : 1;
                const int ya = r == 0 ? ga : my;
                const int yb = r == 0 ? my : gb;
                const double fy = double(y - ya) / double(yb - ya);
                const std::size_t up = std::size_t(r) * n + c;
                const std::size_t down = up + n;
                double* rx = sx + std::size_t(y - y0) * stride;
                double* ry = sy + std::size_t(y - y0) * stride;
                for (int half = 0; half < 2; ++half) {
                    const int xa = half == 0 ? a : m;
                    const int xb = half == 0 ? m : b;
                    const int xe = half == 0 ? std::min(m, colEnd) : colEnd;
                    const std::size_t k0 = std::size_t(half);
                    // The two vertical edges of the quarter at this row, then along the row.
                    const double lxa = lx[up + k0] + (lx[down + k0] - lx[up + k0]) * fy;
                    const double lya = ly[up + k0] + (ly[down + k0] - ly[up + k0]) * fy;
                    const double lxb = lx[up + k0 + 1] + (lx[down + k0 + 1] - lx[up + k0 + 1]) * fy;
                    const double lyb = ly[up + k0 + 1] + (ly[down + k0 + 1] - ly[up + k0 + 1]) * fy;
                    const double dx = (lxb - lxa) / double(xb - xa);
                    const double dy = (lyb - lya) / double(xb - xa);
                    for (int x = xa; x < xe; ++x) {
                        rx[x - x0] = lxa + dx * double(x - xa);
                        ry[x - x0] = lya + dy * double(x - xa);
                    }
                }
            }
        }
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
    remaperAngles(w, lon, lat);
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
    remaperAngles(w, lon, lat);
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
    remaperAngles(w, lon, lat);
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
    remaperAngles(w, lonS, latS);
    double px, py;
    sourceProjection->sphereToPlane(px, py, lonS, latS);
    x = (px - sourceRect.x()) / sourceRect.width();
    y = (py - sourceRect.y()) / sourceRect.height();
}

// Geometry around the image circle of a fisheye picture: masking the outside of the circle,
// unwrapping the half sphere in front of the lens and unrolling a ring into a strip. The
// circle is a radius and a centre offset from (W div 2, H div 2).

#include "ZImage.h"
#include "ZImageErrors.h"
#include "KernelContext.h"
#include "ZOmp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace zimg;

namespace {

template <typename T>
void clearOutside(ZImage& img, double radius, double offsetX, double offsetY)
{
    const int w = img.width();
    const int h = img.height();
    const int channels = img.componentsPerPixel();
    // w / 2 is an integer division made before the offset is added: a width of 5 with offset 0
    // puts the centre at column 2.
    const double cx = w / 2 + offsetX;
    const double cy = h / 2 + offsetY;
    ZOmpErrorCapture errors("clearOutsideCircle");
#pragma omp parallel for num_threads(parallelThreads) schedule(static)
    for (int y = 0; y < h; ++y) {
        // An exception may not leave an OpenMP parallel region, so each line runs inside the
        // capture and rethrow() is called after the loop.
        errors.run([&] {
            const double dy = y - cy;
            const float dy2 = float(dy * dy);
            T* row = reinterpret_cast<T*>(img.line(y));
            for (int x = 0; x < w; ++x) {
                const double dx = x - cx;
                const float d = float(std::sqrt(dx * dx + double(dy2)));
                // A pixel exactly on the circle is kept: with radius 5, an offset of (3, 4) has d
                // = 5 and stays, while (4, 4) has d of about 5.66 and is cleared.
                if (radius < d)
                    for (int c = 0; c < channels; ++c)
                        row[std::size_t(x) * channels + c] = T(0);
            }
        });
    }
    errors.rethrow();
}

} // namespace

void ZImage::clearOutsideCircle(double radius, double offsetX, double offsetY)
{
    if (!bitmap)
        failImage(invalidBitmap(), 2160);
    switch (bitmap->bitsPerComponent) {
    case 8: clearOutside<uint8_t>(*this, radius, offsetX, offsetY); break;
    case 16: clearOutside<uint16_t>(*this, radius, offsetX, offsetY); break;
    case 32: clearOutside<float>(*this, radius, offsetX, offsetY); break;
    // Other sample depths leave the picture unchanged and raise no error.
    default: break;
    }
}

// Turns each destination pixel into a direction, measures its angle from the lens axis X and reads
// the source at a distance from the centre proportional to that angle. With angleScale 2 / pi, a
// direction 90 degrees off the axis lands at radius and one at 45 degrees at half of it.
void ZImage::fisheyeToEquirect(int radius, ZImage& destination, float angleScale) const
{
    if (!bitmap || bitmap->bitsPerComponent != 8)
        failImage(invalidBitmap(), 2190);
    // The destination is reallocated before the source is read, so the two must be different
    // objects.
    if (&destination == this)
        failImage(invalidParameter(), 2191);
    const int w = bitmap->width;
    const int h = bitmap->height;
    destination.allocate(w, h, Grey, 8, true);
    if (w < 1 || h < 1)
        return;

    const float pi = float(M_PI);
    const float halfPi = pi / 2.0f;
    const float e = pi / float(w);
    const float halfH = float(h) / 2.0f;
    // Squared in 64 bits, since a radius above 46340 would overflow a 32-bit product.
    const int64_t radius2 = int64_t(radius) * radius;
    const std::size_t bpp = bitmap->bytesPerPixel;
    for (int j = 0; j < h; ++j) {
        uint8_t* out = destination.line(j);
        const float g = halfPi - (float(j) - halfH) * e;
        for (int i = 0; i < w; ++i) {
            const float f = float(i) * e - halfPi;
            float theta = std::fabs(g);
            float phi = g < 0.0f ? f + pi : f;
            // Happens when the picture is taller than wide and g passes a pole: 270 degrees folds
            // back to 90 with phi turned by half a circle.
            if (double(theta) > M_PI) {
                theta = 2.0f * pi - theta;
                phi = phi + pi;
            }
            const float sinTheta = std::sin(theta);
            const float X = std::cos(phi) * sinTheta;
            const float Y = std::sin(phi) * sinTheta;
            const float Z = std::cos(theta);
            const float rho = std::sqrt(Y * Y + Z * Z);
            const float a = std::atan2(rho, X) * angleScale;
            int px = 0;
            int py = 0;
            // rho is zero on the lens axis, where the division would fail; straight ahead a is 0
            // too and the centre pixel is read.
            if (rho > 0.0f) {
                px = int(Y * a / rho * float(radius));
                py = int(Z * a / rho * float(radius));
            } else if (a != 0.0f) {
                continue;   // straight behind the lens: no single point of the circle
            }
            if (int64_t(px) * px + int64_t(py) * py >= radius2)
                continue;
            const int sx = px + w / 2;
            const int sy = py + h / 2;
            // The circle may reach past the frame, so the radius test alone doesn't keep the read
            // inside the picture. Only the first channel is copied.
            if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                out[i] = line(sy)[std::size_t(sx) * bpp];
        }
    }
}

// Each column of the strip is a direction around the centre and each line a step inward from
// outerRadius, sampled bilinearly.
void ZImage::unwrapRing(int outerRadius, ZImage& destination, double offsetX, double offsetY,
                        double innerRadius) const
{
    if (!bitmap || bitmap->bitsPerComponent != 8)
        failImage(invalidBitmap(), 2220);
    if (&destination == this)
        failImage(invalidParameter(), 2221);
    const double depth = std::trunc(double(outerRadius) - innerRadius);
    const double length = std::trunc(double(outerRadius) * M_PI);
    // Negated as a whole so that NaN is refused too; the upper bound keeps both conversions to int
    // in range. An outerRadius of 100 and innerRadius of 40 give 60 lines and 314 columns.
    if (!(depth >= 0.0 && depth < 1e9 && length >= 0.0 && length < 1e9))
        failImage(invalidParameter(), 2222);
    const int rows = int(depth);
    const int columns = int(length);
    const int w = bitmap->width;
    const int h = bitmap->height;
    const int channels = bitmap->componentsPerPixel;
    const std::size_t bpp = bitmap->bytesPerPixel;
    destination.allocate(columns, rows, bitmap->type, 8, true);
    // step and du below divide by these counts.
    if (rows == 0 || columns == 0)
        return;

    const float ox = float(w / 2 + offsetX);
    const float oy = float(h / 2 + offsetY);
    const float step = 2.0f * float(M_PI) / float(columns);
    const float du = 1.0f / float(rows);
    for (int i = 0; i < columns; ++i) {
        // Column 0 looks straight down in the picture, and a quarter of the way along the strip
        // looks right.
        const float a = float(i) * step;
        const float sa = std::sin(a);
        const float ca = std::cos(a);
        for (int j = 0; j < rows; ++j) {
            const double u = double(du * float(j));
            // Radii shrink faster towards the last line: for outerRadius 100 they are 100 at u =
            // 0, about 73.1 at u = 0.5 and near 25.8 as u approaches 1. innerRadius enters only
            // through the number of lines.
            const float r = float(outerRadius * (1.0 - 0.3329 * u - 0.4095 * u * u));
            const float x = ox + r * sa;
            const float y = oy + r * ca;
            const float xr = x + 0.5f;
            const float yr = y + 0.5f;
            // Guarantees that the neighbours at x0 + 1 and y0 + 1 exist: for w = 100, x may run
            // from -0.5 to 97.5, so the last column read is 98.
            if (!(std::floor(xr) >= 0.0f && std::floor(yr) >= 0.0f && std::floor(xr) < float(w - 1)
                  && std::ceil(xr) < float(w - 1) && std::floor(yr) < float(h - 1)
                  && std::ceil(yr) < float(h - 1)))
                continue;
            // The conversion truncates towards zero, so -0.4 becomes column 0 and not -1.
            const int x0 = int(x);
            const int y0 = int(y);
            // Points up to half a pixel left of (above) the first column (line) take its
            // values rather than extrapolating past it.
            const float fx = std::max(0.0f, x - float(x0));
            const float fy = std::max(0.0f, y - float(y0));
            const uint8_t* p0 = line(y0) + std::size_t(x0) * bpp;
            const uint8_t* p1 = line(y0 + 1) + std::size_t(x0) * bpp;
            uint8_t* out = destination.line(j) + std::size_t(i) * bpp;
            for (int c = 0; c < channels; ++c) {
                const float top = float(p0[c]) * (1.0f - fx) + float(p0[bpp + c]) * fx;
                const float bottom = float(p1[c]) * (1.0f - fx) + float(p1[bpp + c]) * fx;
                // The blend is cut, not rounded: 125.9 is stored as 125.
                out[c] = uint8_t(int(top * (1.0f - fy) + bottom * fy));
            }
        }
    }
}

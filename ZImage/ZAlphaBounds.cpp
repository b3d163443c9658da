// Largest crop rectangle inside the alpha coverage of a rendered panorama.
//
// The uncovered corners of a panorama are modelled as cut off by straight lines through the
// image corners. For each of 70 slopes the rectangle that such corners leave is computed from
// the first covered pixel of every row and column, and the rectangle of largest area is kept.

#include "ZImage.h"
#include "ZImageErrors.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

using namespace zimg;

namespace {

std::unique_ptr<int[]> workArray(int count, int line)
{
    std::unique_ptr<int[]> a(new (std::nothrow) int[std::size_t(count > 0 ? count : 1)]);
    if (!a)
        failImage(notEnoughMemory(), line);
    return a;
}

inline bool covered(const uint8_t* pixel)
{
    float alpha;
    std::memcpy(&alpha, pixel + 12, sizeof alpha);
    return alpha != 0.0f;   // NaN counts as covered
}

} // namespace

void ZImage::alphaBounds(float* xMin, float* xMax, float* yMin, float* yMax) const
{
    if (!bitmap)
        return;
    if (bitmap->bitsPerComponent != 32)
        failImage(invalidBitmap(), 1639);
    if (bitmap->componentsPerPixel != 4)
        failImage(invalidBitmap(), 1640);

    const int w = bitmap->width;
    const int h = bitmap->height;
    const int halfW = w / 2;
    const int halfH = h / 2;
    const std::unique_ptr<int[]> left = workArray(h, 1653);
    const std::unique_ptr<int[]> right = workArray(h, 1654);
    const std::unique_ptr<int[]> top = workArray(w, 1655);
    const std::unique_ptr<int[]> bottom = workArray(w, 1656);
    const std::size_t bpp = bitmap->bytesPerPixel;
    auto pixel = [&](int x, int y) { return line(y) + std::size_t(x) * bpp; };

    for (int x = 0; x < w; ++x) {
        int y = 0;
        while (y < halfH && !covered(pixel(x, y)))
            ++y;
        top[x] = y;
        y = h - 1;
        while (y >= halfH && !covered(pixel(x, y)))
            --y;
        bottom[x] = y;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = line(y);
        int x = 0;
        while (x < halfW && !covered(row + std::size_t(x) * bpp))
            ++x;
        left[y] = x;
        x = w - 1;
        while (x >= halfW && !covered(row + std::size_t(x) * bpp))
            --x;
        right[y] = x;
    }

    float best[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The corner model would leave a small rectangle in the middle of an uncovered picture.
    bool anyCovered = false;
    for (int x = 0; x < w && !anyCovered; ++x)
        anyCovered = top[x] < halfH || bottom[x] >= halfH;
    if (!anyCovered) {
        *xMin = *xMax = *yMin = *yMax = 0.0f;
        return;
    }

    float bestArea = 0.0f;
    const float fw = float(w);
    const float fh = float(h);
    for (int k = 0; k < 70; ++k) {
        const float a = float(double(k + 10) * M_PI / 180.0);
        const float t = std::sin(a) / std::cos(a);

        float x0 = 0.0f;
        float x1 = float(w - 1);
        for (int y = 0; y < h; ++y) {
            const float dy = float(y < halfH ? y : h - 1 - y);
            const float cut = t * dy;
            const float l = float(left[y]);
            const float lo = l < cut ? l : cut;
            if (lo > x0)
                x0 = lo;
            const float r = float(right[y]);
            const float edge = fw - cut;
            const float hi = r > edge ? r : edge;
            if (hi < x1)
                x1 = hi;
        }
        float y0 = 0.0f;
        float y1 = float(h - 1);
        for (int x = 0; x < w; ++x) {
            const float dx = float(x < halfW ? x : w - 1 - x);
            const float cut = dx / t;
            const float tp = float(top[x]);
            const float lo = tp < cut ? tp : cut;
            if (lo > y0)
                y0 = lo;
            const float b = float(bottom[x]);
            const float edge = fh - cut;
            const float hi = b > edge ? b : edge;
            if (hi < y1)
                y1 = hi;
        }

        // A rectangle turned inside out (no coverage along a whole side) has no area.
        const float ex = x1 - x0;
        const float ey = y1 - y0;
        const float area = (ex > 0.0f && ey > 0.0f) ? ex * ey : 0.0f;
        if (area > bestArea) {
            bestArea = area;
            best[0] = x0;
            best[1] = x1;
            best[2] = y0;
            best[3] = y1;
        }
    }

    *xMin = best[0];
    *xMax = best[1];
    *yMin = best[2];
    *yMax = best[3];
}

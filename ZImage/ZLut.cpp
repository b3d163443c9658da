/*
 * Owns three equally sized float tables, one per colour channel, and maps the pixels of 32-bit
 * pictures through them. Construction leaves identity ramps, clampTo limits ranges and entries,
 * and TransformWithLut only reads the tables, so its parallel lines share them without locking.
 */
#include "ZLut.h"

#include "KernelContext.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZOmp.h"

#include <algorithm>

ZLut::ZLut(int entries)
{
    // Two entries are the least, as the ramp divides by size - 1; 5 entries give 0, 0.25, 0.5,
    // 0.75, 1.
    if (entries < 2)
        Z_THROW(QStringLiteral("Invalid Parameter"));
    size = entries;
    for (int c = 0; c < 3; ++c) {
        low[c] = 0.0f;
        high[c] = 1.0f;
        table[c] = new float[std::size_t(size)];
        for (int j = 0; j < size; ++j)
            table[c][j] = float(j) / float(size - 1);
    }
}

ZLut::ZLut(const ZLut& other)
{
    *this = other;
}

ZLut& ZLut::operator=(const ZLut& other)
{
    if (&other == this)
        return *this;
    // All three copies are allocated before any member changes, so running out of memory leaves
    // this object as it was. The copy constructor arrives here with null tables, which delete[]
    // accepts.
    float* fresh[3] = {nullptr, nullptr, nullptr};
    try {
        for (int c = 0; c < 3; ++c)
            fresh[c] = new float[std::size_t(other.size)];
    } catch (...) {
        for (float* t : fresh)
            delete[] t;
        throw;
    }
    size = other.size;
    for (int c = 0; c < 3; ++c) {
        low[c] = other.low[c];
        high[c] = other.high[c];
        delete[] table[c];
        table[c] = fresh[c];
        std::copy(other.table[c], other.table[c] + size, table[c]);
    }
    return *this;
}

ZLut::~ZLut()
{
    for (float* t : table)
        delete[] t;
}

void ZLut::clampTo(float min, float max)
{
    auto clamp = [min, max](float& v) {
        if (min > v)
            v = min;
        if (max < v)
            v = max;
    };
    for (int c = 0; c < 3; ++c) {
        clamp(low[c]);
        clamp(high[c]);
        for (int j = 0; j < size; ++j)
            clamp(table[c][j]);
    }
}

void ZLut::TransformWithLut(ZImage& picture) const
{
    const zpic::Bitmap* b = picture.bitmap;
    if (!b || b->bitsPerComponent != 32 || (b->componentsPerPixel != 3 && b->componentsPerPixel != 4))
        Z_THROW(QStringLiteral("Invalid Bitmap"));
    const int w = b->width;
    const int h = b->height;
    const int channels = b->componentsPerPixel;

    // An exception must not leave an OpenMP region, so each line runs inside the capture and
    // rethrow follows the loop.
    ZOmpErrorCapture errors("TransformWithLut");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
    for (int y = 0; y < h; ++y) {
        errors.run([&] {
            float* p = reinterpret_cast<float*>(picture.line(y));
            for (int x = 0; x < w; ++x, p += channels) {
                if (channels == 4 && !(p[3] > 0.0f))
                    continue;
                for (int c = 0; c < 3; ++c)
                    p[c] = lookUp(table[c], size, low[c], high[c], p[c]);
            }
        });
    }
    errors.rethrow();
}

#include "ExposureWeightCurve.h"

#include "KernelContext.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZLut.h"
#include "ZOmp.h"

#include <algorithm>

ExposureWeightCurve::ExposureWeightCurve()
{
    reset(256);
}

ExposureWeightCurve::ExposureWeightCurve(const ExposureWeightCurve& other)
{
    *this = other;
}

ExposureWeightCurve& ExposureWeightCurve::operator=(const ExposureWeightCurve& other)
{
    if (&other == this)
        return *this;
    copyValues(other);
    std::copy(other.parameters, other.parameters + 3, parameters);
    return *this;
}

ExposureWeightCurve::~ExposureWeightCurve()
{
    delete[] values;
}

void ExposureWeightCurve::reset(int entries)
{
    if (entries < 1)
        Z_THROW(QStringLiteral("Invalid Parameter"));
    float* fresh = new float[std::size_t(entries)];
    std::fill(fresh, fresh + entries, 1.0f);
    delete[] values;
    values = fresh;
    count = entries;
    enabled = false;
    lumaMin = 0.0f;
    lumaMax = 1.0f;
}

void ExposureWeightCurve::copyValues(const ExposureWeightCurve& other)
{
    if (&other == this)
        return;
    float* fresh = other.values ? new float[std::size_t(other.count)] : nullptr;
    if (fresh)
        std::copy(other.values, other.values + other.count, fresh);
    delete[] values;
    values = fresh;
    enabled = other.enabled;
    count = other.count;
    lumaMin = other.lumaMin;
    lumaMax = other.lumaMax;
}

float ExposureWeightCurve::weight(const float* rgb) const
{
    if (!enabled)
        return 1.0f;
    const float luma = float(0.299 * double(rgb[0]) + 0.587 * double(rgb[1]) + 0.114 * double(rgb[2]));
    return ZLut::lookUp(values, count, lumaMin, lumaMax, luma);
}

void ExposureWeightCurve::TransformWithLut(ZImage& picture) const
{
    if (!enabled)
        return;
    const zpic::Bitmap* b = picture.bitmap;
    if (!b || b->bitsPerComponent != 32 || b->componentsPerPixel != 4)
        Z_THROW(QStringLiteral("Invalid Bitmap"));
    const int w = b->width;
    const int h = b->height;

    ZOmpErrorCapture errors("TransformWithLut");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
    for (int y = 0; y < h; ++y) {
        errors.run([&] {
            float* p = reinterpret_cast<float*>(picture.line(y));
            for (int x = 0; x < w; ++x, p += 4)
                if (p[3] > 0.0f)
                    p[3] = p[3] * weight(p);
        });
    }
    errors.rethrow();
}

#include "blend/ZICRowKernels.h"

// Sanitizer builds keep the generic loops only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) \
    && !defined(__SANITIZE_ADDRESS__)
#define ZIC_ROW_CLONES __attribute__((target_clones("arch=x86-64-v3", "arch=x86-64-v2", "default")))
#else
#define ZIC_ROW_CLONES
#endif

namespace zic {

ZIC_ROW_CLONES
void isoSelectRun8(const uint8_t* rgba, const uint16_t* iso, int count, float k, float* best, float* winner)
{
    for (int i = 0; i < count; ++i) {
        const float v = float(iso[i]);
        const bool take = rgba[4 * i + 3] != 0 && v >= best[i];
        best[i] = take ? v : best[i];
        winner[i] = take ? k : winner[i];
    }
}

ZIC_ROW_CLONES
void isoWriteRun8(uint8_t* weight, const float* winner, int count, float k, bool keep)
{
    if (keep) {
        for (int i = 0; i < count; ++i)
            weight[i] = winner[i] != k ? uint8_t(0) : weight[i];
    } else {
        for (int i = 0; i < count; ++i)
            weight[i] = winner[i] != k ? uint8_t(0) : uint8_t(255);
    }
}

ZIC_ROW_CLONES
void normalizeSumRun8(const uint8_t* rgba, const uint8_t* weight, int count, float* sum)
{
    for (int i = 0; i < count; ++i) {
        const float next = float(double(sum[i]) + (double(weight[i]) + 1e-10));
        sum[i] = rgba[4 * i + 3] != 0 ? next : sum[i];
    }
}

ZIC_ROW_CLONES
void normalizeShareRun8(const uint8_t* rgba, uint8_t* weight, int count, const float* sum)
{
    for (int i = 0; i < count; ++i) {
        const float s = sum[i];
        const bool share = s != 0.0f && rgba[4 * i + 3] != 0;
        // The quotient of a pixel that keeps no share is computed over 1 and dropped.
        const double q = (double(weight[i]) + 1e-10) / (share ? double(s) : 1.0) * 255.0 + 0.5;
        weight[i] = uint8_t(share ? q : 0.0);
    }
}

ZIC_ROW_CLONES
void accumulateRun8(float* acc, std::size_t stride, const uint8_t* rgba, const uint8_t* weight, int count)
{
    float* __restrict r = acc;
    float* __restrict g = acc + stride;
    float* __restrict b = acc + 2 * stride;
    float* __restrict a = acc + 3 * stride;
    float* __restrict n = acc + 4 * stride;
    if (weight) {
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = rgba + 4 * i;
            const float A = float(p[3]);
            const bool covered = A > 0.0f;
            const double e = double(weight[i]) + 1e-10;
            const float sum = float(double(n[i]) + e);
            n[i] = covered ? sum : n[i];
            const float weighted = float(double(A) * e);
            const float f = covered ? weighted : A;
            r[i] += float(p[0]) * f;
            g[i] += float(p[1]) * f;
            b[i] += float(p[2]) * f;
            a[i] += f;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = rgba + 4 * i;
            const float A = float(p[3]);
            n[i] = A > 0.0f ? n[i] + 1.0f : n[i];
            r[i] += float(p[0]) * A;
            g[i] += float(p[1]) * A;
            b[i] += float(p[2]) * A;
            a[i] += A;
        }
    }
}

ZIC_ROW_CLONES
void storeBlendRun8(const float* acc, std::size_t stride, uint8_t* out, int count)
{
    const float* __restrict r = acc;
    const float* __restrict g = acc + stride;
    const float* __restrict b = acc + 2 * stride;
    const float* __restrict a = acc + 3 * stride;
    const float* __restrict n = acc + 4 * stride;
    for (int i = 0; i < count; ++i) {
        uint8_t* o = out + 4 * i;
        const bool covered = a[i] > 0.0f;
        // A column without alpha keeps its pixel; its quotients are taken over 1 and dropped.
        const float s = covered ? a[i] : 1.0f;
        const float w = covered ? n[i] : 1.0f;
        const uint8_t vr = uint8_t(double(r[i] / s) + 0.5);
        const uint8_t vg = uint8_t(double(g[i] / s) + 0.5);
        const uint8_t vb = uint8_t(double(b[i] / s) + 0.5);
        const uint8_t va = uint8_t(double(a[i] / w) + 0.5);
        o[0] = covered ? vr : o[0];
        o[1] = covered ? vg : o[1];
        o[2] = covered ? vb : o[2];
        o[3] = covered ? va : o[3];
    }
}

} // namespace zic

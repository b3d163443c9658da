/*
 * Works on runs of 8-bit pixels in three pairs of passes: choosing the piece with the highest iso
 * value and writing its weights, summing weights and turning them into shares, accumulating
 * weighted colour and storing the blend. In each pair the caller's float rows carry the result of
 * the first pass to the second, so the first has to be finished for the pieces sharing a pixel
 * before the second starts. Each public function lets an AVX2 loop take whole groups of eight
 * where the processor has it; the per-pixel loop does the rest, or the whole run elsewhere.
 */
#include "blend/ZICRowKernels.h"

#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZIC_ROW_WIDE 1
// The attribute enables AVX2 for single functions, so the rest of the file does not depend on it;
// anything marked this way may be called only after wide() has returned true. Keep FMA out of the
// target: a fused multiply and add rounds once instead of twice and could give other bytes than
// the per-pixel loop.
#define ZIC_WIDE __attribute__((target("avx2")))
#endif

namespace zic {

namespace {

// ---- per-pixel loops (any processor, and the last pixels of a run) -----------------------

void isoSelectPlain(const uint8_t* rgba, const uint16_t* iso, int count, float k, float* best, float* winner)
{
    for (int i = 0; i < count; ++i) {
        if (rgba[4 * i + 3] == 0)
            continue;
        const float v = float(iso[i]);
        // Equality also wins, so among pieces with the same iso value the one passed last takes
        // the pixel. 16-bit values are exact in a float, so the comparison loses nothing.
        if (v >= best[i]) {
            best[i] = v;
            winner[i] = k;
        }
    }
}

void isoWritePlain(uint8_t* weight, const float* winner, int count, float k, bool keep)
{
    for (int i = 0; i < count; ++i) {
        // The comparison is exact, so k must be the same value that the selection stored for this
        // piece. A won pixel keeps its weight with keep and becomes 255 without it; a lost one
        // becomes 0 either way.
        if (winner[i] != k)
            weight[i] = 0;
        else if (!keep)
            weight[i] = 255;
    }
}

void normalizeSumPlain(const uint8_t* rgba, const uint8_t* weight, int count, float* sum)
{
    // The tiny term is added in double and keeps a covered pixel's sum above 0 even if its weights
    // are all 0, so the share pass can tell it from an uncovered one.
    for (int i = 0; i < count; ++i)
        if (rgba[4 * i + 3] != 0)
            sum[i] = float(double(sum[i]) + (double(weight[i]) + 1e-10));
}

void normalizeSharePlain(const uint8_t* rgba, uint8_t* weight, int count, const float* sum)
{
    for (int i = 0; i < count; ++i) {
        // Needs a finished sum that includes this weight; otherwise the quotient can pass 1 and
        // the result no longer fits a byte. Weights 200 and 100 give a sum of 300 and shares of
        // 170 and 85; a lone piece of weight 0 divides 1e-10 by about the same value and gets 255.
        if (sum[i] == 0.0f || rgba[4 * i + 3] == 0)
            weight[i] = 0;
        else
            weight[i] = uint8_t((double(weight[i]) + 1e-10) / double(sum[i]) * 255.0 + 0.5);
    }
}

void accumulatePlain(float* acc, std::size_t stride, const uint8_t* rgba, const uint8_t* weight, int count)
{
    // Five planes of floats, stride apart: three colour sums, the alpha sum and the weight sum.
    // stride must be at least the run length or the planes overlap, and they are expected to hold
    // zeros before the first piece.
    float* r = acc;
    float* g = acc + stride;
    float* b = acc + 2 * stride;
    float* a = acc + 3 * stride;
    float* n = acc + 4 * stride;
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = rgba + 4 * i;
        const float A = float(p[3]);
        float f = A;
        if (A > 0.0f) {
            if (weight) {
                // A weight of 0 still counts a little, so a pixel covered only by zero-weight
                // pieces gets their colour instead of staying empty.
                const double e = double(weight[i]) + 1e-10;
                n[i] = float(double(n[i]) + e);
                f = float(double(A) * e);
            } else {
                n[i] += 1.0f;
            }
        }
        // Colour is added multiplied by alpha and weight, which lets the store pass divide by the
        // alpha sum. An uncovered pixel has f = 0 and adds nothing.
        r[i] += float(p[0]) * f;
        g[i] += float(p[1]) * f;
        b[i] += float(p[2]) * f;
        a[i] += f;
    }
}

void storeBlendPlain(const float* acc, std::size_t stride, uint8_t* out, int count)
{
    const float* r = acc;
    const float* g = acc + stride;
    const float* b = acc + 2 * stride;
    const float* a = acc + 3 * stride;
    const float* n = acc + 4 * stride;
    for (int i = 0; i < count; ++i) {
        if (!(a[i] > 0.0f))
            continue;
        uint8_t* o = out + 4 * i;
        // Reds 200 and 100 with alpha 255 and weights 100 and 50 give r = 6375000, a = 38250 and n
        // = 150, so red is 166.67, stored as 167, and alpha is 255. The half is added in double
        // because a float sum would round 0.49999997 + 0.5 up to 1.
        o[0] = uint8_t(double(r[i] / a[i]) + 0.5);
        o[1] = uint8_t(double(g[i] / a[i]) + 0.5);
        o[2] = uint8_t(double(b[i] / a[i]) + 0.5);
        o[3] = uint8_t(double(a[i] / n[i]) + 0.5);
    }
}

// ---- AVX2 loops, eight pixels a step ------------------------------------------------------
//
// Every lane does the operation of the per-pixel loop in the same precision (float sums and
// quotients, double weights, conversions rounding to nearest and truncating as the casts do),
// and a pixel the per-pixel loop skips gets its old value back from a blend, so both write the
// same bytes.

#ifdef ZIC_ROW_WIDE

bool processorHasAvx2()
{
    // The support query reads data that this call fills in, which matters if the first use comes
    // before the runtime's own constructors have run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

inline bool wide()
{
    static const bool avx2 = processorHasAvx2();
    return avx2;
}

// Sample c (0 R, 1 G, 2 B, 3 A) of eight RGBA pixels as eight integers.
ZIC_WIDE inline __m256i channel(__m256i pixels, int c)
{
    // Relies on little-endian order: R is the lowest byte of each 32-bit pixel and A the highest.
    return _mm256_and_si256(_mm256_srli_epi32(pixels, 8 * c), _mm256_set1_epi32(0xFF));
}

ZIC_WIDE inline __m256i loadPixels(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight bytes as eight integers.
ZIC_WIDE inline __m256i loadBytes(const uint8_t* p)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Eight integers of 0..255 stored as eight bytes.
ZIC_WIDE inline void storeBytes(uint8_t* p, __m256i v)
{
    // The halves are packed as 128-bit vectors because the 256-bit pack works within each lane and
    // would leave the pixels out of order.
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

ZIC_WIDE inline __m256d lowDoubles(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
ZIC_WIDE inline __m256d highDoubles(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
ZIC_WIDE inline __m256d lowDoubles(__m256i v) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)); }
ZIC_WIDE inline __m256d highDoubles(__m256i v) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)); }
// Two halves of four doubles rounded to eight floats.
ZIC_WIDE inline __m256 toFloats(__m256d low, __m256d high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}
// Two halves of four doubles truncated to eight integers.
ZIC_WIDE inline __m256i truncated(__m256d low, __m256d high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_cvttpd_epi32(low)), _mm256_cvttpd_epi32(high), 1);
}

ZIC_WIDE int isoSelectWide(const uint8_t* rgba, const uint16_t* iso, int count, float k, float* best, float* winner)
{
    const __m256 kk = _mm256_set1_ps(k);
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i covered = _mm256_xor_si256(
            _mm256_cmpeq_epi32(channel(loadPixels(rgba + 4 * i), 3), zero), _mm256_set1_epi32(-1));
        const __m256 v = _mm256_cvtepi32_ps(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(iso + i))));
        const __m256 b = _mm256_loadu_ps(best + i);
        const __m256 take = _mm256_and_ps(_mm256_castsi256_ps(covered), _mm256_cmp_ps(v, b, _CMP_GE_OQ));
        _mm256_storeu_ps(best + i, _mm256_blendv_ps(b, v, take));
        _mm256_storeu_ps(winner + i, _mm256_blendv_ps(_mm256_loadu_ps(winner + i), kk, take));
    }
    // The number of pixels handled, a multiple of eight: 16 for a run of 19, leaving 3 to the
    // per-pixel loop, and 0 for a run shorter than 8.
    return i;
}

ZIC_WIDE int isoWriteWide(uint8_t* weight, const float* winner, int count, float k, bool keep)
{
    const __m256 kk = _mm256_set1_ps(k);
    const __m256i full = _mm256_set1_epi32(255);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i won = _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(winner + i), kk, _CMP_EQ_OQ));
        const __m256i kept = keep ? loadBytes(weight + i) : full;
        // The comparison mask is all ones or all zeros per pixel, so the AND yields the kept value
        // or 0 without a branch.
        storeBytes(weight + i, _mm256_and_si256(won, kept));
    }
    return i;
}

ZIC_WIDE int normalizeSumWide(const uint8_t* rgba, const uint8_t* weight, int count, float* sum)
{
    const __m256d tiny = _mm256_set1_pd(1e-10);
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i uncovered = _mm256_cmpeq_epi32(channel(loadPixels(rgba + 4 * i), 3), zero);
        const __m256i w = loadBytes(weight + i);
        const __m256 s = _mm256_loadu_ps(sum + i);
        const __m256d low = _mm256_add_pd(lowDoubles(s), _mm256_add_pd(lowDoubles(w), tiny));
        const __m256d high = _mm256_add_pd(highDoubles(s), _mm256_add_pd(highDoubles(w), tiny));
        // The blend takes its second operand where the mask is set, so uncovered pixels get their
        // old sum back.
        _mm256_storeu_ps(sum + i, _mm256_blendv_ps(toFloats(low, high), s, _mm256_castsi256_ps(uncovered)));
    }
    return i;
}

ZIC_WIDE int normalizeShareWide(const uint8_t* rgba, uint8_t* weight, int count, const float* sum)
{
    const __m256d tiny = _mm256_set1_pd(1e-10);
    const __m256d scale = _mm256_set1_pd(255.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i uncovered = _mm256_cmpeq_epi32(channel(loadPixels(rgba + 4 * i), 3), zero);
        const __m256 s = _mm256_loadu_ps(sum + i);
        const __m256 none = _mm256_or_ps(_mm256_castsi256_ps(uncovered), _mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_EQ_OQ));
        // A pixel that keeps no share is divided by 1 and then dropped.
        const __m256 d = _mm256_blendv_ps(s, one, none);
        const __m256i w = loadBytes(weight + i);
        // Add, divide, multiply and add follow the order of the per-pixel expression; scaling
        // before dividing, or multiplying by a reciprocal, would round differently and could
        // change a byte.
        const __m256d low = _mm256_add_pd(
            _mm256_mul_pd(_mm256_div_pd(_mm256_add_pd(lowDoubles(w), tiny), lowDoubles(d)), scale), half);
        const __m256d high = _mm256_add_pd(
            _mm256_mul_pd(_mm256_div_pd(_mm256_add_pd(highDoubles(w), tiny), highDoubles(d)), scale), half);
        storeBytes(weight + i, _mm256_andnot_si256(_mm256_castps_si256(none), truncated(low, high)));
    }
    return i;
}

ZIC_WIDE int accumulateWide(float* acc, std::size_t stride, const uint8_t* rgba, const uint8_t* weight, int count)
{
    float* r = acc;
    float* g = acc + stride;
    float* b = acc + 2 * stride;
    float* a = acc + 3 * stride;
    float* n = acc + 4 * stride;
    const __m256 zero = _mm256_setzero_ps();
    const __m256d tiny = _mm256_set1_pd(1e-10);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i px = loadPixels(rgba + 4 * i);
        const __m256 A = _mm256_cvtepi32_ps(channel(px, 3));
        const __m256 covered = _mm256_cmp_ps(A, zero, _CMP_GT_OQ);
        __m256 f = A;
        if (weight) {
            const __m256i w = loadBytes(weight + i);
            const __m256d eLow = _mm256_add_pd(lowDoubles(w), tiny);
            const __m256d eHigh = _mm256_add_pd(highDoubles(w), tiny);
            const __m256 s = _mm256_loadu_ps(n + i);
            const __m256 sum = toFloats(_mm256_add_pd(lowDoubles(s), eLow), _mm256_add_pd(highDoubles(s), eHigh));
            _mm256_storeu_ps(n + i, _mm256_blendv_ps(s, sum, covered));
            const __m256 weighted = toFloats(_mm256_mul_pd(lowDoubles(A), eLow), _mm256_mul_pd(highDoubles(A), eHigh));
            // An uncovered pixel takes A, which is 0 there, so the colour and alpha additions
            // below need no mask.
            f = _mm256_blendv_ps(A, weighted, covered);
        } else {
            const __m256 s = _mm256_loadu_ps(n + i);
            _mm256_storeu_ps(n + i, _mm256_blendv_ps(s, _mm256_add_ps(s, _mm256_set1_ps(1.0f)), covered));
        }
        _mm256_storeu_ps(r + i, _mm256_add_ps(_mm256_loadu_ps(r + i), _mm256_mul_ps(_mm256_cvtepi32_ps(channel(px, 0)), f)));
        _mm256_storeu_ps(g + i, _mm256_add_ps(_mm256_loadu_ps(g + i), _mm256_mul_ps(_mm256_cvtepi32_ps(channel(px, 1)), f)));
        _mm256_storeu_ps(b + i, _mm256_add_ps(_mm256_loadu_ps(b + i), _mm256_mul_ps(_mm256_cvtepi32_ps(channel(px, 2)), f)));
        _mm256_storeu_ps(a + i, _mm256_add_ps(_mm256_loadu_ps(a + i), f));
    }
    return i;
}

// int(double(v / d) + 0.5) of eight quotients.
ZIC_WIDE inline __m256i roundedQuotient(__m256 v, __m256 d)
{
    const __m256 q = _mm256_div_ps(v, d);
    const __m256d half = _mm256_set1_pd(0.5);
    return truncated(_mm256_add_pd(lowDoubles(q), half), _mm256_add_pd(highDoubles(q), half));
}

ZIC_WIDE int storeBlendWide(const float* acc, std::size_t stride, uint8_t* out, int count)
{
    const float* r = acc;
    const float* g = acc + stride;
    const float* b = acc + 2 * stride;
    const float* a = acc + 3 * stride;
    const float* n = acc + 4 * stride;
    const __m256 one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 sa = _mm256_loadu_ps(a + i);
        const __m256 covered = _mm256_cmp_ps(sa, _mm256_setzero_ps(), _CMP_GT_OQ);
        // A column without alpha keeps its pixel; its quotients are taken over 1 and dropped.
        const __m256 s = _mm256_blendv_ps(one, sa, covered);
        const __m256 w = _mm256_blendv_ps(one, _mm256_loadu_ps(n + i), covered);
        // For a covered pixel each quotient is a weighted mean of bytes and stays within 0..255,
        // so after its shift it cannot spill into the neighbouring channel.
        __m256i pixel = roundedQuotient(_mm256_loadu_ps(r + i), s);
        pixel = _mm256_or_si256(pixel, _mm256_slli_epi32(roundedQuotient(_mm256_loadu_ps(g + i), s), 8));
        pixel = _mm256_or_si256(pixel, _mm256_slli_epi32(roundedQuotient(_mm256_loadu_ps(b + i), s), 16));
        pixel = _mm256_or_si256(pixel, _mm256_slli_epi32(roundedQuotient(sa, w), 24));
        __m256i* o = reinterpret_cast<__m256i*>(out + 4 * i);
        const __m256i old = _mm256_loadu_si256(o);
        _mm256_storeu_si256(o, _mm256_blendv_epi8(old, pixel, _mm256_castps_si256(covered)));
    }
    return i;
}

#endif

} // namespace

void isoSelectRun8(const uint8_t* rgba, const uint16_t* iso, int count, float k, float* best, float* winner)
{
    int done = 0;
#ifdef ZIC_ROW_WIDE
    if (wide())
        done = isoSelectWide(rgba, iso, count, k, best, winner);
#endif
    isoSelectPlain(rgba + 4 * done, iso + done, count - done, k, best + done, winner + done);
}

void isoWriteRun8(uint8_t* weight, const float* winner, int count, float k, bool keep)
{
    int done = 0;
#ifdef ZIC_ROW_WIDE
    if (wide())
        done = isoWriteWide(weight, winner, count, k, keep);
#endif
    isoWritePlain(weight + done, winner + done, count - done, k, keep);
}

void normalizeSumRun8(const uint8_t* rgba, const uint8_t* weight, int count, float* sum)
{
    int done = 0;
#ifdef ZIC_ROW_WIDE
    if (wide())
        done = normalizeSumWide(rgba, weight, count, sum);
#endif
    normalizeSumPlain(rgba + 4 * done, weight + done, count - done, sum + done);
}

void normalizeShareRun8(const uint8_t* rgba, uint8_t* weight, int count, const float* sum)
{
    int done = 0;
#ifdef ZIC_ROW_WIDE
    if (wide())
        done = normalizeShareWide(rgba, weight, count, sum);
#endif
    // The shares replace the weights in place, so the two loops must not overlap: a pixel taken
    // twice would have its share divided by the sum again.
    normalizeSharePlain(rgba + 4 * done, weight + done, count - done, sum + done);
}

void accumulateRun8(float* acc, std::size_t stride, const uint8_t* rgba, const uint8_t* weight, int count)
{
    int done = 0;
#ifdef ZIC_ROW_WIDE
    if (wide())
        done = accumulateWide(acc, stride, rgba, weight, count);
#endif
    // stride stays as it is because moving acc by done shifts all five planes equally. A missing
    // weight map has to stay null, since a null pointer plus an offset would no longer be
    // recognised as absent.
    accumulatePlain(acc + done, stride, rgba + 4 * done, weight ? weight + done : nullptr, count - done);
}

void storeBlendRun8(const float* acc, std::size_t stride, uint8_t* out, int count)
{
    int done = 0;
#ifdef ZIC_ROW_WIDE
    if (wide())
        done = storeBlendWide(acc, stride, out, count);
#endif
    storeBlendPlain(acc + done, stride, out + 4 * done, count - done);
}

} // namespace zic

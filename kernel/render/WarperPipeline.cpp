#include "render/WarperPipeline.h"

#include "KernelContext.h"
#include "ZException.h"
#include "ZOmp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#define WARPER_SSE2 1
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define WARPER_X86_VARIANTS 1
#endif

#if defined(__GNUC__)
#define WARPER_INLINE inline __attribute__((always_inline))
#else
#define WARPER_INLINE inline
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace {

// The OpenMP runtime is not instrumented, so ThreadSanitizer does not see the fork and join of
// a region; these mark them on a token (nothing without ThreadSanitizer).
inline void regionRelease(void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(token);
#else
    (void)token;
#endif
}

inline void regionAcquire(void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(token);
#else
    (void)token;
#endif
}

template <class T>
constexpr bool isFloatSample = std::is_same<T, float>::value;

// The alpha sample of an opaque source pixel: 1 for floats, the largest value for integers.
template <class T>
constexpr T opaqueSample()
{
    if constexpr (isFloatSample<T>)
        return T(1);
    else
        return std::numeric_limits<T>::max();
}

// Output conversion: floats unchanged; integers truncated toward zero without a limit (the
// colour stages keep them in range). NaN and values not above 0 give 0; values beyond 32 bits,
// which no stage leaves, give the largest sample instead of an undefined conversion.
template <class T>
inline T toSample(float x)
{
    if constexpr (isFloatSample<T>) {
        return x;
    } else {
        if (!(x > 0.0f))
            return T(0);
        if (x >= 4294967296.0f)
            return T(~T(0));
        return T(uint32_t(x));
    }
}

inline float lookup(const ZLut& lut, int c, float v)
{
    return ZLut::lookUp(lut.table[c], lut.size, lut.low[c], lut.high[c], v);
}

QString invalidParameter() { return QStringLiteral("Invalid Parameter"); }

#ifdef WARPER_SSE2
// One pixel of 3 or 4 8-bit channels as four float lanes; 4 bytes are read, so a 3-channel
// pixel needs one byte of room after it (lane 3 then holds a neighbour's byte and is not used).
WARPER_INLINE __m128 pixelLanes(const uint8_t* p)
{
    int32_t bytes;
    std::memcpy(&bytes, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero));
}

// The separable 4 x 4 interpolation of 8-bit pixels of 3 or 4 channels with one channel per
// lane: every lane does the scalar loops' products and sums in their order. Pixel i of window
// row j is read at rows + j * stride + i * NC. The four row sums are independent chains, written
// out so that they run side by side.
template <int NC>
WARPER_INLINE void interpolate4x4(const uint8_t* rows, std::size_t stride, const float* wx, const float* wy, float* out)
{
    const __m128 w0 = _mm_set1_ps(wx[0]), w1 = _mm_set1_ps(wx[1]), w2 = _mm_set1_ps(wx[2]), w3 = _mm_set1_ps(wx[3]);
    const auto row = [&](const uint8_t* p) {
        __m128 r = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(w0, pixelLanes(p)));
        r = _mm_add_ps(r, _mm_mul_ps(w1, pixelLanes(p + NC)));
        r = _mm_add_ps(r, _mm_mul_ps(w2, pixelLanes(p + 2 * NC)));
        return _mm_add_ps(r, _mm_mul_ps(w3, pixelLanes(p + 3 * NC)));
    };
    const __m128 r0 = row(rows);
    const __m128 r1 = row(rows + stride);
    const __m128 r2 = row(rows + 2 * stride);
    const __m128 r3 = row(rows + 3 * stride);
    __m128 sum = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_set1_ps(wy[0]), r0));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wy[1]), r1));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wy[2]), r2));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wy[3]), r3));
    _mm_storeu_ps(out, sum);
}
#endif

// ---- fixed-point bicubic sampling of 8-bit RGB pictures (video frames) -----------------------
//
// The horizontal weights and the vertical ones are rounded to 14 fractional bits (the middle
// two of each set made to sum to exactly 1, so that a flat window gives its value), each window
// row is summed with the horizontal ones, the sums rounded to 8 fractional bits and summed with
// the vertical weights. All of it is integer arithmetic: every variant below gives the same
// integers.

constexpr int kWeightBits = 14;
constexpr int kRowShift = 6;                  // row sums: 14 -> 8 fractional bits
constexpr int kSumBits = 2 * kWeightBits - kRowShift;

// The source of a run: its pixels, rows, size and the sample scale over 2^kSumBits.
struct FixedSource
{
    const uint8_t* data;
    std::size_t stride;
    int W, H;
    float scale;
};

WARPER_INLINE void fixedWeights(float t, int16_t* q)
{
    float w[4];
    zic::cubicWeights<2>(w, t);
    // Rounded to nearest: |w| x 2^14 stays below 2^15, and the offset keeps the sum positive.
    const auto round = [](float x) { return int(x * float(1 << kWeightBits) + 32768.5f) - 32768; };
    const int q0 = round(w[0]), q1 = round(w[1]), q3 = round(w[3]);
    q[0] = int16_t(q0);
    q[1] = int16_t(q1);
    q[2] = int16_t((1 << kWeightBits) - q0 - q1 - q3);
    q[3] = int16_t(q3);
}

// The window of the pixel at (ix, iy) lies inside the picture with room for 16-byte loads of
// its rows (4 bytes past its last pixel, in its row or the next one).
WARPER_INLINE bool fixedWindowInPlace(const FixedSource& s, int ix, int iy)
{
    const int left = ix - 1, top = iy - 1;
    return left >= 0 && top >= 0 && ix + 2 <= s.W - 1 && iy + 2 <= s.H - 1 &&
           (std::size_t(left + 4) * 3 + 4 <= s.stride || top + 3 < s.H - 1);
}

// One pixel of the run at the fractions (tx, ty) of its position: v (4 floats) receives R, G, B
// and 1.
WARPER_INLINE void fixedPixelPortable(const FixedSource& s, const uint8_t* p, float tx, float ty, float* v)
{
    int16_t qx[4], qy[4];
    fixedWeights(tx, qx);
    fixedWeights(ty, qy);
    int32_t total[3] = {0, 0, 0};
    for (int j = 0; j < 4; ++j) {
        const uint8_t* row = p + std::size_t(j) * s.stride;
        for (int c = 0; c < 3; ++c) {
            int32_t sum = 0;
            for (int i = 0; i < 4; ++i)
                sum += int32_t(qx[i]) * int32_t(row[3 * i + c]);
            total[c] += int32_t(qy[j]) * ((sum + (1 << (kRowShift - 1))) >> kRowShift);
        }
    }
    for (int c = 0; c < 3; ++c)
        v[c] = float(total[c]) * s.scale;
    v[3] = 1.0f;
}

#if defined(WARPER_X86_VARIANTS)

// The bytes of pixels 0 and 1 (and of 2 and 3) of a row of 3-channel pixels as 16-bit pairs
// [p0.r p1.r p0.g p1.g p0.b p1.b 0 0], for pmaddwd.
#define WARPER_PAIRS01 0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1
#define WARPER_PAIRS23 6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1

__attribute__((target("sse4.1"))) WARPER_INLINE __m128i fixedRowSse(const uint8_t* p, __m128i pairs01, __m128i pairs23,
                                                                    __m128i w01, __m128i w23)
{
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(r, pairs01), w01),
                                      _mm_madd_epi16(_mm_shuffle_epi8(r, pairs23), w23));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kRowShift - 1))), kRowShift);
}

// fixedWeights for lanes of fractions, four lanes a set (the same operations lane by lane): the
// weights as 32-bit integers, the third of each set 2^14 minus the other three.
__attribute__((target("sse4.1"))) WARPER_INLINE __m128i fixedWeightsSse(float t)
{
    using C = zic::Cubic<2>;
    const __m128 one = _mm_set1_ps(1.0f), u = _mm_set1_ps(t);
    // 1 + t, t, 1 - t, 2 - t
    __m128 d = _mm_blend_ps(_mm_add_ps(one, u), u, 0x2);
    d = _mm_blend_ps(d, _mm_sub_ps(one, u), 0x4);
    d = _mm_blend_ps(d, _mm_sub_ps(_mm_set1_ps(2.0f), u), 0x8);
    const __m128 nearW = _mm_add_ps(
        _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(C::a2), d), _mm_set1_ps(C::a3)), _mm_mul_ps(d, d)), one);
    __m128 farW = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(C::a), d), _mm_set1_ps(C::m5a));
    farW = _mm_add_ps(_mm_mul_ps(farW, d), _mm_set1_ps(C::p8a));
    farW = _mm_add_ps(_mm_mul_ps(farW, d), _mm_set1_ps(C::m4a));
    const __m128 w = _mm_blend_ps(farW, nearW, 0x6);
    const __m128i q = _mm_sub_epi32(
        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(w, _mm_set1_ps(float(1 << kWeightBits))), _mm_set1_ps(32768.5f))),
        _mm_set1_epi32(32768));
    __m128i others = _mm_blend_epi16(q, _mm_setzero_si128(), 0x30);
    others = _mm_add_epi32(others, _mm_shuffle_epi32(others, 0xB1));
    others = _mm_add_epi32(others, _mm_shuffle_epi32(others, 0x4E));
    return _mm_blend_epi16(q, _mm_sub_epi32(_mm_set1_epi32(1 << kWeightBits), others), 0x30);
}

// The four horizontal weights of lanes 0 to 3 of q as 16-bit pairs (w0, w1) and (w2, w3).
__attribute__((target("sse4.1"))) WARPER_INLINE void fixedPairs(__m128i q, __m128i& w01, __m128i& w23)
{
    const __m128i packed = _mm_packs_epi32(q, q);
    w01 = _mm_shuffle_epi32(packed, 0x00);
    w23 = _mm_shuffle_epi32(packed, 0x55);
}

__attribute__((target("sse4.1"))) WARPER_INLINE void fixedPixelSse(const FixedSource& s, const uint8_t* p, float tx,
                                                                   float ty, float* v)
{
    const __m128i pairs01 = _mm_setr_epi8(WARPER_PAIRS01), pairs23 = _mm_setr_epi8(WARPER_PAIRS23);
    __m128i w01, w23;
    fixedPairs(fixedWeightsSse(tx), w01, w23);
    const __m128i qy = fixedWeightsSse(ty);
    __m128i total = _mm_mullo_epi32(fixedRowSse(p, pairs01, pairs23, w01, w23), _mm_shuffle_epi32(qy, 0x00));
    total = _mm_add_epi32(total, _mm_mullo_epi32(fixedRowSse(p + s.stride, pairs01, pairs23, w01, w23),
                                                 _mm_shuffle_epi32(qy, 0x55)));
    total = _mm_add_epi32(total, _mm_mullo_epi32(fixedRowSse(p + 2 * s.stride, pairs01, pairs23, w01, w23),
                                                 _mm_shuffle_epi32(qy, 0xAA)));
    total = _mm_add_epi32(total, _mm_mullo_epi32(fixedRowSse(p + 3 * s.stride, pairs01, pairs23, w01, w23),
                                                 _mm_shuffle_epi32(qy, 0xFF)));
    const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(total), _mm_set1_ps(s.scale));
    _mm_storeu_ps(v, _mm_blend_ps(f, _mm_set1_ps(1.0f), 8));
}

// Window rows a and a + stride, one a lane, summed with the horizontal weights and scaled by
// the vertical weights in each lane's 32-bit lanes (y).
__attribute__((target("avx2"))) WARPER_INLINE __m256i fixedRowsAvx2(const uint8_t* a, std::size_t stride, __m256i w01,
                                                                    __m256i w23, __m256i y)
{
    const __m256i pairs01 = _mm256_setr_epi8(WARPER_PAIRS01, WARPER_PAIRS01);
    const __m256i pairs23 = _mm256_setr_epi8(WARPER_PAIRS23, WARPER_PAIRS23);
    const __m256i r = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + stride)), 1);
    __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(r, pairs01), w01),
                                   _mm256_madd_epi16(_mm256_shuffle_epi8(r, pairs23), w23));
    sum = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << (kRowShift - 1))), kRowShift);
    return _mm256_mullo_epi32(sum, y);
}

// The near and far pieces of the bicubic kernel and the rounding of fixedWeights, lane by lane.
__attribute__((target("avx2"))) WARPER_INLINE __m256 nearWeightsAvx2(__m256 d)
{
    using C = zic::Cubic<2>;
    return _mm256_add_ps(
        _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(C::a2), d), _mm256_set1_ps(C::a3)), _mm256_mul_ps(d, d)),
        _mm256_set1_ps(1.0f));
}

__attribute__((target("avx2"))) WARPER_INLINE __m256 farWeightsAvx2(__m256 d)
{
    using C = zic::Cubic<2>;
    __m256 w = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(C::a), d), _mm256_set1_ps(C::m5a));
    w = _mm256_add_ps(_mm256_mul_ps(w, d), _mm256_set1_ps(C::p8a));
    return _mm256_add_ps(_mm256_mul_ps(w, d), _mm256_set1_ps(C::m4a));
}

__attribute__((target("avx2"))) WARPER_INLINE __m256i quantisedAvx2(__m256 w)
{
    return _mm256_sub_epi32(
        _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(w, _mm256_set1_ps(float(1 << kWeightBits))), _mm256_set1_ps(32768.5f))),
        _mm256_set1_epi32(32768));
}

// fixedWeights for eight fractions at once (the same operations lane by lane): the weights of
// lane i in lane i of q[0] to q[3].
__attribute__((target("avx2"))) WARPER_INLINE void fixedWeightsAvx2x8(__m256 t, __m256i* q)
{
    q[0] = quantisedAvx2(farWeightsAvx2(_mm256_add_ps(_mm256_set1_ps(1.0f), t)));
    q[1] = quantisedAvx2(nearWeightsAvx2(t));
    q[3] = quantisedAvx2(farWeightsAvx2(_mm256_sub_ps(_mm256_set1_ps(2.0f), t)));
    q[2] = _mm256_sub_epi32(_mm256_set1_epi32(1 << kWeightBits), _mm256_add_epi32(_mm256_add_epi32(q[0], q[1]), q[3]));
}

// The run eight pixels at a time: their weights side by side, then each pixel's sums.
__attribute__((target("avx2"))) void fixedRunAvx2(const FixedSource& s, const int* xs, int n, const float* sx,
                                                   const float* sy, float* v, uint8_t* done)
{
    alignas(32) float tx[8], ty[8];
    alignas(32) int32_t x01[8], x23[8], y[4][8];
    const uint8_t* windows[8];
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    for (int k0 = 0; k0 < n; k0 += 8) {
        const int m = std::min(8, n - k0);
        for (int i = 0; i < 8; ++i) {
            tx[i] = ty[i] = 0.0f;
            windows[i] = nullptr;
            if (i >= m)
                continue;
            const int k = k0 + i;
            const float px = sx[xs[k]], py = sy[xs[k]];
            const int ix = int(px), iy = int(py);
            done[k] = 0;
            if (!fixedWindowInPlace(s, ix, iy))
                continue;
            tx[i] = px - float(ix);
            ty[i] = py - float(iy);
            windows[i] = s.data + std::size_t(iy - 1) * s.stride + std::size_t(ix - 1) * 3;
        }
        __m256i q[4];
        fixedWeightsAvx2x8(_mm256_load_ps(tx), q);
        _mm256_store_si256(reinterpret_cast<__m256i*>(x01), _mm256_or_si256(_mm256_and_si256(q[0], low), _mm256_slli_epi32(q[1], 16)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(x23), _mm256_or_si256(_mm256_and_si256(q[2], low), _mm256_slli_epi32(q[3], 16)));
        fixedWeightsAvx2x8(_mm256_load_ps(ty), q);
        for (int j = 0; j < 4; ++j)
            _mm256_store_si256(reinterpret_cast<__m256i*>(y[j]), q[j]);
        for (int i = 0; i < m; ++i) {
            if (!windows[i])
                continue;
            const __m256i w01 = _mm256_set1_epi32(x01[i]), w23 = _mm256_set1_epi32(x23[i]);
            const __m256i y01 = _mm256_blend_epi32(_mm256_set1_epi32(y[0][i]), _mm256_set1_epi32(y[1][i]), 0xF0);
            const __m256i y23 = _mm256_blend_epi32(_mm256_set1_epi32(y[2][i]), _mm256_set1_epi32(y[3][i]), 0xF0);
            const __m256i both = _mm256_add_epi32(fixedRowsAvx2(windows[i], s.stride, w01, w23, y01),
                                                  fixedRowsAvx2(windows[i] + 2 * s.stride, s.stride, w01, w23, y23));
            const __m128i total = _mm_add_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
            const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(total), _mm_set1_ps(s.scale));
            _mm_storeu_ps(v + 4 * (k0 + i), _mm_blend_ps(f, _mm_set1_ps(1.0f), 8));
            done[k0 + i] = 1;
        }
    }
}
#endif

// Samples the listed pixels of a row (positions sx[x], sy[x] for x = xs[k], inside the usable
// area) whose windows lie in place: v[4 k..4 k + 3] and done[k] = 1; the others are left (done
// 0) to the float kernel. One function per variant, each compiled for its instructions.
#define WARPER_FIXED_RUN(NAME, PIXEL)                                                                        \
    void NAME(const FixedSource& s, const int* xs, int n, const float* sx, const float* sy, float* v,        \
              uint8_t* done)                                                                                 \
    {                                                                                                        \
        for (int k = 0; k < n; ++k) {                                                                        \
            const float px = sx[xs[k]], py = sy[xs[k]];                                                      \
            const int ix = int(px), iy = int(py);                                                            \
            if (!fixedWindowInPlace(s, ix, iy)) {                                                            \
                done[k] = 0;                                                                                 \
                continue;                                                                                    \
            }                                                                                                \
            PIXEL(s, s.data + std::size_t(iy - 1) * s.stride + std::size_t(ix - 1) * 3, px - float(ix),      \
                  py - float(iy), v + 4 * k);                                                                \
            done[k] = 1;                                                                                     \
        }                                                                                                    \
    }

WARPER_FIXED_RUN(fixedRunPortable, fixedPixelPortable)
#if defined(WARPER_X86_VARIANTS)
__attribute__((target("sse4.1"))) WARPER_FIXED_RUN(fixedRunSse, fixedPixelSse)
#endif
#undef WARPER_FIXED_RUN

using FixedRun = void (*)(const FixedSource&, const int*, int, const float*, const float*, float*, uint8_t*);

// The variant asked for, or the best the processor has when it lacks it (or -1 is asked).
int fixedVariant(int wanted)
{
#if defined(WARPER_X86_VARIANTS)
    static const int best = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("sse4.1") ? 1 : 0;
    return wanted >= 0 && wanted <= best ? wanted : best;
#else
    (void)wanted;
    return 0;
#endif
}

FixedRun fixedRunOf(int variant)
{
#if defined(WARPER_X86_VARIANTS)
    if (variant == 2)
        return &fixedRunAvx2;
    if (variant == 1)
        return &fixedRunSse;
#endif
    (void)variant;
    return &fixedRunPortable;
}

} // namespace

// The instance's own copy of a table: limiting it never reaches the panorama's.
template <class S, class T>
class WarperPipeline<S, T>::OwnLut : public ZLut
{
public:
    explicit OwnLut(const ZLut& other) : ZLut(other) {}
    void PrepareLut() override {}
};

bool warperInstanceScales(int sourceBits, int outputDepth, float& sampleScale, float& outputMax)
{
    float k;
    if (sourceBits >= 8 && sourceBits <= 16) {
        float range = 65536.0f;
        for (int i = sourceBits; i < 16; ++i)
            range = range * 0.5f;
        k = 1.0f / (range - 1.0f);
    } else if (sourceBits >= 17 && sourceBits <= 32) {
        k = 1.0f;
    } else {
        return false;
    }
    float smax;
    switch (outputDepth) {
    case 8: smax = 255.0f; break;
    case 16: smax = 65535.0f; break;
    case 32: smax = 1.0f; break;
    default: return false;
    }
    sampleScale = k;
    outputMax = smax;
    return true;
}

// ---- construction ----------------------------------------------------------------------------

template <class S, class T>
WarperPipeline<S, T>::WarperPipeline(const ZImage& source, const WarperSettings& settings)
    : m_sampleScale(settings.sampleScale), m_outputMax(settings.outputMax)
{
    if (source.isEmpty())
        Z_THROW(QStringLiteral("Invalid Bitmap"));
    const int bits = source.bitsPerComponent();
    const bool bitsFit = isFloatSample<S> ? (bits >= 17 && bits <= 32)
                                          : (sizeof(S) == 1 ? bits == 8 : (bits >= 9 && bits <= 16));
    m_nc = source.componentsPerPixel();
    if (!bitsFit || m_nc < 1 || m_nc > 4 || source.bytesPerPixel() < int(m_nc * sizeof(S)) ||
        source.width() < 0 || source.height() < 0)
        Z_THROW(QStringLiteral("Invalid Bitmap"));
    m_data = source.data();
    m_bytesPerLine = source.bytesPerLine();
    m_bytesPerPixel = source.bytesPerPixel();
    m_W = source.width();
    m_H = source.height();

    m_x0 = settings.x0;
    m_y0 = settings.y0;
    m_width = settings.width;
    m_height = settings.height;
    m_warpMap = settings.warpMap;

    // Geometry at the working resolution.
    const float s = settings.workingScale;
    if (settings.skipCameraBorders != 0.0) {
        // At least 1; a setting from a file that is not a number or far beyond any picture
        // stays within int (such a border rejects every pixel).
        const double b = settings.skipCameraBorders * double(s);
        m_border = b >= 1.0 ? int(std::min(b, 1.0e8)) : 1;
    }
    m_borderF = float(m_border);
    m_limitX = float(m_W - m_border);
    m_limitY = float(m_H - m_border);
    m_centreX = float(m_W - 1) / 2.0f;
    m_centreY = float(m_H - 1) / 2.0f;
    m_borderArea = float(int64_t(m_W - 2 * m_border - 1) * int64_t(m_H - 2 * m_border - 1)) / 4.0f;
    m_opticalX = settings.cx * double(s);
    m_opticalY = settings.cy * double(s);
    const bool fisheye = settings.lensType == 1;
    m_radialNorm = fisheye ? double(s) * settings.fisheyeRadius
                           : double(s) * std::sqrt(settings.cx * settings.cx + settings.cy * settings.cy);
    m_radialNormSquared = m_radialNorm * m_radialNorm;
    m_diagonal = float(std::sqrt(double(int64_t(m_W) * m_W + int64_t(m_H) * m_H)));
    m_keep.reserve(settings.keepPoints.size());
    for (const QPointF& p : settings.keepPoints)
        m_keep.emplace_back(p.x() * double(s), p.y() * double(s));
    m_remove.reserve(settings.removePoints.size());
    for (const QPointF& p : settings.removePoints)
        m_remove.emplace_back(p.x() * double(s), p.y() * double(s));
    if (m_keep.empty() && m_remove.empty()) {
        m_pointlessPreference = maskPreferenceFromPoints(0, 0);
    } else if (m_keep.size() == 1 && m_remove.empty() && m_W > 0 && m_H > 0) {
        // One keep point (the picture's centre): the squared distances along the rows and the
        // columns, as the general form works them out.
        m_keepDx2.resize(std::size_t(m_W));
        for (int x = 0; x < m_W; ++x) {
            const float dx = float(double(x) - m_keep[0].x());
            m_keepDx2[std::size_t(x)] = dx * dx;
        }
        m_keepDy2.resize(std::size_t(m_H));
        for (int y = 0; y < m_H; ++y) {
            const float dy = float(double(y) - m_keep[0].y());
            m_keepDy2[std::size_t(y)] = dy * dy;
        }
        // A picture small beside its piece (a video frame into the whole panorama) gets the
        // preference of every pixel at once, in vector-friendly loops of the same operations.
        const int64_t pixels = int64_t(m_W) * m_H;
        if (pixels <= (int64_t(1) << 22) && 2 * pixels <= int64_t(m_width) * m_height)
            fillKeepPreference();
    }

    // Map.
    if (!m_warpMap)
        mapStage = &WarperPipeline::mapCompute;
    else if (settings.warpMapValid)
        mapStage = &WarperPipeline::mapReplay;
    else
        mapStage = &WarperPipeline::mapRecord;

    // Sampling and writing, by channel count.
    switch (m_nc) {
    case 1: selectSampleStage<1>(settings.interpolation); writeStage = &WarperPipeline::writeColour<1>; break;
    case 2: selectSampleStage<2>(settings.interpolation); writeStage = &WarperPipeline::writeColour<2>; break;
    case 3: selectSampleStage<3>(settings.interpolation); writeStage = &WarperPipeline::writeColour<3>; break;
    default: selectSampleStage<4>(settings.interpolation); writeStage = &WarperPipeline::writeColour<4>; break;
    }

    // Colour.
    constexpr bool integerSource = !isFloatSample<S>;
    constexpr bool integerOutput = !isFloatSample<T>;
    bool needModel = false;
    bool needLevels = false;
    if (integerSource && integerOutput) {
        colourStage = settings.colourEqualisation ? &WarperPipeline::colourTransformAndLevels
                                                  : &WarperPipeline::colourLevels;
        needModel = settings.colourEqualisation;
        needLevels = true;
    } else if (integerSource) {
        colourStage = settings.colourEqualisation ? &WarperPipeline::colourTransform
                                                  : &WarperPipeline::colourClampPositive;
        needModel = settings.colourEqualisation;
    } else if (integerOutput) {
        colourStage = &WarperPipeline::colourClampUnit;
    } else {
        colourStage = &WarperPipeline::colourClampPositive;
    }
    if (needModel) {
        if (!settings.colourModel || settings.colourModel->size < 2)
            Z_THROW(invalidParameter());
        m_model = settings.colourModel;
    }
    if (needLevels) {
        if (!settings.levels || settings.levels->size < 2)
            Z_THROW(invalidParameter());
        m_levels.reset(new OwnLut(*settings.levels));
        m_levels->clampTo(0.0f, 1.0f);
    }

    if (settings.tabulatedColour && integerSource && integerOutput && tabulateColour())
        colourStage = &WarperPipeline::colourTabulated;
    m_fixedPoint = settings.fixedPointSampling;
    m_fixedVariant = fixedVariant(settings.fixedPointVariant);

    // Gain: only with colour equalisation and an option bit in the model's type word.
    const bool finiteRadius = m_radialNormSquared >= 1e-20 && std::isfinite(m_radialNormSquared) &&
                              std::isfinite(m_opticalX) && std::isfinite(m_opticalY);
    const bool unity = settings.unityGain && finiteRadius;
    gainStage = settings.colourEqualisation && settings.colourModelType >= 8 && !unity
                    ? &WarperPipeline::gainVignetting
                    : &WarperPipeline::gainNone;

    // Alpha.
    if (settings.ordinaryPicture) {
        alphaStage = &WarperPipeline::alphaBinary;
        m_threshold = 0.99f;
    } else {
        alphaStage = &WarperPipeline::alphaProportional;
        m_threshold = 0.0f;
    }

    // Weight.
    if (settings.alphaDiamond && settings.exposureWeights)
        weightStage = fisheye ? &WarperPipeline::weightExposureBorderRadial : &WarperPipeline::weightExposureBorder;
    else if (settings.alphaDiamond)
        weightStage = fisheye ? &WarperPipeline::weightBorderRadial : &WarperPipeline::weightBorder;
    else if (settings.exposureWeights)
        weightStage = &WarperPipeline::weightExposure;
    else
        weightStage = &WarperPipeline::weightFull;

    // The curve copy, flattened on the far side of a bracket's extreme pictures.
    if (settings.exposureCurve)
        m_curve = *settings.exposureCurve;
    if (settings.exposureWeights && settings.bracketPosition != 0)
        settings.bracketPosition < 0 ? m_curve.flattenAbove() : m_curve.flattenBelow();
}

template <class S, class T>
WarperPipeline<S, T>::~WarperPipeline() = default;

template <class S, class T>
template <int NC>
void WarperPipeline<S, T>::selectSampleStage(int interpolation)
{
    const ZICKernel k = interpolationKernel(interpolation);
    m_kernel = k.function;
    m_support = k.support;
    switch (k.support) {
    case 2: sampleStage = &WarperPipeline::sampleKernel<NC, 2>; break;
    case 4:
        if (k.function == kernelBicubic)
            sampleStage = &WarperPipeline::sampleKernel<NC, 4, 2>;
        else if (k.function == kernelBicubicSharper)
            sampleStage = &WarperPipeline::sampleKernel<NC, 4, 3>;
        else if (k.function == kernelBicubicSmoother)
            sampleStage = &WarperPipeline::sampleKernel<NC, 4, 4>;
        else
            sampleStage = &WarperPipeline::sampleKernel<NC, 4>;
        break;
    case 6: sampleStage = &WarperPipeline::sampleKernel<NC, 6>; break;
    case 8: sampleStage = &WarperPipeline::sampleKernel<NC, 8>; break;
    default: sampleStage = &WarperPipeline::sampleNearest<NC>; break;
    }
}

// ---- map stages ------------------------------------------------------------------------------

template <class S, class T>
bool WarperPipeline<S, T>::mapCompute(int x, int y, uint8_t*, float& sx, float& sy) const
{
    return mapToSource(double(x + m_x0), double(y + m_y0), sx, sy);
}

template <class S, class T>
bool WarperPipeline<S, T>::mapRecord(int x, int y, uint8_t* mapLine, float& sx, float& sy) const
{
    const bool ok = mapCompute(x, y, mapLine, sx, sy);
    if (!ok)
        sx = sy = -1.0f;
    const float stored[2] = {sx / float(m_W), sy / float(m_H)};
    std::memcpy(mapLine + std::size_t(8) * std::size_t(x), stored, sizeof stored);
    // Sample where a replay of the map will: the stored fraction times the size is not always
    // the computed position to the last bit, and the two warps must give the same bytes.
    if (ok) {
        sx = float(m_W) * stored[0];
        sy = float(m_H) * stored[1];
    }
    return ok;
}

template <class S, class T>
bool WarperPipeline<S, T>::mapReplay(int x, int, uint8_t* mapLine, float& sx, float& sy) const
{
    float stored[2];
    std::memcpy(stored, mapLine + std::size_t(8) * std::size_t(x), sizeof stored);
    sx = float(m_W) * stored[0];
    sy = float(m_H) * stored[1];
    return !(sx < 0.0f && sy < 0.0f);
}

template <class S, class T>
bool WarperPipeline<S, T>::mapRow(int, float*, float*, std::vector<int>&) const
{
    return false;
}

// ---- sample stages ---------------------------------------------------------------------------

template <class S, class T>
template <int NC>
bool WarperPipeline<S, T>::sampleNearest(float* v, int& ix, int& iy, float sx, float sy) const
{
    // floor(s) lies in [border, size - border) exactly when s does; testing the float first
    // keeps far-off and NaN positions away from the integer conversion.
    if (!(sx >= m_borderF && sx < m_limitX && sy >= m_borderF && sy < m_limitY))
        return false;
    ix = int(std::floor(sx));
    iy = int(std::floor(sy));
    const S* p = reinterpret_cast<const S*>(m_data + std::size_t(iy) * m_bytesPerLine +
                                            std::size_t(ix) * std::size_t(m_bytesPerPixel));
    for (int c = 0; c < NC; ++c)
        v[c] = m_sampleScale * float(p[c]);
    return true;
}

template <class S, class T>
template <int NC, int N, int Cubic>
bool WarperPipeline<S, T>::sampleKernel(float* v, int& ix, int& iy, float sx, float sy) const
{
    // Truncation toward zero: a position between -1 and 0 gives pixel 0 and a negative fraction.
    if (!(sx > -1.0f && sx < m_limitX && sy > -1.0f && sy < m_limitY))
        return false;
    ix = int(sx);
    iy = int(sy);
    if (ix < m_border || iy < m_border || ix >= m_W - m_border || iy >= m_H - m_border)
        return false;

    constexpr int h = N / 2;
    const auto weights = [this](float* w, float t) {
        if constexpr (Cubic != 0)
            zic::cubicWeights<Cubic>(w, t);
        else
            m_kernel(w, t);
    };
#ifdef WARPER_SSE2
    if constexpr (std::is_same<S, uint8_t>::value && N == 4 && NC == 3 && Cubic != 0) {
        if (bicubicInPlace<Cubic>(v, ix, iy, sx, sy))
            return !(v[3] <= m_threshold);
    }
#endif
    // The window with a few bytes of room after it for the vector loads.
    struct
    {
        S pixels[N][N][NC];
        S room[4];
    } padded;
    auto& window = padded.pixels;
    std::memset(padded.room, 0, sizeof padded.room);
    const int left = ix - h + 1;
    const int top = iy - h + 1;
    const std::size_t bpp = std::size_t(m_bytesPerPixel);
    if (left >= 0 && top >= 0 && ix + h <= m_W - 1 && iy + h <= m_H - 1) {
        for (int j = 0; j < N; ++j) {
            const uint8_t* row = m_data + std::size_t(top + j) * m_bytesPerLine + std::size_t(left) * bpp;
            if (bpp == NC * sizeof(S)) {
                std::memcpy(window[j], row, sizeof window[j]);
            } else {
                for (int i = 0; i < N; ++i)
                    std::memcpy(window[j][i], row + std::size_t(i) * bpp, sizeof window[j][i]);
            }
        }
    } else {
        // Edge pixels repeat outward; no wrap between the left and right edges.
        for (int j = 0; j < N; ++j) {
            const int yy = std::min(std::max(top + j, 0), m_H - 1);
            const uint8_t* row = m_data + std::size_t(yy) * m_bytesPerLine;
            for (int i = 0; i < N; ++i) {
                const int xx = std::min(std::max(left + i, 0), m_W - 1);
                std::memcpy(window[j][i], row + std::size_t(xx) * bpp, sizeof window[j][i]);
            }
        }
    }

    float w[N];
    weights(w, sx - float(ix));
    if constexpr (NC == 4) {
        // A window that holds translucent pixels is interpolated with alpha-weighted colour:
        // a transparent pixel's colour, often white or black, must not show along the edge of
        // the picture's alpha.
        if (hasTranslucentSample<N>(window))
            return sampleTranslucent<N>(v, window, w, sy - float(iy));
    }
#ifdef WARPER_SSE2
    if constexpr (std::is_same<S, uint8_t>::value && N == 4 && NC >= 3) {
        float wy[4], sum[4];
        weights(wy, sy - float(iy));
        interpolate4x4<NC>(&window[0][0][0], 4 * NC, w, wy, sum);
        for (int c = 0; c < NC; ++c)
            v[c] = m_sampleScale * sum[c];
        return !(v[3] <= m_threshold);
    }
#endif
    // The loops have fixed trip counts: unrolled, the sums stay in registers.
    float rows[N][NC];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        float acc[NC] = {};
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
#pragma GCC unroll 4
            for (int c = 0; c < NC; ++c)
                acc[c] = acc[c] + w[i] * float(window[j][i][c]);
#pragma GCC unroll 4
        for (int c = 0; c < NC; ++c)
            rows[j][c] = acc[c];
    }
    weights(w, sy - float(iy));
    float acc[NC] = {};
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j)
#pragma GCC unroll 4
        for (int c = 0; c < NC; ++c)
            acc[c] = acc[c] + w[j] * rows[j][c];
    for (int c = 0; c < NC; ++c)
        v[c] = m_sampleScale * acc[c];
    return !(v[3] <= m_threshold);
}

// Opaque 3-channel 8-bit pixels away from the edges are read where they lie: the window's last
// pixel needs one byte of room after it, in its row or in the next one. False (and nothing
// done) elsewhere. (ix, iy) is the truncated position, inside the usable area.
template <class S, class T>
template <int Cubic>
WARPER_INLINE bool WarperPipeline<S, T>::bicubicInPlace(float* v, int ix, int iy, float sx, float sy) const
{
#ifdef WARPER_SSE2
    if constexpr (std::is_same<S, uint8_t>::value) {
        const int left = ix - 1, top = iy - 1;
        if (m_bytesPerPixel == 3 && left >= 0 && top >= 0 && ix + 2 <= m_W - 1 && iy + 2 <= m_H - 1 &&
            (std::size_t(left + 4) * 3 < m_bytesPerLine || top + 3 < m_H - 1)) {
            float wx[4], wy[4], sum[4];
            zic::cubicWeights<Cubic>(wx, sx - float(ix));
            zic::cubicWeights<Cubic>(wy, sy - float(iy));
            interpolate4x4<3>(m_data + std::size_t(top) * m_bytesPerLine + std::size_t(left) * 3, m_bytesPerLine,
                              wx, wy, sum);
            for (int c = 0; c < 3; ++c)
                v[c] = m_sampleScale * sum[c];
            return true;
        }
    }
#endif
    (void)v, (void)ix, (void)iy, (void)sx, (void)sy;
    return false;
}

// sampleKernel<3, 4, 2> with its common case inlined into the fused row loop.
template <class S, class T>
WARPER_INLINE bool WarperPipeline<S, T>::sampleFused(float* v, int& ix, int& iy, float sx, float sy) const
{
    if (sx > -1.0f && sx < m_limitX && sy > -1.0f && sy < m_limitY) {
        const int x = int(sx), y = int(sy);
        if (x >= m_border && y >= m_border && x < m_W - m_border && y < m_H - m_border &&
            bicubicInPlace<2>(v, x, y, sx, sy)) {
            ix = x;
            iy = y;
            return !(v[3] <= m_threshold);
        }
    }
    return sampleKernel<3, 4, 2>(v, ix, iy, sx, sy);
}

template <class S, class T>
template <int N>
bool WarperPipeline<S, T>::hasTranslucentSample(const S (&window)[N][N][4])
{
    const S opaque = opaqueSample<S>();
    bool translucent = false;
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i)
            translucent = translucent || !(window[j][i][3] >= opaque);
    return translucent;
}

template <class S, class T>
template <int N>
bool WarperPipeline<S, T>::sampleTranslucent(float* v, const S (&window)[N][N][4], const float* wx,
                                             float fy) const
{
    // Sums of weight x alpha x colour and of weight x alpha: the colour is their quotient
    // (straight, as the source stores it), the alpha the second sum. The quotient is kept
    // within the colours of the window's visible pixels, which negative kernel lobes could
    // otherwise overshoot where the alpha sum is small.
    float wy[N];
    m_kernel(wy, fy);
    float sum[4] = {};
    float low[3] = {0.0f, 0.0f, 0.0f}, high[3] = {0.0f, 0.0f, 0.0f};
    bool any = false;
    for (int j = 0; j < N; ++j) {
        float row[4] = {};
        for (int i = 0; i < N; ++i) {
            const float a = float(window[j][i][3]);
            const float wa = wx[i] * a;
            for (int c = 0; c < 3; ++c)
                row[c] = row[c] + wa * float(window[j][i][c]);
            row[3] = row[3] + wa;
            if (a > 0.0f) {
                for (int c = 0; c < 3; ++c) {
                    const float value = float(window[j][i][c]);
                    low[c] = any ? std::min(low[c], value) : value;
                    high[c] = any ? std::max(high[c], value) : value;
                }
                any = true;
            }
        }
        for (int c = 0; c < 4; ++c)
            sum[c] = sum[c] + wy[j] * row[c];
    }
    if (!any || !(sum[3] > 0.0f)) {
        v[0] = v[1] = v[2] = v[3] = 0.0f;
        return false;
    }
    for (int c = 0; c < 3; ++c)
        v[c] = m_sampleScale * std::min(std::max(sum[c] / sum[3], low[c]), high[c]);
    v[3] = m_sampleScale * sum[3];
    return !(v[3] <= m_threshold);
}

// ---- weight stages ---------------------------------------------------------------------------

template <class S, class T>
float WarperPipeline<S, T>::borderFactor(int ix, int iy) const
{
    // A usable area of one pixel (or none) has no border to fade towards.
    if (!(m_borderArea > 0.0f))
        return 1.0f;
    const float fx = m_centreX - m_borderF - std::fabs(float(ix) - m_centreX);
    const float fy = m_centreY - m_borderF - std::fabs(float(iy) - m_centreY);
    return fx * fy / m_borderArea;
}

template <class S, class T>
float WarperPipeline<S, T>::radialFactor(int ix, int iy) const
{
    const float fx = float(double(ix) - m_opticalX);
    const float fy = float(double(iy) - m_opticalY);
    const float r = float(double(std::sqrt(fx * fx + fy * fy)) / m_radialNorm);
    return r <= 1.0f ? 1.0f - r : 0.0f;
}

template <class S, class T>
uint8_t WarperPipeline<S, T>::weightByte(float w)
{
    if (!(w > -2147483648.0f && w < 2147483648.0f))
        return 0;
    return uint8_t(int32_t(w));
}

template <class S, class T>
void WarperPipeline<S, T>::clampUnit(float* v)
{
    for (int c = 0; c < 4; ++c) {
        if (v[c] > 1.0f)
            v[c] = 1.0f;
        if (v[c] < 0.0f)
            v[c] = 0.0f;
    }
}

template <class S, class T>
uint8_t WarperPipeline<S, T>::weightFull(float*, int, int) const
{
    return 255;
}

template <class S, class T>
uint8_t WarperPipeline<S, T>::weightBorder(float*, int ix, int iy) const
{
    return weightByte(1.0f + 254.0f * borderFactor(ix, iy));
}

template <class S, class T>
uint8_t WarperPipeline<S, T>::weightBorderRadial(float*, int ix, int iy) const
{
    return weightByte(1.0f + 254.0f * std::min(radialFactor(ix, iy), borderFactor(ix, iy)));
}

template <class S, class T>
uint8_t WarperPipeline<S, T>::weightExposure(float* v, int, int) const
{
    clampUnit(v);
    return weightByte(255.0f * m_curve.weight(v));
}

template <class S, class T>
uint8_t WarperPipeline<S, T>::weightExposureBorder(float* v, int ix, int iy) const
{
    clampUnit(v);
    return weightByte(255.0f * m_curve.weight(v) * borderFactor(ix, iy));
}

template <class S, class T>
uint8_t WarperPipeline<S, T>::weightExposureBorderRadial(float* v, int ix, int iy) const
{
    clampUnit(v);
    return weightByte(255.0f * m_curve.weight(v) * std::min(radialFactor(ix, iy), borderFactor(ix, iy)));
}

template <class S, class T>
WARPER_INLINE uint16_t WarperPipeline<S, T>::maskPreference(int ix, int iy) const
{
    // Without mask points the preference is the same everywhere (small enough to be inlined
    // into the pixel loop).
    if (m_pointlessPreference != 0)
        return m_pointlessPreference;
    if (unsigned(ix) < m_keepDx2.size() && unsigned(iy) < m_keepDy2.size()) {
        if (!m_keepPreference.empty())
            return m_keepPreference[std::size_t(iy) * m_keepDx2.size() + unsigned(ix)];
        // maskPreferenceFromPoints with one keep point and no remove point: dk never exceeds D.
        const float D = m_diagonal;
        const float dk = std::min(D, std::sqrt(m_keepDx2[unsigned(ix)] + m_keepDy2[unsigned(iy)]) + D / 20.0f);
        const float x = 65535.0f * (1.0f - dk / (D + D / 20.0f));
        if (!(x > 0.0f))
            return 0;
        if (x > 65535.0f)
            return 65535;
        return uint16_t(x);
    }
    return maskPreferenceFromPoints(ix, iy);
}

template <class S, class T>
void WarperPipeline<S, T>::fillKeepPreference()
{
    const std::size_t W = m_keepDx2.size(), H = m_keepDy2.size();
    m_keepPreference.resize(W * H);
    const float D = m_diagonal;
    const float D20 = D / 20.0f, norm = D + D / 20.0f;
    std::vector<float> u(W);
    for (std::size_t y = 0; y < H; ++y) {
        const float dy2 = m_keepDy2[y];
        for (std::size_t x = 0; x < W; ++x) {
            const float v = std::sqrt(m_keepDx2[x] + dy2) + D20;
            const float dk = v < D ? v : D;
            u[x] = 65535.0f * (1.0f - dk / norm);
        }
        uint16_t* out = &m_keepPreference[y * W];
        for (std::size_t x = 0; x < W; ++x) {
            const float e = u[x];
            out[x] = !(e > 0.0f) ? uint16_t(0) : e > 65535.0f ? uint16_t(65535) : uint16_t(e);
        }
    }
}

template <class S, class T>
uint16_t WarperPipeline<S, T>::maskPreferenceFromPoints(int ix, int iy) const
{
    const float D = m_diagonal;
    const auto distance = [ix, iy](const QPointF& p) {
        const float dx = float(double(ix) - p.x());
        const float dy = float(double(iy) - p.y());
        return std::sqrt(dx * dx + dy * dy);
    };
    float dk = D;
    for (const QPointF& p : m_keep)
        dk = std::min(dk, distance(p) + D / 20.0f);
    float dr = D;
    for (const QPointF& p : m_remove)
        dr = std::min(dr, distance(p));
    float u = 1.0f - dk / (D + D / 20.0f);
    if (dk > dr)
        u = u - (dk - dr / D);
    const float x = 65535.0f * u;
    if (!(x > 0.0f))
        return 0;
    if (x > 65535.0f)
        return 65535;
    return uint16_t(x);
}

// ---- gain and colour stages ------------------------------------------------------------------

template <class S, class T>
void WarperPipeline<S, T>::gainNone(float*, float, float) const
{
}

template <class S, class T>
void WarperPipeline<S, T>::gainVignetting(float* v, float sx, float sy) const
{
    const float dx = float(double(sx) - m_opticalX);
    const float dy = float(double(sy) - m_opticalY);
    const float r2 = float(double(dx * dx + dy * dy) / m_radialNormSquared);
    float g[3];
    pixelGain(g, sx / float(m_W) - 0.5f, sy / float(m_H) - 0.5f, r2);
    v[0] = v[0] * g[0];
    v[1] = v[1] * g[1];
    v[2] = v[2] * g[2];
}

template <class S, class T>
void WarperPipeline<S, T>::colourTransformAndLevels(float* v) const
{
    for (int c = 0; c < 3; ++c)
        v[c] = lookup(*m_levels, c, lookup(*m_model, c, v[c]));
}

template <class S, class T>
bool WarperPipeline<S, T>::tabulateColour()
{
    // The composition is constant below and above the first table's input range: the table
    // spans that range.
    const bool withModel = colourStage == &WarperPipeline::colourTransformAndLevels;
    if (!withModel && colourStage != &WarperPipeline::colourLevels)
        return false;
    const ZLut& first = withModel ? *m_model : *m_levels;
    for (int c = 0; c < 3; ++c) {
        const float a = first.low[c], b = first.high[c];
        if (!(std::isfinite(a) && std::isfinite(b) && b > a && std::isfinite(1.0f / (b - a))))
            return false;
    }
    const auto exact = [&](int c, double x) {
        float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        v[c] = float(x);
        withModel ? colourTransformAndLevels(v) : colourLevels(v);
        return v[c];
    };
    // Where the second table bends inside a step, the chord leaves the composition most at the
    // bend and by at least half that at the step's middle: a table whose chords stay within
    // 1/8 of an output step at every middle is within 1/4 everywhere (a written sample then
    // moves by at most 1). The steps divide the first table's own steps, so that it is linear
    // within each of them; the smallest table that keeps within that is taken (it stays in
    // the nearer caches), none when even the largest does not (the look-ups stay).
    const float tolerance = 0.125f / m_outputMax;
    const int n = first.size - 1;
    for (int split = std::max(1, 1024 / n); n * split <= kColourTablePoints; split *= 2) {
        const int points = n * split;
        bool kept = true;
        for (int c = 0; c < 3 && kept; ++c) {
            std::vector<float>& table = m_colourTable[c];
            table.assign(std::size_t(points) + 2, 0.0f);
            const double a = first.low[c], b = first.high[c];
            for (int k = 0; k <= points; ++k)
                table[std::size_t(k)] = exact(c, k == points ? b : a + (b - a) * double(k) / points);
            table[std::size_t(points) + 1] = table[std::size_t(points)];
            for (int k = 0; k < points && kept; ++k) {
                const float middle = exact(c, a + (b - a) * (double(k) + 0.5) / points);
                const float chord = table[std::size_t(k)] + 0.5f * (table[std::size_t(k) + 1] - table[std::size_t(k)]);
                kept = std::fabs(middle - chord) <= tolerance;
            }
            m_colourStart[c] = first.low[c];
            m_colourSteps[c] = float(points) / (first.high[c] - first.low[c]);
        }
        if (kept) {
            m_colourPoints = points;
            return true;
        }
    }
    for (std::vector<float>& table : m_colourTable)
        table = std::vector<float>();
    return false;
}

// The colour stages the fused row loops call directly: 2 the composed table, 1 the colour
// model and the levels, 0 the levels alone.
template <class S, class T>
int WarperPipeline<S, T>::fusedColourKind() const
{
    return colourStage == &WarperPipeline::colourTabulated           ? 2
           : colourStage == &WarperPipeline::colourTransformAndLevels ? 1
                                                                      : 0;
}

template <class S, class T>
WARPER_INLINE void WarperPipeline<S, T>::colourFused(int kind, float* v) const
{
    if (kind == 2)
        colourTabulated(v);
    else if (kind == 1)
        colourTransformAndLevels(v);
    else
        colourLevels(v);
}

template <class S, class T>
WARPER_INLINE void WarperPipeline<S, T>::colourTabulated(float* v) const
{
#ifdef WARPER_SSE2
    // v is built from its channels: one wide load of values just stored one by one would wait
    // for the stores to retire.
    const __m128 x = _mm_setr_ps(v[0], v[1], v[2], 0.0f);
    __m128 u = _mm_mul_ps(_mm_sub_ps(x, _mm_loadu_ps(m_colourStart)), _mm_loadu_ps(m_colourSteps));
    u = _mm_min_ps(_mm_max_ps(u, _mm_setzero_ps()), _mm_set1_ps(float(m_colourPoints)));   // NaN: 0
    const __m128i i = _mm_cvttps_epi32(u);
    const __m128 f = _mm_sub_ps(u, _mm_cvtepi32_ps(i));
    const float* t0 = m_colourTable[0].data() + _mm_cvtsi128_si32(i);
    const float* t1 = m_colourTable[1].data() + _mm_cvtsi128_si32(_mm_srli_si128(i, 4));
    const float* t2 = m_colourTable[2].data() + _mm_cvtsi128_si32(_mm_srli_si128(i, 8));
    const __m128 lo = _mm_setr_ps(t0[0], t1[0], t2[0], 0.0f);
    const __m128 hi = _mm_setr_ps(t0[1], t1[1], t2[1], 0.0f);
    alignas(16) float out[4];
    _mm_store_ps(out, _mm_add_ps(lo, _mm_mul_ps(f, _mm_sub_ps(hi, lo))));
    v[0] = out[0];
    v[1] = out[1];
    v[2] = out[2];
#else
    const float last = float(m_colourPoints);
    for (int c = 0; c < 3; ++c) {
        float u = (v[c] - m_colourStart[c]) * m_colourSteps[c];
        u = u > 0.0f ? u : 0.0f;   // NaN too
        u = u < last ? u : last;
        const int i = int(u);
        const float f = u - float(i);
        const float* t = m_colourTable[c].data() + i;
        v[c] = t[0] + f * (t[1] - t[0]);
    }
#endif
}

template <class S, class T>
void WarperPipeline<S, T>::colourLevels(float* v) const
{
    for (int c = 0; c < 3; ++c)
        v[c] = lookup(*m_levels, c, v[c]);
}

template <class S, class T>
void WarperPipeline<S, T>::colourTransform(float* v) const
{
    for (int c = 0; c < 3; ++c)
        v[c] = lookup(*m_model, c, v[c]);
}

template <class S, class T>
void WarperPipeline<S, T>::colourClampUnit(float* v) const
{
    clampUnit(v);
}

template <class S, class T>
void WarperPipeline<S, T>::colourClampPositive(float* v) const
{
    for (int c = 0; c < 4; ++c)
        if (v[c] < 0.0f)
            v[c] = 0.0f;
    if (v[3] > 1.0f)
        v[3] = 1.0f;
}

// ---- write and alpha stages ------------------------------------------------------------------

template <class S, class T>
template <int NC>
void WarperPipeline<S, T>::writeColour(T* out, const float* v) const
{
    if (NC == 1) {
        // A grey picture is grey in the output, not red.
        const T g = toSample<T>(m_outputMax * v[0]);
        out[0] = g;
        out[1] = g;
        out[2] = g;
    } else {
        for (int c = 0; c < NC; ++c)
            out[c] = toSample<T>(m_outputMax * v[c]);
    }
}

template <class S, class T>
void WarperPipeline<S, T>::alphaBinary(T* out, const float* v) const
{
    if (v[3] > m_threshold)
        out[3] = toSample<T>(m_outputMax);
    else
        std::memset(out, 0, 4 * sizeof(T));
}

template <class S, class T>
void WarperPipeline<S, T>::alphaProportional(T* out, const float* v) const
{
    if (v[3] > m_threshold) {
        if constexpr (isFloatSample<T>)
            out[3] = m_outputMax * v[3];
        else
            out[3] = toSample<T>(m_outputMax * std::min(v[3], 1.0f));
    } else {
        std::memset(out, 0, 4 * sizeof(T));
    }
}

// ---- row loop --------------------------------------------------------------------------------

template <class S, class T>
void WarperPipeline<S, T>::checkTarget(const WarperTarget& t) const
{
    const auto covers = [&](const ZImageCached* image) {
        return image->IsValid() && t.offsetX >= 0 && t.offsetY >= 0 &&
               int64_t(t.offsetX) + m_width <= image->width && int64_t(t.offsetY) + m_height <= image->height;
    };
    if (!t.colour || t.colour->componentsPerPixel != 4 || t.colour->bytesPerPixel != 4 * sizeof(T) ||
        t.colour->bitsPerComponent != 8 * sizeof(T) || !covers(t.colour))
        Z_THROW(invalidParameter());
    if (t.weight && (t.weight->bytesPerPixel != 1 || !covers(t.weight)))
        Z_THROW(invalidParameter());
    if (t.maskPreference && (t.maskPreference->bytesPerPixel != 2 || !covers(t.maskPreference)))
        Z_THROW(invalidParameter());
    if (m_warpMap && (m_warpMap->bytesPerPixel != 8 || !covers(m_warpMap)))
        Z_THROW(invalidParameter());
}

template <class S, class T>
bool WarperPipeline<S, T>::run(const WarperTarget& target)
{
    if (m_width <= 0 || m_height <= 0)
        return false;
    checkTarget(target);
    m_fused = fusedStages();
    std::atomic<bool> anyPixel{false};
    ZOmpErrorCapture errors("Do");
    const int rows = m_height;
    static int fork, join;
    regionRelease(&fork);
#pragma omp parallel num_threads(parallelThreads)
    {
        regionAcquire(&fork);
#pragma omp for schedule(guided, 1) nowait
        for (int y = 0; y < rows; ++y)
            errors.run([&] { warpRow(target, y, anyPixel); });
        regionRelease(&join);
    }
    regionAcquire(&join);
    errors.rethrow();
    return anyPixel.load();
}

namespace {

// The lines one row holds, released however the row ends.
struct RowLocks
{
    ZImageCached* images[4];
    int lines[4];
    int count = 0;

    uint8_t* lock(ZImageCached* image, int y)
    {
        uint8_t* p = image->LockLine(y, true);
        if (!p)
            Z_THROW(QStringLiteral("Invalid Bitmap"));
        images[count] = image;
        lines[count] = y;
        ++count;
        return p;
    }
    ~RowLocks()
    {
        for (int i = count - 1; i >= 0; --i)
            images[i]->UnlockLine(lines[i]);
    }
};

} // namespace

template <class S, class T>
void WarperPipeline<S, T>::warpRow(const WarperTarget& t, int y, std::atomic<bool>& anyPixel)
{
    bool rowAny = false;
    try {
        RowLocks locks;
        const int line = y + t.offsetY;
        const std::size_t ox = std::size_t(t.offsetX);
        T* colour = reinterpret_cast<T*>(locks.lock(t.colour, line)) + 4 * ox;
        uint8_t* weight = t.weight ? locks.lock(t.weight, line) + ox : nullptr;
        uint16_t* mask = t.maskPreference ? reinterpret_cast<uint16_t*>(locks.lock(t.maskPreference, line)) + ox
                                          : nullptr;
        uint8_t* mapLine = m_warpMap ? locks.lock(m_warpMap, line) + 8 * ox : nullptr;
        if (m_fused)
            warpRowPixels<true>(y, colour, weight, mask, mapLine, rowAny);
        else
            warpRowPixels<false>(y, colour, weight, mask, mapLine, rowAny);
    } catch (...) {
        if (rowAny)
            anyPixel.store(true, std::memory_order_relaxed);
        throw;
    }
    if (rowAny)
        anyPixel.store(true, std::memory_order_relaxed);
}

template <class S, class T>
bool WarperPipeline<S, T>::fusedStages() const
{
    if constexpr (std::is_same<S, uint8_t>::value && std::is_same<T, uint8_t>::value)
        return sampleStage == &WarperPipeline::sampleKernel<3, 4, 2> &&
               (colourStage == &WarperPipeline::colourTransformAndLevels ||
                colourStage == &WarperPipeline::colourLevels || colourStage == &WarperPipeline::colourTabulated) &&
               writeStage == &WarperPipeline::writeColour<3> && alphaStage == &WarperPipeline::alphaBinary;
    else
        return false;
}

template <class S, class T>
template <bool Fused>
void WarperPipeline<S, T>::warpRowPixels(int y, T* colour, uint8_t* weight, uint16_t* mask, uint8_t* mapLine,
                                         bool& anyPixel) const
{
    if (weight && mask)
        warpPixels<true, true, Fused>(y, colour, weight, mask, mapLine, anyPixel);
    else if (weight)
        warpPixels<true, false, Fused>(y, colour, weight, mask, mapLine, anyPixel);
    else if (mask)
        warpPixels<false, true, Fused>(y, colour, weight, mask, mapLine, anyPixel);
    else
        warpPixels<false, false, Fused>(y, colour, weight, mask, mapLine, anyPixel);
}

template <class S, class T>
template <bool HasWeight, bool HasMask, bool Fused>
void WarperPipeline<S, T>::warpPixels(int y, T* colour, uint8_t* weight, uint16_t* mask, uint8_t* mapLine,
                                      bool& anyPixel) const
{
    // Fused: the stages of an 8-bit RGB picture with bicubic sampling into an 8-bit piece,
    // called directly (and inlined) instead of through their pointers; the same operations.
    if constexpr (Fused) {
        if (rowMapping && mapStage == &WarperPipeline::mapCompute &&
            warpRuns<HasWeight, HasMask>(y, colour, weight, mask, anyPixel))
            return;
    }
    const int colourKind = fusedColourKind();
    for (int x = 0; x < m_width; ++x) {
        float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        float sx, sy;
        int ix, iy;
        if (!(this->*mapStage)(x, y, mapLine, sx, sy))
            continue;
        if constexpr (Fused) {
            if (!sampleFused(v, ix, iy, sx, sy))
                continue;
        } else {
            if (!(this->*sampleStage)(v, ix, iy, sx, sy))
                continue;
        }
        if (HasWeight)
            weight[x] = v[3] > m_threshold ? (this->*weightStage)(v, ix, iy) : uint8_t(0);
        if (HasMask)
            mask[x] = maskPreference(ix, iy);
        (this->*gainStage)(v, sx, sy);
        T* out = colour + 4 * std::size_t(x);
        if constexpr (Fused) {
            colourFused(colourKind, v);
            writeColour<3>(out, v);
            alphaBinary(out, v);
        } else {
            (this->*colourStage)(v);
            (this->*writeStage)(out, v);
            (this->*alphaStage)(out, v);
        }
        anyPixel = true;
    }
}

namespace {

#ifdef WARPER_SSE2
// The composed colour table as the fused row loop holds it (colourTabulated's tables, start,
// steps and last point), with the output maximum and the alpha byte.
struct ComposedTable
{
    const float* tables[3];
    __m128 start, steps, last, scale;
    int alpha;
};

// colourTabulated, writeColour<3> and alphaBinary of an opaque sample into an 8-bit pixel: the
// same operations, the same bytes. The table's values lie in [0, 1] (the levels are limited to
// it), so that a colour truncates within 0 to 255 as toSample does; the fourth lane has no steps
// and reads entry 0.
WARPER_INLINE void composedBytes(const ComposedTable& t, const float* v, uint8_t* out)
{
    __m128 u = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(v), t.start), t.steps);
    u = _mm_min_ps(_mm_max_ps(u, _mm_setzero_ps()), t.last);   // NaN: 0
    const __m128i i = _mm_cvttps_epi32(u);
    const __m128 f = _mm_sub_ps(u, _mm_cvtepi32_ps(i));
    const float* t0 = t.tables[0] + _mm_cvtsi128_si32(i);
    const float* t1 = t.tables[1] + _mm_cvtsi128_si32(_mm_srli_si128(i, 4));
    const float* t2 = t.tables[2] + _mm_cvtsi128_si32(_mm_srli_si128(i, 8));
    const __m128 lo = _mm_setr_ps(t0[0], t1[0], t2[0], 0.0f);
    const __m128 hi = _mm_setr_ps(t0[1], t1[1], t2[1], 0.0f);
    const __m128 c = _mm_mul_ps(_mm_add_ps(lo, _mm_mul_ps(f, _mm_sub_ps(hi, lo))), t.scale);
    // toSample: NaN and values not above 0 give 0.
    const __m128i bytes = _mm_cvttps_epi32(_mm_max_ps(c, _mm_setzero_ps()));
    __m128i words = _mm_packs_epi32(bytes, bytes);
    words = _mm_insert_epi16(words, t.alpha, 3);
    const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out, &packed, 4);
}
#endif

// What the fused row loop keeps between the rows a thread warps.
struct RowScratch
{
    std::vector<float> sx, sy, v;
    std::vector<int> runs, xs;
    std::vector<uint8_t> done;
};

} // namespace

template <class S, class T>
template <bool HasWeight, bool HasMask>
bool WarperPipeline<S, T>::warpRuns(int y, T* colour, uint8_t* weight, uint16_t* mask, bool& anyPixel) const
{
    // The fused loop of warpPixels over the positions of mapRow: the pixels of the runs that the
    // sample step takes are gathered first and sampled together, so that the pixels the picture
    // does not see cost nothing and the others none of the pixel-by-pixel calls.
    static thread_local RowScratch scratch;
    RowScratch& r = scratch;
    const std::size_t width = std::size_t(m_width);
    if (r.sx.size() < width) {
        r.sx.resize(width);
        r.sy.resize(width);
        r.xs.resize(width);
        r.v.resize(4 * width);
        r.done.resize(width);
    }
    float* sx = r.sx.data();
    float* sy = r.sy.data();
    if (!mapRow(y, sx, sy, r.runs))
        return false;
    int* xs = r.xs.data();
    int n = 0;
    for (std::size_t k = 0; k + 1 < r.runs.size(); k += 2) {
        const int end = std::min(r.runs[k + 1], m_width);
        for (int x = std::max(r.runs[k], 0); x < end; ++x) {
            // The tests of the sample step, in its order.
            const float px = sx[x], py = sy[x];
            if (!(px > -1.0f && px < m_limitX && py > -1.0f && py < m_limitY))
                continue;
            const int ix = int(px), iy = int(py);
            if (ix < m_border || iy < m_border || ix >= m_W - m_border || iy >= m_H - m_border)
                continue;
            xs[n++] = x;
        }
    }
    if (n == 0)
        return true;
    float* values = r.v.data();
    uint8_t* done = r.done.data();
    if (m_fixedPoint && m_bytesPerPixel == 3) {
        const FixedSource source{m_data, m_bytesPerLine, m_W, m_H,
                                 m_sampleScale / float(int64_t(1) << kSumBits)};
        fixedRunOf(m_fixedVariant)(source, xs, n, sx, sy, values, done);
    } else {
        std::memset(done, 0, std::size_t(n));
    }
    const int colourKind = fusedColourKind();
    const bool noGain = gainStage == &WarperPipeline::gainNone;
    const bool fullWeight = weightStage == &WarperPipeline::weightFull;
    // Through the composed table without gain: colour and bytes in one step (the samples of
    // 3-channel pictures are opaque, above the threshold).
    bool atOnce = false;
#ifdef WARPER_SSE2
    ComposedTable table{};
    if constexpr (std::is_same<T, uint8_t>::value) {
        atOnce = colourKind == 2 && noGain && m_threshold < 1.0f;
        if (atOnce)
            table = {{m_colourTable[0].data(), m_colourTable[1].data(), m_colourTable[2].data()},
                     _mm_loadu_ps(m_colourStart), _mm_loadu_ps(m_colourSteps), _mm_set1_ps(float(m_colourPoints)),
                     _mm_set1_ps(m_outputMax), int(toSample<T>(m_outputMax))};
    }
#endif
    for (int k = 0; k < n; ++k) {
        const int x = xs[k];
        const float px = sx[x], py = sy[x];
        float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        float* sample = v;
        int ix, iy;
        if (done[k]) {
            ix = int(px);
            iy = int(py);
            sample = values + 4 * std::size_t(k);
        } else if (!sampleFused(v, ix, iy, px, py)) {
            continue;
        }
        if (atOnce) {
            if (HasWeight)
                weight[x] = fullWeight ? uint8_t(255) : (this->*weightStage)(sample, ix, iy);
            if (HasMask)
                mask[x] = maskPreference(ix, iy);
#ifdef WARPER_SSE2
            if constexpr (std::is_same<T, uint8_t>::value)
                composedBytes(table, sample, colour + 4 * std::size_t(x));
#endif
            anyPixel = true;
            continue;
        }
        if (sample != v)
            std::memcpy(v, sample, sizeof v);
        if (HasWeight)
            weight[x] = v[3] > m_threshold ? (this->*weightStage)(v, ix, iy) : uint8_t(0);
        if (HasMask)
            mask[x] = maskPreference(ix, iy);
        if (!noGain)
            (this->*gainStage)(v, px, py);
        T* out = colour + 4 * std::size_t(x);
        colourFused(colourKind, v);
        writeColour<3>(out, v);
        alphaBinary(out, v);
        anyPixel = true;
    }
    return true;
}

#define Z_WARPER_PIPELINE(S, T) template class WarperPipeline<S, T>;
Z_FOR_EACH_WARPER_INSTANCE(Z_WARPER_PIPELINE)
#undef Z_WARPER_PIPELINE

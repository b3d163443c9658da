// The 5x5 binomial pyramid steps of cached pictures: reduce by two and expand by two, each as a
// horizontal pass into a float cached temporary and a vertical pass out of it, so that levels
// far larger than memory are built and collapsed line by line.
//
// Colours are weighted by alpha (transparent pixels add no colour) and alpha carries the
// coverage. The borders of a full equirectangular panorama are known: `wraps` joins the left and
// right edges, and a vertical tap beyond the first (last) line of a picture touching the zenith
// (nadir) is reflected across the pole, where it lands half a turn away; the pole lines then
// get one colour.

#include "cached/ZImageCached.h"

#include "KernelContext.h"
#include "cached/ZImageCachedLine.h"
#include "cached/ZImageCachedVector.h"
#include "cached/ZImageCachedWriters.h"
#include "ZImageErrors.h"
#include "ZOmp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr float kWeights[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
constexpr double kAlphaThreshold = 0.001;

const char* const kHalf = "CreateHalf55";
const char* const kDouble = "CreateDouble55";

// The largest float not above the alpha threshold: for a float a, double(a) > 0.001 exactly when
// a > this value.
inline float alphaThresholdFloat()
{
    static const float value = [] {
        float f = float(kAlphaThreshold);
        if (double(f) > kAlphaThreshold)
            f = std::nextafter(f, 0.0f);
        return f;
    }();
    return value;
}

// A tap whose alpha carries nothing: 0 for integer samples, at most 0.001 for float.
template <typename T>
inline bool transparent(T a)
{
    if constexpr (std::is_floating_point<T>::value)
        return double(a) <= kAlphaThreshold;
    else
        return a == 0;
}

inline int wrapColumn(int c, int w)
{
    const int m = c % w;
    return m < 0 ? m + w : m;
}


// The temporary rows of one vertical step, locked for reading in tap order and released in
// the same order.
class TapRows
{
public:
    explicit TapRows(ZImageCached& image) : m_image(image) {}
    ~TapRows() { release(); }
    TapRows(const TapRows&) = delete;
    TapRows& operator=(const TapRows&) = delete;

    void add(int line, int k, bool marked)
    {
        const uint8_t* data = m_image.LockLineConst(line);
        if (!data)
            zimg::fail(zimg::invalidBitmap(), "ZImageCached", __LINE__);
        m_taps[m_count++] = {reinterpret_cast<const float*>(data), line, k, marked};
    }
    void release()
    {
        for (int i = 0; i < m_count; ++i)
            m_image.UnlockLine(m_taps[i].line);
        m_count = 0;
    }

    struct Tap {
        const float* row;
        int line;
        int k;
        bool marked;
    };
    int count() const { return m_count; }
    const Tap& operator[](int i) const { return m_taps[i]; }

private:
    ZImageCached& m_image;
    Tap m_taps[5];
    int m_count = 0;
};

// Temporary row `ty` of a vertical tap, reflected across the poles: -1 -> 0, -2 -> 1 at the
// zenith, h -> h - 1, h + 1 -> h - 2 at the nadir. False when the tap is left out.
inline bool tapRow(int& ty, bool& marked, int h, bool touchesTop, bool touchesBottom)
{
    marked = false;
    if (ty < 0) {
        if (!touchesTop)
            return false;
        ty = -ty - 1;
        marked = true;
    } else if (ty >= h) {
        if (!touchesBottom)
            return false;
        ty = 2 * h - ty - 1;
        marked = true;
    }
    return ty >= 0 && ty < h;
}

// Four float lanes; each operation is the plain IEEE operation of every lane, so a lane computes
// the same bits as the scalar expression it replaces.
typedef float Lanes4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef uint8_t Bytes4 __attribute__((vector_size(4)));

inline Lanes4 loadLanes(const float* p)
{
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeLanes(float* p, Lanes4 v) { std::memcpy(p, &v, sizeof v); }

// (r, g, b, 1) of an RGBA pixel: times a tap's weighted alpha it gives the three weighted
// colours and, in the last lane, the weighted alpha itself.
template <typename T>
inline Lanes4 colourAndOne(const T* p)
{
    return Lanes4{float(p[0]), float(p[1]), float(p[2]), 1.0f};
}

// The saturating store of zcw::saturated for four lanes at once.
template <typename T>
inline void storeSaturated(T* out, Lanes4 v)
{
    if constexpr (std::is_floating_point<T>::value) {
        std::memcpy(out, &v, sizeof v);
    } else {
        constexpr float maximum = zcw::SampleScale<T>::value;
        const Ints4 positive = v > Lanes4{0.0f, 0.0f, 0.0f, 0.0f};
        v = positive ? v : Lanes4{0.0f, 0.0f, 0.0f, 0.0f};
        v = v < Lanes4{maximum, maximum, maximum, maximum} ? v : Lanes4{maximum, maximum, maximum, maximum};
        const Ints4 i = __builtin_convertvector(v, Ints4);
        out[0] = T(i[0]);
        out[1] = T(i[1]);
        out[2] = T(i[2]);
        out[3] = T(i[3]);
    }
}

// Line buffers of the worker threads, kept from one call to the next: buffers of a few hundred
// kilobytes taken afresh in every region would come as new pages from the system each time.
std::vector<Lanes4>& threadScratch()
{
    thread_local std::vector<Lanes4> buffer;
    return buffer;
}

std::vector<float>& threadSums()
{
    thread_local std::vector<float> buffer;
    return buffer;
}

// acc (dw pixels of C floats) = sum over the taps in order of weight x temporary row, in one
// pass; a tap across a pole reads the column half a turn away. The first product is added to
// zero as a running sum starting at zero would (a negative zero becomes a positive one).
template <int N>
void sumRun(const float* const* rows, const float* weights, std::size_t n, float* __restrict acc)
{
    const float* __restrict r0 = rows[0];
    const float* __restrict r1 = N > 1 ? rows[1] : nullptr;
    const float* __restrict r2 = N > 2 ? rows[2] : nullptr;
    const float* __restrict r3 = N > 3 ? rows[3] : nullptr;
    const float* __restrict r4 = N > 4 ? rows[4] : nullptr;
    const float w0 = weights[0];
    const float w1 = N > 1 ? weights[1] : 0.0f;
    const float w2 = N > 2 ? weights[2] : 0.0f;
    const float w3 = N > 3 ? weights[3] : 0.0f;
    const float w4 = N > 4 ? weights[4] : 0.0f;
#pragma omp simd
    for (std::size_t i = 0; i < n; ++i) {
        float s = 0.0f + w0 * r0[i];
        if constexpr (N > 1)
            s += w1 * r1[i];
        if constexpr (N > 2)
            s += w2 * r2[i];
        if constexpr (N > 3)
            s += w3 * r3[i];
        if constexpr (N > 4)
            s += w4 * r4[i];
        acc[i] = s;
    }
}

template <int C>
void sumTaps(const TapRows& taps, int dw, float* acc)
{
    const int count = taps.count();
    const std::size_t n = std::size_t(dw) * C;
    if (count == 0) {
        std::fill(acc, acc + n, 0.0f);
        return;
    }
    const int half = dw / 2;
    bool anyMarked = false;
    float weights[5];
    for (int t = 0; t < count; ++t) {
        weights[t] = kWeights[taps[t].k];
        anyMarked = anyMarked || taps[t].marked;
    }
    // Columns x -> x + half for x < dw - half, then wrapped to the start: two runs in which
    // every tap reads consecutive samples.
    const std::size_t split = anyMarked ? std::size_t(dw - half) * C : n;
    const std::size_t shift = std::size_t(half) * C;
    for (int run = 0; run < 2; ++run) {
        const std::size_t begin = run == 0 ? 0 : split;
        const std::size_t end = run == 0 ? split : n;
        if (begin >= end)
            continue;
        const float* rows[5];
        for (int t = 0; t < count; ++t) {
            const float* row = taps[t].row;
            if (taps[t].marked)
                row = run == 0 ? row + shift : row - split;
            rows[t] = row + begin;
        }
        float* out = acc + begin;
        const std::size_t len = end - begin;
        switch (count) {
        case 1:
            sumRun<1>(rows, weights, len, out);
            break;
        case 2:
            sumRun<2>(rows, weights, len, out);
            break;
        case 3:
            sumRun<3>(rows, weights, len, out);
            break;
        case 4:
            sumRun<4>(rows, weights, len, out);
            break;
        default:
            sumRun<5>(rows, weights, len, out);
            break;
        }
    }
}

// ---- wide loops -------------------------------------------------------------------------
//
// Where the processor has AVX2, the interior runs of 8-bit RGBA lines go through 256-bit loops:
// the horizontal passes premultiply each source pixel as they read it (no line of premultiplied
// pixels in between), and the vertical passes sum their taps two pixels per register and store
// the pixels from the sums at once (no line of sums in between). Every lane does the operations
// of the portable loops in their order (separate multiplies and adds, the same comparisons and
// truncations), so both compute the same bytes; the last pixels of a run that fill no register
// go through the portable code.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZIMG_WIDE_LOOPS 1
#define ZIMG_WIDE __attribute__((target("avx2")))
#define ZIMG_WIDE_INLINE inline __attribute__((target("avx2"), always_inline))
#endif

bool processorHasWideLoops()
{
#ifdef ZIMG_WIDE_LOOPS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<bool>& wideLoopsFlag()
{
    static std::atomic<bool> flag(processorHasWideLoops());
    return flag;
}

inline bool wideLoops() { return wideLoopsFlag().load(std::memory_order_relaxed); }

#ifdef ZIMG_WIDE_LOOPS
// Whether any of 32 RGBA pixels has a non-zero alpha, and whether any of 32 bytes is non-zero.
ZIMG_WIDE bool anyAlpha32(const uint8_t* p)
{
    const __m256i* q = reinterpret_cast<const __m256i*>(p);
    const __m256i all = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(q), _mm256_loadu_si256(q + 1)),
                                        _mm256_or_si256(_mm256_loadu_si256(q + 2), _mm256_loadu_si256(q + 3)));
    return !_mm256_testz_si256(all, _mm256_set1_epi32(int(0xFF000000u)));
}

ZIMG_WIDE bool anyByte32(const uint8_t* p)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return !_mm256_testz_si256(v, v);
}
#endif

// The pixels of an 8-bit line whose sample `channel` (of `stride` samples a pixel) may be non-
// zero, as at most kMaxRuns runs [first, last] in order: every pixel outside them is zero (the
// runs may hold zero pixels too). A transparent 8-bit RGBA pixel (alpha 0) adds exact zeros to
// every tap sum, as a zero grey sample does, so the pyramid steps need not compute the outputs
// whose taps reach only such pixels: their sums are +0 whatever the order. Returns the run
// count, 0 for a line of zeros. The line is read in blocks of 32 samples; gaps shorter than two
// blocks are kept inside a run.
constexpr int kMaxRuns = 4;
struct LineRuns
{
    int count = 0;
    int first[kMaxRuns];
    int last[kMaxRuns];
};

LineRuns nonZeroRuns(const uint8_t* line, int w, int stride, int channel)
{
    LineRuns runs;
    const int block = 32;
    int gapStart = -1; // first pixel of the current gap, -1 inside a run
    int runStart = -1;
#ifdef ZIMG_WIDE_LOOPS
    const bool wideBlocks = wideLoops() && (stride == 1 || (stride == 4 && channel == 3));
#endif
    auto blockHasSample = [&](int x0, int x1) {
#ifdef ZIMG_WIDE_LOOPS
        if (wideBlocks && x1 - x0 == block)
            return stride == 4 ? anyAlpha32(line + std::size_t(x0) * 4) : anyByte32(line + x0);
#endif
        for (int x = x0; x < x1; ++x)
            if (line[std::size_t(x) * std::size_t(stride) + std::size_t(channel)] != 0)
                return true;
        return false;
    };
    for (int x0 = 0; x0 < w; x0 += block) {
        const int x1 = std::min(w, x0 + block);
        if (blockHasSample(x0, x1)) {
            if (runStart < 0) {
                runStart = x0;
            } else if (gapStart >= 0 && x0 - gapStart < 2 * block) {
                // A short gap stays inside the run.
            } else if (gapStart >= 0) {
                if (runs.count + 1 < kMaxRuns) {
                    runs.first[runs.count] = runStart;
                    runs.last[runs.count] = gapStart - 1;
                    ++runs.count;
                    runStart = x0;
                }
                // Past the most runs the rest is one run.
            }
            gapStart = -1;
        } else if (runStart >= 0 && gapStart < 0) {
            gapStart = x0;
        }
    }
    if (runStart >= 0) {
        runs.first[runs.count] = runStart;
        runs.last[runs.count] = gapStart >= 0 ? gapStart - 1 : w - 1;
        ++runs.count;
    }
    return runs;
}

// Calls f(lo, hi) for the outputs of interior range [begin, end) whose taps reach a run (see
// reachingOutputs), in order and without overlap, and zero(lo, hi) for the ones between.
template <typename Compute, typename Zero>
void forReachingOutputs(const LineRuns& runs, int begin, int end, int factor, int from, int to, Compute&& compute,
                        Zero&& zero);

// Outputs [lo, hi) of interior range [begin, end) whose taps at offsets from..to around
// `factor` x output meet the columns [first, last]: factor x X + to >= first and factor x X +
// from <= last. Empty (lo == hi) when none does.
inline void reachingOutputs(int begin, int end, int factor, int from, int to, int first, int last, int& lo, int& hi)
{
    // Ceiling and floor divisions of possibly negative numerators by a positive factor.
    const auto ceilDiv = [](int a, int b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
    const auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    lo = std::max(begin, ceilDiv(first - to, factor));
    hi = std::min(end, floorDiv(last - from, factor) + 1);
    if (hi < lo)
        hi = lo;
}

template <typename Compute, typename Zero>
void forReachingOutputs(const LineRuns& runs, int begin, int end, int factor, int from, int to, Compute&& compute,
                        Zero&& zero)
{
    int done = begin;
    for (int r = 0; r < runs.count; ++r) {
        int lo = 0, hi = 0;
        reachingOutputs(begin, end, factor, from, to, runs.first[r], runs.last[r], lo, hi);
        lo = std::max(lo, done);
        if (hi <= lo)
            continue;
        if (lo > done)
            zero(done, lo);
        compute(lo, hi);
        done = hi;
    }
    if (end > done)
        zero(done, end);
}

// The runs of a vertical step in which every tap reads consecutive samples: f(rows, weights,
// count, first pixel, pixels), the rows already at the run's first sample. A tap across a pole
// reads the column half a turn away, so a step with such a tap has two runs (as in sumTaps).
template <int C, typename F>
void forEachTapRun(const TapRows& taps, int dw, F&& f)
{
    const int count = taps.count();
    const int half = dw / 2;
    bool anyMarked = false;
    float weights[5];
    for (int t = 0; t < count; ++t) {
        weights[t] = kWeights[taps[t].k];
        anyMarked = anyMarked || taps[t].marked;
    }
    const int split = anyMarked ? dw - half : dw;
    for (int run = 0; run < 2; ++run) {
        const int begin = run == 0 ? 0 : split;
        const int end = run == 0 ? split : dw;
        if (begin >= end)
            continue;
        const float* rows[5];
        for (int t = 0; t < count; ++t) {
            const float* row = taps[t].row;
            if (taps[t].marked)
                row = run == 0 ? row + std::size_t(half) * C : row - std::size_t(split) * C;
            rows[t] = row + std::size_t(begin) * C;
        }
        f(rows, weights, count, begin, end - begin);
    }
}

// The tap sums of `pixels` RGBA pixels of a run in the order of sumRun, for the last pixels of
// a run.
inline void sumTail(const float* const* rows, const float* weights, int count, std::size_t first, int pixels, float* acc)
{
    for (std::size_t i = 0; i < std::size_t(pixels) * 4; ++i) {
        float s = 0.0f + weights[0] * rows[0][first + i];
        for (int t = 1; t < count; ++t)
            s += weights[t] * rows[t][first + i];
        acc[i] = s;
    }
}

#ifdef ZIMG_WIDE_LOOPS

// Two RGBA pixels of tap sums starting at sample f, summed as in sumRun.
template <int N>
ZIMG_WIDE_INLINE __m256 wideTapSum(const float* const* rows, const __m256* w, std::size_t f)
{
    __m256 s = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(w[0], _mm256_loadu_ps(rows[0] + f)));
    if constexpr (N > 1)
        s = _mm256_add_ps(s, _mm256_mul_ps(w[1], _mm256_loadu_ps(rows[1] + f)));
    if constexpr (N > 2)
        s = _mm256_add_ps(s, _mm256_mul_ps(w[2], _mm256_loadu_ps(rows[2] + f)));
    if constexpr (N > 3)
        s = _mm256_add_ps(s, _mm256_mul_ps(w[3], _mm256_loadu_ps(rows[3] + f)));
    if constexpr (N > 4)
        s = _mm256_add_ps(s, _mm256_mul_ps(w[4], _mm256_loadu_ps(rows[4] + f)));
    return s;
}

// Eight pixels of integer samples (two pixels per register, each sample in 0..255, or INT_MIN
// where the portable loops' truncation gives 0) stored as 32 bytes.
ZIMG_WIDE_INLINE void wideStorePixels(uint8_t* d, __m256i p01, __m256i p23, __m256i p45, __m256i p67)
{
    // packs: [p0 p2 | p1 p3] and [p4 p6 | p5 p7]; packus: [p0 p2 p4 p6 | p1 p3 p5 p7].
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(p01, p23), _mm256_packs_epi32(p45, p67));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permutevar8x32_epi32(bytes, order));
}

// Two 8-bit RGBA pixels as eight integer samples.
ZIMG_WIDE_INLINE __m256i wideLoadPixels(const uint8_t* d)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)));
}

// One 8-bit RGBA pixel premultiplied as by premultiplyLine: (alpha x colour, alpha).
ZIMG_WIDE_INLINE __m128 widePremultiplied(const uint8_t* p)
{
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    const __m128 f = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
    const __m128 a = _mm_permute_ps(f, 0xFF);
    return _mm_blend_ps(_mm_mul_ps(f, a), a, 0x8);
}

// Two 8-bit RGBA pixels premultiplied as by premultiplyLine: (alpha x colour, alpha) each.
ZIMG_WIDE_INLINE __m256 widePremultipliedPair(const uint8_t* p)
{
    const __m256 f = _mm256_cvtepi32_ps(wideLoadPixels(p));
    const __m256 a = _mm256_permute_ps(f, 0xFF);
    return _mm256_blend_ps(_mm256_mul_ps(f, a), a, 0x88);
}

// Reduced pixels 1 <= x < end of an 8-bit RGBA line (all five taps inside the line), as the
// portable interior loop, two pixels per register: the taps of pixels x and x + 1 are pairs of
// premultiplied source pixels 2x - 2 + k and 2x + k, taken apart from pairs of neighbours.
ZIMG_WIDE void half55InteriorWide(const uint8_t* src, float* out, int w, int end)
{
    if (end <= 1)
        return;
    const __m256 four = _mm256_set1_ps(4.0f);
    const __m256 six = _mm256_set1_ps(6.0f);
    const __m256 sixteenth = _mm256_set1_ps(0.0625f);
    int x = 1;
    if (end > 2) {
        // Pairs of source pixels (2x - 2, 2x - 1) and (2x, 2x + 1).
        __m256 a = widePremultipliedPair(src + std::size_t(2 * x - 2) * 4);
        __m256 b = widePremultipliedPair(src + std::size_t(2 * x) * 4);
        // Pixels x and x + 1 read source pixels up to 2x + 5 here (one more than their taps).
        for (; x + 1 < end && 2 * x + 5 < w; x += 2) {
            const __m256 c = widePremultipliedPair(src + std::size_t(2 * x + 2) * 4);
            const __m256 d = widePremultipliedPair(src + std::size_t(2 * x + 4) * 4);
            const __m256 q0 = _mm256_permute2f128_ps(a, b, 0x20);
            const __m256 q1 = _mm256_permute2f128_ps(a, b, 0x31);
            const __m256 q2 = _mm256_permute2f128_ps(b, c, 0x20);
            const __m256 q3 = _mm256_permute2f128_ps(b, c, 0x31);
            const __m256 q4 = _mm256_permute2f128_ps(c, d, 0x20);
            // 1, 4, 6, 4, 1 sixteenths.
            __m256 s = _mm256_add_ps(q0, _mm256_mul_ps(_mm256_add_ps(q1, q3), four));
            s = _mm256_add_ps(s, _mm256_mul_ps(q2, six));
            s = _mm256_add_ps(s, q4);
            _mm256_storeu_ps(out + std::size_t(x) * 4, _mm256_mul_ps(s, sixteenth));
            a = c;
            b = d;
        }
    }
    const __m128 four4 = _mm_set1_ps(4.0f);
    const __m128 six4 = _mm_set1_ps(6.0f);
    const __m128 sixteenth4 = _mm_set1_ps(0.0625f);
    for (; x < end; ++x) {
        const uint8_t* p = src + std::size_t(2 * x - 2) * 4;
        const __m128 q0 = widePremultiplied(p);
        const __m128 q1 = widePremultiplied(p + 4);
        const __m128 q2 = widePremultiplied(p + 8);
        const __m128 q3 = widePremultiplied(p + 12);
        const __m128 q4 = widePremultiplied(p + 16);
        __m128 s = _mm_add_ps(q0, _mm_mul_ps(_mm_add_ps(q1, q3), four4));
        s = _mm_add_ps(s, _mm_mul_ps(q2, six4));
        s = _mm_add_ps(s, q4);
        _mm_storeu_ps(out + std::size_t(x) * 4, _mm_mul_ps(s, sixteenth4));
    }
}

// Temporary pixels 2X and 2X + 1 for 1 <= X < w - 1 of an 8-bit RGBA line, as the portable
// interior loop, for two source pixels per step: with the premultiplied pairs (X - 1, X),
// (X, X + 1) and (X + 1, X + 2), the even pixels of X and X + 1 are 1, 6, 1 and the odd ones
// 4, 4 sixteenths of them.
ZIMG_WIDE void double55InteriorWide(const uint8_t* src, float* out, int w)
{
    if (w <= 2)
        return;
    const __m256 four = _mm256_set1_ps(4.0f);
    const __m256 six = _mm256_set1_ps(6.0f);
    const __m256 sixteenth = _mm256_set1_ps(0.0625f);
    int X = 1;
    __m256 a = widePremultipliedPair(src);
    for (; X + 2 < w; X += 2) {
        const __m256 c = widePremultipliedPair(src + std::size_t(X + 1) * 4);
        const __m256 b = _mm256_permute2f128_ps(a, c, 0x21);
        const __m256 even = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(a, _mm256_mul_ps(b, six)), c), sixteenth);
        const __m256 odd = _mm256_mul_ps(_mm256_mul_ps(_mm256_add_ps(b, c), four), sixteenth);
        float* o = out + std::size_t(2 * X) * 4;
        _mm256_storeu_ps(o, _mm256_permute2f128_ps(even, odd, 0x20));
        _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(even, odd, 0x31));
        a = c;
    }
    const __m128 four4 = _mm_set1_ps(4.0f);
    const __m128 six4 = _mm_set1_ps(6.0f);
    const __m128 sixteenth4 = _mm_set1_ps(0.0625f);
    for (; X + 1 < w; ++X) {
        const uint8_t* p = src + std::size_t(X - 1) * 4;
        const __m128 q0 = widePremultiplied(p);
        const __m128 q1 = widePremultiplied(p + 4);
        const __m128 q2 = widePremultiplied(p + 8);
        float* o = out + std::size_t(2 * X) * 4;
        // 1, 6, 1 and 4, 4 sixteenths.
        _mm_storeu_ps(o, _mm_mul_ps(_mm_add_ps(_mm_add_ps(q0, _mm_mul_ps(q1, six4)), q2), sixteenth4));
        _mm_storeu_ps(o + 4, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(q1, q2), four4), sixteenth4));
    }
}

#endif

// ---- reduce -----------------------------------------------------------------------------

// One reduced pixel near the ends of the line, where taps wrap or are left out.
template <typename T>
void half55EdgeRGBA(const T* src, float* o, int w, int x, bool wraps)
{
    float sr = 0.0f, sg = 0.0f, sb = 0.0f, sa = 0.0f;
    const int base = 2 * x - 2;
    for (int k = 0; k < 5; ++k) {
        int sx = base + k;
        if (sx < 0 || sx >= w) {
            if (!wraps)
                continue;
            sx = wrapColumn(sx, w);
        }
        const T* p = src + std::size_t(sx) * 4;
        if (transparent(p[3]))
            continue;
        const float wa = kWeights[k] * float(p[3]);
        sa += wa;
        sr += wa * float(p[0]);
        sg += wa * float(p[1]);
        sb += wa * float(p[2]);
    }
    o[0] = sr;
    o[1] = sg;
    o[2] = sb;
    o[3] = sa;
}

// Reduced pixels x with all five taps 2x - 2 .. 2x + 2 inside the line: 1 <= x < interiorEnd.
inline int halfInteriorEnd(int w, int dw) { return std::max(1, std::min(dw, w >= 3 ? (w - 1) / 2 : 0)); }

// An 8-bit RGBA line premultiplied: (alpha x colour, alpha), integers of at most 255 x 255,
// exact in float. Every weighted product and partial sum of an 8-bit tap sum is then a multiple
// of 1/16 (1/256 after both passes) below 2^24 units, so the float sums are exact whatever their
// order and grouping: the weighted sums of premultiplied pixels give the bits of the per-tap
// sums of alpha-weighted colours.
void premultiplyLine(const uint8_t* src, int w, Lanes4* out)
{
    for (int x = 0; x < w; ++x) {
        const uint8_t* p = src + std::size_t(x) * 4;
        out[x] = colourAndOne(p) * float(p[3]);
    }
}

inline Lanes4 sixteenths(Lanes4 s) { return s * 0.0625f; }

template <typename T>
void half55HorizontalRGBA(const T* src, float* out, int w, int dw, bool wraps, std::vector<Lanes4>& scratch)
{
    const int end = halfInteriorEnd(w, dw);
    if (dw > 0)
        half55EdgeRGBA(src, out, w, 0, wraps);
    if constexpr (std::is_same<T, uint8_t>::value) {
        if (end > 1 && wideLoops()) {
#ifdef ZIMG_WIDE_LOOPS
            // Only the interior pixels whose taps 2x - 2 .. 2x + 2 reach a covered pixel are
            // summed; the others are +0.
            forReachingOutputs(
                nonZeroRuns(src, w, 4, 3), 1, end, 2, -2, 2,
                [&](int lo, int hi) {
                    const int o = lo - 1;
                    half55InteriorWide(src + std::size_t(2 * o) * 4, out + std::size_t(o) * 4, w - 2 * o, hi - o);
                },
                [&](int lo, int hi) {
                    std::memset(out + std::size_t(lo) * 4, 0, std::size_t(hi - lo) * 4 * sizeof(float));
                });
#endif
        } else if (end > 1) {
            scratch.resize(std::size_t(w));
            premultiplyLine(src, w, scratch.data());
            const Lanes4* q = scratch.data();
            for (int x = 1; x < end; ++x, q += 2) {
                // 1, 4, 6, 4, 1 sixteenths.
                const Lanes4 s = q[0] + (q[1] + q[3]) * 4.0f + q[2] * 6.0f + q[4];
                storeLanes(out + std::size_t(x) * 4, sixteenths(s));
            }
        }
        for (int x = std::max(end, 1); x < dw; ++x)
            half55EdgeRGBA(src, out + std::size_t(x) * 4, w, x, wraps);
        return;
    }
    for (int x = 1; x < end; ++x) {
        const T* p = src + std::size_t(2 * x - 2) * 4;
        Lanes4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 5; ++k, p += 4) {
                // An integer alpha of 0 adds exact zeros, so no test is needed.
            if constexpr (std::is_floating_point<T>::value) {
                if (transparent(p[3]))
                    continue;
            }
            const float wa = kWeights[k] * float(p[3]);
            acc += wa * colourAndOne(p);
        }
        storeLanes(out + std::size_t(x) * 4, acc);
    }
    for (int x = end; x < dw; ++x)
        half55EdgeRGBA(src, out + std::size_t(x) * 4, w, x, wraps);
}

template <typename T>
void half55HorizontalGrey(const T* src, float* out, int w, int dw, bool wraps)
{
    const int end = halfInteriorEnd(w, dw);
    auto edge = [&](int x) {
        float s = 0.0f;
        const int base = 2 * x - 2;
        for (int k = 0; k < 5; ++k) {
            int sx = base + k;
            if (sx < 0 || sx >= w) {
                if (!wraps)
                    continue;
                sx = wrapColumn(sx, w);
            }
            s += kWeights[k] * float(src[sx]);
        }
        out[x] = s;
    };
    if (dw > 0)
        edge(0);
    const auto interior = [&](int lo, int hi) {
        for (int x = lo; x < hi; ++x) {
            const T* p = src + 2 * x - 2;
            float s = 0.0f + kWeights[0] * float(p[0]);
            s += kWeights[1] * float(p[1]);
            s += kWeights[2] * float(p[2]);
            s += kWeights[3] * float(p[3]);
            s += kWeights[4] * float(p[4]);
            out[x] = s;
        }
    };
    if constexpr (std::is_same<T, uint8_t>::value) {
        // Interior pixels whose taps meet only zero samples are +0.
        forReachingOutputs(nonZeroRuns(src, w, 1, 0), 1, end, 2, -2, 2, interior, [&](int lo, int hi) {
            std::fill(out + lo, out + hi, 0.0f);
        });
    } else {
        interior(1, end);
    }
    for (int x = end; x < dw; ++x)
        edge(x);
}

// Branch-free per-sample forms of zcw::saturated and zcw::clamped, for loops over whole lines
// that the compiler runs several pixels at a time. clamped: t + 0.5 truncated as in double
// precision is trunc(t) plus one when the fraction (exact in float) is at least one half.
template <typename T>
inline int saturatedSample(float v)
{
    constexpr float maximum = zcw::SampleScale<T>::value;
    float c = v > 0.0f ? v : 0.0f;
    c = c < maximum ? c : maximum;
    return int(c);
}

template <typename T>
inline int clampedSample(float t)
{
    constexpr float maximum = zcw::SampleScale<T>::value;
    float c = t > 0.0f ? t : 0.0f;
    c = c < maximum ? c : maximum;
    const int whole = int(c);
    return whole + (c - float(whole) >= 0.5f ? 1 : 0);
}

// Integer samples: colour over alpha (truncated and saturated) and the truncated alpha, or
// nothing where the alpha is not above the threshold.
template <typename T>
void storeHalfIntegerRGBA(const float* __restrict acc, T* __restrict out, int dw, float threshold)
{
#pragma omp simd
    for (int x = 0; x < dw; ++x) {
        const float* a = acc + std::size_t(x) * 4;
        T* o = out + std::size_t(x) * 4;
        const float sa = a[3];
        const bool covered = sa > threshold;
        // Every value is computed for every pixel and then chosen, so the loop has no branch.
        const int r = saturatedSample<T>(a[0] / sa);
        const int g = saturatedSample<T>(a[1] / sa);
        const int b = saturatedSample<T>(a[2] / sa);
        const int alpha = saturatedSample<T>(sa);
        o[0] = T(covered ? r : 0);
        o[1] = T(covered ? g : 0);
        o[2] = T(covered ? b : 0);
        o[3] = T(covered ? alpha : 0);
    }
}

template <typename T>
void storeHalfRGBA(const float* acc, T* out, int dw)
{
    const float threshold = alphaThresholdFloat();
    if constexpr (!std::is_floating_point<T>::value) {
        storeHalfIntegerRGBA(acc, out, dw, threshold);
        return;
    }
    for (int x = 0; x < dw; ++x) {
        const Lanes4 a = loadLanes(acc + std::size_t(x) * 4);
        T* o = out + std::size_t(x) * 4;
        const float sa = a[3];
        if (sa > threshold) {
            // Colour over alpha in the first three lanes, the alpha itself in the last.
            storeSaturated(o, a / Lanes4{sa, sa, sa, 1.0f});
        } else {
            o[0] = o[1] = o[2] = o[3] = T(0);
        }
    }
}

template <typename T>
void storeHalfGrey(const float* acc, T* out, int dw)
{
    for (int x = 0; x < dw; ++x) {
        const float s = acc[x];
        if constexpr (std::is_floating_point<T>::value) {
            out[x] = s;
        } else {
            T v = zcw::saturated<T>(s + 0.5f);
            // A sum that reached this pixel never vanishes.
            if (v == 0 && s != 0.0f)
                v = 1;
            out[x] = v;
        }
    }
}

#ifdef ZIMG_WIDE_LOOPS

// Reduced 8-bit RGBA pixels of one run straight from the tap rows: the sums of sumRun, then
// the stores of storeHalfIntegerRGBA.
template <int N>
ZIMG_WIDE void half55RunWide(const float* const* rows, const float* weights, int pixels, uint8_t* out, float threshold)
{
    __m256 w[5];
    for (int t = 0; t < N; ++t)
        w[t] = _mm256_set1_ps(weights[t]);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 maximum = _mm256_set1_ps(255.0f);
    const __m256 limit = _mm256_set1_ps(threshold);
    int x = 0;
    for (; x + 8 <= pixels; x += 8) {
        __m256i p[4];
        for (int k = 0; k < 4; ++k) {
            const __m256 s = wideTapSum<N>(rows, w, std::size_t(x + 2 * k) * 4);
            const __m256 alpha = _mm256_permute_ps(s, 0xFF);
            // Colour over alpha in the first three samples of a pixel, the alpha in the last.
            __m256 v = _mm256_blend_ps(_mm256_div_ps(s, alpha), s, 0x88);
            // max gives v where v > 0, else 0; min gives v where v < 255, else 255.
            v = _mm256_min_ps(_mm256_max_ps(v, zero), maximum);
            const __m256 covered = _mm256_cmp_ps(alpha, limit, _CMP_GT_OQ);
            p[k] = _mm256_and_si256(_mm256_cvttps_epi32(v), _mm256_castps_si256(covered));
        }
        wideStorePixels(out + std::size_t(x) * 4, p[0], p[1], p[2], p[3]);
    }
    if (x < pixels) {
        float acc[8 * 4];
        sumTail(rows, weights, N, std::size_t(x) * 4, pixels - x, acc);
        storeHalfIntegerRGBA<uint8_t>(acc, out + std::size_t(x) * 4, pixels - x, threshold);
    }
}

#endif

#ifdef ZIMG_WIDE_LOOPS
// Calls f with the tap count as a compile-time constant: 1 .. Max - 1 as they are, any other
// count as Max.
template <int Max, int N = 1, typename F>
void withTapCount(int count, F&& f)
{
    if constexpr (N == Max) {
        f(std::integral_constant<int, N>{});
    } else {
        if (count == N)
            f(std::integral_constant<int, N>{});
        else
            withTapCount<Max, N + 1>(count, std::forward<F>(f));
    }
}
#endif

// The wide form of a reduced 8-bit RGBA line; false (nothing done) where the portable loops
// are to run.
bool half55LineWide(const TapRows& taps, int dw, uint8_t* out)
{
#ifdef ZIMG_WIDE_LOOPS
    if (!wideLoops() || taps.count() == 0)
        return false;
    const float threshold = alphaThresholdFloat();
    forEachTapRun<4>(taps, dw, [&](const float* const* rows, const float* weights, int count, int begin, int pixels) {
        withTapCount<5>(count, [&](auto n) {
            half55RunWide<decltype(n)::value>(rows, weights, pixels, out + std::size_t(begin) * 4, threshold);
        });
    });
    return true;
#else
    (void)taps;
    (void)dw;
    (void)out;
    return false;
#endif
}

// Every pixel of line y gets the alpha-weighted mean colour of the line; alpha is kept.
template <typename T>
void averagePoleLine(ZImageCached& image, int y)
{
    ZCachedLineLock line(image, y, true, "ZImageCached", __LINE__);
    T* p = reinterpret_cast<T*>(line.data());
    const int w = image.width;
    double sa = 0.0, sr = 0.0, sg = 0.0, sb = 0.0;
    for (int x = 0; x < w; ++x) {
        const T* q = p + std::size_t(x) * 4;
        const double a = double(q[3]);
        sa += a;
        sr += a * double(q[0]);
        sg += a * double(q[1]);
        sb += a * double(q[2]);
    }
    if (sa == 0.0)
        return;
    T mean[3];
    const double sums[3] = {sr, sg, sb};
    for (int c = 0; c < 3; ++c) {
        mean[c] = zcw::saturated<T>(sums[c] / sa);
    }
    for (int x = 0; x < w; ++x) {
        T* q = p + std::size_t(x) * 4;
        q[0] = mean[0];
        q[1] = mean[1];
        q[2] = mean[2];
    }
}

// Both passes of a pyramid step in one parallel region, band by band: the horizontal rows of a
// band into the temporary, then every vertical line whose taps lie in the rows written so far
// (all that are left once the last band is written), so that the temporary rows are read back
// while they are still in the cache. ready(rows) is the number of vertical lines that need only
// temporary rows [0, rows). The only wait is the one after each band's horizontal rows; a thread
// done with its vertical lines goes on to the next band. A failed horizontal row stops the step
// before the next vertical lines (its error is the one thrown); a failed vertical line costs
// that line only. The temporary is written whole before any row of it is read, so its blocks are
// not zero-filled first. blocksPerThread is the most pool blocks one thread holds locked at once
// in either pass; the thread count is held to what the pool can serve.
template <typename Horizontal, typename Vertical, typename Ready>
void runBanded(int rows, int lines, std::size_t rowBytes, int blocksPerThread, ZOmpErrorCapture& horizontalErrors,
               ZOmpErrorCapture& verticalErrors, Horizontal& horizontal, Vertical& vertical, Ready ready)
{
    if (rows <= 0)
        return;
    // About 4 MiB of temporary rows a band and thread (each wait costs more with more threads),
    // at least two rows a thread.
    const int threads = cachedThreadCount(parallelThreads, blocksPerThread);
    const std::size_t fit = (std::size_t(4) << 20) * std::size_t(threads) / std::max<std::size_t>(rowBytes, 1);
    const int band = int(std::max<std::size_t>({fit, std::size_t(16), std::size_t(2 * threads)}));
    const int bands = (rows + band - 1) / band;
    // Written by the horizontal rows of one band only, so final once that band's wait is over.
    std::unique_ptr<std::atomic<bool>[]> bandFailed(new std::atomic<bool>[std::size_t(bands)]);
    for (int b = 0; b < bands; ++b)
        bandFailed[b].store(false, std::memory_order_relaxed);
    auto linesReady = [&](int b) {
        const int end = std::min(rows, (b + 1) * band);
        return end == rows ? lines : std::max(0, std::min(lines, ready(end)));
    };
#pragma omp parallel num_threads(threads)
    {
        int done = 0;
        for (int b = 0; b < bands; ++b) {
            const int start = b * band;
            const int end = std::min(rows, start + band);
#pragma omp for schedule(static)
            for (int y = start; y < end; ++y) {
                bool written = false;
                horizontalErrors.run([&] {
                    horizontal(y);
                    written = true;
                });
                if (!written)
                    bandFailed[b].store(true, std::memory_order_relaxed);
            }
            bool failed = false;
            for (int k = 0; k <= b; ++k)
                failed = failed || bandFailed[k].load(std::memory_order_relaxed);
            if (failed)
                break;
            const int next = std::max(done, linesReady(b));
#pragma omp for schedule(static) nowait
            for (int o = done; o < next; ++o)
                verticalErrors.run([&] { vertical(o); });
            done = next;
        }
    }
    horizontalErrors.rethrow();
    verticalErrors.rethrow();
}

template <typename T>
void createHalf55(ZImageCached& source, ZImageCached& destination, bool wraps, bool touchesBottom, bool touchesTop)
{
    const int w = source.width;
    const int h = source.height;
    const int dw = (w + 1) / 2;
    const int dh = (h + 1) / 2;
    const int layout = source.layout;

    ZImageCached temp;
    temp.writtenBeforeRead = true;
    temp.Allocate(dw, h, layout, 32);
    destination.Allocate(dw, dh, layout, source.bitsPerComponent);
    if (layout != ZImage::RGBA && layout != ZImage::Grey)
        return;
    const bool rgba = layout == ZImage::RGBA;
    const int C = rgba ? 4 : 1;

    ZOmpErrorCapture horizontalErrors(kHalf);
    ZOmpErrorCapture verticalErrors(kHalf);
    auto horizontal = [&](int y) {
        ZCachedLineLock out(temp, y, true, "ZImageCached", __LINE__);
        ZCachedLineLock in(source, y, false, "ZImageCached", __LINE__);
        float* o = reinterpret_cast<float*>(out.data());
        const T* s = reinterpret_cast<const T*>(in.data());
        if (rgba)
            half55HorizontalRGBA<T>(s, o, w, dw, wraps, threadScratch());
        else
            half55HorizontalGrey<T>(s, o, w, dw, wraps);
        out.unlock();
        in.unlock();
    };
    auto vertical = [&](int y) {
        std::vector<float>& acc = threadSums();
        acc.resize(std::size_t(dw) * C);
        ZCachedLineLock out(destination, y, true, "ZImageCached", __LINE__);
        TapRows taps(temp);
        for (int k = 0; k < 5; ++k) {
            int ty = 2 * y - 2 + k;
            bool marked = false;
            if (tapRow(ty, marked, h, touchesTop, touchesBottom))
                taps.add(ty, k, marked);
        }
        T* o = reinterpret_cast<T*>(out.data());
        if (rgba) {
            if constexpr (std::is_same<T, uint8_t>::value) {
                if (half55LineWide(taps, dw, o)) {
                    taps.release();
                    out.unlock();
                    return;
                }
            }
            sumTaps<4>(taps, dw, acc.data());
            storeHalfRGBA<T>(acc.data(), o, dw);
        } else {
            sumTaps<1>(taps, dw, acc.data());
            storeHalfGrey<T>(acc.data(), o, dw);
        }
        taps.release();
        out.unlock();
    };
    // Reduced line y reads temporary rows up to 2y + 2 (those mirrored at a pole lie in the
    // first and last rows).
    auto ready = [](int rows) { return rows >= 3 ? (rows - 3) / 2 + 1 : 0; };
    const int blocks = std::max(blocksSpanned(temp, 1) + blocksSpanned(source, 1),
                                blocksSpanned(destination, 1) + blocksSpanned(temp, 5));
    runBanded(h, dh, std::size_t(dw) * C * sizeof(float), blocks, horizontalErrors, verticalErrors, horizontal, vertical,
              ready);

    if (rgba && dh > 0) {
        if (touchesTop)
            averagePoleLine<T>(destination, 0);
        if (touchesBottom)
            averagePoleLine<T>(destination, dh - 1);
    }
}

// ---- expand -----------------------------------------------------------------------------

// Weighted alpha-premultiplied sums of one source tap into a temporary pixel.
template <typename T>
inline void addTap(const T* p, float weight, float* o)
{
    if (transparent(p[3]))
        return;
    const float wa = weight * float(p[3]);
    o[0] += wa * float(p[0]);
    o[1] += wa * float(p[1]);
    o[2] += wa * float(p[2]);
    o[3] += wa;
}

// Temporary pixels 2X and 2X + 1 near the ends of the line, where taps wrap or are left out.
template <typename T>
void double55Edge(const T* src, float* out, int w, int X, bool wraps)
{
    for (int p = 0; p < 2; ++p) {
        float* o = out + std::size_t(2 * X + p) * 4;
        float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int j = 0; j < 3 - p; ++j) {
            int c = X + p + j - 1;
            if (c < 0 || c >= w) {
                if (!wraps)
                    continue;
                c = wrapColumn(c, w);
            }
            addTap(src + std::size_t(c) * 4, kWeights[p + 2 * j], acc);
        }
        o[0] = acc[0];
        o[1] = acc[1];
        o[2] = acc[2];
        o[3] = acc[3];
    }
}

// Weighted tap of a source pixel (zero lanes for a transparent float pixel; an integer alpha of
// 0 gives exact zeros by itself).
template <typename T>
inline Lanes4 weightedTap(const T* p, float weight)
{
    if constexpr (std::is_floating_point<T>::value) {
        if (transparent(p[3]))
            return Lanes4{0.0f, 0.0f, 0.0f, 0.0f};
    }
    return (weight * float(p[3])) * colourAndOne(p);
}

// Temporary pixel o = 2X + p takes source columns X + p + j - 1 with the weights p + 2j.
template <typename T>
void double55Horizontal(const T* src, float* out, int w, bool wraps, std::vector<Lanes4>& scratch)
{
    if (w <= 0)
        return;
    double55Edge(src, out, w, 0, wraps);
    const Lanes4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    if constexpr (std::is_same<T, uint8_t>::value) {
        if (w > 2 && wideLoops()) {
#ifdef ZIMG_WIDE_LOOPS
            // Only the interior pixels X (temporary pixels 2X and 2X + 1) whose taps X - 1 ..
            // X + 1 reach a covered pixel are summed; the others are +0.
            forReachingOutputs(
                nonZeroRuns(src, w, 4, 3), 1, w - 1, 1, -1, 1,
                [&](int lo, int hi) {
                    const int o = lo - 1;
                    double55InteriorWide(src + std::size_t(o) * 4, out + std::size_t(2 * o) * 4, hi - o + 1);
                },
                [&](int lo, int hi) {
                    std::memset(out + std::size_t(2 * lo) * 4, 0, std::size_t(hi - lo) * 8 * sizeof(float));
                });
#endif
        } else if (w > 2) {
            // Exact integer sums as in the reduce: 1, 6, 1 and 4, 4 sixteenths.
            scratch.resize(std::size_t(w));
            premultiplyLine(src, w, scratch.data());
            const Lanes4* q = scratch.data();
            for (int X = 1; X + 1 < w; ++X, ++q) {
                float* o = out + std::size_t(2 * X) * 4;
                storeLanes(o, sixteenths(q[0] + q[1] * 6.0f + q[2]));
                storeLanes(o + 4, sixteenths((q[1] + q[2]) * 4.0f));
            }
        }
    } else {
        for (int X = 1; X + 1 < w; ++X) {
            const T* p = src + std::size_t(X - 1) * 4;
            // A skipped transparent float tap adds nothing; adding a zero lane instead gives the
            // same bits, as the sums start at +0 and never become
            // -0.
            Lanes4 even = zero + weightedTap(p, kWeights[0]);
            even += weightedTap(p + 4, kWeights[2]);
            even += weightedTap(p + 8, kWeights[4]);
            Lanes4 odd = zero + weightedTap(p + 4, kWeights[1]);
            odd += weightedTap(p + 8, kWeights[3]);
            float* o = out + std::size_t(2 * X) * 4;
            storeLanes(o, even);
            storeLanes(o + 4, odd);
        }
    }
    if (w > 1)
        double55Edge(src, out, w, w - 1, wraps);
}

// zcw::clamped for four lanes: 0 below 0, the maximum above it, else t + 0.5 truncated as in
// double precision. For 0 <= t < 2^23 that is trunc(t) plus one when the fraction t - trunc(t)
// (exact in float) is at least one half; float t + 0.5f could round up across an integer.
template <typename T>
inline Ints4 clampedLanes(Lanes4 t)
{
    constexpr float maximum = zcw::SampleScale<T>::value;
    const Lanes4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Lanes4 inRange = t < zero ? zero : t;
    const Ints4 whole = __builtin_convertvector(inRange, Ints4);
    const Lanes4 fraction = inRange - __builtin_convertvector(whole, Lanes4);
    // A true lane compares as -1.
    Ints4 r = whole - (fraction >= Lanes4{0.5f, 0.5f, 0.5f, 0.5f});
    r = t < zero ? Ints4{0, 0, 0, 0} : r;
    const int top = int(maximum);
    r = t > Lanes4{maximum, maximum, maximum, maximum} ? Ints4{top, top, top, top} : r;
    return r;
}

template <typename T>
inline Lanes4 pixelLanes(const T* d)
{
    if constexpr (std::is_same<T, uint8_t>::value) {
        Bytes4 b;
        std::memcpy(&b, d, sizeof b);
        return __builtin_convertvector(b, Lanes4);
    } else {
        return Lanes4{float(d[0]), float(d[1]), float(d[2]), float(d[3])};
    }
}

template <typename T>
inline void storePixel(T* d, Ints4 r)
{
    if constexpr (std::is_same<T, uint8_t>::value) {
        const Bytes4 b = __builtin_convertvector(r, Bytes4);
        std::memcpy(d, &b, sizeof b);
    } else {
        d[0] = T(r[0]);
        d[1] = T(r[1]);
        d[2] = T(r[2]);
        d[3] = T(r[3]);
    }
}

// The integer combine writers of zcw on a whole pixel of lanes: the same operations per sample,
// so the same bits.
template <typename T, typename Writer>
inline void writeLanes(T* d, Lanes4 v)
{
    const Lanes4 before = pixelLanes(d);
    const int alpha = int(d[3]);
    constexpr float mid = zcw::IntRange<T>::midF;
    const Lanes4 m = {mid, mid, mid, mid};
    Ints4 r;
    if constexpr (std::is_same<Writer, zcw::Replace<T>>::value) {
        r = v[3] == 0.0f ? Ints4{0, 0, 0, 0} : clampedLanes<T>(v);
    } else if constexpr (std::is_same<Writer, zcw::Add<T>>::value) {
        // 8-bit: (d - 127) + v; 16-bit: (v - 32767) + d (each difference is exact).
        const Lanes4 t = std::is_same<T, uint8_t>::value ? (before - m) + v : (v - m) + before;
        r = clampedLanes<T>(t);
        r[3] = alpha;
        if (v[3] == 0.0f || alpha == 0)
            r = Ints4{0, 0, 0, 0};
    } else {
        static_assert(std::is_same<Writer, zcw::Subtract<T>>::value, "a combine writer");
        r = clampedLanes<T>((m - v) + before);
        r[3] = alpha;
        if (v[3] == 0.0f || alpha == 0) {
            const int i = zcw::IntRange<T>::mid;
            r = Ints4{i, i, i, 0};
        }
    }
    storePixel(d, r);
}

// Four pixels of four lanes each turned into four channels of four pixels (and back).
template <typename V>
inline void transpose(V& p0, V& p1, V& p2, V& p3)
{
    const V t0 = __builtin_shuffle(p0, p1, Ints4{0, 4, 1, 5});
    const V t1 = __builtin_shuffle(p2, p3, Ints4{0, 4, 1, 5});
    const V t2 = __builtin_shuffle(p0, p1, Ints4{2, 6, 3, 7});
    const V t3 = __builtin_shuffle(p2, p3, Ints4{2, 6, 3, 7});
    p0 = __builtin_shuffle(t0, t1, Ints4{0, 1, 4, 5});
    p1 = __builtin_shuffle(t0, t1, Ints4{2, 3, 6, 7});
    p2 = __builtin_shuffle(t2, t3, Ints4{0, 1, 4, 5});
    p3 = __builtin_shuffle(t2, t3, Ints4{2, 3, 6, 7});
}

// Four 8-bit pixels as four channels of four pixels (and back).
inline void loadChannels(const uint8_t* d, Lanes4& r, Lanes4& g, Lanes4& b, Lanes4& a)
{
    Bytes4 p[4];
    std::memcpy(p, d, sizeof p);
    r = __builtin_convertvector(p[0], Lanes4);
    g = __builtin_convertvector(p[1], Lanes4);
    b = __builtin_convertvector(p[2], Lanes4);
    a = __builtin_convertvector(p[3], Lanes4);
    transpose(r, g, b, a);
}

inline void storeChannels(uint8_t* d, Ints4 r, Ints4 g, Ints4 b, Ints4 a)
{
    transpose(r, g, b, a);
    const Bytes4 p[4] = {__builtin_convertvector(r, Bytes4), __builtin_convertvector(g, Bytes4),
                         __builtin_convertvector(b, Bytes4), __builtin_convertvector(a, Bytes4)};
    std::memcpy(d, p, sizeof p);
}

// The expanded values of a line combined into integer pixels by the writer of zcw, four pixels
// at a time with one channel of four pixels per lane vector; the same operations per sample as
// the writer's, so the same bits. The last pixels go one by one.
template <typename T, typename Writer>
void writeIntegerLine(const float* acc, T* out, int dw, float threshold)
{
    constexpr float mid = zcw::IntRange<T>::midF;
    constexpr bool replace = std::is_same<Writer, zcw::Replace<T>>::value;
    constexpr bool add = std::is_same<Writer, zcw::Add<T>>::value;
    const Lanes4 limit = {threshold, threshold, threshold, threshold};
    const Lanes4 m = {mid, mid, mid, mid};
    const Ints4 zero = {0, 0, 0, 0};
    int x = 0;
    for (; x + 4 <= dw; x += 4) {
        const float* a = acc + std::size_t(x) * 4;
        T* d = out + std::size_t(x) * 4;
        Lanes4 r = loadLanes(a), g = loadLanes(a + 4), b = loadLanes(a + 8), alpha = loadLanes(a + 12);
        transpose(r, g, b, alpha);
        const Ints4 covered = alpha > limit;
        // An uncovered pixel hands (0, 0, 0, 0) to the writer, which then stores its empty value
        // whatever the colour: the quotients are used as they are and the choice comes last.
        const Lanes4 v0 = r / alpha;
        const Lanes4 v1 = g / alpha;
        const Lanes4 v2 = b / alpha;
            // Each pass's phase weights sum to one half.
        const Lanes4 v3 = 4.0f * alpha;
        Ints4 o0, o1, o2, o3;
        if constexpr (replace) {
            o0 = covered ? clampedLanes<T>(v0) : zero;
            o1 = covered ? clampedLanes<T>(v1) : zero;
            o2 = covered ? clampedLanes<T>(v2) : zero;
            o3 = covered ? clampedLanes<T>(v3) : zero;
        } else {
            Lanes4 dr, dg, db, da;
            if constexpr (std::is_same<T, uint8_t>::value) {
                loadChannels(d, dr, dg, db, da);
            } else {
                dr = Lanes4{float(d[0]), float(d[4]), float(d[8]), float(d[12])};
                dg = Lanes4{float(d[1]), float(d[5]), float(d[9]), float(d[13])};
                db = Lanes4{float(d[2]), float(d[6]), float(d[10]), float(d[14])};
                da = Lanes4{float(d[3]), float(d[7]), float(d[11]), float(d[15])};
            }
            auto channel = [&](int c) { return c == 0 ? dr : c == 1 ? dg : db; };
            const Ints4 before = __builtin_convertvector(da, Ints4);
            const Ints4 clear = ~covered | (before == zero);
            // 8-bit add: (d - 127) + v; 16-bit add: (v - 32767) + d (each difference is exact);
            // subtract: (mid - v) + d.
            auto combined = [&](Lanes4 v, int c) {
                if constexpr (!add)
                    return (m - v) + channel(c);
                else if constexpr (std::is_same<T, uint8_t>::value)
                    return (channel(c) - m) + v;
                else
                    return (v - m) + channel(c);
            };
            constexpr int emptyValue = add ? 0 : zcw::IntRange<T>::mid;
            const Ints4 empty = {emptyValue, emptyValue, emptyValue, emptyValue};
            o0 = clear ? empty : clampedLanes<T>(combined(v0, 0));
            o1 = clear ? empty : clampedLanes<T>(combined(v1, 1));
            o2 = clear ? empty : clampedLanes<T>(combined(v2, 2));
            o3 = clear ? zero : before;
        }
        if constexpr (std::is_same<T, uint8_t>::value) {
            storeChannels(d, o0, o1, o2, o3);
        } else {
            for (int i = 0; i < 4; ++i) {
                d[4 * i] = T(o0[i]);
                d[4 * i + 1] = T(o1[i]);
                d[4 * i + 2] = T(o2[i]);
                d[4 * i + 3] = T(o3[i]);
            }
        }
    }
    for (; x < dw; ++x) {
        const Lanes4 a = loadLanes(acc + std::size_t(x) * 4);
        const float sa = a[3];
        Lanes4 v = {0.0f, 0.0f, 0.0f, 0.0f};
        if (sa > threshold) {
            v = a / Lanes4{sa, sa, sa, sa};
            v[3] = 4.0f * sa;
        }
        writeLanes<T, Writer>(out + std::size_t(x) * 4, v);
    }
}

#ifdef ZIMG_WIDE_LOOPS

// clampedLanes for eight samples.
ZIMG_WIDE_INLINE __m256i wideClamped(__m256 t)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 below = _mm256_cmp_ps(t, zero, _CMP_LT_OQ);
    const __m256 inRange = _mm256_blendv_ps(t, zero, below);
    const __m256i whole = _mm256_cvttps_epi32(inRange);
    const __m256 fraction = _mm256_sub_ps(inRange, _mm256_cvtepi32_ps(whole));
    // A true comparison is -1.
    __m256i r = _mm256_sub_epi32(whole, _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
    r = _mm256_andnot_si256(_mm256_castps_si256(below), r);
    const __m256 above = _mm256_cmp_ps(t, _mm256_set1_ps(255.0f), _CMP_GT_OQ);
    return _mm256_blendv_epi8(r, _mm256_set1_epi32(255), _mm256_castps_si256(above));
}

// Expanded 8-bit RGBA pixels of one run straight from the tap rows: the sums of sumRun, then
// the writer's combination of writeIntegerLine.
template <int N, typename Writer>
ZIMG_WIDE void double55RunWide(const float* const* rows, const float* weights, int pixels, uint8_t* out, float threshold)
{
    constexpr bool replace = std::is_same<Writer, zcw::Replace<uint8_t>>::value;
    constexpr bool add = std::is_same<Writer, zcw::Add<uint8_t>>::value;
    __m256 w[5];
    for (int t = 0; t < N; ++t)
        w[t] = _mm256_set1_ps(weights[t]);
    const __m256 limit = _mm256_set1_ps(threshold);
    const __m256 four = _mm256_set1_ps(4.0f);
    const __m256 mid = _mm256_set1_ps(127.0f);
    // Where nothing is: 0 (add) or 127 (subtract) in the colours, 0 in alpha.
    const __m256i empty = add ? _mm256_setzero_si256() : _mm256_setr_epi32(127, 127, 127, 0, 127, 127, 127, 0);
    int x = 0;
    const __m256i alphaBytes = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i emptyBytes = _mm256_set1_epi32(add ? 0 : 0x007F7F7F);
    for (; x + 8 <= pixels; x += 8) {
        uint8_t* d = out + std::size_t(x) * 4;
        if constexpr (!replace) {
            // Eight transparent pixels are empty whatever the taps: they are not summed.
            const __m256i pixels8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
            if (_mm256_testz_si256(pixels8, alphaBytes)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), emptyBytes);
                continue;
            }
        }
        __m256i p[4];
        for (int k = 0; k < 4; ++k) {
            const __m256 s = wideTapSum<N>(rows, w, std::size_t(x + 2 * k) * 4);
            const __m256 alpha = _mm256_permute_ps(s, 0xFF);
            const __m256 covered = _mm256_cmp_ps(alpha, limit, _CMP_GT_OQ);
            const __m256 v = _mm256_div_ps(s, alpha);
            if constexpr (replace) {
                // Each pass's phase weights sum to one half.
                const __m256 t = _mm256_blend_ps(v, _mm256_mul_ps(four, alpha), 0x88);
                p[k] = _mm256_and_si256(wideClamped(t), _mm256_castps_si256(covered));
            } else {
                const __m256i before = wideLoadPixels(d + 8 * k);
                const __m256 b = _mm256_cvtepi32_ps(before);
                // 8-bit add: (d - 127) + v; subtract: (127 - v) + d.
                const __m256 t = add ? _mm256_add_ps(_mm256_sub_ps(b, mid), v) : _mm256_add_ps(_mm256_sub_ps(mid, v), b);
                const __m256i beforeAlpha = _mm256_shuffle_epi32(before, 0xFF);
                const __m256i clear = _mm256_or_si256(_mm256_cmpeq_epi32(beforeAlpha, _mm256_setzero_si256()),
                                                      _mm256_xor_si256(_mm256_castps_si256(covered), _mm256_set1_epi32(-1)));
                const __m256i combined = _mm256_blend_epi32(wideClamped(t), before, 0x88);
                p[k] = _mm256_blendv_epi8(combined, empty, clear);
            }
        }
        wideStorePixels(d, p[0], p[1], p[2], p[3]);
    }
    if (x < pixels) {
        float acc[8 * 4];
        sumTail(rows, weights, N, std::size_t(x) * 4, pixels - x, acc);
        writeIntegerLine<uint8_t, Writer>(acc, out + std::size_t(x) * 4, pixels - x, threshold);
    }
}

#endif

// The wide form of an expanded 8-bit RGBA line; false (nothing done) where the portable loops
// are to run.
template <typename Writer>
bool double55LineWide(const TapRows& taps, int dw, uint8_t* out)
{
#ifdef ZIMG_WIDE_LOOPS
    if (!wideLoops() || taps.count() == 0)
        return false;
    const float threshold = alphaThresholdFloat();
    forEachTapRun<4>(taps, dw, [&](const float* const* rows, const float* weights, int count, int begin, int pixels) {
        withTapCount<3>(count, [&](auto n) {
            double55RunWide<decltype(n)::value, Writer>(rows, weights, pixels, out + std::size_t(begin) * 4, threshold);
        });
    });
    return true;
#else
    (void)taps;
    (void)dw;
    (void)out;
    return false;
#endif
}

template <typename T, typename Writer>
void double55Line(TapRows& taps, int dw, float* acc, T* out)
{
    if constexpr (std::is_same<T, uint8_t>::value) {
        if (double55LineWide<Writer>(taps, dw, out))
            return;
    }
    sumTaps<4>(taps, dw, acc);
    const float threshold = alphaThresholdFloat();
    if constexpr (!std::is_floating_point<T>::value) {
        writeIntegerLine<T, Writer>(acc, out, dw, threshold);
        return;
    }
    for (int x = 0; x < dw; ++x) {
        const Lanes4 a = loadLanes(acc + std::size_t(x) * 4);
        const float sa = a[3];
        Lanes4 v = {0.0f, 0.0f, 0.0f, 0.0f};
        if (sa > threshold) {
            v = a / Lanes4{sa, sa, sa, sa};
            // Each pass's phase weights sum to one half.
            v[3] = 4.0f * sa;
        }
        if constexpr (std::is_floating_point<T>::value) {
            float values[4] = {v[0], v[1], v[2], v[3]};
            Writer::write(out + std::size_t(x) * 4, values);
        } else {
            writeLanes<T, Writer>(out + std::size_t(x) * 4, v);
        }
    }
}

template <typename T, typename Writer>
void createDouble55(ZImageCached& source, ZImageCached& destination, bool wraps, bool touchesBottom, bool touchesTop)
{
    const int w = source.width;
    const int h = source.height;
    const int dw = destination.width;
    const int dh = destination.height;

    ZImageCached temp;
    temp.writtenBeforeRead = true;
    temp.Allocate(2 * w, h, ZImage::RGBA, 32);

    ZOmpErrorCapture horizontalErrors(kDouble);
    ZOmpErrorCapture verticalErrors(kDouble);
    auto horizontal = [&](int y) {
        ZCachedLineLock out(temp, y, true, "ZImageCached", __LINE__);
        ZCachedLineLock in(source, y, false, "ZImageCached", __LINE__);
        double55Horizontal<T>(reinterpret_cast<const T*>(in.data()), reinterpret_cast<float*>(out.data()), w, wraps,
                              threadScratch());
        out.unlock();
        in.unlock();
    };
    // Temporary row y gives the destination lines 2y and 2y + 1; each is its own share of work.
    auto vertical = [&](int y) {
        for (int p = 0; p < 2; ++p) {
            const int o = 2 * y + p;
            if (o >= dh)
                break;
            verticalErrors.run([&] {
                std::vector<float>& acc = threadSums();
                acc.resize(std::size_t(dw) * 4);
                ZCachedLineLock out(destination, o, true, "ZImageCached", __LINE__);
                TapRows taps(temp);
                for (int j = 0; j < 3 - p; ++j) {
                    int ty = y + p + j - 1;
                    bool marked = false;
                    if (tapRow(ty, marked, h, touchesTop, touchesBottom))
                        taps.add(ty, p + 2 * j, marked);
                }
                double55Line<T, Writer>(taps, dw, acc.data(), reinterpret_cast<T*>(out.data()));
                taps.release();
                out.unlock();
            });
        }
    };
    // The lines of temporary row y read rows up to y + 1.
    auto ready = [](int rows) { return rows - 1; };
    const int blocks = std::max(blocksSpanned(temp, 1) + blocksSpanned(source, 1),
                                blocksSpanned(destination, 1) + blocksSpanned(temp, 3));
    runBanded(h, h, std::size_t(2 * w) * 4 * sizeof(float), blocks, horizontalErrors, verticalErrors, horizontal, vertical,
              ready);

    if (dh > 0) {
        if (touchesTop)
            averagePoleLine<T>(destination, 0);
        if (touchesBottom)
            averagePoleLine<T>(destination, dh - 1);
    }
}

} // namespace

void ZImageCached::CreateHalf55(ZImageCached& destination, bool wraps, bool touchesBottom, bool touchesTop)
{
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32)
        return;
    if (&destination == this)
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    switch (bitsPerComponent) {
    case 8:
        createHalf55<uint8_t>(*this, destination, wraps, touchesBottom, touchesTop);
        break;
    case 16:
        createHalf55<uint16_t>(*this, destination, wraps, touchesBottom, touchesTop);
        break;
    default:
        createHalf55<float>(*this, destination, wraps, touchesBottom, touchesTop);
        break;
    }
}

void ZImageCached::CreateDouble55(ZImageCached& destination, int mode, bool wraps, bool touchesBottom, bool touchesTop)
{
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32)
        return;
    // The expansion reads the temporary at the destination's columns: refuse what would read
    // outside it or write pixels of another layout.
    if (&destination == this || layout != ZImage::RGBA || destination.layout != ZImage::RGBA
        || destination.bitsPerComponent != bitsPerComponent || qint64(destination.width) > 2 * qint64(width)
        || qint64(destination.height) > 2 * qint64(height))
        throw ZException(zimg::invalidParameter(), zimg::location("ZImageCached", __LINE__));
    if (!destination.IsValid() || !IsValid())
        return;

    switch (bitsPerComponent) {
    case 8:
        zcw::withWriter<uint8_t>(mode, [&](auto writer) {
            createDouble55<uint8_t, decltype(writer)>(*this, destination, wraps, touchesBottom, touchesTop);
        });
        break;
    case 16:
        zcw::withWriter<uint16_t>(mode, [&](auto writer) {
            createDouble55<uint16_t, decltype(writer)>(*this, destination, wraps, touchesBottom, touchesTop);
        });
        break;
    default:
        zcw::withWriter<float>(mode, [&](auto writer) {
            createDouble55<float, decltype(writer)>(*this, destination, wraps, touchesBottom, touchesTop);
        });
        break;
    }
}

void ZImageCached::writeReplace(uint8_t* pixel, const float* value) { zcw::Replace<uint8_t>::write(pixel, value); }
void ZImageCached::writeReplace(uint16_t* pixel, const float* value) { zcw::Replace<uint16_t>::write(pixel, value); }
void ZImageCached::writeReplace(float* pixel, const float* value) { zcw::Replace<float>::write(pixel, value); }
void ZImageCached::writeAdd(uint8_t* pixel, const float* value) { zcw::Add<uint8_t>::write(pixel, value); }
void ZImageCached::writeAdd(uint16_t* pixel, const float* value) { zcw::Add<uint16_t>::write(pixel, value); }
void ZImageCached::writeAdd(float* pixel, const float* value) { zcw::Add<float>::write(pixel, value); }
void ZImageCached::writeSubtract(uint8_t* pixel, const float* value) { zcw::Subtract<uint8_t>::write(pixel, value); }
void ZImageCached::writeSubtract(uint16_t* pixel, const float* value) { zcw::Subtract<uint16_t>::write(pixel, value); }
void ZImageCached::writeSubtract(float* pixel, const float* value) { zcw::Subtract<float>::write(pixel, value); }

bool zimg::pyramidWideLoops() { return wideLoops(); }

void zimg::setPyramidWideLoops(bool enabled)
{
    wideLoopsFlag().store(enabled && processorHasWideLoops(), std::memory_order_relaxed);
}

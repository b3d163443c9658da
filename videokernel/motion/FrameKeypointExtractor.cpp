/*
 * Finds key points in reduced grey frames, pairs the key points of two frames by descriptor, and
 * tracks points between frames by pyramidal optical flow. extract fills the caller's records and
 * chains them through next; the matchers read those records and write accepted pairs into the
 * columns of a PanoLink. Optical flow is a separate path: computeOpticalFlow rebuilds both
 * pyramids from the frames, then follows each point from the coarsest level to the finest. The
 * pyramids hold working state and are changed by a flow call, so two calls running at once must
 * not share them.
 */
#include "motion/FrameKeypointExtractor.h"

#include "KernelContext.h"
#include "ZChronometer.h"
#include "ZImage.h"
#include "ZSystemInfo.h"
#include "detectors/FeatureDetectorFactory.h"
#include "detectors/ZFeatureDetector.h"
#include "document/PanoLink.h"
#include "matching/FlannMatcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

PoolFloatImage* allocatePoolFloatImage(PoolMemoryManager& pool, int rows, int cols)
{
    // The pool returns raw memory and no constructor runs, so the fields are assigned by hand
    // below. Both blocks belong to the pool, which is why a failed second allocation frees nothing
    // here.
    auto* image = static_cast<PoolFloatImage*>(pool.MallocPool(int64_t(sizeof(PoolFloatImage)), 0));
    if (!image)
        return nullptr;
    float** lines = pool.MallocPoolMatrix(rows, cols, 0);
    if (!lines)
        return nullptr;
    image->height = rows;
    image->width = cols;
    image->lines = lines;
    return image;
}

void CurrentFrameToSiftImage(const ZImage& frame, PoolFloatImage& image)
{
    // Times the resize and the conversion together, since the scope lasts to the end of the
    // function.
    ZChronometerScope timer(QStringLiteral("GETKEY_RESIZE"));
    ZImage small;
    frame.resizeTo(small, image.width, image.height);
    const int rows = image.height;
    const int cols = image.width;
#pragma omp parallel for schedule(static)
    // Each thread writes only its own output lines, so the loop needs no locking.
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = small.line(y);
        float* out = image.lines[y];
        for (int x = 0; x < cols; ++x)
            out[x] = float(in[x]);
    }
}

// ---- pyramid --------------------------------------------------------------------------------

FlowPyramid::FlowPyramid(int width, int height, int levelCount, const std::vector<short>& taps,
                         float rate)
    : levels(levelCount), kernel(taps)
{
    // An odd tap count gives the kernel a centre tap, which build places on the source pixel 2x,
    // 2y.
    if (width < 1 || height < 1 || levelCount < 0 || taps.empty() || taps.size() % 2 == 0)
        throw std::invalid_argument("FlowPyramid: invalid size, level count or kernel");
    if (rate != 2.0f)
        throw std::invalid_argument("FlowPyramid: only a level ratio of 2 is supported");
    // The weights stay integers and are not normalised; build divides once by the squared sum. A
    // sum of 0 would make that a division by zero.
    kernelSum = 0;
    for (short t : kernel)
        kernelSum += t;
    if (kernelSum <= 0)
        throw std::invalid_argument("FlowPyramid: kernel weights must sum above 0");
    // Level 0 gets its size now but no pixels or stride: those arrive with each build. Keeping a
    // slot for it lets level numbers index all the vectors directly.
    widths.push_back(width);
    heights.push_back(height);
    strides.push_back(0);
    data.push_back(nullptr);
    storage.resize(std::size_t(levels));
    for (int l = 1; l <= levels; ++l) {
        // Rounding up keeps the last source column when the width is odd: 5 columns give 3,
        // centred on 0, 2 and 4. It also means a level never shrinks below one pixel.
        const int w = (widths.back() + 1) / 2;
        const int h = (heights.back() + 1) / 2;
        widths.push_back(w);
        heights.push_back(h);
        strides.push_back(w);
        // The buffers are sized once here and never resized later, so the pointers kept in data
        // stay valid.
        storage[std::size_t(l - 1)].assign(std::size_t(w) * std::size_t(h), 0);
        data.push_back(storage[std::size_t(l - 1)].data());
    }
    // Sized for the first reduction, the largest one; the deeper levels use the front part of the
    // same buffer.
    if (levels > 0)
        rowSums.assign(std::size_t(heights[0]) * std::size_t(widths[1]), 0);
}

void FlowPyramid::build(const uint8_t* base, int baseStride)
{
    // Only the pointer is kept, so the frame must outlive every read of level 0 until clearBase.
    data[0] = base;
    strides[0] = baseStride;
    const int half = int(kernel.size()) / 2;
    const int taps = int(kernel.size());
    // Both passes leave their sums undivided, so a result carries the kernel sum twice. With taps
    // 1, 1, 1 the divisor is 9.
    const int total = kernelSum * kernelSum;
    // Ascending order is required: each level reads the one computed just before it.
    for (int l = 1; l <= levels; ++l) {
        const uint8_t* src = data[std::size_t(l - 1)];
        const int sw = widths[std::size_t(l - 1)], sh = heights[std::size_t(l - 1)];
        const int ss = strides[std::size_t(l - 1)];
        uint8_t* dst = storage[std::size_t(l - 1)].data();
        const int dw = widths[std::size_t(l)], dh = heights[std::size_t(l)];
        // Horizontal pass: every source row at the output columns.
        for (int y = 0; y < sh; ++y) {
            const uint8_t* row = src + std::size_t(y) * std::size_t(ss);
            int* out = rowSums.data() + std::size_t(y) * std::size_t(dw);
            for (int x = 0; x < dw; ++x) {
                const int c = 2 * x;
                int s = 0;
                // When the whole kernel lies inside the row, the taps are read without clamping;
                // the other branch repeats the border pixel for the taps that fall outside.
                if (c - half >= 0 && c + half < sw) {
                    const uint8_t* p = row + c - half;
                    for (int k = 0; k < taps; ++k)
                        s += kernel[std::size_t(k)] * p[k];
                } else {
                    for (int k = 0; k < taps; ++k)
                        s += kernel[std::size_t(k)] * row[std::clamp(c - half + k, 0, sw - 1)];
                }
                out[x] = s;
            }
        }
        // Vertical pass with rounding.
        for (int y = 0; y < dh; ++y) {
            const int c = 2 * y;
            uint8_t* out = dst + std::size_t(y) * std::size_t(dw);
            // Row pointers are gathered once per output row, so clamping at the top and bottom
            // stays out of the pixel loop. Up to 16 taps fit this stack array; a longer kernel
            // uses the vector.
            const int* rowsAt[16];
            const int* const* rp = rowsAt;
            std::vector<const int*> wide;
            if (taps > 16) {
                wide.resize(std::size_t(taps));
                rp = wide.data();
            }
            for (int k = 0; k < taps; ++k) {
                const int* r = rowSums.data() + std::size_t(std::clamp(c - half + k, 0, sh - 1)) * std::size_t(dw);
                if (taps > 16)
                    wide[std::size_t(k)] = r;
                else
                    rowsAt[k] = r;
            }
            for (int x = 0; x < dw; ++x) {
                int s = 0;
                for (int k = 0; k < taps; ++k)
                    s += kernel[std::size_t(k)] * rp[k][x];
                // Adding half the divisor rounds to nearest: with a divisor of 9, a sum of 905
                // gives (905 + 4) / 9 = 101. The clamp matters for kernels with negative taps,
                // which can leave the byte range.
                out[x] = uint8_t(std::clamp((s + total / 2) / total, 0, 255));
            }
        }
    }
}

void FlowPyramid::clearBase()
{
    // The reduced levels keep their pixels; only level 0 is unreadable until the next build.
    data[0] = nullptr;
    strides[0] = 0;
}

// ---- extractor ------------------------------------------------------------------------------

FrameKeypointExtractor::FrameKeypointExtractor() : m_descriptorSize(defaultDescriptorSize()) {}

int FrameKeypointExtractor::extract(const ZImage& frame, int reduction, FrameKeypointList& list,
                                    FrameKeypoint* records, uint8_t* descriptors, int capacity,
                                    int tag, const QSharedPointer<ZFeatureDetector>& detector) const
{
    // Cleared before the checks, so the caller never sees the previous frame's records after an
    // exception or an empty result.
    list.clear();
    if (reduction < 1)
        throw std::invalid_argument("FrameKeypointExtractor::extract: reduction below 1");
    if (!detector)
        throw std::invalid_argument("FrameKeypointExtractor::extract: no detector");
    if (frame.isEmpty() || frame.bitsPerComponent() != 8 || frame.componentsPerPixel() != 1)
        throw std::invalid_argument("FrameKeypointExtractor::extract: the frame is not 8-bit grey");
    // Integer division drops the remainder: 1001 columns reduced by 2 give 500. The scale back to
    // the frame is therefore computed from the real sizes further down, here 2.002 instead of 2.
    const int rows = frame.height() / reduction;
    const int cols = frame.width() / reduction;
    if (rows < 1 || cols < 1 || capacity < 1)
        return 0;

    // The reduced picture lives in a pool local to this call, so whatever the caller keeps is
    // copied into its own blocks before returning.
    PoolMemoryManager pool(1u);
    PoolFloatImage* image = allocatePoolFloatImage(pool, rows, cols);
    if (!image)
        throw std::bad_alloc();
    CurrentFrameToSiftImage(frame, *image);

    FeaturePoint* found = nullptr;
    {
        ZChronometerScope timer(QStringLiteral("GETKEY_EXTRACT"));
        found = detector->detect(*image, -1);
    }

    ZChronometerScope timer(QStringLiteral("GETKEY_COPY"));
    int length = 0;
    // Points beyond the capacity are dropped in the order the detector chained them, without
    // comparing their strength.
    for (FeaturePoint* p = found; p && length < capacity; p = p->next)
        ++length;
    const int n = length;
    // The first point decides whether descriptors are copied at all; the loop still checks each
    // point's own pointer.
    const bool copyDescriptors = descriptors && found && found->descriptorSize != 0 && found->descriptor;
    const std::size_t d = std::size_t(std::max(0, m_descriptorSize));
    list.resize(std::size_t(n));
    // Pixel j of the reduced picture averages the frame's pixels [j s, (j + 1) s), s being the
    // frame's size over the reduced one: its centre lies at (j + 0.5) s - 0.5 in the frame. Read
    // as j times the reduction, every point would sit (reduction - 1) / 2 pixels up and left of
    // its feature, as through a lens whose centre is that far off.
    const double sx = double(frame.width()) / double(cols);
    const double sy = double(frame.height()) / double(rows);
    FeaturePoint* p = found;
    for (int i = 0; i < n; ++i, p = p->next) {
        // Only position, tag, descriptor and chain fields are written. The matcher's scratch
        // pointers in the record stay as the caller set them.
        FrameKeypoint& r = records[i];
        list[std::size_t(i)] = &r;
        // With a reduction of 4 on a width of 640, column 10 of the reduced picture covers frame
        // columns 40 to 43, and (10 + 0.5) * 4 - 0.5 gives their centre, 41.5.
        r.y = (p->y + 0.5) * sy - 0.5;
        r.x = (p->x + 0.5) * sx - 0.5;
        r.imageIndex = tag;
        if (copyDescriptors && p->descriptor) {
            // The slot follows the record index, so a point without a descriptor leaves its slot
            // unwritten rather than shifting the later ones.
            r.descriptor = descriptors + std::size_t(i) * d;
            // The length is the extractor's own size, not the point's descriptorSize, so the
            // detector must deliver at least that many bytes per descriptor.
            std::memcpy(r.descriptor, p->descriptor, d);
            r.descriptorSize = p->descriptorSize;
        } else {
            r.descriptor = nullptr;
            r.descriptorSize = 0;
        }
        // The chain ends at the last copied record, even when the detector found more points.
        r.next = i + 1 < n ? &records[i + 1] : nullptr;
    }
    return n;
}

unsigned int FrameKeypointExtractor::descriptorDistanceScalar(const uint8_t* a, const uint8_t* b) const
{
    uint32_t sum = 0;
    for (int j = 0; j < m_descriptorSize; ++j) {
        const int diff = int(a[j]) - int(b[j]);
        // One byte adds at most 65025, so a 128-byte descriptor reaches at most 8323200, far
        // inside 32 bits.
        sum += uint32_t(diff * diff);
    }
    return sum;
}

unsigned int FrameKeypointExtractor::descriptorDistance(const uint8_t* a, const uint8_t* b) const
{
#if defined(__SSE2__)
    // Gives the same sum as the scalar version, 16 bytes at a time. The unaligned loads accept
    // descriptors at any address.
    const int n = m_descriptorSize;
    int j = 0;
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; j + 16 <= n; j += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
        // Interleaving with zero widens the bytes to 16 bits, so that the differences, from -255
        // to 255, keep their sign.
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        // Pairs of squares of at most 255^2 fit a signed 32-bit lane; the lanes add as unsigned.
        acc = _mm_add_epi32(acc, _mm_madd_epi16(lo, lo));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(hi, hi));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    uint32_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    // Handles the bytes after the last full block: for a size of 20, the vector loop takes 16 and
    // this one 4.
    for (; j < n; ++j) {
        const int diff = int(a[j]) - int(b[j]);
        sum += uint32_t(diff * diff);
    }
    return sum;
#else
    return descriptorDistanceScalar(a, b);
#endif
}

namespace {

void writeRow(PanoLink& link, int r, const FrameKeypoint& first, const FrameKeypoint& second, double score)
{
    // The point matrices hold one pair per column, with y in row 0 and x in row 1, while the
    // scores hold one pair per row.
    link.points1.at(0, r) = first.y;
    link.points1.at(1, r) = first.x;
    link.points2.at(0, r) = second.y;
    link.points2.at(1, r) = second.x;
    link.scores.at(r, 0) = score;
}

int linkRoom(const PanoLink& link)
{
    // The smallest of the three matrices sets the limit, so writeRow stays inside each of them.
    // Matrices too small in the other direction give no room at all.
    int room = link.points1.cols;
    room = std::min(room, link.points2.cols);
    room = std::min(room, link.scores.rows);
    if (link.points1.rows < 2 || link.points2.rows < 2 || link.scores.cols < 1)
        return 0;
    return std::max(0, room);
}

} // namespace

int FrameKeypointExtractor::matchBruteForce(const FrameKeypointList& current, const FrameKeypointList& previous,
                                            PanoLink& link, std::vector<const FrameKeypoint*>* firstPoints) const
{
    if (firstPoints)
        firstPoints->clear();
    const int room = linkRoom(link);
    int r = 0;
    for (const FrameKeypoint* p : current) {
        if (r >= room)
            break;
        unsigned int best = 2147483647u, second = 2147483647u;
        const FrameKeypoint* bestQ = nullptr;
        for (const FrameKeypoint* q : previous) {
            // Both descriptors are read without a null check, so the lists must hold records whose
            // descriptors were copied.
            const unsigned int d = descriptorDistance(p->descriptor, q->descriptor);
            if (d < best) {
                // The old best becomes the runner-up. A later equal distance lands in the second
                // branch, which makes the ratio 1 and rejects an ambiguous point.
                second = best;
                best = d;
                bestQ = q;
            } else if (d < second) {
                second = d;
            }
        }
        const float ratio = float(best) / float(second);
        // The distances are squared, so 0.6 corresponds to about 0.77 on plain distances.
        // Distances of 300 and 600 pass with 0.5; 400 and 600 fail with 0.67. Several current
        // points may choose the same previous one.
        if (bestQ && ratio < 0.6f) {   // NaN (both 0) fails the comparison
            writeRow(link, r, *p, *bestQ, double(ratio));
            if (firstPoints)
                firstPoints->push_back(p);
            ++r;
        }
    }
    return r;
}

int FrameKeypointExtractor::match(const FrameKeypointList& indexedIn, const FrameKeypointList& queriesIn,
                                  PanoLink& link, int k, std::vector<const FrameKeypoint*>* firstPoints) const
{
    if (firstPoints)
        firstPoints->clear();
    const FrameKeypointList indexed = indexedIn;
    const FrameKeypointList queries = queriesIn;
    // The ratio test needs two neighbours, so a k below 2 cannot give a match.
    if (indexed.empty() || queries.empty() || k < 2)
        return 0;
    QSharedPointer<ZFeatureMatcher> matcher = createFlannMatcherL2(m_descriptorSize, 0, 512.0f);
    matcher->setThreadCount(std::max(1, parallelThreads));
    // Only the head record is passed, so the other records must be reachable through next, as
    // extract chains them.
    matcher->build(indexed.front());
    const int t = ZSystemInfo::threadIndex();
    matcher->matchList(nullptr, k, queries.front(), t);
    // Each thread has its own run of k entries in a query's scratch. With k = 2, thread 2 reads
    // entries 4 and 5.
    const std::size_t base = std::size_t(k) * std::size_t(t);
    const int room = linkRoom(link);
    int r = 0;
    for (const FrameKeypoint* q : queries) {
        if (r >= room)
            break;
        const FrameKeypoint* nearest = q->matches[base];
        // A query without two neighbours has no ratio and writes no row.
        if (!nearest || !q->matches[base + 1])
            continue;
        const float ratio = float(q->matchDistances[base]) / float(q->matchDistances[base + 1]);
        if (ratio <= 0.75f) {
            // The indexed record goes first whatever list was searched from, so the link's first
            // points come from the indexed list.
            writeRow(link, r, *nearest, *q, double(ratio));
            if (firstPoints)
                firstPoints->push_back(nearest);
            ++r;
        }
    }
    return r;
}

int FrameKeypointExtractor::matchSlots(const FrameKeypointList* lists, PanoLink& link, int slot, int k) const
{
    // The slot must be 0 or 1: the chosen list is indexed and the other one, 1 - slot, supplies
    // the queries.
    const FrameKeypointList a = lists[slot];
    const FrameKeypointList b = lists[1 - slot];
    return match(a, b, link, k);
}

// ---- optical flow ---------------------------------------------------------------------------

namespace {

// Samples a side x side patch whose first sample sits at (x, y), one pixel apart. All samples
// must lie in [0, w - 1) x [0, h - 1).
inline void samplePatch(const uint8_t* img, int stride, float x, float y, int side, float* out)
{
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    // The samples are one pixel apart and share one fractional offset, so the four bilinear
    // weights are computed once. At x = 10.25 and y = 4.5 they are 0.375, 0.125, 0.375 and 0.125.
    const float ax = x - float(x0), ay = y - float(y0);
    const float w00 = (1.0f - ax) * (1.0f - ay), w01 = ax * (1.0f - ay);
    const float w10 = (1.0f - ax) * ay, w11 = ax * ay;
    for (int j = 0; j < side; ++j) {
        const uint8_t* p = img + std::size_t(y0 + j) * std::size_t(stride) + std::size_t(x0);
        // Each sample also reads its right and lower neighbours, even with a weight of 0, hence
        // the bound one short of the size.
        const uint8_t* q = p + stride;
        float* o = out + j * side;
        for (int i = 0; i < side; ++i)
            o[i] = w00 * float(p[i]) + w01 * float(p[i + 1]) + w10 * float(q[i]) + w11 * float(q[i + 1]);
    }
}

// Sizes the stack arrays of the flow loop, so the window check must not admit anything larger.
constexpr int kMaxWindow = 31;

} // namespace

int FrameKeypointExtractor::computeOpticalFlow(const ZImage& previousImage, const ZImage& currentImage,
                                               const FlowPoint* previousPoints, FlowPoint* nextPoints,
                                               std::vector<uint8_t>& status, float threshold,
                                               std::vector<float>& errors, int count, int window,
                                               int levels, int iterations, FlowPyramid* pyramids[2]) const
{
    count = std::max(0, count);
    // Sized before the argument checks, so both vectors may already be resized when an exception
    // is thrown.
    status.resize(std::size_t(count));
    errors.resize(std::size_t(count));
    if (!pyramids || !pyramids[0] || !pyramids[1])
        throw std::invalid_argument("computeOpticalFlow: missing pyramids");
    FlowPyramid& p1 = *pyramids[0];
    FlowPyramid& p2 = *pyramids[1];
    if (window < 3 || window > kMaxWindow || window % 2 == 0)
        throw std::invalid_argument("computeOpticalFlow: the window must be odd, 3 to 31");
    if (levels < 0 || levels > p1.levelCount() || levels > p2.levelCount())
        throw std::invalid_argument("computeOpticalFlow: more levels than the pyramids hold");
    // Both frames are compared with both pyramids, which lets the tracking loop use the first
    // pyramid's level sizes for the second as well.
    for (const ZImage* img : {&previousImage, &currentImage}) {
        if (img->isEmpty() || img->bitsPerComponent() != 8 || img->componentsPerPixel() != 1 ||
            img->width() != p1.width(0) || img->height() != p1.height(0) ||
            img->width() != p2.width(0) || img->height() != p2.height(0))
            throw std::invalid_argument("computeOpticalFlow: frames must be 8-bit grey of the pyramids' size");
    }
    if (count == 0)
        return 0;

    p1.build(previousImage.line(0), int(previousImage.bytesPerLine()));
    p2.build(currentImage.line(0), int(currentImage.bytesPerLine()));

    const int hw = window / 2;
    // One extra sample on each side of the window feeds the 3 x 3 derivative filters at its edge.
    const int side = window + 2;
    const float area = float(window * window);
    const float stopSquared = threshold * threshold;

    for (int i = 0; i < count; ++i) {
        float I[kMaxWindow * kMaxWindow], Ix[kMaxWindow * kMaxWindow], Iy[kMaxWindow * kMaxWindow];
        float J[kMaxWindow * kMaxWindow];
        float patch[(kMaxWindow + 2) * (kMaxWindow + 2)];
        bool found = true;
        float nx = 0.0f, ny = 0.0f;
        float error = 0.0f;
        // Coarse levels absorb large motion: 8 pixels in the frame are only 2 at level 2, and each
        // finer level refines the estimate.
        for (int l = levels; l >= 0 && found; --l) {
            const float scale = 1.0f / float(1 << l);
            const float px = previousPoints[i].x * scale, py = previousPoints[i].y * scale;
            if (l == levels) {
                // The caller's guess enters only at the coarsest level; below it, the result of
                // the level above is doubled. With two levels, a guess of 100 starts at 25, then
                // continues from about 50 and 100.
                nx = nextPoints[i].x * scale;
                ny = nextPoints[i].y * scale;
            } else {
                nx *= 2.0f;
                ny *= 2.0f;
            }
            const int w = p1.width(l), h = p1.height(l);
            // The window with its one-pixel border inside the previous level.
            if (!(px - float(hw + 1) >= 0.0f && py - float(hw + 1) >= 0.0f &&
                  px + float(hw + 1) < float(w - 1) && py + float(hw + 1) < float(h - 1))) {
                // A miss on one level loses the point altogether. With a window of 15 the margin
                // is 8, so x = 30 in the frame is 7.5 at level 2 and already too close to the
                // border.
                found = false;
                break;
            }
            // The patch starts one pixel before the window, so window sample (x, y) sits at patch
            // column x + 1, row y + 1.
            samplePatch(p1.pixels(l), p1.stride(l), px - float(hw + 1), py - float(hw + 1), side, patch);
            double gxx = 0, gxy = 0, gyy = 0;
            for (int y = 0; y < window; ++y) {
                const float* r0 = patch + y * side;
                const float* r1 = r0 + side;
                const float* r2 = r1 + side;
                for (int x = 0; x < window; ++x) {
                    // Scharr derivatives, normalised to grey levels per pixel.
                    const float dx = (3.0f * (r0[x + 2] - r0[x]) + 10.0f * (r1[x + 2] - r1[x]) +
                                      3.0f * (r2[x + 2] - r2[x])) * (1.0f / 32.0f);
                    // A ramp rising one grey level per row has differences of 2, and (6 + 20 + 6)
                    // / 32 gives 1.
                    const float dy = (3.0f * (r2[x] - r0[x]) + 10.0f * (r2[x + 1] - r0[x + 1]) +
                                      3.0f * (r2[x + 2] - r0[x + 2])) * (1.0f / 32.0f);
                    const int at = y * window + x;
                    I[at] = r1[x + 1];
                    Ix[at] = dx;
                    Iy[at] = dy;
                    gxx += double(dx) * dx;
                    gxy += double(dx) * dy;
                    gyy += double(dy) * dy;
                }
            }
            const double det = gxx * gyy - gxy * gxy;
            // This is the smaller eigenvalue of the gradient matrix. Along a straight edge, such
            // as gxx = 900 with the other terms 0, it is 0 and the motion along the edge cannot be
            // determined. Dividing by the area makes the limit independent of the window size.
            const double minEigen = (gxx + gyy - std::sqrt((gxx - gyy) * (gxx - gyy) + 4.0 * gxy * gxy)) * 0.5;
            if (!(minEigen / double(area) >= 1e-4) || !(det > 0.0)) {
                found = false;
                break;
            }
            const double inv = 1.0 / det;
            const uint8_t* img2 = p2.pixels(l);
            const int stride2 = p2.stride(l);
            // The gradients and their matrix come from the previous frame and stay fixed; each
            // round resamples only the current frame at the moved position.
            for (int it = 0; it < iterations; ++it) {
                // The margin is one pixel smaller than above because no derivatives are taken from
                // the current frame.
                if (!(nx - float(hw) >= 0.0f && ny - float(hw) >= 0.0f && nx + float(hw) < float(w - 1) &&
                      ny + float(hw) < float(h - 1))) {
                    found = false;
                    break;
                }
                samplePatch(img2, stride2, nx - float(hw), ny - float(hw), window, J);
                double bx = 0, by = 0;
                for (int k = 0; k < window * window; ++k) {
                    const float diff = I[k] - J[k];
                    bx += double(diff) * Ix[k];
                    by += double(diff) * Iy[k];
                }
                // Solves the 2 x 2 system of gradient matrix times step = (bx, by) with the
                // inverse determinant.
                const float dx = float((gyy * bx - gxy * by) * inv);
                const float dy = float((gxx * by - gxy * bx) * inv);
                nx += dx;
                ny += dy;
                // The step has already been applied when it is tested. With a threshold of 0.03
                // the limit is 0.0009, so a step of (0.02, 0.01), squared length 0.0005, ends the
                // level.
                if (dx * dx + dy * dy < stopSquared)
                    break;
            }
            if (found && l == 0) {
                // The last step may have carried the window out of the frame, and J still holds
                // the samples from before that step, so the position is checked and sampled again
                // for the error.
                if (!(nx - float(hw) >= 0.0f && ny - float(hw) >= 0.0f && nx + float(hw) < float(w - 1) &&
                      ny + float(hw) < float(h - 1))) {
                    found = false;
                    break;
                }
                samplePatch(img2, stride2, nx - float(hw), ny - float(hw), window, J);
                float sum = 0.0f;
                for (int k = 0; k < window * window; ++k)
                    sum += std::fabs(I[k] - J[k]);
                error = sum / area;
            }
        }
        status[std::size_t(i)] = found ? 1 : 0;
        errors[std::size_t(i)] = found ? error : 0.0f;
        // A lost point keeps the caller's guess in nextPoints, so status must be read before the
        // position is used.
        if (found) {
            nextPoints[i].x = nx;
            nextPoints[i].y = ny;
        }
    }
    // Drops the borrowed frame pointers, since the images may be gone before the pyramids are used
    // again.
    p1.clearBase();
    p2.clearBase();
    return 0;
}

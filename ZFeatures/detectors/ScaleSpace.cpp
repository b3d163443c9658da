/*
 * Finds keypoints as extrema of a cornerness measure over position and size. runPyramid smooths a
 * copy of the picture and shrinks it again and again to two thirds, keeping cornerness and, on
 * request, gradient pictures per level; searchLevel compares a level with its two neighbours and
 * hands the survivors to the caller's build function, which extends the record list. Pictures come
 * from pyramidPool. The scratch buffers are members reused between calls, so one object serves one
 * run at a time.
 */
#include "detectors/ScaleSpace.h"

#include "FeaturePoint.h"
#include "KernelContext.h"
#include "ZChronometer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr float pi = 3.1415927f;
constexpr float halfPi = 1.5707964f;

const float kernel9[9] = {0.02f, 0.0514f, 0.1183f, 0.1951f, 0.2305f, 0.1951f, 0.1183f, 0.0514f, 0.02f};
const float kernel7[7] = {0.04f, 0.1f, 0.22f, 0.28f, 0.22f, 0.1f, 0.04f};

// out[j] = sum over k of w[k] x padded[j + k], the sum taken in tap order.
template <int Taps>
void filterLine(const float* padded, const float* w, float* out, int count)
{
    for (int j = 0; j < count; ++j) {
        float sum = w[0] * padded[j];
        for (int k = 1; k < Taps; ++k)
            sum += w[k] * padded[j + k];
        out[j] = sum;
    }
}

void filterLine(const float* padded, const float* w, int taps, float* out, int count)
{
    if (taps == 9)
        filterLine<9>(padded, w, out, count);
    else
        filterLine<7>(padded, w, out, count);
}

// Bilinear sample of p at (a, b), in single precision.
float bilinear(const PyramidImage& p, float a, float b)
{
    // Truncation is a floor only for coordinates of 0 or more, and sample (i + 1, j + 1) must
    // exist; searchLevel's border of 12 keeps its reads within both limits.
    const int i = int(a);
    const int j = int(b);
    const float u = 1.0f - (a - float(i));
    const float v = 1.0f - (b - float(j));
    return u * v * p.lines[i][j] + (1.0f - u) * v * p.lines[i + 1][j] + u * (1.0f - v) * p.lines[i][j + 1]
        + (1.0f - u) * (1.0f - v) * p.lines[i + 1][j + 1];
}

} // namespace

ScaleSpace::ScaleSpace()
{
    for (int i = 0; i < 1000; ++i)
        expTable[i] = std::exp(-(float(i) + 0.5f) / 100.0f);
    // 101 entries, because a ratio of exactly 1 (|x| = |y|) indexes entry 100.
    for (int i = 0; i <= 100; ++i)
        atanTable[i] = std::atan((float(i) + 0.5f) / 100.0f);
}

ScaleSpace::~ScaleSpace() = default;

// Divides the smaller of |x| and |y| by the larger, so the ratio stays in 0..1 and inside the
// table, then adds the octant. Entries hold the middle of their step: y = 1, x = 2 reads entry 50,
// atan(0.505) = 0.4676 instead of 0.4636. The origin gives 0, but y = 0 with x > 0 gives -0.005.
float ScaleSpace::fastAtan2(float y, float x) const
{
    const float* t = atanTable;
    auto at = [t](double ratio) { return t[int(100.0 * ratio)]; };
    if (y > 0) {
        if (x > 0)
            return x > y ? at(double(y) / x) : halfPi - at(double(x) / y);
        return -x > y ? pi - at(double(y) / -x) : halfPi + at(double(-x) / y);
    }
    if (x > 0)
        return x > -y ? -at(double(-y) / x) : -halfPi + at(double(x) / -y);
    if (y == 0 && x == 0)
        return 0.0f;
    return -x > -y ? -pi + at(double(y) / x) : -halfPi - at(double(x) / y);
}

// Header and rows lie in pyramidPool and die with it. The samples are not written here; the caller
// must fill those it will read.
PyramidImage* ScaleSpace::newPicture(int rows, int cols)
{
    PoolMemoryManager& m = *memory;
    auto* image = static_cast<PyramidImage*>(m.MallocPool(int64_t(sizeof(PyramidImage)), pyramidPool));
    float** lines = m.MallocPoolMatrix(rows, cols, pyramidPool);
    if (!image || !lines)
        throw std::bad_alloc();
    image->height = rows;
    image->width = cols;
    image->lines = lines;
    return image;
}

PyramidImage* ScaleSpace::copyPicture(const PyramidImage& source)
{
    PyramidImage* out = newPicture(source.height, source.width);
    for (int r = 0; r < source.height; ++r)
        std::memcpy(out->lines[r], source.lines[r], std::size_t(source.width) * sizeof(float));
    return out;
}

// Sample (i, j) lands at (2i, 2j) and the gaps get means of 2 or 4 neighbours. The last row and
// column serve only as neighbours, hence 2n - 2: 100 rows become 198.
PyramidImage* ScaleSpace::doubled(const PyramidImage& in)
{
    PyramidImage* out = newPicture(2 * in.height - 2, 2 * in.width - 2);
    for (int i = 0; i < in.height - 1; ++i) {
        const float* a = in.lines[i];
        const float* b = in.lines[i + 1];
        float* even = out->lines[2 * i];
        float* odd = out->lines[2 * i + 1];
        for (int j = 0; j < in.width - 1; ++j) {
            even[2 * j] = a[j];
            odd[2 * j] = (a[j] + b[j]) / 2;
            even[2 * j + 1] = (a[j] + a[j + 1]) / 2;
            odd[2 * j + 1] = (a[j] + b[j] + a[j + 1] + b[j + 1]) / 4;
        }
    }
    return out;
}

void ScaleSpace::smooth9(PyramidImage& image)
{
    smooth(image, kernel9, 9);
}

void ScaleSpace::smooth7(PyramidImage& image)
{
    smooth(image, kernel7, 7);
}

// Separable smoothing in place, rows first, then columns. rowBuffer is the padded input of the
// first pass and the output line of the second.
void ScaleSpace::smooth(PyramidImage& image, const float* w, int taps)
{
    const int h = taps / 2;
    const int rows = image.height;
    const int cols = image.width;
    if (rows <= 0 || cols <= 0)
        return;

    // Rows: each laid into the buffer with its edge samples repeated h times on either side.
    rowBuffer.resize(std::size_t(cols) + std::size_t(taps));
    float* padded = rowBuffer.data();
    for (int r = 0; r < rows; ++r) {
        float* line = image.lines[r];
        std::fill(padded, padded + h, line[0]);
        std::memcpy(padded + h, line, std::size_t(cols) * sizeof(float));
        std::fill(padded + h + cols, padded + 2 * h + cols, line[cols - 1]);
        filterLine(padded, w, taps, line, cols);
    }

    // Columns, in groups of up to 8 laid into the rows of the kept scratch.
    if (columnCapacity < rows + taps) {
        // At least doubling keeps the replaced scratches, which stay in the pool, smaller together
        // than the current one: a capacity of 500 asked for 600 grows to 1000.
        const int capacity = std::max(2 * columnCapacity, rows + taps);
        float** scratch = memory->MallocPoolMatrix(8, capacity, scratchPool);
        if (!scratch)
            throw std::bad_alloc();
        columnScratch = scratch;
        columnCapacity = capacity;
    }
    std::vector<float>& out = rowBuffer;
    // Resizing may move the storage, so padded must not be used from here on.
    out.resize(std::max<std::size_t>(out.size(), std::size_t(rows)));
    for (int c0 = 0; c0 < cols; c0 += 8) {
        const int group = std::min(8, cols - c0);
        for (int t = 0; t < group; ++t) {
            float* s = columnScratch[t];
            const int c = c0 + t;
            std::fill(s, s + h, image.lines[0][c]);
            std::fill(s + h + rows, s + 2 * h + rows, image.lines[rows - 1][c]);
        }
        for (int r = 0; r < rows; ++r) {
            const float* line = image.lines[r] + c0;
            for (int t = 0; t < group; ++t)
                columnScratch[t][h + r] = line[t];
        }
        for (int t = 0; t < group; ++t) {
            filterLine(columnScratch[t], w, taps, out.data(), rows);
            const int c = c0 + t;
            for (int r = 0; r < rows; ++r)
                image.lines[r][c] = out[std::size_t(r)];
        }
    }
}

// Each 3 x 3 samples give 2 x 2, and output j sits at 1.5 j + 0.25 of the input: output 0 is 3/4
// of sample 0 plus 1/4 of sample 1, output 1 is 3/4 of sample 2 plus 1/4 of sample 1, position
// 1.75.
PyramidImage* ScaleSpace::reduced(const PyramidImage& in)
{
    const int rows = (2 * in.height) / 3;
    const int cols = (2 * in.width) / 3;
    PyramidImage* out = newPicture(rows, cols);
    std::vector<int> mainCol(static_cast<std::size_t>(cols)), secondCol(static_cast<std::size_t>(cols));
    for (int j = 0; j < cols; ++j) {
        const int c = 3 * (j / 2);
        mainCol[std::size_t(j)] = (j % 2 == 0) ? c : c + 2;
        secondCol[std::size_t(j)] = c + 1;
    }
    for (int i = 0; i < rows; ++i) {
        const int r = 3 * (i / 2);
        const float* a = in.lines[(i % 2 == 0) ? r : r + 2];
        const float* b = in.lines[r + 1];
        float* o = out->lines[i];
        for (int j = 0; j < cols; ++j) {
            const int mc = mainCol[std::size_t(j)];
            const int sc = secondCol[std::size_t(j)];
            o[j] = 0.5625f * a[mc] + 0.1875f * (b[mc] + a[sc]) + 0.0625f * b[sc];
        }
    }
    return out;
}

// The outermost rows and columns are not written, so readers must stay off them; searchLevel does
// so through border.
PyramidImage* ScaleSpace::cornerness(const PyramidImage& in, int measure, float k)
{
    PyramidImage* out = newPicture(in.height, in.width);
    // The Harris measure runs over the rows in static blocks, one per worker thread; every
    // thread writes only its own rows, so the result is the serial one.
#pragma omp parallel for schedule(static) num_threads(parallelThreads) if (measure == 0)
    for (int y = 1; y < in.height - 1; ++y) {
        const float* up = in.lines[y - 1];
        const float* mid = in.lines[y];
        const float* down = in.lines[y + 1];
        float* o = out->lines[y];
        if (measure == 1) {
            for (int x = 1; x < in.width - 1; ++x) {
                const float dxx = mid[x - 1] - 2 * mid[x] + mid[x + 1];
                const float dyy = up[x] - 2 * mid[x] + down[x];
                const float dxy = (down[x + 1] - down[x - 1] - up[x + 1] + up[x - 1]) / 4;
                // The determinant of the second derivatives; negative ones, meaning saddle points,
                // become 0, so this measure yields only maxima.
                o[x] = std::max(0.0f, dyy * dxx - dxy * dxy);
            }
        } else {
            for (int x = 1; x < in.width - 1; ++x) {
                const float gx = mid[x + 1] - mid[x];
                const float gy = down[x] - mid[x];
                const float gx2 = gx * gx;
                const float gy2 = gy * gy;
                const float gxy = gx * gy;
                const float sum = gx2 + gy2;
                // With no window the first two products cancel up to rounding, leaving about -k
                // times the squared sum: gx = 3, gy = 4, k = 0.05 gives 144 - 144 - 0.05 x 625 =
                // -31.25. searchLevel therefore has to accept minima too.
                o[x] = gx2 * gy2 - gxy * gxy - k * (sum * sum);
            }
        }
    }
    return out;
}

// Only odd rows and odd columns are computed, a quarter of the samples; the rest is left
// unwritten, so a reader must step through odd positions, as Gloh's loops do.
void ScaleSpace::gradients(const PyramidImage& in, PyramidImage*& magnitude, PyramidImage*& direction)
{
    magnitude = newPicture(in.height, in.width);
    direction = newPicture(in.height, in.width);
    for (int y = 1; y < in.height - 1; y += 2) {
        const float* up = in.lines[y - 1];
        const float* mid = in.lines[y];
        const float* down = in.lines[y + 1];
        float* m = magnitude->lines[y];
        float* a = direction->lines[y];
        for (int x = 1; x < in.width - 1; x += 2) {
            const float dx = mid[x + 1] - mid[x - 1];
            // Upper minus lower, so angles turn counter-clockwise on the picture although rows
            // count downwards.
            const float dy = up[x] - down[x];
            m[x] = std::sqrt(dx * dx + dy * dy);
            a[x] = fastAtan2(dy, dx);
        }
    }
}

// Solves h o = -g for the offset where the fitted quadratic is stationary, by elimination with row
// pivoting. After false, o is not usable.
bool ScaleSpace::solveRefinement(const float h[3][3], const float g[3], float o[3])
{
    // Taken once and kept, so scratchPool must not be freed while this pointer or columnScratch is
    // still held.
    if (!refineMatrix) {
        refineMatrix = memory->MallocPoolMatrix(3, 3, scratchPool);
        if (!refineMatrix)
            throw std::bad_alloc();
    }
    float** m = refineMatrix;
    float rhs[3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m[r][c] = h[r][c];
        rhs[r] = -g[r];
    }
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c]))
                pivot = r;
        if (pivot != c) {
            // Swaps row pointers, not values; the rows stay permuted for the next call, which
            // overwrites all nine values.
            std::swap(m[pivot], m[c]);
            std::swap(rhs[pivot], rhs[c]);
        }
        for (int r = c + 1; r < 3; ++r) {
            const float f = m[r][c] / m[c][c];
            for (int k = c; k < 3; ++k)
                m[r][k] -= f * m[c][k];
            rhs[r] -= f * rhs[c];
        }
    }
    for (int r = 2; r >= 0; --r) {
        float v = rhs[r];
        for (int k = r + 1; k < 3; ++k)
            v -= m[r][k] * o[k];
        o[r] = v / m[r][r];
    }
    // A zero pivot is not tested earlier: dividing by it gives infinity or NaN, which shows up
    // here.
    return std::isfinite(o[0]) && std::isfinite(o[1]) && std::isfinite(o[2]);
}

FeaturePoint* ScaleSpace::runPyramid(const PyramidImage& image, int level0, int measure, float k,
                                     bool withGradients, const Builder& build)
{
    startLevel = level0;
    // With border 12 a level needs more than 26 rows and columns; 27 leave three positions per
    // direction to test.
    const int least = 2 * border + 2;
    const bool doubling = startLevel < 2;
    const int firstRows = doubling ? 2 * image.height - 2 : image.height;
    const int firstCols = doubling ? 2 * image.width - 2 : image.width;
    if (firstRows <= least || firstCols <= least || !image.lines)
        return nullptr;

    PyramidImage* q = doubling ? doubled(image) : copyPicture(image);
    const double f0 = doubling ? 0.5 : 1.0;
    // The first level to get a cornerness, counted from the first picture built: level0 = 3
    // without doubling gives 1, level0 = 1 with doubling also 1.
    const int skip = doubling ? startLevel : startLevel - 2;
    smooth9(*q);

    PyramidImage* c[maxLevels] = {};
    PyramidImage* mag[maxLevels] = {};
    PyramidImage* dir[maxLevels] = {};
    int n = 0;
    const QString timer = QStringLiteral("cornerness");
    // 480 rows shrink as 320, 213, 142, 94, 62, 41, 27 and stop at 18, unless the columns or
    // maxLevels end it sooner. Cornerness is taken from q before smooth7, gradients from r after
    // it, and r is what gets shrunk.
    while (q->height > least && q->width > least && n < maxLevels) {
        PyramidImage* r = copyPicture(*q);
        smooth7(*r);
        if (n >= skip) {
            ZChronometer::start(timer);
            c[n] = cornerness(*q, measure, k);
            ZChronometer::stop(timer);
            if (withGradients)
                gradients(*r, mag[n], dir[n]);
        }
        q = reduced(*r);
        ++n;
    }

    FeaturePoint* head = nullptr;
    // The first and last computed levels are only compared against, so fewer than three give no
    // keypoints. The factor turns level units into picture units: without doubling, level 2 has
    // 2.25.
    for (int level = skip + 1; level <= n - 2; ++level)
        head = searchLevel(*c[level - 1], *c[level], *c[level + 1], f0 * std::pow(1.5, level), level, mag[level],
                           dir[level], build, head);
    return head;
}

FeaturePoint* ScaleSpace::searchLevel(const PyramidImage& below, const PyramidImage& cl, const PyramidImage& above,
                                      double factor, int level, const PyramidImage* magnitude,
                                      const PyramidImage* direction, const Builder& build, FeaturePoint* head)
{
    // With a threshold of 0.02 this is 0.016: a slightly weak sample may go on to refinement,
    // which can lift it to the full threshold tested below.
    const double least1 = 0.8 * responseThreshold;
    for (int y = border; y <= cl.height - border - 1; ++y) {
        for (int x = border; x <= cl.width - border - 1; ++x) {
            const float v = cl.lines[y][x];
            if (!(std::fabs(double(v)) > least1))
                continue;

            // Extremum over the 27 samples of three levels; equal samples do not disqualify.
            bool extremum = true;
            // Positive values must be maxima and negative ones minima. v also meets itself here,
            // which the strict comparison tolerates.
            auto check = [&](const PyramidImage& p, int cy, int cx) {
                for (int i = cy - 1; i <= cy + 1 && extremum; ++i)
                    for (int j = cx - 1; j <= cx + 1; ++j) {
                        const float s = p.lines[i][j];
                        if (v > 0 ? s > v : s < v) {
                            extremum = false;
                            break;
                        }
                    }
            };
            check(cl, y, x);
            // Nearest sample on the finer level: y = 21 lies at 31.75 there and 64 / 2 gives 32.
            // On the coarser level it lies at 13.83 and 42 / 3 gives 14.
            if (extremum)
                check(below, (3 * y + 1) / 2, (3 * x + 1) / 2);
            if (extremum)
                check(above, (2 * y) / 3, (2 * x) / 3);
            if (!extremum)
                continue;

            // Edge test on the cornerness itself, in double precision.
            const float* up = cl.lines[y - 1];
            const float* mid = cl.lines[y];
            const float* down = cl.lines[y + 1];
            const double dxx = double(mid[x - 1]) - 2.0 * mid[x] + mid[x + 1];
            const double dyy = double(up[x]) - 2.0 * mid[x] + down[x];
            const double dxy = (double(down[x + 1]) - down[x - 1] - up[x + 1] + up[x - 1]) / 4.0;
            // e + rr and e - rr are the curvatures along the two main axes: dxx = -4, dyy = -1,
            // dxy = 0 give e = -2.5, rr = 1.5, so -1 and -4. Along an edge one of them nearly
            // vanishes, so the smaller size is tested.
            const double e = (dyy + dxx) / 2.0;
            const double rr = std::sqrt(e * e - dyy * dxx + dxy * dxy);
            if (!(std::min(std::fabs(e + rr), std::fabs(e - rr)) > edgeThreshold))
                continue;

            Candidate cand{level, float(y), float(x), 1.7f, 0.0f, factor, magnitude, direction};
            if (skipRefinement) {
                if (!(std::fabs(double(v)) >= responseThreshold))
                    continue;
            } else {
                // Both follow the mapping of reduced, where coarse sample i lies at 1.5 i + 0.25:
                // y = 20 lies at 30.25 below and at (80 - 1) / 6 = 13.17 above.
                auto upper = [&](int yy, int xx) {
                    return bilinear(above, (4.0f * float(yy) - 1.0f) / 6.0f, (4.0f * float(xx) - 1.0f) / 6.0f);
                };
                auto lower = [&](int yy, int xx) {
                    return bilinear(below, 1.5f * float(yy) + 0.25f, 1.5f * float(xx) + 0.25f);
                };
                const float c0 = v;
                const float up0 = upper(y, x);
                const float lo0 = lower(y, x);
                // The axes run in the order level, row, column, here and in h and o.
                const float g[3] = {(up0 - lo0) / 2, (down[x] - up[x]) / 2, (mid[x + 1] - mid[x - 1]) / 2};
                float h[3][3];
                h[0][0] = up0 - 2 * c0 + lo0;
                h[1][1] = up[x] - 2 * c0 + down[x];
                h[2][2] = mid[x - 1] - 2 * c0 + mid[x + 1];
                h[0][1] = h[1][0] = (upper(y + 1, x) - upper(y - 1, x) - lower(y + 1, x) + lower(y - 1, x)) / 4;
                h[0][2] = h[2][0] = (upper(y, x + 1) - upper(y, x - 1) - lower(y, x + 1) + lower(y, x - 1)) / 4;
                h[1][2] = h[2][1] = (down[x + 1] - down[x - 1] - up[x + 1] + up[x - 1]) / 4;
                float o[3];
                if (!solveRefinement(h, g, o))
                    continue;
                // The fitted quadratic's value at the offset; the full threshold applies to it,
                // not to v. Offsets up to 1.5 steps are kept without a new fit at the neighbour.
                const float w = c0 + 0.5f * (g[0] * o[0] + g[1] * o[1] + g[2] * o[2]);
                if (!std::isfinite(w) || std::fabs(o[0]) > 1.5f || std::fabs(o[1]) > 1.5f
                    || std::fabs(o[2]) > 1.5f || std::fabs(double(w)) < responseThreshold)
                    continue;
                cand.row = float(y) + o[1];
                cand.col = float(x) + o[2];
                // One level step is a factor of 1.5: o[0] = 0.5 gives 1.7 x 1.2247 = 2.08.
                cand.s = 1.7f * std::pow(1.5f, o[0]);
                cand.response = w;
            }
            head = build(cand, head);
        }
    }
    return head;
}

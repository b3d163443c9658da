/*
 * Turns a picture into keypoint records with byte descriptors. detect opens the memory guard and
 * passes the picture to the inherited pyramid run, which calls buildKeypoints for each localised
 * candidate; that finds the dominant gradient directions and calls describe once per direction.
 * describe works in the member rawDescriptor, which projectPca reads as its input, so one detector
 * object cannot describe two keypoints at once. Records and their bytes come from recordPool and
 * stay valid until that pool is freed.
 */
#include "detectors/Gloh.h"

#include "ZImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr float twoPiF = 6.2831855f;

// Brings an angle difference into [0, 2 pi) by one turn at most.
float wrapTurn(float a)
{
    // One turn is enough because both angles lie within -pi..pi. Rounding can still return a full
    // turn, which the bin scales in describe allow for.
    if (a < 0.0f)
        a += twoPiF;
    else if (a >= twoPiF)
        a -= twoPiF;
    return a;
}

// Scales v to unit length; false (and v untouched) when it is all zero.
bool normalise(float* v, int n)
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += v[i] * v[i];
    // Written negated so that a NaN sum is refused as well.
    if (!(sum > 0.0f))
        return false;
    const float inverse = 1.0f / std::sqrt(sum);
    for (int i = 0; i < n; ++i)
        v[i] *= inverse;
    return true;
}

} // namespace

namespace gloh {

Gloh::Gloh(int dimension)
{
    name = QStringLiteral("GLOH");
    memory = QSharedPointer<PoolMemoryManager>::create(36u);
    // Must be settled before loadPca, which builds the resource name from it and puts it back to
    // 144 when loading fails.
    descriptorDimension = (dimension == 32 || dimension == 64 || dimension == 72 || dimension == 128) ? dimension : rawSize;
    startLevel = 2;
    responseThreshold = 0.02;
    edgeThreshold = 0.0005;
    border = 12;
    skipRefinement = 0;
    std::fill(rawDescriptor, rawDescriptor + rawSize, 0.0f);
    if (descriptorDimension != rawSize)
        loadPca();
}

Gloh::~Gloh() = default;

FeaturePoint* Gloh::detect(const ZImage& picture, int)
{
    PyramidPoolGuard guard(*memory);
    if (picture.isEmpty()) {
        PyramidImage none;
        picture.toGrey(none);  // reports the missing bitmap
        return nullptr;
    }
    PyramidImage* image = newPicture(picture.height(), picture.width());
    picture.toGrey(*image);
    return detectInPyramid(*image, startLevel);
}

FeaturePoint* Gloh::detect(PyramidImage& image, int)
{
    PyramidPoolGuard guard(*memory);
    return detectInPyramid(image, startLevel);
}

FeaturePoint* Gloh::detectInPyramid(PyramidImage& image, int level0)
{
    // Gradients are requested because buildKeypoints dereferences both pictures; the 0 for k is
    // not read by measure 1.
    return runPyramid(image, level0, 1, 0.0f, true,
                      [this](const Candidate& c, FeaturePoint* head) { return buildKeypoints(c, head); });
}

FeaturePoint* Gloh::buildKeypoints(const Candidate& c, FeaturePoint* head)
{
    const PyramidImage& m = *c.magnitude;
    const PyramidImage& a = *c.direction;

    // Orientation histogram of 36 bins over odd rows and columns of the level.
    float hist[36] = {};
    const float sigma = float(c.s * orientationSigmaFactor);
    const int radius = int(2.5 * double(sigma));
    const int r0 = int(double(c.row) + 0.5);
    const int c0 = int(double(c.col) + 0.5);
    int firstRow = r0 - radius;
    // Gradients exist only at odd positions, so the loop starts odd and steps by 2. The test also
    // works for negative values, where -3 % 2 is -1.
    if (firstRow % 2 == 0)
        ++firstRow;
    int firstCol = c0 - radius;
    if (firstCol % 2 == 0)
        ++firstCol;
    const float limit = float(radius * radius);
    const float twoSigma2 = 2.0f * sigma * sigma;
    for (int i = firstRow; i <= r0 + radius; i += 2) {
        if (i <= 0 || i >= m.height - 2)
            continue;
        const float di = float(i) - c.row;
        for (int j = firstCol; j <= c0 + radius; j += 2) {
            if (j <= 0 || j >= m.width - 2)
                continue;
            const float dj = float(j) - c.col;
            const float d2 = di * di + dj * dj;
            if (!(d2 < limit))
                continue;
            // expTable is stepped in hundredths of d2 / twoSigma2; beyond its end the last entry
            // serves.
            const int e = std::min(999, int(100.0f * d2 / twoSigma2));
            const float weight = m.lines[i][j] * expTable[e];
            // Bin k stands for 10 k - 180 degrees: direction 0 gives p = 18. The vote is split
            // between the two nearest bins, and bin 35 neighbours bin 0.
            const float p = (a.lines[i][j] + 3.1415927f) * 36.0f / twoPiF;
            const int k = int(p);
            const float t = p - float(k);
            int first = k, second = k + 1;
            if (k >= 36) {
                first = 0;
                second = 1;
            } else if (k == 35) {
                second = 0;
            } else if (k < 0) {
                first = 0;
                second = 1;
            }
            hist[first] += (1.0f - t) * weight;
            hist[second] += t * weight;
        }
    }
    for (int pass = 0; pass < 6; ++pass) {
        float smoothed[36];
        for (int j = 0; j < 36; ++j)
            smoothed[j] = (hist[(j + 35) % 36] + 2.0f * hist[j] + hist[(j + 1) % 36]) / 4.0f;
        std::memcpy(hist, smoothed, sizeof hist);
    }
    float highest = hist[0];
    for (int j = 1; j < 36; ++j)
        highest = std::max(highest, hist[j]);

    const double least = orientationPeakRatio * double(highest);
    const int size = descriptorSize();
    for (int j = 0; j < 36; ++j) {
        const float left = hist[(j + 35) % 36];
        const float right = hist[(j + 1) % 36];
        const float bin = hist[j];
        // The mixed > and >= give two equal top bins one record, and a flat or empty histogram
        // none.
        if (!(bin > left && bin >= right && double(bin) >= least))
            continue;
        // Vertex of the parabola through three bins: 6, 10, 8 give 0.5 x -2 / -6 = 0.17 bins. The
        // test above makes the divisor negative, so it cannot be 0.
        const float offset = 0.5f * (left - right) / (left - 2.0f * bin + right);
        double angle = (double(j) + double(offset)) * 2.0 * pi / 36.0 - pi;
        // Only bin 0 with a negative offset gets here: -0.25 means -182.5 degrees, turned to
        // 177.5.
        if (angle < -pi)
            angle += 2.0 * pi;

        auto* record = static_cast<FeaturePoint*>(memory->MallocPool(int64_t(sizeof(FeaturePoint)), recordPool));
        auto* bytes = static_cast<uint8_t*>(memory->MallocPool(size, recordPool));
        if (!record || !bytes)
            throw std::bad_alloc();
        // Pool memory runs no constructor, so the fields are set by hand. Sample centres are
        // scaled, not indices: row 20 at factor 1.5 becomes 30.25.
        record->y = (double(c.row) + 0.5) * c.factor - 0.5;
        record->x = (double(c.col) + 0.5) * c.factor - 0.5;
        record->scale = double(float(c.factor * double(c.s)));
        record->orientation = angle;
        record->response = double(c.response);
        record->next = head;
        record->treeNext = nullptr;
        record->matchDistances = nullptr;
        record->matchRatios = nullptr;
        record->imageIndex = 0;
        record->matches = nullptr;
        record->matchCount = 0;
        describe(m, a, c.row, c.col, c.s, angle, bytes);
        record->descriptor = bytes;
        record->descriptorSize = size;
        head = record;
    }
    return head;
}

void Gloh::describe(const PyramidImage& m, const PyramidImage& a, float row, float col, float s,
                    double theta0, uint8_t* out)
{
    float* h = rawDescriptor;
    std::fill(h, h + rawSize, 0.0f);

    // For s = 1.7 rf is 16.65 and radius 16. rho below rescales distances so that the patch edge
    // lies at 9.5 whatever s is.
    const float rf = 9.5f * s + 0.5f;
    const int radius = int(rf);
    const float sigmaD = float(double(s) * 4.75 * descriptorSigmaFactor);
    const float twoSigma2 = 2.0f * sigmaD * sigmaD;
    const float rf2 = rf * rf;
    const int r0 = int(double(row) + 0.5);
    const int c0 = int(double(col) + 0.5);
    int firstRow = r0 - radius;
    if (firstRow % 2 == 0)
        ++firstRow;
    int firstCol = c0 - radius;
    if (firstCol % 2 == 0)
        ++firstCol;

    for (int i = firstRow; i <= r0 + radius; i += 2) {
        if (i <= 0 || i >= m.height - 2)
            continue;
        const float di = float(i) - row;
        for (int j = firstCol; j <= c0 + radius; j += 2) {
            if (j <= 0 || j >= m.width - 2)
                continue;
            const float dj = float(j) - col;
            const float d2 = dj * dj + di * di;
            if (!(d2 < rf2))
                continue;
            const float rho = 9.5f * std::sqrt(d2) / rf;
            // Ring coordinate: rho 3.5 maps to 1, 7 to 2 and 9.5 to 3. rho = 5.25 gives 1.5,
            // shared equally by the two rings.
            float f;
            if (rho <= 3.5f)
                f = rho * 2.0f / 7.0f;
            else if (rho <= 7.0f)
                f = 1.0f + (rho - 3.5f) * 2.0f / 7.0f;
            else
                f = 2.0f + (rho - 7.0f) * 0.4f;
            // Drops a sample exactly on the keypoint, which has no direction from it, and keeps e
            // within 0..2.
            if (!(f > 0.0f && f < 3.0f))
                continue;
            const int ei = std::min(999, int(100.0f * d2 / twoSigma2));
            const float g = m.lines[i][j] * expTable[ei];

            // -di because rows count downwards while the gradient angles take up as positive;
            // subtracting theta0 makes position and gradient relative to the keypoint's
            // orientation.
            const float theta = wrapTurn(float(double(fastAtan2(-di, dj)) - theta0));
            // The scales fall just short of 4 and 16 bins per turn: a full turn gives 3.9996 here
            // and 15.9992 for o, so truncation stays inside the bins.
            const float sector = theta * 0.31830987f / 2.0002f * 4.0f;
            const float phi = wrapTurn(float(double(a.lines[i][j]) - theta0));
            const float o = phi * 2.5463519f;

            const int e = int(f);
            const float r = f - float(e);
            const int b = std::min(15, int(o));
            const float u = o - float(b);
            const int b1 = (b + 1) % 16;
            const int q = std::min(3, int(sector));
            const float v = sector - float(q);
            const int q1 = (q + 1) % 4;

            // Location l owns the 16 values from 16 l on: 0 is the centre disc, 1 to 4 the inner
            // ring, 5 to 8 the outer ring, together 9 x 16 = 144.
            auto location = [&](int l, float amount) {
                h[16 * l + b] += amount * (1.0f - u);
                h[16 * l + b1] += amount * u;
            };
            // At e = 2 the outward share r has no further ring and is dropped, so votes fade
            // towards the patch edge.
            if (e == 1 || e == 2) {
                const int ring = 1 + 4 * (e - 1);
                location(ring + q, g * (1.0f - r) * (1.0f - v));
                location(ring + q1, g * (1.0f - r) * v);
                if (e == 1) {
                    location(5 + q, g * r * (1.0f - v));
                    location(5 + q1, g * r * v);
                }
            } else {
                // The centre disc; its outward share goes to 16 + sector + orientation bin.
                h[b] += g * (1.0f - r) * (1.0f - u);
                h[b1] += g * (1.0f - r) * u;
                h[16 + q + b] += g * r * (1.0f - v) * (1.0f - u);
                h[16 + q + b1] += g * r * (1.0f - v) * u;
                h[16 + q1 + b] += g * r * v * (1.0f - u);
                h[16 + q1 + b1] += g * r * v * u;
            }
        }
    }

    const int size = descriptorSize();
    if (!normalise(h, rawSize)) {
        std::fill(out, out + size, uint8_t(0));
        return;
    }
    const float clip = float(clipThreshold);
    // Limits what one strong gradient can contribute; the second normalise below restores unit
    // length.
    for (int k = 0; k < rawSize; ++k)
        h[k] = std::min(h[k], clip);
    if (histogramLog)
        histogramLog->insert(histogramLog->end(), h, h + rawSize);

    float reduced[rawSize];
    const float* values = h;
    if (size != rawSize) {
        projectPca(reduced);
        values = reduced;
    } else {
        // Works on a copy, so rawDescriptor still holds the clipped histogram afterwards.
        std::memcpy(reduced, h, sizeof reduced);
        values = reduced;
    }
    if (!normalise(reduced, size)) {
        std::fill(out, out + size, uint8_t(0));
        return;
    }
    for (int k = 0; k < size; ++k)
        out[k] = size == rawSize ? quantiseRaw(values[k], quantisationScale) : quantiseReduced(values[k], quantisationScale);
}

uint8_t Gloh::quantiseRaw(float value, double scale)
{
    // At scale 512 a value of 0.1 gives 51, and from 0.5 upwards the byte stays 255.
    const int v = int(double(value) * scale);
    return uint8_t(std::max(0, std::min(255, v)));
}

uint8_t Gloh::quantiseReduced(float value, double scale)
{
    // Reduced values can be negative, so 0 sits at 128 for scale 512: 0.5 gives 244 and -0.6 is
    // cut to 0. The float roundings between the steps can decide the byte, so keep their order.
    const float t1 = float(double(value) * 0.91);
    const float t2 = float(double(t1) * 0.5 * scale);
    const float t3 = float(0.25 * scale + double(t2));
    return uint8_t(std::max(0, std::min(255, int(t3))));
}

} // namespace gloh

/*
 * Finds keypoints in a picture and in a turned or shrunk copy, pairs them through the known
 * mapping, and requires position, orientation and descriptor to carry over. The pairing returns
 * its tallies in one struct, which a shared set of thresholds then judges, so a transformation
 * supplies just its mapping and tolerances. Other tests run the search on flat, narrow, blob and
 * texture pictures, or bypass it and hand a made-up candidate with a few gradient samples to the
 * keypoint builder. The points are pointers to records the detector made, so each test keeps its
 * detector alive while reading them.
 */
#include "ZFeatures/tests/FeatureTestPictures.h"
#include "detectors/Gloh.h"
#include "testing/ImageSampleSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <functional>
#include <random>

using ftest::points;

namespace {

// Tallies of one comparison. The two distances are sums while the loop runs and become means at
// its end; they stay 0 if no point found a counterpart.
struct Correspondence
{
    // Counts every point of the first picture, with or without a counterpart, so it is the base
    // for the repeat rate.
    int originals = 0;
    int withCounterpart = 0;
    int orientationAgrees = 0;
    int nearestIsCounterpart = 0;
    double counterpartDistance = 0;
    double randomDistance = 0;
};

// Matches the keypoints of a picture with those of a transformed copy: where(x, y) gives the
// copy's position, scaleRatio and turn the expected change of scale and orientation.
Correspondence correspond(const std::vector<const FeaturePoint*>& a, const std::vector<const FeaturePoint*>& b,
                          const std::function<void(double, double, double&, double&)>& where, double scaleRatio,
                          double turn, double turnTolerance)
{
    Correspondence c;
    c.originals = int(a.size());
    // The fixed seed makes the random pairs, and so the mean random distance, the same on each
    // run.
    std::mt19937 rng(7);
    int randomCount = 0;
    for (const FeaturePoint* p : a) {
        double x, y;
        where(p->x, p->y, x, y);
        const FeaturePoint* best = nullptr;
        double bestTurn = 1e9;
        for (const FeaturePoint* q : b) {
            // The search radius grows with the keypoint: at scale 4 it is 2 pixels. The scale may
            // be 15% off, so with scaleRatio 0.75 that point accepts scales from about 2.55 to
            // 3.45.
            if (std::hypot(q->x - x, q->y - y) > 1.0 + 0.25 * p->scale || std::fabs(q->scale / (p->scale * scaleRatio) - 1) > 0.15)
                continue;
            // One place can hold several records that differ in orientation, so among the points
            // that fit by place and scale the one with the closest turn is taken, not the closest
            // position.
            const double t = std::fabs(ftest::angleDifference(q->orientation, p->orientation + turn));
            if (t < bestTurn) {
                bestTurn = t;
                best = q;
            }
        }
        if (!best)
            continue;
        ++c.withCounterpart;
        // A counterpart with a wrong orientation still counts as found; it lowers the agreement
        // rate and, through its descriptor, the figures below.
        if (bestTurn <= turnTolerance)
            ++c.orientationAgrees;
        const FeaturePoint* nearest = nullptr;
        double nearestDistance = 1e9;
        // The descriptor search covers the whole second picture, without regard to place. On equal
        // distances the earlier point wins, so a twin descriptor ahead of the counterpart counts
        // as a miss.
        for (const FeaturePoint* q : b) {
            const double d = ftest::descriptorDistance(*p, *q);
            if (d < nearestDistance) {
                nearestDistance = d;
                nearest = q;
            }
        }
        if (nearest == best)
            ++c.nearestIsCounterpart;
        c.counterpartDistance += ftest::descriptorDistance(*p, *best);
        // The list cannot be empty here, since best came from it, so the modulo has a non-zero
        // divisor. The draw may hit the counterpart itself now and then.
        c.randomDistance += ftest::descriptorDistance(*p, *b[rng() % b.size()]);
        ++randomCount;
    }
    // Avoids a division by zero. Both counters rise once per paired point, so the two means cover
    // the same points.
    if (c.withCounterpart) {
        c.counterpartDistance /= c.withCounterpart;
        c.randomDistance /= randomCount;
    }
    return c;
}

// The odd-sample lattice of the gradients and the 2/3 grids of the levels do not turn with the
// picture, so orientations agree closely for most points, not all.
void expectInvariance(const char* what, const Correspondence& c, double repeated)
{
    SCOPED_TRACE(what);
    // Stops here when too few pairs exist, since the rates below would say little about a handful
    // of points.
    ASSERT_GT(c.withCounterpart, 20);
    EXPECT_GE(c.withCounterpart, repeated * c.originals);
    EXPECT_GE(c.orientationAgrees, 0.75 * c.withCounterpart);
    EXPECT_GE(c.nearestIsCounterpart, 0.8 * c.withCounterpart);
    // Telling points apart needs a margin, not just a small distance: with a mean counterpart
    // distance of 0.1, random pairs must lie above 0.4 on average.
    EXPECT_GT(c.randomDistance, 4 * c.counterpartDistance);
}

// Under the quarter turn the right edge becomes the top row: with width 480, point (479, 10) goes
// to (10, 0). Scales stay, orientations grow by a quarter circle within 0.05 radians, and 60% of
// the points must reappear.
void checkQuarterTurn(const char* what, const ZImage& picture, int dimension)
{
    gloh::Gloh detector(dimension);
    const int width = picture.width();
    // The first list is still read after the second detection on the same detector, which relies
    // on earlier records staying intact.
    const auto a = points(detector.detect(picture));
    const auto b = points(detector.detect(ftest::quarterTurn(picture)));
    expectInvariance(what, correspond(a, b, [width](double x, double y, double& u, double& v) {
        u = y;
        v = width - 1 - x;
    }, 1.0, M_PI / 2, 0.05), 0.6);
}

// Shrinking loses fine detail, so a quarter of the points reappearing is enough here, and
// orientations may be off by 0.15 radians.
void checkResampled(const char* what, const ZImage& picture, int dimension)
{
    gloh::Gloh detector(dimension);
    ZImage smaller(picture);
    // Adding 0.5 before the cut rounds to the nearest whole size: 481 x 0.75 = 360.75 gives 361.
    const int w = int(picture.width() * 0.75 + 0.5), h = int(picture.height() * 0.75 + 0.5);
    smaller.resize(w, h);
    // The ratios come from the rounded sizes, as the real factor can differ slightly from 0.75:
    // 361 / 481 is about 0.7505.
    const double sx = double(w) / picture.width(), sy = double(h) / picture.height();
    const auto a = points(detector.detect(picture));
    const auto b = points(detector.detect(smaller));
    expectInvariance(what, correspond(a, b, [sx, sy](double x, double y, double& u, double& v) {
        // Pixel centres lie at half positions, so the shift by 0.5 goes in before scaling and out
        // after it. At ratio 0.75, x = 0 maps to -0.125, not to 0.
        u = (x + 0.5) * sx - 0.5;
        v = (y + 0.5) * sy - 0.5;
    }, 0.75, 0.0, 0.15), 0.25);
}

ZImage photo(const char* name)
{
    ZImage p;
    p.load(QStringLiteral(SAMPLE_DATA_DIR "/photos/") + QLatin1String(name), ZImage::Grey);
    return p;
}

} // namespace

TEST(Gloh, ConstructionChoosesTheDimension)
{
    // 50 is not among the reduced sizes, so the detector falls back to the full 144 values without
    // a projection.
    gloh::Gloh odd(50);
    EXPECT_EQ(odd.descriptorSize(), 144);
    EXPECT_EQ(odd.pcaEigenVectors.size(), 0);  // nothing loaded
    EXPECT_EQ(odd.name, QStringLiteral("GLOH"));
    EXPECT_EQ(odd.descriptorKind(), 2);
    EXPECT_EQ(odd.startLevel, 2);
    EXPECT_EQ(odd.memory->PoolCount(), 36u);
    odd.setOption(9);
    EXPECT_EQ(odd.option, 9);
    // For these sizes a projection is present, with one row for each value of the reduced
    // descriptor.
    for (int d : {32, 64, 72, 128}) {
        gloh::Gloh detector(d);
        EXPECT_EQ(detector.descriptorSize(), d);
        EXPECT_EQ(detector.pcaEigenVectors.rows(), d);
    }
}

TEST(Gloh, QuantisationOfBothKinds)
{
    // Raw values cut negatives to 0 and are full at 0.5 already. Reduced values can be negative,
    // so 0 maps to 128 and both signs keep room: 0.2 lands 46 above the middle, 0.5 lands 116
    // above, and -0.6 is cut to 0.
    struct Case
    {
        float value;
        int raw;
        int reduced;
    } cases[] = {{0.2f, 102, 174}, {0.5f, 255, 244}, {0.9f, 255, 255}, {0.0f, 0, 128}, {-0.6f, 0, 0}, {1.0f, 255, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(gloh::Gloh::quantiseRaw(c.value), c.raw) << c.value;
        EXPECT_EQ(gloh::Gloh::quantiseReduced(c.value), c.reduced) << c.value;
    }
}

TEST(Gloh, FlatOrTooSmallPicturesGiveNothing)
{
    gloh::Gloh detector(32);
    ZImage flat(200, 150, ZImage::Grey, 8, true);
    EXPECT_EQ(detector.detect(flat), nullptr);
    // The blob would be worth finding, so the null result comes from the 26 rows, however wide the
    // picture is.
    const ZImage narrow = ftest::blobPicture(1000, 26, {{500, 13, 4}});
    EXPECT_EQ(detector.detect(narrow), nullptr);
    EXPECT_ZTHROW_MSG(detector.detect(ZImage()), "Invalid Bitmap");
    EXPECT_EQ(detector.memory->currentBlock(ScaleSpace::pyramidPool), nullptr);  // released after a throw too
}

TEST(Gloh, BlobsAreFoundWhereTheyAreWithScalesByTheirSize)
{
    // The first three sizes step by 1.5, the factor between pyramid levels, and the last nearly
    // so; the blobs thus spread over several levels.
    const std::vector<ftest::Blob> blobs = {{60.3, 70.6, 3}, {180.5, 80.2, 4.5}, {330.7, 90.4, 6.75}, {240.2, 250.8, 10}};
    const ZImage picture = ftest::blobPicture(480, 420, blobs);
    for (int dimension : {32, 144}) {
        gloh::Gloh detector(dimension);
        const auto found = points(detector.detect(picture));
        std::vector<double> ratios;
        for (const ftest::Blob& b : blobs) {
            const FeaturePoint* best = nullptr;
            for (const FeaturePoint* p : found)
                if (!best || std::hypot(p->x - b.x, p->y - b.y) < std::hypot(best->x - b.x, best->y - b.y))
                    best = p;
            // Must come before the reads below, as best stays null when nothing was detected.
            ASSERT_NE(best, nullptr);
            EXPECT_LT(std::hypot(best->x - b.x, best->y - b.y), 1.0) << b.x << "," << b.y;
            ratios.push_back(best->scale / b.sigma);
            EXPECT_EQ(best->descriptorSize, dimension);
            EXPECT_GT(best->response, 0.02);
        }
        // The constant between blob size and reported scale is left open; it just has to be alike
        // for all blobs, within 25% of the first one's.
        for (double r : ratios)
            EXPECT_NEAR(r / ratios[0], 1.0, 0.25);
    }
}

TEST(Gloh, RecordsOfEarlierDetectionsStayValid)
{
    gloh::Gloh detector(64);
    const ZImage picture = ftest::texturePicture(320, 240, 3);
    const auto first = points(detector.detect(picture));
    ASSERT_GT(first.size(), 20u);
    // Values are copied out before the second detection; comparing through the pointers alone
    // would not show records that had been overwritten.
    std::vector<double> xs;
    std::vector<std::vector<uint8_t>> descriptors;
    for (const FeaturePoint* p : first) {
        xs.push_back(p->x);
        descriptors.emplace_back(p->descriptor, p->descriptor + p->descriptorSize);
    }
    const auto second = points(detector.detect(picture));
    ASSERT_EQ(second.size(), first.size());  // the same picture gives the same points
    for (std::size_t k = 0; k < first.size(); ++k) {
        // A new record at a new address, though its contents match the earlier one exactly.
        EXPECT_NE(second[k], first[k]);
        EXPECT_EQ(first[k]->x, xs[k]);
        EXPECT_EQ(std::vector<uint8_t>(first[k]->descriptor, first[k]->descriptor + 64), descriptors[k]);
        EXPECT_EQ(second[k]->x, xs[k]);
        EXPECT_EQ(std::vector<uint8_t>(second[k]->descriptor, second[k]->descriptor + 64), descriptors[k]);
    }
    // The list runs from the last point found to the first: coarser levels come first.
    for (std::size_t k = 1; k < first.size(); ++k)
        EXPECT_GE(first[k - 1]->scale / first[k]->scale, 1 / 1.5 / 1.5) << k;
    EXPECT_EQ(detector.memory->currentBlock(ScaleSpace::pyramidPool), nullptr);
}

TEST(Gloh, DescriptorsSurviveAQuarterTurnAndResampling)
{
    // Width and height differ, so a mapping that mixed them up would miss its points.
    const ZImage texture = ftest::texturePicture(480, 360, 11);
    checkQuarterTurn("texture 32", texture, 32);
    checkQuarterTurn("texture 144", texture, 144);
    checkResampled("texture 0.75x", texture, 32);
    const ZImage view = ftest::cameraView(640, 480, 560, 17);
    checkQuarterTurn("camera view", view, 32);
    checkResampled("camera view 0.75x", view, 32);
}

TEST(Gloh, PhotographsSurviveAQuarterTurnAndResampling)
{
    // Skips instead of failing where the photographs are not installed.
    if (!QFileInfo::exists(QStringLiteral(SAMPLE_DATA_DIR "/photos/ledge/1.JPG")))
        GTEST_SKIP() << "sample photographs missing";
    ftest::ImageLibraryScope library;
    for (const char* name : {"ledge/1.JPG", "uttower/uttower_left.jpg"}) {
        const ZImage picture = photo(name);
        checkQuarterTurn(name, picture, 32);
        checkResampled(name, picture, 32);
    }
}

namespace {

// Gradient pictures of a level that are zero except at the given odd samples.
struct GradientSamples
{
    int row, col;
    float magnitude, direction;
};

// Calls the keypoint builder directly on a candidate at row 31, column 31 of level 1, so the
// outcome depends on the listed samples alone. The pictures come from the detector's pool and
// remain there until it is freed.
std::vector<const FeaturePoint*> buildAt(gloh::Gloh& detector, const std::vector<GradientSamples>& samples)
{
    PyramidImage* m = detector.newPicture(64, 64);
    PyramidImage* a = detector.newPicture(64, 64);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            m->lines[r][c] = a->lines[r][c] = 0.0f;
    for (const GradientSamples& s : samples) {
        m->lines[s.row][s.col] = s.magnitude;
        a->lines[s.row][s.col] = s.direction;
    }
    const ScaleSpace::Candidate c{1, 31.0f, 31.0f, 1.7f, 0.5f, 1.5, m, a};
    return points(detector.buildKeypoints(c, nullptr));
}

// 36 bins of 10 degrees start at -180: bin 5 is -130 degrees and bin 20 is 20 degrees. A half
// number such as 9.5 gives -85 degrees, the border between two bins.
float binCentre(double bin)
{
    return float(bin * 2 * M_PI / 36 - M_PI);
}

} // namespace

TEST(Gloh, OrientationPeaksGiveOneRecordEach)
{
    gloh::Gloh detector(32);
    // Two equal highest bins side by side: one record, halfway between them.
    const auto halfway = buildAt(detector, {{31, 33, 50, binCentre(9.5)}});
    ASSERT_EQ(halfway.size(), 1u);
    EXPECT_NEAR(halfway[0]->orientation, binCentre(9.5), 1e-3);
    // The level position is taken back to the picture by pixel centres: 31.5 x 1.5 - 0.5 = 46.75.
    EXPECT_EQ(halfway[0]->y, (31 + 0.5) * 1.5 - 0.5);
    // The product is rounded to float before it is stored as double, so the expected value has to
    // take the same path to be equal.
    EXPECT_EQ(halfway[0]->scale, double(float(1.5 * 1.7f)));
    EXPECT_EQ(halfway[0]->response, 0.5);

    // A second peak at 0.81 of the highest: two records at one place, the higher bin first.
    const auto two = buildAt(detector, {{31, 33, 50, binCentre(5)}, {31, 29, 40.5f, binCentre(20)}});
    // Both samples lie two columns from the centre, one on each side, so their votes compare as
    // 40.5 to 50.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NEAR(two[0]->orientation, binCentre(20), 1e-4);
    EXPECT_NEAR(two[1]->orientation, binCentre(5), 1e-4);
    EXPECT_EQ(two[0]->x, two[1]->x);
    EXPECT_EQ(two[0]->scale, two[1]->scale);
    // Place, scale and gradients are shared, so the difference can come from the orientation
    // alone.
    EXPECT_NE(std::vector<uint8_t>(two[0]->descriptor, two[0]->descriptor + 32),
              std::vector<uint8_t>(two[1]->descriptor, two[1]->descriptor + 32));
    // Below 0.8 the second direction is no peak.
    EXPECT_EQ(buildAt(detector, {{31, 33, 50, binCentre(5)}, {31, 29, 39.0f, binCentre(20)}}).size(), 1u);

    // A gradient only at the centre sets the orientation but takes no part in the histogram:
    // the zero vector gives zero bytes, reduced or not.
    for (int d : {32, 144}) {
        gloh::Gloh centre(d);
        const auto lone = buildAt(centre, {{31, 31, 50, binCentre(3)}});
        ASSERT_EQ(lone.size(), 1u);
        EXPECT_EQ(std::vector<uint8_t>(lone[0]->descriptor, lone[0]->descriptor + d), std::vector<uint8_t>(std::size_t(d), 0));
    }

    // No gradient at all: no peak, no record.
    EXPECT_TRUE(buildAt(detector, {}).empty());
    // No detect call has run to release the level pictures, so the test frees them itself.
    detector.memory->FreePool(ScaleSpace::pyramidPool);
}

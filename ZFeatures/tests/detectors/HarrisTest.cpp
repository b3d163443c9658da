/*
 * Checks the corner detector, whose records hold a place and a scale but no descriptor, and the
 * factory that creates detectors from process-wide defaults. Detection runs on generated pictures,
 * and its result lists are compared as plain values, order included, between one thread and eight.
 * Tests that change a default use a fixture that saves the globals when it is built and puts them
 * back when it is destroyed, so the order of the tests does not matter.
 */
#include "KernelContext.h"
#include "ZFeatures/tests/FeatureTestPictures.h"
#include "detectors/DetectorDefaults.h"
#include "detectors/FeatureDetectorFactory.h"
#include "detectors/Gloh.h"
#include "detectors/Harris.h"

#include <gtest/gtest.h>

#include <tuple>

using ftest::points;

namespace {

// Restores the process-wide factory defaults and thread count a test changes.
class FactoryDefaults : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, since that just leaves the test body and the fixture is
    // still destroyed.
    ~FactoryDefaults() override
    {
        defaultDetectorType = type;
        defaultGlohDimension = dimension;
        defaultGlohStartLevel = start;
        defaultHarrisParameter = k;
        parallelThreads = threads;
    }

    // The initialisers read the globals while the fixture is constructed, before the test body can
    // change them.
    int type = defaultDetectorType;
    int dimension = defaultGlohDimension;
    int start = defaultGlohStartLevel;
    float k = defaultHarrisParameter;
    int threads = parallelThreads;
};

// Copies the list into values that can be compared across detectors, whose records have different
// addresses. List order is kept, and a null head gives an empty result.
std::vector<std::tuple<double, double, double>> positions(const FeaturePoint* head)
{
    std::vector<std::tuple<double, double, double>> out;
    for (const FeaturePoint* p = head; p; p = p->next)
        out.emplace_back(p->y, p->x, p->scale);
    return out;
}

} // namespace

TEST(Harris, RecordsCarryPositionAndScaleOnly)
{
    HarrisImpl harris(0.08f);
    EXPECT_EQ(harris.name, QStringLiteral("Harris"));
    EXPECT_EQ(harris.descriptorSize(), 0);
    EXPECT_EQ(harris.descriptorKind(), 2);
    // Refinement is off, so keypoints stay on whole rows and columns of their level; the grid
    // check below depends on it.
    EXPECT_EQ(harris.skipRefinement, 1);
    EXPECT_EQ(harris.harrisK, 0.08f);

    // A keypoint at row 20, column 30 of level 2.
    const ScaleSpace::Candidate c{2, 20.0f, 30.0f, 1.7f, 0.0f, 1.0 * 1.5 * 1.5, nullptr, nullptr};
    // With factor 2.25 the row becomes 20.5 x 2.25 - 0.5 = 45.625, the column 30.5 x 2.25 - 0.5 =
    // 68.125 and the scale 1.7 x 2.25 = 3.825. The gradient pictures may be null, as no descriptor
    // is built.
    const FeaturePoint* p = harris.buildKeypoint(c, nullptr);
    EXPECT_EQ(p->y, 45.625);
    EXPECT_EQ(p->x, 68.125);
    EXPECT_EQ(p->scale, double(3.825f));
    EXPECT_EQ(p->next, nullptr);

    const auto found = points(harris.detect(ftest::texturePicture(320, 240, 5)));
    ASSERT_GT(found.size(), 10u);
    for (const FeaturePoint* q : found) {
        EXPECT_EQ(q->descriptor, nullptr);
        EXPECT_EQ(q->descriptorSize, 0);
        EXPECT_EQ(q->orientation, 0.0);
        EXPECT_EQ(q->response, 0.0);
        // Integer level positions: (row + 0.5) f - 0.5 with f = 1.5^L.
        bool onGrid = false;
        // Undoes the mapping for each level factor: y = 45.625 with 2.25 gives back row 20. Row
        // and scale must fit the same factor; the small tolerance absorbs rounding in the
        // division.
        for (double f : {1.5, 2.25, 3.375, 5.0625, 7.59375})
            onGrid = onGrid || (std::fabs(std::round((q->y + 0.5) / f - 0.5) - ((q->y + 0.5) / f - 0.5)) < 1e-9
                                && q->scale == double(float(f * 1.7f)));
        EXPECT_TRUE(onGrid) << q->y << " " << q->scale;
    }
}

TEST(Harris, FlatOrSmallPicturesGiveNothing)
{
    HarrisImpl harris(0.05f);
    ZImage flat(300, 200, ZImage::Grey, 8, true);
    EXPECT_EQ(harris.detect(flat), nullptr);
    // One short side is enough to give nothing, whether it is the height or the width.
    EXPECT_EQ(harris.detect(ftest::texturePicture(400, 26, 2)), nullptr);
    EXPECT_EQ(harris.detect(ftest::texturePicture(26, 400, 2)), nullptr);
}

TEST_F(FactoryDefaults, HarrisResultsDoNotDependOnTheThreadCount)
{
    const ZImage picture = ftest::texturePicture(480, 360, 9);
    // Set before the detector is made, so construction and detection both see the same count.
    parallelThreads = 1;
    HarrisImpl one(0.08f);
    const auto serial = positions(one.detect(picture));
    parallelThreads = 8;
    HarrisImpl eight(0.08f);
    EXPECT_EQ(positions(eight.detect(picture)), serial);
    // Two empty lists would be equal as well, so the comparison needs real points.
    EXPECT_FALSE(serial.empty());

    // The measure itself, bit for bit.
    HarrisImpl a(0.05f), b(0.05f);
    // 101 rows do not divide evenly among 8 threads, so the shares of work differ in size.
    PyramidImage* image = a.newPicture(101, 77);
    for (int r = 0; r < 101; ++r)
        for (int c = 0; c < 77; ++c)
            image->lines[r][c] = float((r * 37 + c * 11) % 29);
    parallelThreads = 1;
    PyramidImage* s = a.cornerness(*image, 0, 0.05f);
    parallelThreads = 8;
    PyramidImage* p = a.cornerness(*image, 0, 0.05f);
    // The outermost rows and columns are left out: columns 1 to 75 of 77 are compared. Comparing
    // bytes is stricter than comparing floats, as 0 and -0 differ.
    for (int r = 1; r < 100; ++r)
        EXPECT_EQ(std::memcmp(s->lines[r] + 1, p->lines[r] + 1, 75 * sizeof(float)), 0) << r;
    // Both results live in this pool, so it is freed after the comparison.
    a.memory->FreePool(ScaleSpace::pyramidPool);
}

TEST_F(FactoryDefaults, TheFactoryFollowsTheDefaults)
{
    // -1 asks for the default type; 1 and 2 name a type directly, and other numbers such as 0 and
    // 3 give a null pointer.
    const QSharedPointer<ZFeatureDetector> byDefault = createFeatureDetector(-1);
    auto* g = dynamic_cast<gloh::Gloh*>(byDefault.data());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->descriptorSize(), 32);
    EXPECT_EQ(g->startLevel, 2);
    EXPECT_TRUE(createFeatureDetector(0).isNull());
    EXPECT_TRUE(createFeatureDetector(3).isNull());
    EXPECT_EQ(defaultDescriptorSize(), 32);

    defaultGlohDimension = 128;
    defaultGlohStartLevel = 3;
    // The defaults are read when a detector is created, so the changes above show in this new one.
    const QSharedPointer<ZFeatureDetector> wide = createFeatureDetector(1);
    EXPECT_EQ(wide->descriptorSize(), 128);
    EXPECT_EQ(dynamic_cast<gloh::Gloh*>(wide.data())->startLevel, 3);

    defaultHarrisParameter = 0.08f;
    const QSharedPointer<ZFeatureDetector> harris = createFeatureDetector(2);
    ASSERT_NE(dynamic_cast<HarrisImpl*>(harris.data()), nullptr);
    EXPECT_EQ(dynamic_cast<HarrisImpl*>(harris.data())->harrisK, 0.08f);
    // Stays 2 although the GLOH default was set to 3 above: that setting does not reach this
    // detector.
    EXPECT_EQ(dynamic_cast<HarrisImpl*>(harris.data())->startLevel, 2);

    defaultDetectorType = 2;
    EXPECT_EQ(defaultDescriptorSize(), 0);
    EXPECT_NE(dynamic_cast<HarrisImpl*>(createFeatureDetector(-1).data()), nullptr);
    // For a type that does not exist the size is 0, the same answer as for a detector without
    // descriptors.
    defaultDetectorType = 7;
    EXPECT_EQ(defaultDescriptorSize(), 0);
}

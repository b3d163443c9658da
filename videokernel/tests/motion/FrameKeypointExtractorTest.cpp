/*
 * Tests FrameKeypointExtractor in the order its results are used: detection into caller-owned
 * records, descriptor distance, the two matchers, then optical flow. Detection runs against a
 * scripted detector, so positions, descriptors and capacity are checked with exact numbers. The
 * matchers run on hand-made descriptor sets whose distances from zero are chosen, which puts the
 * ratio tests right at their limits. Flow runs on two renderings of one noise texture with a known
 * shift, so the expected position of each point is computed instead of recorded. Records,
 * descriptor bytes and lists are linked by raw pointers, so the vectors behind them must keep
 * their size while a list is in use.
 */
#include "motion/FrameKeypointExtractor.h"

#include "KernelContext.h"
#include "detectors/FeatureDetectorFactory.h"
#include "document/PanoLink.h"
#include "videokernel/tests/motion/MotionTestSupport.h"

#include <gtest/gtest.h>

#ifdef ZEVRA_TEST_OPENCV
#include <opencv2/video/tracking.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using motiontest::ScriptedDetector;
using motiontest::NoiseTexture;

namespace {

ZImage greyFrame(int width, int height, uint8_t value = 77)
{
    // Rows are filled through line(y), so the helper does not depend on how far apart the rows lie
    // in memory.
    ZImage frame(width, height, ZImage::Grey, 8, true);
    for (int y = 0; y < height; ++y)
        std::memset(frame.line(y), value, std::size_t(width));
    return frame;
}

} // namespace

TEST(FrameKeypointExtractor, DetectsOnTheReducedFrameAndScalesPositionsBack)
{
    // r is the reduction; cols and rows are the expected size of the reduced picture, rounded
    // down: 1000 / 3 gives 333 and leaves one pixel over.
    struct Case { int w, h, r, cols, rows; };
    for (const Case c : {Case{1920, 1080, 4, 480, 270}, Case{1000, 1000, 3, 333, 333}, Case{7, 5, 1, 7, 5}}) {
        // The shared pointer owns the detector; raw is kept only to script it and to read back
        // what it was given, and must not be deleted.
        auto* raw = new ScriptedDetector(16);
        QSharedPointer<ZFeatureDetector> detector(raw);
        raw->setPoints({{10.5, 20.25}, {1.0, 2.0}});
        FrameKeypointExtractor extractor(16);
        std::vector<FrameKeypoint> records(4);
        for (auto& r : records) {
            r.scale = 9.0;       // fields the extraction does not own keep their values
            r.response = -3.0;
        }
        std::vector<uint8_t> descriptors(4 * 16, 0);
        FrameKeypointList list;
        const int n = extractor.extract(greyFrame(c.w, c.h), c.r, list, records.data(), descriptors.data(), 4, 5,
                                        detector);
        // Two points were scripted and there is room for four, so the count is the number found,
        // not the capacity.
        ASSERT_EQ(n, 2);
        EXPECT_EQ(raw->lastWidth, c.cols);
        EXPECT_EQ(raw->lastHeight, c.rows);
        // The detector is asked with -1 even though the capacity is 4: the limit is applied when
        // records are filled, not passed down.
        EXPECT_EQ(raw->lastMax, -1);
        // Averaging a uniform frame must leave its value, so a sum that is not divided by the
        // block size shows up here.
        EXPECT_FLOAT_EQ(raw->lastFirstSample, 77.0f);
        ASSERT_EQ(list.size(), 2u);
        // The list holds pointers into the caller's array, not copies, so the records must outlive
        // the list.
        EXPECT_EQ(list[0], &records[0]);
        // Reduced pixel j averages the frame's pixels [j s, (j + 1) s): its centre j + 0.5 lies
        // at (j + 0.5) s in the frame's edge coordinates, pixel centres being at k + 0.5.
        const double sy = double(c.h) / c.rows, sx = double(c.w) / c.cols;
        // The scale is the true ratio of the sizes, not r: for 1000 x 1000 at 3 it is 1000 / 333,
        // so 10.5 maps to about 32.533, where a factor of 3 would give 32.5. In the 7 x 5 case the
        // point comes back unchanged although it lies outside the frame, so positions are not
        // clipped.
        EXPECT_DOUBLE_EQ(records[0].y, (10.5 + 0.5) * sy - 0.5);
        EXPECT_DOUBLE_EQ(records[0].x, (20.25 + 0.5) * sx - 0.5);
        EXPECT_EQ(records[0].imageIndex, 5);
        // The chain must run through the caller's records; links copied from the detector's points
        // would lead back into its own storage.
        EXPECT_EQ(records[0].next, &records[1]);
        EXPECT_EQ(records[1].next, nullptr);
        EXPECT_EQ(records[0].scale, 9.0);
        EXPECT_EQ(records[1].response, -3.0);
        // Descriptors are packed in record order, 16 bytes each, so the second starts at offset
        // 16. Its byte 3 is 1 + 3 = 4 by the detector's pattern, which proves that the right
        // point's bytes were copied.
        EXPECT_EQ(records[1].descriptor, descriptors.data() + 16);
        EXPECT_EQ(records[1].descriptor[3], uint8_t(1 + 3));
        EXPECT_EQ(records[1].descriptorSize, 1);
    }
    // 1920 x 1080 at 4: reduced pixel 10 is the mean of frame pixels 40 to 43 (centre 41.5), so
    // (10.5, 20.25) -> (43.5, 82.5), not (42, 81).
    auto* raw = new ScriptedDetector(0);
    QSharedPointer<ZFeatureDetector> detector(raw);
    raw->setPoints({{10.5, 20.25}});
    FrameKeypointExtractor extractor(0);
    FrameKeypoint record{};
    FrameKeypointList list;
    extractor.extract(greyFrame(1920, 1080), 4, list, &record, nullptr, 1, 0, detector);
    // Exact comparison is fine here, since 11 * 4 - 0.5 and 20.75 * 4 - 0.5... equal 43.5 and 82.5
    // without rounding in binary.
    EXPECT_EQ(record.y, 43.5);
    EXPECT_EQ(record.x, 82.5);
}

TEST(FrameKeypointExtractor, CapacityKeepsTheFirstPointsAndDescriptorsNeedAFlagAndABlock)
{
    auto* raw = new ScriptedDetector(8);
    QSharedPointer<ZFeatureDetector> detector(raw);
    // Ten points come back in index order with y = 0, 1, 2 and so on, so y and the first
    // descriptor byte both tell which point a record holds.
    raw->setCount(10);
    FrameKeypointExtractor extractor(8);
    std::vector<FrameKeypoint> records(3);
    std::vector<uint8_t> descriptors(3 * 8, 0);
    FrameKeypointList list;
    EXPECT_EQ(extractor.extract(greyFrame(64, 64), 1, list, records.data(), descriptors.data(), 3, 1, detector), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[std::size_t(i)].y, double(i));
        EXPECT_EQ(records[std::size_t(i)].descriptor[0], uint8_t(i));
    }
    // The detector's third point links on to a fourth; the record must end the chain at the
    // capacity instead of taking over that link.
    EXPECT_EQ(records[2].next, nullptr);

    // The first point's flag 0: no descriptors at all.
    raw->setPoints({{1, 1}, {2, 2}}, 0);
    // The same records are used again, so the null and 0 expected below also show that values left
    // by the previous call are overwritten.
    extractor.extract(greyFrame(64, 64), 1, list, records.data(), descriptors.data(), 3, 1, detector);
    EXPECT_EQ(records[0].descriptor, nullptr);
    EXPECT_EQ(records[0].descriptorSize, 0);
    // No block: no descriptors.
    raw->setPoints({{1, 1}});
    extractor.extract(greyFrame(64, 64), 1, list, records.data(), nullptr, 3, 1, detector);
    EXPECT_EQ(records[0].descriptor, nullptr);
    // Nothing found: empty list.
    raw->setPoints({});
    // The list still holds the point of the previous call, so finding nothing has to clear it as
    // well as return 0.
    EXPECT_EQ(extractor.extract(greyFrame(64, 64), 1, list, records.data(), descriptors.data(), 3, 1, detector), 0);
    EXPECT_TRUE(list.empty());
    // Bad input is refused.
    EXPECT_THROW(extractor.extract(greyFrame(64, 64), 0, list, records.data(), nullptr, 3, 1, detector),
                 std::invalid_argument);
    // The extractor takes grey frames only, and a reduction of 0, tried above, has no reduced
    // size.
    ZImage rgb(8, 8, ZImage::RGB, 8, true);
    EXPECT_THROW(extractor.extract(rgb, 1, list, records.data(), nullptr, 3, 1, detector), std::invalid_argument);
}

TEST(FrameKeypointExtractor, DescriptorDistanceIsTheSquaredL2SumVectorAndScalarAlike)
{
    FrameKeypointExtractor e32(32);
    std::vector<uint8_t> zeros(32, 0), full(32, 255);
    // The largest possible sum for 32 bytes: 32 * 255 * 255 = 2080800. It does not fit in 16 bits,
    // so an accumulator that is too narrow would fail here.
    EXPECT_EQ(e32.descriptorDistance(zeros.data(), full.data()), 2080800u);
    EXPECT_EQ(e32.descriptorDistanceScalar(zeros.data(), full.data()), 2080800u);

    // 128 is a multiple of the usual vector widths, 36 leaves a tail after 16 or 32 bytes, and 7
    // is shorter than one such vector, so the main loop and the remainder are both compared with
    // the scalar sum.
    for (int size : {128, 36, 7}) {
        FrameKeypointExtractor e(size);
        std::mt19937 rng(size);
        std::vector<uint8_t> a(1500 * std::size_t(size)), b(1500 * std::size_t(size));
        for (auto& v : a)
            v = uint8_t(rng());
        for (auto& v : b)
            v = uint8_t(rng());
        // Mismatches are counted and checked once per size, because an expectation per pair would
        // run 2.25 million times.
        std::size_t differing = 0;
        for (int i = 0; i < 1500; ++i)
            for (int j = 0; j < 1500; ++j) {
                const uint8_t* p = a.data() + std::size_t(i) * std::size_t(size);
                const uint8_t* q = b.data() + std::size_t(j) * std::size_t(size);
                differing += e.descriptorDistance(p, q) != e.descriptorDistanceScalar(p, q);
            }
        EXPECT_EQ(differing, 0u) << size;
    }
}

namespace {

// Records whose descriptors lie back to back in one block (as the FLANN matcher reads them).
struct DescriptorSet
{
    // Both vectors get their final size here, because the records, their next links and the list
    // point into them. Growing a vector, or copying a set, would leave pointers to the wrong
    // storage. A record's position encodes its index (y = 100 + i, x = 200 + i), so a match can be
    // read off its coordinates. A count of 0 gives an empty list.
    DescriptorSet(int count, int size, int tag) : bytes(std::size_t(count) * std::size_t(size), 0), records(std::size_t(count))
    {
        for (int i = 0; i < count; ++i) {
            FrameKeypoint& r = records[std::size_t(i)];
            r = FrameKeypoint{};
            r.descriptor = bytes.data() + std::size_t(i) * std::size_t(size);
            r.descriptorSize = 1;
            r.imageIndex = tag;
            r.y = 100 + i;
            r.x = 200 + i;
            r.next = i + 1 < count ? &records[std::size_t(i + 1)] : nullptr;
            list.push_back(&r);
        }
    }
    // Scratch of the FLANN matcher for n threads and k = 2.
    void addScratch(int n)
    {
        // Each record gets n * 2 consecutive slots, one pair per thread: with 4 threads, record 1
        // starts at slot 8. Calling this again moves the storage and sets the pointers anew.
        distances.assign(records.size() * std::size_t(n) * 2, 0.0);
        neighbours.assign(records.size() * std::size_t(n) * 2, nullptr);
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i].matchDistances = distances.data() + i * std::size_t(n) * 2;
            records[i].matches = neighbours.data() + i * std::size_t(n) * 2;
        }
    }
    uint8_t* at(int i) { return records[std::size_t(i)].descriptor; }

    std::vector<uint8_t> bytes;
    std::vector<FrameKeypoint> records;
    FrameKeypointList list;
    std::vector<double> distances;
    std::vector<FeaturePoint*> neighbours;
};

// A descriptor whose squared distance from zero is d, spread over bytes as squares.
void setDistance(uint8_t* descriptor, int d)
{
    int j = 0;
    while (d > 0) {
        // Takes the largest square that fits each time: 30 becomes 5, 2, 1 (25 + 4 + 1) and 5000
        // becomes 70, 10. Only these leading bytes are written, so the descriptor must be zero
        // beforehand, and d must stay below 256 * 256 for the root to fit in a byte.
        int v = int(std::sqrt(double(d)));
        descriptor[j++] = uint8_t(v);
        d -= v * v;
    }
}

} // namespace

TEST(FrameKeypointExtractor, BruteForceAcceptsRatiosBelowSixTenths)
{
    struct Case { int best, second; bool accepted; };
    // 30 / 50 is exactly the limit and is refused, 29 / 50 = 0.58 passes. Two distances of 0 give
    // no usable ratio and must be refused, while 0 against 10 is a clear match.
    const Case cases[] = {{30, 50, false}, {29, 50, true}, {0, 0, false}, {0, 10, true}, {50, 50, false}};
    FrameKeypointExtractor extractor(32);
    for (const Case c : cases) {
        DescriptorSet current(1, 32, 0), previous(3, 32, 1);
        // The runner-up stands before the best in the list, so the matcher has to move its earlier
        // best down to second when a nearer point turns up. The third point is far enough away not
        // to take part.
        setDistance(previous.at(0), c.second);
        setDistance(previous.at(1), c.best);
        setDistance(previous.at(2), c.second + 1000);
        PanoLink link(4);
        const int rows = extractor.matchBruteForce(current.list, previous.list, link);
        ASSERT_EQ(rows, c.accepted ? 1 : 0) << c.best << "/" << c.second;
        if (c.accepted) {
            // A match is one column: row 0 holds y and row 1 holds x, with the current point in
            // points1 and the previous one in points2.
            EXPECT_EQ(link.points1.at(0, 0), 100.0);
            EXPECT_EQ(link.points1.at(1, 0), 200.0);
            EXPECT_EQ(link.points2.at(0, 0), 101.0);   // the best previous point
            EXPECT_EQ(link.points2.at(1, 0), 201.0);
            // The score is a float quotient widened to double; the plain double 29.0 / 50.0 would
            // differ from it in the last digits.
            EXPECT_DOUBLE_EQ(link.scores.at(0, 0), double(float(c.best) / float(c.second)));
        }
    }
    // One previous point: every current point is accepted (second best stays at the maximum).
    DescriptorSet current(5, 32, 0), previous(1, 32, 1);
    for (int i = 0; i < 5; ++i)
        setDistance(current.at(i), 1000 + i);
    PanoLink link(5);
    EXPECT_EQ(extractor.matchBruteForce(current.list, previous.list, link), 5);
    // No previous point, or a link without room.
    DescriptorSet none(0, 32, 1);
    EXPECT_EQ(extractor.matchBruteForce(current.list, none.list, link), 0);
    // All five points would match, but the link has room for two, so matching stops there instead
    // of writing past its columns.
    PanoLink small(2);
    EXPECT_EQ(extractor.matchBruteForce(current.list, previous.list, small), 2);
}

TEST(FrameKeypointExtractor, FlannAcceptsRatiosUpToThreeQuarters)
{
    // The scratch must cover each thread the matcher may use, and at least one when
    // parallelThreads is 0 or less.
    const int threads = std::max(1, parallelThreads);
    FrameKeypointExtractor extractor(32);
    struct Case { int best, second; bool accepted; };
    // Here the limit itself counts as a match: 3 / 4 = 0.75 passes and 76 / 100 is refused.
    for (const Case c : {Case{3, 4, true}, Case{76, 100, false}, Case{0, 9, true}}) {
        DescriptorSet indexed(3, 32, 0), queries(1, 32, 1);
        setDistance(indexed.at(0), c.second);
        setDistance(indexed.at(1), c.best);
        setDistance(indexed.at(2), 5000);
        // Only the second list needs scratch, since the neighbours found are stored with the
        // queries.
        queries.addScratch(threads);
        PanoLink link(4);
        const int rows = extractor.match(indexed.list, queries.list, link, 2);
        ASSERT_EQ(rows, c.accepted ? 1 : 0) << c.best << "/" << c.second;
        if (rows) {
            // The search runs from the second list into the first, the other way round from
            // matchBruteForce, yet points1 still belongs to the first list.
            EXPECT_EQ(link.points1.at(0, 0), 101.0);  // the nearest indexed record
            EXPECT_EQ(link.points2.at(0, 0), 100.0);  // the query
            EXPECT_FLOAT_EQ(float(link.scores.at(0, 0)), float(c.best) / float(c.second));
        }
    }
    DescriptorSet indexed(3, 32, 0), empty(0, 32, 1);
    PanoLink link(4);
    EXPECT_EQ(extractor.match(indexed.list, empty.list, link, 2), 0);
    // The indexed set now stands in for the queries and has no scratch, so the matcher has to
    // return before it uses any.
    EXPECT_EQ(extractor.match(empty.list, indexed.list, link, 2), 0);
}

// ---- optical flow -------------------------------------------------------------------------

namespace {

// Two pictures of one texture, the second moved by (10, -5) quarter pixels, which is 2.5 to the
// right and 1.25 up, with corner points of the first and a pyramid for each picture.
struct FlowFixture
{
    FlowFixture()
        : texture(11, 320, 180), previous(texture.render(320, 180, 0, 0)), current(texture.render(320, 180, 10, -5)),
          p1(320, 180, 2, {1, 1, 1, 1, 1}, 2.0f), p2(320, 180, 2, {1, 1, 1, 1, 1}, 2.0f)
    {
        // Corners of the previous frame from the project's Harris detector.
        QSharedPointer<ZFeatureDetector> harris = createFeatureDetector(2);
        FrameKeypointExtractor extractor(0);
        // Sized before the extraction and left alone afterwards, because the list read below
        // points into it.
        records.resize(3000);
        FrameKeypointList list;
        extractor.extract(previous, 1, list, records.data(), nullptr, 3000, 0, harris);
        for (const FrameKeypoint* k : list)
            points.push_back({float(k->x), float(k->y)});
    }
    // Members are initialised in the order of declaration, so the texture must stay ahead of the
    // pictures rendered from it.
    NoiseTexture texture;
    ZImage previous, current;
    FlowPyramid p1, p2;
    std::vector<FrameKeypoint> records;
    std::vector<FlowPoint> points;
};

} // namespace

TEST(FrameKeypointExtractor, PyramidLevelsRoundUpAndAverageFiveByFiveBoxes)
{
    FlowPyramid pyramid(7, 5, 2, {1, 1, 1, 1, 1}, 2.0f);
    // Sizes halve and round up: 7 x 5 becomes 4 x 3, then 2 x 2, so an odd last column or row
    // keeps a pixel.
    EXPECT_EQ(pyramid.width(1), 4);
    EXPECT_EQ(pyramid.height(1), 3);
    EXPECT_EQ(pyramid.width(2), 2);
    EXPECT_EQ(pyramid.height(2), 2);
    std::vector<uint8_t> base(35);
    for (int i = 0; i < 35; ++i)
        base[std::size_t(i)] = uint8_t(i * 7);
    pyramid.build(base.data(), 7);
    // Pixel (1, 1) of level 1 is the mean of the 5 x 5 box around (2, 2), rows 0..4, columns 0..4.
    int sum = 0;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            sum += base[std::size_t(y * 7 + x)];
    // Adding 12, half of 25 rounded down, rounds the mean to the nearest integer. The box here
    // sums to 2800, so the pixel is 112.
    EXPECT_EQ(pyramid.pixels(1)[1 * 4 + 1], uint8_t((sum + 12) / 25));
    // Pixel (0, 0) replicates the border: rows -2..2 and columns -2..2 clamp to 0.
    int corner = 0;
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x)
            corner += base[std::size_t(std::max(0, y) * 7 + std::max(0, x))];
    // The clamped box sums to 840, a mean of 33.6, so rounding gives 34 where truncation would
    // give 33.
    EXPECT_EQ(pyramid.pixels(1)[0], uint8_t((corner + 12) / 25));
    EXPECT_THROW(FlowPyramid(0, 5, 2, {1, 1, 1, 1, 1}, 2.0f), std::invalid_argument);
}

TEST(FrameKeypointExtractor, FlowFollowsAShiftedTextureToAFewHundredthsOfAPixel)
{
    FlowFixture f;
    ASSERT_GE(f.points.size(), 100u);
    // This array is both input and output: it holds the starting guess and receives the tracked
    // positions.
    std::vector<FlowPoint> next = f.points;   // start at the previous positions
    std::vector<uint8_t> status;
    std::vector<float> errors;
    FlowPyramid* pyramids[2] = {&f.p1, &f.p2};
    FrameKeypointExtractor extractor(0);
    EXPECT_EQ(extractor.computeOpticalFlow(f.previous, f.current, f.points.data(), next.data(), status, 0.05f, errors,
                                           int(f.points.size()), 5, 2, 20, pyramids),
              0);
    ASSERT_EQ(status.size(), f.points.size());
    // With a 5 x 5 window on 8-bit pictures the interpolation and rounding leave a few hundredths
    // of a pixel: OpenCV's tracker reaches 74 % within 0.05 px on these frames, this one 77 %.
    std::size_t close = 0, within = 0;
    for (std::size_t i = 0; i < f.points.size(); ++i) {
        // The error is measured against the known shift of (+2.5, -1.25), not against another
        // tracker.
        const double ex = next[i].x - (f.points[i].x + 2.5), ey = next[i].y - (f.points[i].y - 1.25);
        if (status[i] && std::hypot(ex, ey) <= 0.05)
            ++close;
        if (status[i] && std::hypot(ex, ey) <= 0.1)
            ++within;
        if (status[i]) {
            EXPECT_GE(errors[i], 0.0f);
            EXPECT_LT(errors[i], 10.0f);
        }
    }
    // The shares are taken of all points, so a lost point counts as a miss and cannot improve the
    // result.
    EXPECT_GE(double(within), 0.95 * double(f.points.size())) << within << " of " << f.points.size();
    EXPECT_GE(double(close), 0.7 * double(f.points.size())) << close << " of " << f.points.size();

    // Points whose window leaves the picture are not found.
    std::vector<FlowPoint> edge = {{0.5f, 90.0f}, {160.0f, 179.0f}};
    std::vector<FlowPoint> edgeNext = edge;
    extractor.computeOpticalFlow(f.previous, f.current, edge.data(), edgeNext.data(), status, 0.05f, errors, 2, 5, 2,
                                 20, pyramids);
    // A 5 x 5 window reaches 2 pixels each way: from x = 0.5 to -1.5, and from y = 179 to 181 in a
    // picture 180 rows high.
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 0);
    // A flat picture has no invertible gradient matrix.
    ZImage flat(320, 180, ZImage::Grey, 8, true);
    // The point lies in the middle, so its window stays inside and only the missing gradient can
    // make it fail.
    std::vector<FlowPoint> middle = {{160.0f, 90.0f}}, middleNext = middle;
    extractor.computeOpticalFlow(flat, flat, middle.data(), middleNext.data(), status, 0.05f, errors, 1, 5, 2, 20,
                                 pyramids);
    EXPECT_EQ(status[0], 0);
    // Frames of another size are refused.
    ZImage other(321, 180, ZImage::Grey, 8, true);
    // The pyramids were built for a width of 320, so a frame 321 wide does not fit them.
    EXPECT_THROW(extractor.computeOpticalFlow(other, f.current, middle.data(), middleNext.data(), status, 0.05f, errors,
                                              1, 5, 2, 20, pyramids),
                 std::invalid_argument);
}

#ifdef ZEVRA_TEST_OPENCV
TEST(FrameKeypointExtractor, FlowAgreesWithOpenCvPyramidalLucasKanade)
{
    FlowFixture f;
    // Start both from a guess half a pixel off the previous position.
    std::vector<FlowPoint> next(f.points.size());
    std::vector<cv::Point2f> cvPrev, cvNext;
    for (std::size_t i = 0; i < f.points.size(); ++i) {
        // Both trackers get the same guess, so a difference in the results cannot come from the
        // start.
        next[i] = {f.points[i].x + 0.5f, f.points[i].y};
        cvPrev.push_back({f.points[i].x, f.points[i].y});
        cvNext.push_back({next[i].x, next[i].y});
    }
    std::vector<uint8_t> status, cvStatus;
    std::vector<float> errors, cvErrors;
    FlowPyramid* pyramids[2] = {&f.p1, &f.p2};
    FrameKeypointExtractor extractor(0);
    extractor.computeOpticalFlow(f.previous, f.current, f.points.data(), next.data(), status, 0.05f, errors,
                                 int(f.points.size()), 5, 2, 20, pyramids);
    // These headers wrap the frames' own memory with their row stride and copy nothing, so the
    // fixture must outlive them.
    const cv::Mat a(180, 320, CV_8UC1, f.previous.line(0), f.previous.bytesPerLine());
    const cv::Mat b(180, 320, CV_8UC1, f.current.line(0), f.current.bytesPerLine());
    // The flag makes OpenCV read cvNext as the starting guess; without it the guess would be
    // ignored. Window, level, iteration and step limits match those given to computeOpticalFlow.
    cv::calcOpticalFlowPyrLK(a, b, cvPrev, cvNext, cvStatus, cvErrors, cv::Size(5, 5), 2,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.05),
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    std::size_t agree = 0;
    // A point counts only when both trackers found it and their positions lie within 0.1 pixel.
    for (std::size_t i = 0; i < f.points.size(); ++i)
        if (status[i] && cvStatus[i] && std::hypot(next[i].x - cvNext[i].x, next[i].y - cvNext[i].y) <= 0.1)
            ++agree;
    EXPECT_GE(double(agree), 0.9 * double(f.points.size())) << agree << " of " << f.points.size();
}
#endif

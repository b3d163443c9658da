/*
 * Tests the seam object on small synthetic pictures whose edge maps and pixel owners can be worked
 * out by hand, by OpenCV or from a pinned digest. One group builds the edge map of a single
 * picture through a fixture helper; the other places pieces on a canvas, runs the whole object and
 * reads the owners back from the weight images of the pieces. Setting cycleCount to 0 before run()
 * leaves out the minimisers, so that a pixel goes to the first piece allowed to have it. Thread
 * counts are globals, which is why they are saved and put back.
 */
#include "seams/StitchingCut.h"

#include "kernel/tests/RenderTestSupport.h"

#include <QSignalSpy>

#include <algorithm>
#include <random>

#ifdef ZEVRA_TEST_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using namespace rendertest;

namespace {

// Fixture shared by the tests here. It pins the global coreThreads to 3 for the length of a test,
// so a test may change it freely: TearDown() puts back the value found at the start.
class StitchingCutTest : public RenderFixture
{
protected:
    void SetUp() override
    {
        RenderFixture::SetUp();
        savedCores = coreThreads;
        coreThreads = 3;
    }
    void TearDown() override
    {
        coreThreads = savedCores;
        RenderFixture::TearDown();
    }

    // The edge map of one colour image, built by a fresh object.
    std::vector<int> edgeMap(ZImageCached& colour, float distanceScale = 1.0f)
    {
        // The cut receives the address of this list, so the list is declared first and is
        // destroyed after it. It can stay empty because the map is built by a direct addEdgesMap()
        // call, not by run().
        RenderBuffersList none;
        StitchingCut cut(&none, 0, 0, &abort, nullptr, distanceScale);
        // Without run() the helper sets the full-scale sample value itself, and it must do so
        // before addEdgesMap(): 255 for 8 bits, 65535 for 16 bits and 1 for float pictures.
        cut.sampleRange = colour.bitsPerComponent == 8 ? 255 : colour.bitsPerComponent == 16 ? 65535 : 1;
        cut.addEdgesMap(&colour);
        std::vector<int> values;
        // Values are stored row by row, so the tests find pixel (x, y) at index y * width + x.
        for (int y = 0; y < colour.height; ++y)
            for (int x = 0; x < colour.width; ++x)
                values.push_back(int(grey(*cut.edgeMaps[0], x, y)));
        return values;
    }

    // A piece at reduction 1 whose reduced image is its own colour image.
    RenderBuffers* addPiece(Pieces& pieces, int x, int y, int w, int h, int weight = 255)
    {
        RenderBuffers* piece = pieces.add(makePiece(x, y, w, h, 8, {100, 100, 100, 255}, weight));
        // Both pointers name the same image, so a pixel that a test later sets in colourImage also
        // changes the reduced image. The preview position equals the piece position because
        // nothing is scaled.
        piece->previewImage = piece->colourImage;
        piece->previewX = x;
        piece->previewY = y;
        return piece;
    }

    // Passed by address to the cuts. It stays false here, and as a fixture member it outlives the
    // cuts that are local to a test.
    std::atomic<bool> abort{false};
    int savedCores = 1;
};

TEST_F(StitchingCutTest, UniformPictureGivesDistanceToBorderCappedAtTruncatedCap)
{
    // The first scale leaves the cap out of reach, the second makes it bite. 200 * 0.2895 is 57.9,
    // which must truncate to 57 and not round to 58.
    for (float scale : {1.0f, 0.2895f}) {
        ZImageCached colour(130, 124, ZImage::RGBA, 8);
        fillImage(colour, {80, 120, 40, 255});
        const int cap = int(std::max(10.0f, 200.0f * scale));
        const std::vector<int> map = edgeMap(colour, scale);
        int largest = 0;
        for (int y = 0; y < 124; ++y)
            for (int x = 0; x < 130; ++x) {
                // A flat picture has no edges inside, so the nearest zero is the picture border.
                // For example (3, 50) gives 3, and (129, 50) lies on the border and gives 0.
                const int expected = std::min({cap, x, y, 129 - x, 123 - y});
                ASSERT_EQ(map[y * 130 + x], expected) << x << "," << y << " scale " << scale;
                largest = std::max(largest, map[y * 130 + x]);
            }
        // With 124 rows the best rows are 61 and 62, both 61 away from the nearer border, which is
        // below the cap of 200. At the smaller scale those pixels are held at 57.
        EXPECT_EQ(largest, scale == 1.0f ? 61 : 57);
    }
}

TEST_F(StitchingCutTest, TinyPicturesAreAllZero)
{
    // In a picture two columns wide or one row high, each pixel lies on the border, so no distance
    // can grow above 0.
    for (auto size : {std::make_pair(2, 30), std::make_pair(30, 1)}) {
        ZImageCached colour(size.first, size.second, ZImage::RGBA, 8);
        fillImage(colour, {50, 50, 50, 255});
        for (int v : edgeMap(colour))
            ASSERT_EQ(v, 0);
    }
}

TEST_F(StitchingCutTest, HoleGivesNineByNineZerosAndCityBlockRing)
{
    ZImageCached colour(41, 41, ZImage::RGBA, 8);
    fillImage(colour, {90, 90, 90, 255});
    // Only alpha differs from the surroundings, so the zeros around this pixel come from the
    // missing data and not from a colour step.
    setPixel(colour, 20, 20, {90, 90, 90, 0});
    const std::vector<int> map = edgeMap(colour);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            // Subtracting 4 makes the distance start at the rim of the 9 x 9 block. For (26, 25),
            // dx is 2 and dy is 1, so the map holds 3, the sum and not the diagonal length. Nearer
            // the picture border the border distance wins: (5, 20) is 11 from the block but gives
            // 5.
            const int dx = std::max(0, std::abs(x - 20) - 4);
            const int dy = std::max(0, std::abs(y - 20) - 4);
            const int expected = std::min({dx + dy, x, y, 40 - x, 40 - y});
            ASSERT_EQ(map[y * 41 + x], expected) << x << "," << y;
        }
}

TEST_F(StitchingCutTest, MorphologyFillsEdgeSpeckAndRemovesNarrowStrip)
{
    // A bright pixel on flat grey is an edge speck: the closing fills it.
    ZImageCached speck(40, 40, ZImage::RGBA, 8);
    fillImage(speck, {100, 100, 100, 255});
    setPixel(speck, 20, 20, {255, 255, 255, 255});
    const std::vector<int> a = edgeMap(speck);
    // 19 is the plain distance to the right and bottom borders (39 - 20), so the speck has left no
    // trace. Had it survived as an edge, the value here would be 0.
    EXPECT_EQ(a[20 * 40 + 20], 19);

    // Two vertical edges three pixels apart: the flat strip between them is opened away.
    ZImageCached strip(60, 40, ZImage::RGBA, 8);
    fillImage(strip, {0, 0, 0, 255});
    for (int y = 0; y < 40; ++y)
        for (int x = 20; x < 40; ++x)
            setPixel(strip, x, y, {255, 255, 255, 255});
    for (int y = 0; y < 40; ++y)
        for (int x = 28; x < 31; ++x)
            setPixel(strip, x, y, {0, 0, 0, 255});
    // Row 20 is read because it is far from the top and bottom, and columns 28 to 30 are far from
    // the sides. Zeros there can only come from the removed strip.
    const std::vector<int> b = edgeMap(strip);
    for (int x = 28; x < 31; ++x)
        EXPECT_EQ(b[20 * 60 + x], 0) << x;
}

TEST_F(StitchingCutTest, SixteenBitAndFloatPicturesGiveTheEightBitMap)
{
    ZImageCached c8(36, 30, ZImage::RGBA, 8), c16(36, 30, ZImage::RGBA, 16), cf(36, 30, ZImage::RGBA, 32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 36; ++x) {
            const double v = (x / 9 + y / 10) % 2 ? 255 : 0;
            // One transparent pixel puts the alpha test of each sample format under the same
            // comparison as the colour edges.
            const double a = (x == 17 && y == 14) ? 0 : 255;
            setPixel(c8, x, y, {v, v, v, a});
            // 255 * 257 is 65535, so full scale maps exactly to full scale. The float picture gets
            // 1.0 for the same samples.
            setPixel(c16, x, y, {v * 257, v * 257, v * 257, a * 257});
            setPixel(cf, x, y, {v / 255, v / 255, v / 255, a / 255});
        }
    const std::vector<int> m8 = edgeMap(c8);
    EXPECT_EQ(edgeMap(c16), m8);
    EXPECT_EQ(edgeMap(cf), m8);
    // Guards against an empty success: three maps of nothing but zeros would also be equal.
    EXPECT_NE(std::count(m8.begin(), m8.end(), 0), long(m8.size()));
}

// The edge map of a textured picture with holes (blocks, a gradient, noise), pinned at three
// caps: the chamfer distances are held at the cap, so a change in the filters, the distance
// transform or the cap shows here.
TEST_F(StitchingCutTest, PinnedEdgeMapsOfATexturedPicture)
{
    const int w = 173;
    const int h = 131;
    ZImageCached colour(w, h, ZImage::RGBA, 8);
    // The standard fixes the output of mt19937 for a given seed, and the values are reduced with %
    // instead of a library distribution. The picture, and so the digests, do not depend on the
    // standard library in use.
    std::mt19937 random(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int block = ((x / 29 + y / 17) % 3) * 60;
            const int v = std::min(255, block + x / 3 + int(random() % 9));
            // The second draw happens only outside the disc around (120, 40), because || stops
            // early. Reordering the operands or the two draws shifts the random sequence for the
            // rest of the picture and changes the pinned digests.
            const bool hole = (x - 120) * (x - 120) + (y - 40) * (y - 40) < 40 || random() % 900 == 0;
            setPixel(colour, x, y, {double(v), double(255 - v), double(v / 2), hole ? 0.0 : 255.0});
        }
    struct Case
    {
        float scale;
        uint64_t digest;
    };
    // By the cap formula of the uniform test, these scales give 200, 26 and 10, the last one
    // sitting right at the lower limit.
    const Case cases[] = {
        {1.0f, 12228145880240194946ull}, {0.13f, 1378371073968248643ull}, {0.05f, 4904412960588914693ull}};
    for (const Case& c : cases) {
        uint64_t digest = 1469598103934665603ull;
        for (int v : edgeMap(colour, c.scale)) {
            // Mixing by xor and then a wrapping 64-bit multiply makes the digest depend on order,
            // so values that merely trade places are noticed too.
            digest ^= uint64_t(v);
            digest *= 1099511628211ull;
        }
        EXPECT_EQ(digest, c.digest) << "scale " << c.scale;
    }
}

#ifdef ZEVRA_TEST_OPENCV
// Flat pictures with random holes: the edge mask is the holes grown by the 9 x 9 window, and
// the rest of the pipeline must match OpenCV's morphology, L1 distance and truncation.
TEST_F(StitchingCutTest, RandomHoleMasksMatchOpenCv)
{
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        const int w = 30 + int(random() % 60);
        const int h = 20 + int(random() % 50);
        // The caps alternate between 26 and 200. The picture is at most 69 rows high, so distances
        // end at 34: only the even rounds can reach their cap.
        const float scale = round % 2 ? 1.0f : 0.13f;
        ZImageCached colour(w, h, ZImage::RGBA, 8);
        fillImage(colour, {70, 70, 70, 255});
        cv::Mat holes(h, w, CV_8U, cv::Scalar(0));
        const int count = 1 + int(random() % 12);
        for (int i = 0; i < count; ++i) {
            const int x = int(random() % unsigned(w));
            const int y = int(random() % unsigned(h));
            setPixel(colour, x, y, {70, 70, 70, 0});
            // The same position may be drawn twice. That is harmless, as picture and mask are both
            // just set again.
            holes.at<uint8_t>(y, x) = 255;
        }
        cv::Mat grown, mask, opened, cleaned;
        // The constant border of 0 counts the outside of the picture as free of holes, so the
        // border itself adds nothing to the grown mask.
        cv::dilate(holes, grown, cv::Mat::ones(9, 9, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, 0);
        cv::bitwise_not(grown, mask);
        const cv::Mat square = cv::Mat::ones(5, 5, CV_8U);
        // Opening comes before closing, and the two do not commute: strips too narrow for the 5 x
        // 5 square go first, then small gaps are filled. The replicated border keeps the picture
        // edge from acting as an edge in the mask.
        cv::morphologyEx(mask, opened, cv::MORPH_OPEN, square, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        cv::morphologyEx(opened, cleaned, cv::MORPH_CLOSE, square, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        // The border and the holes are zeroed after the morphology, since the closing could
        // otherwise fill them again. These zeros are the sources of the distance transform.
        cleaned.row(0).setTo(0);
        cleaned.row(h - 1).setTo(0);
        cleaned.col(0).setTo(0);
        cleaned.col(w - 1).setTo(0);
        cleaned.setTo(0, holes);
        cv::Mat distance, bytes, capped;
        cv::distanceTransform(cleaned, distance, cv::DIST_L1, 3);
        // L1 distances are whole numbers and stay at or below 34 here, so the conversion to bytes
        // loses nothing.
        distance.convertTo(bytes, CV_8U);
        // THRESH_TRUNC replaces larger values by the threshold and leaves the rest alone; the 255
        // argument has no effect in this mode.
        cv::threshold(bytes, capped, double(int(std::max(10.0f, 200.0f * scale))), 255, cv::THRESH_TRUNC);

        const std::vector<int> map = edgeMap(colour, scale);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(map[y * w + x], capped.at<uint8_t>(y, x)) << "round " << round << " at " << x << "," << y;
    }
}
#endif

TEST_F(StitchingCutTest, FirstComeOwnersAndStepsWithoutMinimiser)
{
    Pieces pieces;
    RenderBuffers* a = addPiece(pieces, 0, 0, 20, 10);
    // Covers canvas columns 10 to 29, so columns 10 to 19 are shared with the first piece. Column
    // x of the canvas is column x - 10 of this piece in the checks below.
    RenderBuffers* b = addPiece(pieces, 10, 0, 20, 10, -1);
    setPixel(*a->colourImage, 12, 5, {0, 0, 0, 0}); // a has no data there: b takes it
    StitchingCut cut(&pieces.list, 0, 0, &abort, nullptr, 1.0f);
    cut.cycleCount = 0;
    EXPECT_EQ(cut.nbSteps(), 3);
    // Attached before run(), so that steps emitted from its start are counted and can be compared
    // with the number announced by nbSteps().
    StepCounter<StitchingCut> steps(cut);
    cut.run();
    EXPECT_EQ(steps.steps.load(), cut.nbSteps());
    EXPECT_EQ(cut.overlapLists, (QVector<QVector<int>>{{1}, {0}}));
    ASSERT_NE(b->weightImage, nullptr); // the weightless piece takes its mask
    EXPECT_EQ(grey(*a->weightImage, 15, 3), 255);
    EXPECT_EQ(grey(*b->weightImage, 5, 3), 0);
    EXPECT_EQ(grey(*a->weightImage, 12, 5), 0); // a has no data there
    // Local column 2 is canvas column 12, the pixel where the first piece is transparent. Column
    // 15 below is canvas column 25, which the second piece alone covers.
    EXPECT_EQ(grey(*b->weightImage, 2, 5), 255);
    EXPECT_EQ(grey(*b->weightImage, 15, 5), 255);
    EXPECT_EQ(cut.ownerMaps[0], nullptr); // handed over at reduction 1
    EXPECT_EQ(cut.ownerMaps[1], nullptr);
}

// The seam object builds the edge maps of all its pieces side by side: each must be the map of
// its picture built alone.
TEST_F(StitchingCutTest, EdgeMapsOfAllPiecesMatchEachBuiltAlone)
{
    coreThreads = 4;
    Pieces pieces;
    std::mt19937 rng(5);
    // The numbers from this distribution may differ between standard libraries. That does no harm
    // here, since both sides of the comparison are built from the same picture and no value is
    // pinned.
    std::uniform_int_distribution<int> v(0, 255);
    for (int i = 0; i < 3; ++i) {
        RenderBuffers* piece = addPiece(pieces, 8 * i, 2 * i, 30 + 4 * i, 24);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 30 + 4 * i; ++x) {
                // The hole moves and grows with the index, and the width grows too, so a map
                // stored under the wrong piece or mixed with a neighbour's would not match.
                const bool hole = (x - 10 - 3 * i) * (x - 10 - 3 * i) + (y - 12) * (y - 12) < 9 + 4 * i;
                const double g = double((x * (i + 2) * 9 + (y * 7 >> i)) & 255);
                setPixel(*piece->colourImage, x, y, hole ? Pixel{0, 0, 0, 0} : Pixel{g, double(v(rng) & 0x0f), g, 255});
            }
    }
    // Taken before run() so that these maps describe the untouched pictures. The helper's default
    // scale of 1 equals the scale of the cut below, which keeps the caps alike.
    std::vector<std::vector<int>> alone;
    for (RenderBuffers* piece : pieces.list)
        alone.push_back(edgeMap(*piece->colourImage));
    StitchingCut cut(&pieces.list, 0, 0, &abort, nullptr, 1.0f);
    cut.cycleCount = 0;
    cut.run();
    ASSERT_EQ(cut.edgeMaps.size(), 3);
    for (int i = 0; i < 3; ++i) {
        std::vector<int> together;
        for (int y = 0; y < cut.edgeMaps[i]->height; ++y)
            for (int x = 0; x < cut.edgeMaps[i]->width; ++x)
                together.push_back(int(grey(*cut.edgeMaps[i], x, y)));
        EXPECT_EQ(together, alone[std::size_t(i)]) << "piece " << i;
        EXPECT_NE(std::count(together.begin(), together.end(), 0), std::ptrdiff_t(together.size())) << "piece " << i;
    }
}

TEST_F(StitchingCutTest, ConstraintPointsForbidWithinRadius)
{
    // One constraint point and the owners expected around it. The last number of the point names a
    // piece counted from 1: 2 reserves the surroundings for the second piece by forbidding the
    // first, -1 and -2 forbid the named piece, and 0 changes nothing.
    struct Case {
        const char* name;
        ConstraintPoint point;
        int ownerAt15;      // owner of (15, 5) in the overlap
        int ownerAt2;       // owner of (2, 5), covered by piece 0 only (-1: nobody)
    };
    // distanceScale 0.05: radius 5.
    const Case cases[] = {
        {"include b", {15, 5, 2}, 1, 0},
        {"exclude a", {3, 5, -1}, 0, -1},
        {"exclude b", {15, 5, -2}, 0, 0},
        {"code 0", {15, 5, 0}, 0, 0},
        {"exactly at radius", {20, 5, 2}, 0, 0},
    };
    for (const Case& c : cases) {
        Pieces pieces;
        RenderBuffers* a = addPiece(pieces, 0, 0, 20, 10);
        RenderBuffers* b = addPiece(pieces, 10, 0, 20, 10);
        StitchingCut cut(&pieces.list, 0, 0, &abort, nullptr, 0.05f);
        cut.cycleCount = 0;
        cut.setConstraintPoints({c.point});
        cut.run();
        // Canvas (15, 5) is local (5, 5) in the second piece. Full weight marks the owner, and -1
        // stands for a pixel that neither piece holds.
        const int owner15 = grey(*a->weightImage, 15, 5) == 255 ? 0 : grey(*b->weightImage, 5, 5) == 255 ? 1 : -1;
        const int owner2 = grey(*a->weightImage, 2, 5) == 255 ? 0 : -1;
        EXPECT_EQ(owner15, c.ownerAt15) << c.name;
        EXPECT_EQ(owner2, c.ownerAt2) << c.name;
    }
}

TEST_F(StitchingCutTest, WrapMakesPiecesAcrossTheSeamOverlap)
{
    for (int wrap : {0, 40}) {
        Pieces pieces;
        addPiece(pieces, 0, 0, 10, 8);
        RenderBuffers* b = addPiece(pieces, 35, 0, 10, 8); // columns 35..44 pass the edge at 40
        StitchingCut cut(&pieces.list, wrap, 0, &abort, nullptr, 1.0f);
        cut.cycleCount = 0;
        cut.run();
        // Without wrap, columns 0 to 9 and 35 to 44 are disjoint. With a wrap width of 40, column
        // 42 becomes column 2 and the pieces meet.
        EXPECT_EQ(cut.overlapLists[0].size(), wrap ? 1 : 0);
        // Columns 40..44 of b are columns 0..4 of a: with wrap, a owns them.
        EXPECT_EQ(grey(*b->weightImage, 7, 4), wrap ? 0 : 255) << wrap;
        // Local column 2 is canvas column 37, short of the wrap edge, so the second piece keeps it
        // in both rounds.
        EXPECT_EQ(grey(*b->weightImage, 2, 4), 255);
    }
}

TEST_F(StitchingCutTest, ReducedPieceResamplesItsOwnerMap)
{
    Pieces pieces;
    RenderBuffers* piece = pieces.add(makePiece(4, 2, 16, 16, 8, {10, 10, 10, 255}, 200));
    // At reduction 2 the piece position (4, 2) becomes (2, 1) and the 16 x 16 picture becomes 8 x
    // 8. The reduced image is a separate object here, unlike in addPiece().
    piece->previewFactor = 2;
    piece->previewX = 2;
    piece->previewY = 1;
    piece->previewImage = new ZImageCached(8, 8, ZImage::RGBA, 8);
    fillImage(*piece->previewImage, {10, 10, 10, 255});
    // The right half of the reduced image has no data. Reduced columns 4 to 7 correspond to full
    // columns 8 to 15, so ownership ends between full columns 7 and 8.
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 8; ++x)
            setPixel(*piece->previewImage, x, y, {10, 10, 10, 0});
    StitchingCut cut(&pieces.list, 0, 0, &abort, nullptr, 1.0f);
    cut.cycleCount = 0;
    cut.run();
    // An owned pixel keeps the piece's own weight of 200 rather than being raised to 255.
    EXPECT_EQ(grey(*piece->weightImage, 1, 8), 200);
    EXPECT_EQ(grey(*piece->weightImage, 14, 8), 0);
    // Column 7 touches the ownership boundary, so the enlarged map must give a blend there. A
    // value of exactly 0 or 200 would mean the map was enlarged without smoothing.
    const double seam = grey(*piece->weightImage, 7, 8);
    EXPECT_GT(seam, 0);
    EXPECT_LT(seam, 200);
    // The map had to be resampled to full size, so it was not handed over as the weight image and
    // the cut still holds it.
    EXPECT_NE(cut.ownerMaps[0], nullptr);
    // The test allocated this image, so it frees it here and clears the pointer, leaving the piece
    // with no dangling address.
    delete piece->previewImage;
    piece->previewImage = nullptr;
}

TEST_F(StitchingCutTest, FloatColoursComeBackAtLeastTheFloor)
{
    Pieces pieces;
    RenderBuffers* piece = pieces.add(makePiece(0, 0, 6, 6, 32, {0.0, 0.5, -1.0, 1.0}));
    piece->previewImage = piece->colourImage;
    StitchingCut cut(&pieces.list, 0, 0, &abort, nullptr, 1.0f);
    cut.run();
    const Pixel p = pixel(*piece->colourImage, 3, 3);
    // Zero and the negative sample both come back as 1e-5, written into the piece's own colour
    // image. The sample above the floor and the alpha must come through the pass unchanged, up to
    // rounding for the colour.
    EXPECT_FLOAT_EQ(float(p[0]), 1e-5f);
    EXPECT_NEAR(p[1], 0.5, 1e-6);
    EXPECT_FLOAT_EQ(float(p[2]), 1e-5f);
    EXPECT_EQ(p[3], 1.0);
}

} // namespace

// The whole seam pass through the minimisers wired into the seam object: two overlapping pieces
// equal but for a square in the first one. On one graph and in bands, every move emits its step,
// each overlap pixel ends with exactly one owner, no seam runs through the square, and the owners
// do not depend on the thread count.
TEST_F(StitchingCutTest, MinimisedSeamsThroughTheSeamObject)
{
    struct Run {
        int splitMax;
        int threads;
    };
    std::vector<std::vector<int>> owners;
    // A split of 0 keeps one graph and is run with 1 and 4 threads for the comparison at the end;
    // a split of 2 exercises the bands.
    for (const Run run : {Run{0, 1}, Run{0, 4}, Run{2, 2}}) {
        SCOPED_TRACE(testing::Message() << "split " << run.splitMax << " threads " << run.threads);
        const int savedThreads = parallelThreads;
        parallelThreads = run.threads;
        coreThreads = run.threads;
        Pieces pieces;
        RenderBuffers* a = addPiece(pieces, 0, 0, 40, 30);
        RenderBuffers* b = addPiece(pieces, 10, 0, 40, 30);
        // The 8 x 8 square lies wholly inside the overlap, canvas columns 10 to 39, so either
        // piece could supply all of it.
        for (int y = 10; y < 18; ++y)
            for (int x = 20; x < 28; ++x)
                setPixel(*a->colourImage, x, y, {250, 0, 0, 255});
        StitchingCut cut(&pieces.list, 0, run.splitMax, &abort, nullptr, 0.05f);
        StepCounter<StitchingCut> steps(cut);
        cut.run();
        // Restored right after the pass, before the checks, because TearDown() resets coreThreads
        // but the fixture shown here does not save this second global.
        parallelThreads = savedThreads;
        EXPECT_EQ(steps.steps.load(), cut.nbSteps());
        int inA = 0;
        for (int y = 10; y < 18; ++y)
            for (int x = 20; x < 28; ++x)
                inA += grey(*a->weightImage, x, y) == 255 ? 1 : 0;
        // The square may go to either piece, but not be divided: any count between 0 and 64 means
        // a seam cut through the visible difference.
        EXPECT_TRUE(inA == 0 || inA == 64) << inA << " of 64 square pixels kept by the first piece";
        std::vector<int> map;
        for (int y = 0; y < 30; ++y)
            for (int x = 10; x < 40; ++x) {
                const int ownA = grey(*a->weightImage, x, y) == 255;
                const int ownB = grey(*b->weightImage, x - 10, y) == 255;
                EXPECT_EQ(ownA + ownB, 1) << x << "," << y;
                map.push_back(ownA);
            }
        // Only the single-graph runs are compared with each other. The banded run has to meet the
        // checks above but need not choose the same seam.
        if (run.splitMax == 0)
            owners.push_back(map);
    }
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0], owners[1]);
}

// Linear blending of a panorama far larger than the pool: six 2000 x 2000 RGBA8 pieces with
// weight maps into an 8000 x 4000 output must give the same bytes through a pool of a quarter
// of the pictures' size (lines swapped out and back in) as through one that holds everything.

#include "kernel/tests/RenderTestSupport.h"

#include "blend/ZICRenderLinear.h"
#include "blend/ZICWeightMaps.h"

using namespace rendertest;

namespace {

constexpr int kW = kLargePanoW;
constexpr int kH = kLargePanoH;

// Noise in red and green, a ramp in blue, a soft and partly transparent border.
void buildPieces(Pieces& pieces)
{
    addLargePanoramaPieces(pieces, [](int k, int x, int y, uint8_t* c, uint8_t& w) {
        const uint32_t h = mixBits(uint32_t(k * 7919 + y * 2003 + x));
        c[0] = uint8_t(h);
        c[1] = uint8_t(h >> 8);
        c[2] = uint8_t((x + y + 40 * k) & 0xff);
        const int edge = largePieceEdge(x, y);
        c[3] = uint8_t(edge < 5 ? edge * 50 : 255);
        w = uint8_t(std::min(255, edge / 2 + int(h >> 28)));
    });
}

QByteArray blendDigest(int poolMB)
{
    ZPoolMemManager::instance()->create(poolMB, 8, 1);
    QByteArray digest;
    {
        Pieces pieces;
        buildPieces(pieces);
        ZImageCached output(kW, kH, ZImage::RGBA, 8);
        NormalizeWeights(pieces.list, kW, kH);
        ZICRenderLinear blender(&pieces.list, &output, nullptr, nullptr);
        StepCounter<ZICRenderLinear> counter(blender);
        blender.run();
        EXPECT_EQ(counter.steps.load(), 100);
        // A pixel inside the overlap of the first two pieces is covered.
        EXPECT_EQ(pixel(output, 1850, 1000)[3], 255);
        digest = rgba8Digest(output);
    }
    return digest;
}

using RenderLinearLargeTest = RenderFixture;

TEST_F(RenderLinearLargeTest, SmallPoolGivesTheSameBytesAsALargeOne)
{
    parallelThreads = 8;
    const QByteArray large = blendDigest(320);
    const qint64 swappedBefore = blocWriteBytes.load();
    const QByteArray small = blendDigest(64);
    EXPECT_GT(blocWriteBytes.load(), swappedBefore);   // lines really went to disk and back
    EXPECT_EQ(small.toHex(), large.toHex());
}

} // namespace

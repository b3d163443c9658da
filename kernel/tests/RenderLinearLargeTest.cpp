// Linear blending of a panorama far larger than the pool: six 2000 x 2000 RGBA8 pieces with
// weight maps into an 8000 x 4000 output must give the same bytes through a pool of a quarter
// of the pictures' size (lines swapped out and back in) as through one that holds everything.

#include "RenderTestSupport.h"

#include "ZICRenderLinear.h"
#include "ZICWeightMaps.h"

#include <QCryptographicHash>

using namespace rendertest;

namespace {

constexpr int kW = 8000;
constexpr int kH = 4000;
constexpr int kSide = 2000;

inline uint32_t mix(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// Two bands of three pieces; neighbours overlap by 300 columns, the last one of the lower band
// wraps over the right edge.
void buildPieces(Pieces& pieces)
{
    const int xs[6] = {0, 1700, 3400, 4500, 6200, 7900};
    for (int k = 0; k < 6; ++k) {
        auto piece = std::make_unique<RenderBuffers>();
        piece->number = qint16(k + 1);
        piece->x = xs[k];
        piece->y = k < 3 ? 0 : kSide;
        piece->colourImage = new ZImageCached(kSide, kSide, ZImage::RGBA, 8);
        piece->weightImage = new ZImageCached(kSide, kSide, ZImage::Grey, 8);
        for (int y = 0; y < kSide; ++y) {
            uint8_t* c = piece->colourImage->LockLine(y, true);
            uint8_t* w = piece->weightImage->LockLine(y, true);
            for (int x = 0; x < kSide; ++x) {
                const uint32_t h = mix(uint32_t(k * 7919 + y * 2003 + x));
                c[4 * x + 0] = uint8_t(h);
                c[4 * x + 1] = uint8_t(h >> 8);
                c[4 * x + 2] = uint8_t((x + y + 40 * k) & 0xff);
                // A soft, partly transparent border.
                const int edge = std::min(std::min(x, kSide - 1 - x), std::min(y, kSide - 1 - y));
                c[4 * x + 3] = uint8_t(edge < 5 ? edge * 50 : 255);
                w[x] = uint8_t(std::min(255, edge / 2 + int(h >> 28)));
            }
            piece->colourImage->UnlockLine(y);
            piece->weightImage->UnlockLine(y);
        }
        pieces.add(std::move(piece));
    }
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
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (int y = 0; y < kH; ++y) {
            hash.addData(reinterpret_cast<const char*>(output.LockLineConst(y)), kW * 4);
            output.UnlockLine(y);
        }
        // A pixel inside the overlap of the first two pieces is covered.
        EXPECT_EQ(pixel(output, 1850, 1000)[3], 255);
        digest = hash.result();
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

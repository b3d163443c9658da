// Multiband blending of a full panorama far larger than the pool: six overlapping 2000 x 2000
// RGBA8 pieces into an 8000 x 4000 output that closes horizontally (10 levels, so the width is
// aligned first) give the same bytes through a swapping pool as through one that holds
// everything. The peak resident size of the process is reported.

#include "kernel/tests/RenderTestSupport.h"

#include "blend/ZICRenderMultiband.h"

#include <QFile>

#include <iostream>

using namespace rendertest;

namespace {

constexpr int kW = kLargePanoW;
constexpr int kH = kLargePanoH;

// Blocky noise and ramps with a thin transparent border.
void buildPieces(Pieces& pieces)
{
    addLargePanoramaPieces(pieces, [](int k, int x, int y, uint8_t* c, uint8_t& w) {
        const uint32_t h = mixBits(uint32_t(k * 7919 + (y / 8) * 2003 + x / 8));
        c[0] = uint8_t(60 + 30 * k + (h & 31));
        c[1] = uint8_t((x / 16 + y / 16 + 50 * k) & 0xff);
        c[2] = uint8_t(h >> 8);
        const int edge = largePieceEdge(x, y);
        c[3] = uint8_t(edge < 3 ? 80 * edge : 255);
        w = uint8_t(std::min(255, 1 + edge / 2));
    });
}

// Resets the high-water mark of the resident size; false where the kernel does not allow it.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

QByteArray blendDigest(int poolMB)
{
    ZPoolMemManager::instance()->create(poolMB, 8, 1);
    QByteArray digest;
    {
        Pieces pieces;
        buildPieces(pieces);
        ZImageCached output(kW, kH, ZImage::RGBA, 8);
        ZICRenderMultiband blender(&pieces.list, &output, 0, true, false, false, nullptr, nullptr);
        EXPECT_EQ(blender.levelCount(), 10);
        StepCounter<ZICRenderMultiband> counter(blender);
        blender.run();
        EXPECT_EQ(counter.steps.load(), blender.nbSteps());
        EXPECT_EQ(pixel(output, 1850, 1000)[3], 255);   // overlap of the first two pieces
        EXPECT_EQ(pixel(output, 100, 3000)[3], 255);    // the wrapped part of the last one
        digest = rgba8Digest(output);
    }
    return digest;
}

using RenderMultibandLargeTest = RenderFixture;

TEST_F(RenderMultibandLargeTest, SmallPoolGivesTheSameBytesAsALargeOne)
{
    parallelThreads = 8;
    const bool reset = resetPeak();
    const qint64 swappedBefore = blocWriteBytes.load();
    const QByteArray small = blendDigest(96);
    EXPECT_GT(blocWriteBytes.load(), swappedBefore);
    const long smallPeak = peakResidentKiB();
    resetPeak();
    const QByteArray large = blendDigest(1024);
    const long largePeak = peakResidentKiB();
    EXPECT_EQ(small.toHex(), large.toHex());
    RecordProperty("peakResidentKiBSmallPool", int(smallPeak));
    RecordProperty("peakResidentKiBLargePool", int(largePeak));
    std::cout << "peak resident size" << (reset ? "" : " (since start)") << ": 96 MiB pool " << smallPeak / 1024
              << " MiB, 1024 MiB pool " << largePeak / 1024 << " MiB\n";
}

} // namespace

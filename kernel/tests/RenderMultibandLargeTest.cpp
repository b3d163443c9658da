// Multiband blending of a full panorama far larger than the pool: six overlapping 2000 x 2000
// RGBA8 pieces into an 8000 x 4000 output that closes horizontally (10 levels, so the width is
// aligned first) give the same bytes through a swapping pool as through one that holds
// everything. The peak resident size of the process is reported.

#include "RenderTestSupport.h"

#include "ZICRenderMultiband.h"

#include <QCryptographicHash>
#include <QFile>

#include <iostream>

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
                const uint32_t h = mix(uint32_t(k * 7919 + (y / 8) * 2003 + x / 8));
                c[4 * x + 0] = uint8_t(60 + 30 * k + (h & 31));
                c[4 * x + 1] = uint8_t((x / 16 + y / 16 + 50 * k) & 0xff);
                c[4 * x + 2] = uint8_t(h >> 8);
                const int edge = std::min(std::min(x, kSide - 1 - x), std::min(y, kSide - 1 - y));
                c[4 * x + 3] = uint8_t(edge < 3 ? 80 * edge : 255);
                w[x] = uint8_t(std::min(255, 1 + edge / 2));
            }
            piece->colourImage->UnlockLine(y);
            piece->weightImage->UnlockLine(y);
        }
        pieces.add(std::move(piece));
    }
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
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (int y = 0; y < kH; ++y) {
            hash.addData(reinterpret_cast<const char*>(output.LockLineConst(y)), kW * 4);
            output.UnlockLine(y);
        }
        EXPECT_EQ(pixel(output, 1850, 1000)[3], 255);   // overlap of the first two pieces
        EXPECT_EQ(pixel(output, 100, 3000)[3], 255);    // the wrapped part of the last one
        digest = hash.result();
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

// Cached-picture operations on pictures several times the pool, with far more threads asked for
// than the pool can serve: the operations take fewer threads and process every line.

#include "ZImage/tests/cached/CachedOpsSupport.h"

#include <cstring>
#include <functional>

using namespace cachedtest;

namespace {

class CachedThreadCapTest : public CachedOpsFixture
{
protected:
    int poolMB() const override { return 4; }
};

// A w x h RGBA picture whose every pixel is (x, y, 100, 255) modulo 256.
void fillPattern(ZImageCached& image)
{
    for (int y = 0; y < image.height; ++y) {
        uint8_t* p = image.LockLine(y, true);
        for (int x = 0; x < image.width; ++x) {
            uint8_t* px = p + std::size_t(x) * 4;
            px[0] = uint8_t(x);
            px[1] = uint8_t(y);
            px[2] = 100;
            px[3] = 255;
        }
        image.UnlockLine(y);
    }
}

} // namespace

TEST_F(CachedThreadCapTest, OperationsOnPicturesFourTimesThePoolWriteEveryLineWith64Threads)
{
    ThreadCountScope threads(64);
    ZImageCached source(1024, 4096, ZImage::RGBA, 8); // 16 MiB through a 4 MiB pool
    fillPattern(source);

    const struct
    {
        const char* name;
        std::function<void(ZImageCached& out)> run;
        // Checks line y of the result (a line never written holds zeros); the result's
        // geometry comes from run.
        std::function<bool(const uint8_t* line, int y, int width, int height)> lineIsWritten;
    } cases[] = {
        {"copy", [&](ZImageCached& out) { out.Copy(source, 0, 0, -1); },
         [](const uint8_t* line, int y, int width, int) {
             return line[std::size_t(width - 1) * 4] == uint8_t(width - 1) && line[1] == uint8_t(y)
                 && line[3] == 255;
         }},
        {"resize", [&](ZImageCached& out) {
             out.Allocate(1024, 4096, ZImage::RGBA, 8);
             source.ResizeBili(out, false, 0.0f, 0.0f);
         },
         [](const uint8_t* line, int y, int width, int) {
             return line[std::size_t(width - 1) * 4] == uint8_t(width - 1) && line[1] == uint8_t(y)
                 && line[3] == 255;
         }},
        {"reduce", [&](ZImageCached& out) { source.CreateHalf55(out, false, true, true); },
         [](const uint8_t* line, int, int width, int) {
             return line[3] > 0 && line[std::size_t(width - 1) * 4 + 3] > 0 && line[2] >= 99;
         }},
        {"expand", [&](ZImageCached& out) {
             ZImageCached coarse(512, 2048, ZImage::RGBA, 8);
             fillPattern(coarse);
             out.Allocate(1024, 4096, ZImage::RGBA, 8);
             coarse.CreateDouble55(out, ZImageCached::WriteReplace, false, true, true);
         },
         [](const uint8_t* line, int, int width, int) {
             return line[3] > 0 && line[std::size_t(width - 1) * 4 + 3] > 0 && line[2] >= 99;
         }},
        {"convolution", [&](ZImageCached& out) {
             out.Copy(source, 0, 0, -1);
             const float kernel[3] = {1.0f, 1.0f, 1.0f};
             SymetricConvolution(out, kernel, 3, 1, 1.0f / 4.5f);
         },
         // Blue 100 of the second pixel becomes 100 x 9 / 4.5 inside and 100 x 6 / 4.5 on the
         // first and last lines, where the taps outside the picture are left out.
         [](const uint8_t* line, int y, int, int height) {
             const bool edge = y == 0 || y == height - 1;
             return line[4 + 2] == (edge ? 133 : 200) && line[4 + 3] == 255;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZImageCached out;
        EXPECT_NO_THROW(c.run(out));
        EXPECT_EQ(lockedBlocks(), 0);
        int unwritten = 0;
        for (int y = 0; y < out.height; ++y) {
            const uint8_t* line = out.LockLineConst(y);
            ASSERT_NE(line, nullptr);
            if (!c.lineIsWritten(line, y, out.width, out.height))
                ++unwritten;
            out.UnlockLine(y);
        }
        EXPECT_EQ(unwritten, 0);
    }
}

TEST_F(CachedThreadCapTest, ThreadCountIsCappedByTheFreeBlocksOfThePool)
{
    // 4 blocks of 1 MiB.
    const struct
    {
        int wanted, perThread, pinnedByOthers, expected;
    } cases[] = {
        {64, 2, 0, 2}, {64, 3, 0, 1}, {64, 4, 0, 1}, {64, 5, 0, 1}, {1, 1, 0, 1},
        {3, 1, 0, 3},  {64, 1, 0, 4}, {64, 1, 1, 3}, {64, 2, 2, 1}, {0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wanted << " " << c.perThread << " " << c.pinnedByOthers);
        ZImageCached held(256, 1024 * c.pinnedByOthers + 1, ZImage::RGBA, 8); // 1024 lines per block
        for (int b = 0; b < c.pinnedByOthers; ++b)
            held.LockLine(b * 1024, true);
        EXPECT_EQ(cachedThreadCount(c.wanted, c.perThread), c.expected);
        for (int b = 0; b < c.pinnedByOthers; ++b)
            held.UnlockLine(b * 1024);
    }
}

TEST_F(CachedThreadCapTest, LinesStartingOnTheLastLineOfABlockReachIntoTheNext)
{
    ZImageCached image(256, 4096, ZImage::RGBA, 8); // 1 KiB lines: 1024 per 1 MiB block
    ASSERT_EQ(image.linesPerBlock, 1024);
    EXPECT_EQ(blocksSpanned(image, 0), 0);
    EXPECT_EQ(blocksSpanned(image, 1), 1);
    EXPECT_EQ(blocksSpanned(image, 2), 2);
    EXPECT_EQ(blocksSpanned(image, 1025), 2);
    EXPECT_EQ(blocksSpanned(image, 1026), 3);
    ZImageCached tall(200000, 8, ZImage::RGBA, 8); // one line per block
    ASSERT_EQ(tall.linesPerBlock, 1);
    EXPECT_EQ(blocksSpanned(tall, 5), 5);
}

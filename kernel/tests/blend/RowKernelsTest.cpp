// The branch-free 8-bit row loops of the iso cut, the weight normalisation and the linear blend
// against the per-pixel loops they replace, on rows of every length up to a few vectors with
// uncovered pixels, zero and full weights and tied iso-weights.

#include "blend/ZICRowKernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Parallel arrays for one run of pixels: pixel i has its alpha at rgba[4 * i + 3] and its two
// weights at index i of weight and iso.
struct Row
{
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> weight;
    std::vector<uint16_t> iso;
};

// Alpha 0 on about a third of the pixels, weights and iso-weights drawn from few values so
// that ties and the extremes come up.
Row randomRow(std::mt19937& random, int n)
{
    Row row;
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 5);
    const uint8_t weights[] = {0, 1, 128, 254, 255, 77};
    const uint16_t isos[] = {0, 1, 500, 500, 65535, 1000};
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c)
            row.rgba.push_back(uint8_t(byte(random)));
        const int a = pick(random);
        row.rgba.push_back(a < 2 ? 0 : a == 2 ? 255 : uint8_t(byte(random)));
        row.weight.push_back(weights[pick(random)]);
        row.iso.push_back(isos[pick(random)]);
    }
    return row;
}

// 0 checks that a kernel accepts an empty run; 15, 16 and 17 sit on both sides of a sixteen-pixel
// block, where leftover pixels begin.
const int kLengths[] = {0, 1, 3, 8, 15, 16, 17, 31, 64, 99};

TEST(RowKernelsTest, IsoCutPassesPickTheLastHighestCoveringPiece)
{
    std::mt19937 random(7);
    for (int n : kLengths) {
        for (bool keep : {false, true}) {
            // Piece numbers start at 1, so a winner of 0 means that no piece has covered the pixel
            // yet.
            std::vector<float> best(std::size_t(n), 0.0f), winner(std::size_t(n), 0.0f);
            std::vector<float> refBest = best, refWinner = winner;
            std::vector<Row> rows;
            for (int k = 1; k <= 3; ++k) {
                rows.push_back(randomRow(random, n));
                const Row& r = rows.back();
                // best and winner carry over from piece to piece, so the pieces must go through in
                // list order.
                zic::isoSelectRun8(r.rgba.data(), r.iso.data(), n, float(k), best.data(), winner.data());
                for (int i = 0; i < n; ++i) {
                    if (r.rgba[4 * std::size_t(i) + 3] == 0)
                        continue;
                    const float v = float(r.iso[std::size_t(i)]);
                    // With >= an equal weight replaces the earlier one: 500 from piece 1 and 500
                    // from piece 2 leave winner 2. It also lets a covering pixel of iso-weight 0
                    // win against the initial best of 0.
                    if (v >= refBest[std::size_t(i)]) {
                        refBest[std::size_t(i)] = v;
                        refWinner[std::size_t(i)] = float(k);
                    }
                }
            }
            ASSERT_EQ(best, refBest) << n;
            ASSERT_EQ(winner, refWinner) << n;
            for (int k = 1; k <= 3; ++k) {
                std::vector<uint8_t> weight = rows[std::size_t(k) - 1].weight;
                std::vector<uint8_t> expected = weight;
                zic::isoWriteRun8(weight.data(), winner.data(), n, float(k), keep);
                for (int i = 0; i < n; ++i) {
                    // Losers and uncovered pixels get 0 in both modes. A winning pixel of weight
                    // 77 stays 77 with keep and becomes 255 without it.
                    if (refWinner[std::size_t(i)] != float(k))
                        expected[std::size_t(i)] = 0;
                    else if (!keep)
                        expected[std::size_t(i)] = 255;
                }
                ASSERT_EQ(weight, expected) << n << " keep " << keep;
            }
        }
    }
}

TEST(RowKernelsTest, NormalisationSumsAndSharesAsThePerPixelLoops)
{
    std::mt19937 random(11);
    for (int n : kLengths) {
        std::vector<Row> rows{randomRow(random, n), randomRow(random, n), randomRow(random, n)};
        std::vector<float> sum(std::size_t(n), 0.0f), refSum = sum;
        for (const Row& r : rows) {
            zic::normalizeSumRun8(r.rgba.data(), r.weight.data(), n, sum.data());
            // The tiny addend gives a covered pixel of weight 0 a sum above zero, which keeps it
            // apart from an uncovered one. Each addition runs in double and is then rounded to
            // float, so the kernel has to round at the same points.
            for (int i = 0; i < n; ++i)
                if (r.rgba[4 * std::size_t(i) + 3] != 0)
                    refSum[std::size_t(i)] =
                        float(double(refSum[std::size_t(i)]) + (double(r.weight[std::size_t(i)]) + 1e-10));
        }
        // Bit-for-bit: the sums must be the same floats, not merely equal ones.
        ASSERT_TRUE(sum.empty() || std::memcmp(sum.data(), refSum.data(), sum.size() * sizeof(float)) == 0) << n;
        for (Row& r : rows) {
            std::vector<uint8_t> expected = r.weight;
            for (int i = 0; i < n; ++i) {
                const float s = refSum[std::size_t(i)];
                uint8_t& w = expected[std::size_t(i)];
                // A zero sum means that no piece covers the pixel, and testing it first avoids
                // dividing by zero. Otherwise the share is rounded: weights 128 and 128 sum to
                // 256, and 128 / 256 * 255 + 0.5 gives 128 for both. A lone covering weight of 0
                // comes out as 255.
                if (s == 0.0f || r.rgba[4 * std::size_t(i) + 3] == 0)
                    w = 0;
                else
                    w = uint8_t((double(w) + 1e-10) / double(s) * 255.0 + 0.5);
            }
            zic::normalizeShareRun8(r.rgba.data(), r.weight.data(), n, sum.data());
            ASSERT_EQ(r.weight, expected) << n;
        }
    }
}

TEST(RowKernelsTest, LinearBlendAccumulatesAndStoresAsThePerPixelLoops)
{
    std::mt19937 random(13);
    for (int n : kLengths) {
        for (bool weighted : {true, false}) {
            const std::size_t plane = std::size_t(n) + 5; // planes further apart than the run
            std::vector<float> planes(5 * plane, 0.0f);
            // The same five sums in another layout: the kernel keeps sum c of pixel i at planes[c
            // * plane + i], the reference at columns[5 * i + c].
            std::vector<float> columns(5 * std::size_t(n), 0.0f);
            for (int k = 0; k < 3; ++k) {
                const Row r = randomRow(random, n);
                const uint8_t* w = weighted ? r.weight.data() : nullptr;
                zic::accumulateRun8(planes.data(), plane, r.rgba.data(), w, n);
                for (int i = 0; i < n; ++i) {
                    const uint8_t* px = r.rgba.data() + 4 * std::size_t(i);
                    float* acc = columns.data() + 5 * std::size_t(i);
                    const float A = float(px[3]);
                    float a = A;
                    // Without weights the factor is the plain alpha and sum 4 counts covering
                    // pieces. An alpha of 0 leaves the factor 0, so the pixel adds nothing.
                    if (w && A > 0.0f) {
                        const double e = double(w[i]) + 1e-10;
                        acc[4] += e;
                        a = float(double(A) * e);
                    } else if (!w && A > 0.0f) {
                        acc[4] += 1.0f;
                    }
                    for (int c = 0; c < 3; ++c)
                        acc[c] += float(px[c]) * a;
                    acc[3] += a;
                }
            }
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 5; ++c)
                    ASSERT_EQ(planes[std::size_t(c) * plane + std::size_t(i)], columns[5 * std::size_t(i) + std::size_t(c)])
                        << n << " column " << i << " sum " << c;
            // Columns without alpha keep what the output held.
            std::vector<uint8_t> out(4 * std::size_t(n), 9), expected = out;
            zic::storeBlendRun8(planes.data(), plane, out.data(), n);
            for (int i = 0; i < n; ++i) {
                const float* s = columns.data() + 5 * std::size_t(i);
                if (!(s[3] > 0.0f))
                    continue;
                uint8_t* o = expected.data() + 4 * std::size_t(i);
                // Colour is divided by the summed factors, alpha by the summed weights. Unweighted
                // pixels of red 30 with alpha 100 and red 60 with alpha 200 give 15000 / 300 = 50
                // for red and 300 / 2 = 150 for alpha.
                for (int c = 0; c < 3; ++c)
                    o[c] = uint8_t(double(s[c] / s[3]) + 0.5);
                o[3] = uint8_t(double(s[3] / s[4]) + 0.5);
            }
            ASSERT_EQ(out, expected) << n << " weighted " << weighted;
        }
    }
}

} // namespace

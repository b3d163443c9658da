/*
 * Checks the numeric steps of the pyramid search one at a time on small pictures whose results can
 * be worked out by hand: arc tangent table, doubling, smoothing, reduction, corner measures,
 * gradients, extremum search and the linear solver. Pictures are filled from a function of row and
 * column and live in one memory pool, which the fixture sets up before use and frees at the end.
 * How many levels a run covers is read from a named timer's call count, not from the keypoints.
 */
#include "FeaturePoint.h"
#include "ZChronometer.h"
#include "detectors/Gloh.h"
#include "detectors/ScaleSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// Each test gets a new instance, so kept scratch, the start level and the refinement switch do not
// carry over. The pool manager has to be set first, because new pictures are taken from it.
class ScaleSpaceTest : public ::testing::Test
{
protected:
    ScaleSpaceTest() { space.memory = QSharedPointer<PoolMemoryManager>::create(36u); }
    ~ScaleSpaceTest() override { space.memory->FreePool(ScaleSpace::pyramidPool); }

    PyramidImage* picture(int rows, int cols, const std::function<float(int, int)>& value)
    {
        PyramidImage* p = space.newPicture(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                p->lines[r][c] = value(r, c);
        return p;
    }

    // Number of pyramid levels that got a cornerness picture in one run.
    int searchedLevels(const PyramidImage& image, int startLevel)
    {
        // The counter is shared by the process, so it is cleared right before the run. The
        // callback returns the list head unchanged and so adds no keypoints.
        ZChronometer::reset(QStringLiteral("cornerness"));
        space.runPyramid(image, startLevel, 1, 0.0f, true, [](const ScaleSpace::Candidate&, FeaturePoint* h) { return h; });
        return int(ZChronometer::count(QStringLiteral("cornerness"), -1));
    }

    ScaleSpace space;
};

} // namespace

TEST_F(ScaleSpaceTest, FastArcTangentFollowsItsTable)
{
    const float* t = space.atanTable;
    // Entries hold the value at the middle of each step of 0.01: entry 100 stands for 1.005, entry
    // 0 for 0.005.
    EXPECT_FLOAT_EQ(t[100], std::atan(1.005f));
    // The quotient 1 falls into entry 100, so the result is about 0.7829 instead of 0.7854.
    EXPECT_EQ(space.fastAtan2(1, 1), 1.5707964f - t[100]);
    EXPECT_EQ(space.fastAtan2(0, -1), -3.1415927f + t[0]);
    EXPECT_EQ(space.fastAtan2(0, 0), 0.0f);
    // Angle 0 comes out as about -0.005, since the table has no entry for exactly 0; just the zero
    // vector gives 0.
    EXPECT_EQ(space.fastAtan2(0, 1), -t[0]);
    EXPECT_FLOAT_EQ(space.expTable[0], std::exp(-0.005f));
    EXPECT_FLOAT_EQ(space.expTable[999], std::exp(-9.995f));
    // Every quadrant stays within a table step of the true angle.
    for (int k = 0; k < 720; ++k) {
        // Half-degree steps shifted by a quarter degree keep clear of the axes and of the jump
        // between -pi and pi, where a tiny error would look like a full circle.
        const double a = -M_PI + (k + 0.5) * M_PI / 360;
        const float y = float(3 * std::sin(a)), x = float(3 * std::cos(a));
        EXPECT_NEAR(space.fastAtan2(y, x), std::atan2(y, x), 0.006) << a;
    }
}

TEST_F(ScaleSpaceTest, DoublingInterpolatesBetweenSamples)
{
    PyramidImage* in = picture(3, 4, [](int r, int c) { return float(10 * r + c * c); });
    PyramidImage* out = space.doubled(*in);
    // Doubling n samples gives 2(n - 1), as nothing is interpolated past the last one: 3 becomes 4
    // and 4 becomes 6.
    ASSERT_EQ(out->height, 4);
    ASSERT_EQ(out->width, 6);
    EXPECT_EQ(out->lines[2][4], in->lines[1][2]);
    EXPECT_EQ(out->lines[3][4], (in->lines[1][2] + in->lines[2][2]) / 2);
    EXPECT_EQ(out->lines[2][5], (in->lines[1][2] + in->lines[1][3]) / 2);
    // The mean of the four samples around it: (14 + 24 + 19 + 29) / 4 = 21.5.
    EXPECT_EQ(out->lines[3][5], (in->lines[1][2] + in->lines[2][2] + in->lines[1][3] + in->lines[2][3]) / 4);
}

TEST_F(ScaleSpaceTest, SmoothingUsesTheRawKernelsWithRepeatedEdges)
{
    // The kernels are not normalised: a constant picture is scaled by the weight sum.
    PyramidImage* flat = picture(30, 20, [](int, int) { return 100.0f; });
    space.smooth9(*flat);
    const float w9[9] = {0.02f, 0.0514f, 0.1183f, 0.1951f, 0.2305f, 0.1951f, 0.1183f, 0.0514f, 0.02f};
    // Summed in float and in kernel order, because the comparison is exact and another order could
    // round differently. The weights add up to 1.0001, so 100 becomes about 100.02 after both
    // passes.
    float sum = w9[0] * 100.0f;
    for (int k = 1; k < 9; ++k)
        sum += w9[k] * 100.0f;
    float expected = w9[0] * sum;
    for (int k = 1; k < 9; ++k)
        expected += w9[k] * sum;
    // Corners and borders must equal the middle, which holds when the edge samples are repeated
    // outwards.
    for (int r : {0, 15, 29})
        for (int c : {0, 7, 19})
            EXPECT_EQ(flat->lines[r][c], expected);

    // A single sample at the corner: its edge copies join it in the first outputs.
    const float w7[7] = {0.04f, 0.1f, 0.22f, 0.28f, 0.22f, 0.1f, 0.04f};
    PyramidImage* spot = picture(12, 11, [](int r, int c) { return r == 0 && c == 0 ? 1.0f : 0.0f; });
    space.smooth7(*spot);
    const float edge = ((w7[0] + w7[1]) + w7[2]) + w7[3];  // padded copies and the sample itself
    // The first four weights all meet the sample or its copies: 0.64 in each direction, 0.4096
    // together.
    EXPECT_NEAR(spot->lines[0][0], edge * edge, 1e-6);
    EXPECT_NEAR(spot->lines[0][3], edge * w7[0], 1e-7);
    // Column 1 is reached by three weights, 0.36, and row 2 by two, 0.14, which gives 0.0504.
    EXPECT_NEAR(spot->lines[2][1], (w7[0] + w7[1] + w7[2]) * (w7[0] + w7[1]), 1e-7);
    // The kernel reaches 3 samples to each side, so the fourth one away gets nothing.
    EXPECT_EQ(spot->lines[0][4], 0.0f);
    EXPECT_EQ(spot->lines[4][0], 0.0f);

    // Columns are smoothed in groups of 8: a picture 19 columns wide is smoothed alike in
    // every group, and the kept scratch grows for taller pictures.
    PyramidImage* bars = picture(40, 19, [](int r, int c) { return float((r % 5) * 10 + c % 2); });
    space.smooth7(*bars);
    // Columns 3 to 15 have their whole window inside the picture, so columns of equal parity must
    // agree, whichever group they fall in.
    for (int c = 3; c < 16; ++c)
        EXPECT_EQ(bars->lines[20][c], bars->lines[20][c % 2 ? 3 : 4]) << c;
    const int capacity = space.columnCapacity;
    // Three times the present capacity forces the scratch to grow; the room checked below includes
    // 7 entries beyond the rows.
    PyramidImage* tall = picture(3 * capacity, 9, [](int r, int) { return float(r % 3); });
    space.smooth7(*tall);
    EXPECT_GE(space.columnCapacity, 3 * capacity + 7);
    // Columns 0 and 8 fall into different groups, the second one incomplete, yet all columns hold
    // the same input.
    EXPECT_EQ(tall->lines[30][0], tall->lines[30][8]);
}

TEST_F(ScaleSpaceTest, ReductionKeepsTwoThirds)
{
    PyramidImage* in = picture(90, 61, [](int r, int) { return float(r); });
    PyramidImage* out = space.reduced(*in);
    ASSERT_EQ(out->height, 60);
    // The size is cut down, not rounded: two thirds of 61 is 40.67 and gives 40.
    ASSERT_EQ(out->width, 40);
    EXPECT_EQ(out->lines[1][5], 0.75f * 2 + 0.25f * 1);
    // Output sample 2k lies at input position 3k + 0.25, sample 2k + 1 at 3k + 1.75.
    for (int i = 0; i < 60; ++i)
        EXPECT_FLOAT_EQ(out->lines[i][7], float(3 * (i / 2)) + (i % 2 ? 1.75f : 0.25f)) << i;
    // The first picture is constant along its rows and cannot show an error across columns, so
    // this one varies by column.
    PyramidImage* cols = picture(4, 61, [](int, int c) { return float(c); });
    PyramidImage* narrow = space.reduced(*cols);
    EXPECT_EQ(narrow->lines[1][39], float(3 * 19) + 1.75f);
}

TEST_F(ScaleSpaceTest, CornernessMeasuresAndGradients)
{
    PyramidImage* in = picture(5, 6, [](int r, int c) { return float(r * r + 2 * c * c + r * c); });
    PyramidImage* hessian = space.cornerness(*in, 1, 0.0f);
    // Dxx = 4, Dyy = 2, Dxy = 1 everywhere: 2 x 4 - 1.
    EXPECT_EQ(hessian->lines[2][3], 7.0f);
    PyramidImage* saddle = picture(5, 6, [](int r, int c) { return float(r * c); });
    // Here Dxx and Dyy are 0 and Dxy is 1, so the determinant would be -1.
    EXPECT_EQ(space.cornerness(*saddle, 1, 0.0f)->lines[2][2], 0.0f);  // negative part cut
    PyramidImage* harris = space.cornerness(*in, 0, 0.05f);
    const float gx = in->lines[2][4] - in->lines[2][3];
    const float gy = in->lines[3][3] - in->lines[2][3];
    // With gx = 16 and gy = 8 the products cancel and about -0.05 x 320 x 320 = -5120 remains:
    // this measure keeps its negative values. The terms are grouped so that float rounding matches
    // exactly.
    EXPECT_EQ(harris->lines[2][3], gx * gx * (gy * gy) - (gx * gy) * (gx * gy) - 0.05f * ((gx * gx + gy * gy) * (gx * gx + gy * gy)));

    PyramidImage *m = nullptr, *a = nullptr;
    PyramidImage* ramp = picture(6, 7, [](int r, int c) { return float(3 * c - 4 * r); });
    space.gradients(*ramp, m, a);
    // The differences span two samples and are not halved: 3 x 2 = 6 and 4 x 2 = 8.
    EXPECT_EQ(m->lines[3][5], 10.0f);  // dx = 6, dy = 8 (towards decreasing rows)
    EXPECT_EQ(a->lines[3][5], space.fastAtan2(8, 6));
}

TEST_F(ScaleSpaceTest, LevelsAreBuiltWhileTheyAreLargeEnough)
{
    PyramidImage* small = picture(27, 27, [](int r, int c) { return float((r * 7 + c * 13) % 11); });
    // 27 is the smallest side that gets a level. The next one would have 18 samples, so there is
    // no larger-scale neighbour to compare with, and the callback must not run.
    EXPECT_EQ(searchedLevels(*small, 2), 1);
    EXPECT_EQ(space.runPyramid(*small, 2, 1, 0, true, [](const ScaleSpace::Candidate&, FeaturePoint*) -> FeaturePoint* {
        ADD_FAILURE() << "no level can be searched";
        return nullptr;
    }), nullptr);

    // 60 x 60: without doubling 60, 40 (26 ends it); doubled 118, 78, 52, 34.
    PyramidImage* image = picture(60, 60, [](int r, int c) { return float((r * 7 + c * 13) % 11); });
    EXPECT_EQ(searchedLevels(*image, 2), 2);
    EXPECT_EQ(searchedLevels(*image, 0), 4);
    EXPECT_EQ(searchedLevels(*image, 1), 3);  // doubled, the first level skipped
    // Starts at the second undoubled level, 40, because start levels 2 and 3 do not double.
    EXPECT_EQ(searchedLevels(*image, 3), 1);
    EXPECT_EQ(space.startLevel, 3);
    // Too few rows or columns: nothing is built.
    PyramidImage* wide = picture(26, 1000, [](int, int c) { return float(c % 9); });
    EXPECT_EQ(searchedLevels(*wide, 2), 0);
    PyramidImage* high = picture(1000, 26, [](int r, int) { return float(r % 9); });
    EXPECT_EQ(searchedLevels(*high, 2), 0);
}

TEST_F(ScaleSpaceTest, APlateauGivesACandidateAtEachPassingPosition)
{
    // Without refinement the candidates keep whole positions, the fixed scale 1.7 and a response
    // of 0, whatever the sample's value.
    space.skipRefinement = 1;
    PyramidImage* below = picture(60, 60, [](int, int) { return 0.0f; });
    PyramidImage* level = picture(40, 40, [](int r, int c) { return (r == 20 || r == 21) && (c == 15 || c == 16) ? 1.0f : 0.0f; });
    PyramidImage* above = picture(26, 26, [](int, int) { return 0.0f; });
    std::vector<std::pair<float, float>> found;
    FeaturePoint* head = space.searchLevel(*below, *level, *above, 1.5, 1, nullptr, nullptr,
                                           [&](const ScaleSpace::Candidate& c, FeaturePoint* h) {
                                               found.push_back({c.row, c.col});
                                               EXPECT_EQ(c.s, 1.7f);
                                               EXPECT_EQ(c.response, 0.0f);
                                               EXPECT_EQ(c.factor, 1.5);
                                               return h;
                                           });
    EXPECT_EQ(head, nullptr);
    // Equal neighbours do not rule each other out, so all four samples pass, reported row by row.
    const std::vector<std::pair<float, float>> expected = {{20, 15}, {20, 16}, {21, 15}, {21, 16}};
    EXPECT_EQ(found, expected);

    // A larger sample in a neighbouring level removes the candidates it touches.
    above->lines[15][10] = 2.0f;  // in the blocks around (2y/3, 2x/3) = (14, 10) of y = 21 only
    found.clear();
    space.searchLevel(*below, *level, *above, 1.5, 1, nullptr, nullptr,
                      [&](const ScaleSpace::Candidate& c, FeaturePoint* h) {
                          found.push_back({c.row, c.col});
                          return h;
                      });
    // Row 20 maps to 13 in the level above, and its block of rows 12 to 14 misses the changed
    // sample in row 15.
    EXPECT_EQ(found, (std::vector<std::pair<float, float>>{{20, 15}, {20, 16}}));

    // Cleared again so that the next search depends on the plateau alone.
    above->lines[15][10] = 0.0f;
    // A wide plateau is flat inside and an edge along its sides: only its corners pass.
    PyramidImage* wide = picture(40, 40, [](int r, int c) { return r >= 15 && r < 25 && c >= 15 && c < 25 ? 1.0f : 0.0f; });
    found.clear();
    space.searchLevel(*below, *wide, *above, 1.5, 1, nullptr, nullptr, [&](const ScaleSpace::Candidate& c, FeaturePoint* h) {
        found.push_back({c.row, c.col});
        return h;
    });
    EXPECT_EQ(found, (std::vector<std::pair<float, float>>{{15, 15}, {15, 24}, {24, 15}, {24, 24}}));
}

TEST_F(ScaleSpaceTest, RefinementSolvesWithPivotingAndRejectsSingularSystems)
{
    // The first diagonal entry is 0, so elimination has to swap rows before it can divide. The
    // solution is (2.375, -1, -1.75); such large offsets are returned as they are.
    const float h[3][3] = {{0, 2, 0}, {2, 0, 1}, {0, 1, 4}};
    const float g[3] = {2, -3, 8};
    float o[3];
    ASSERT_TRUE(space.solveRefinement(h, g, o));
    // Puts the offsets back into the system, whose right side is the negated gradient.
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(h[r][0] * o[0] + h[r][1] * o[1] + h[r][2] * o[2], -g[r], 1e-5);
    // The second row is twice the first, so elimination runs out of pivots although no row is zero
    // at the start.
    const float singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 0, 1}};
    EXPECT_FALSE(space.solveRefinement(singular, g, o));
    const float zero[3][3] = {};
    EXPECT_FALSE(space.solveRefinement(zero, g, o));
}

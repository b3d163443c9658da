/*
 * Tests the stages that a warper picks when it is constructed and then applies to output pixels:
 * weight bytes, mask preference, exposure limits, colour lookup, gain and alpha edges. Some tests
 * build a warper and call a stage directly or compare the chosen member pointer; others run a
 * whole warp and read the resulting images. Settings must be complete before the warper is built,
 * because stages, border and curve copy are checked straight after construction. The last group
 * runs whole warps to check threading, errors raised inside rows and the refusal of bad sources,
 * settings and targets.
 */
#include "kernel/tests/render/WarperTestSupport.h"

#include "ExposureWeightCurve.h"
#include "ZException.h"

#include <cmath>
#include <stdexcept>
#include <string>

using namespace warpertest;

namespace {

using WarperStagesTest = WarperFixture;
using Warper8 = TestWarper<uint8_t, uint8_t>;

// Flat one-channel picture, for tests where the result depends on position or settings and not on
// the pixel content.
ZImage greySource(int w, int h)
{
    return makeSource<uint8_t>(w, h, 1, [](int, int, int) { return uint8_t(128); });
}

// Builds a warper and turns its chosen colour stage into text by comparing member pointers, so
// that results from different template instances fit in one table and a mismatch prints legibly.
// "?" means that the stage is none of the five compared.
template <class S, class T>
std::string colourStageName(bool equalisation)
{
    using W = WarperPipeline<S, T>;
    const ZImage source = makeSource<S>(2, 2, 3, [](int, int, int) { return S(0); });
    TestLut model(256);
    WarperSettings s = pieceSettings<S, T>(1, 1, 0);
    // The model is supplied even when equalisation is off, so the two calls for a type pair differ
    // in this flag alone. With the flag on, a missing model would be refused, as BadInputIsRefused
    // checks.
    s.colourEqualisation = equalisation;
    s.colourModel = &model;
    TestWarper<S, T> w(source, s);
    if (w.colourStage == &W::colourTransformAndLevels) return "transformAndLevels";
    if (w.colourStage == &W::colourLevels) return "levels";
    if (w.colourStage == &W::colourTransform) return "transform";
    if (w.colourStage == &W::colourClampUnit) return "clampUnit";
    if (w.colourStage == &W::colourClampPositive) return "clampPositive";
    return "?";
}

// Runs f and requires a ZException with exactly this message. Another exception type is not caught
// here and fails the test through the framework; returning normally is recorded as a failure, and
// the caller continues.
template <class F>
void expectZException(F&& f, const char* message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QString::fromLatin1(message));
    }
}

} // namespace

// ---- weight bytes ------------------------------------------------------------------------------

TEST_F(WarperStagesTest, BorderWeightsOnA101PixelPicture)
{
    const ZImage source = greySource(101, 101);
    WarperSettings s = pieceSettings<uint8_t, uint8_t>(101, 101, 0);
    s.alphaDiamond = true;
    TestWarper<uint8_t, uint8_t> w(source, s);
    // With the identity map, output pixel (x, y) samples source (x, y), so the weight image can be
    // compared directly with weightBorder at the same coordinates.
    const WarpResult r = warp<uint8_t, uint8_t>(source, s, identityMap, true);
    // The weight falls linearly from the centre line to the edge on both axes, and the two factors
    // multiply: (25, 25) is halfway on both, 0.5 x 0.5 = 0.25, giving 64, where the smaller factor
    // alone would give about 128. The outermost pixels get 1, not 0.
    const struct { int x, y, weight; } cases[] = {{50, 50, 255}, {0, 50, 1}, {100, 50, 1}, {25, 25, 64}, {50, 100, 1}};
    for (const auto& c : cases) {
        float v[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        EXPECT_EQ(w.weightBorder(v, c.x, c.y), c.weight) << c.x << "," << c.y;
        EXPECT_EQ(pixel<uint8_t>(r.weight, c.x, c.y)[0], c.weight) << c.x << "," << c.y;
    }
}

TEST_F(WarperStagesTest, BorderFromTheSettingAndTheWorkingScale)
{
    const ZImage source = greySource(101, 101);
    // The border is setting times scale, brought to a whole number: 10 x 0.25 = 2.5 gives 2. Zero
    // stays 0, but a nonzero product below 1, a negative value or NaN gives 1, and a huge value is
    // capped so that the conversion to int cannot overflow.
    const struct { double skip; float scale; int border; } cases[] = {
        {0.0, 1.0f, 0}, {1.0, 0.25f, 1}, {10.0, 0.25f, 2}, {3.0, 1.0f, 3}, {0.5, 1.0f, 1},
        {-4.0, 1.0f, 1}, {std::nan(""), 1.0f, 1}, {1e300, 1.0f, 100000000},
    };
    for (const auto& c : cases) {
        WarperSettings s = pieceSettings<uint8_t, uint8_t>(1, 1, 0);
        s.skipCameraBorders = c.skip;
        s.workingScale = c.scale;
        EXPECT_EQ(Warper8(source, s).border(), c.border) << c.skip << " x " << c.scale;
    }
    // With a border of 10 the fade ends on the first and last usable lines.
    WarperSettings s = pieceSettings<uint8_t, uint8_t>(1, 1, 0);
    s.skipCameraBorders = 10.0;
    TestWarper<uint8_t, uint8_t> w(source, s);
    // The colour is black here and grey in the test above, yet the centre weighs 255 in both: the
    // border weight depends on position alone.
    float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(w.weightBorder(v, 10, 50), 1);
    EXPECT_EQ(w.weightBorder(v, 90, 50), 1);
    EXPECT_EQ(w.weightBorder(v, 50, 50), 255);

    // A usable area of a single pixel has full weight, not 0 / 0.
    const ZImage small = greySource(5, 5);
    // Two lines skipped on both sides of a 5 pixel picture leave just pixel (2, 2), so the
    // distance from centre to usable edge, by which the fade divides, is zero.
    WarperSettings one = pieceSettings<uint8_t, uint8_t>(1, 1, 0);
    one.skipCameraBorders = 2.0;
    EXPECT_EQ(Warper8(small, one).weightBorder(v, 2, 2), 255);
}

TEST_F(WarperStagesTest, RadialWeightsOfFisheyePictures)
{
    const ZImage source = greySource(101, 101);
    WarperSettings s = pieceSettings<uint8_t, uint8_t>(1, 1, 0);
    s.alphaDiamond = true;
    s.lensType = 1;
    // Centre and radius are given at full resolution and scaled by 0.5, giving centre (50, 50) and
    // radius 40. At x = 70 the distance is 20, so the radial factor is 1 - 20 / 40 = 0.5; at x =
    // 95 the distance 45 exceeds the radius.
    s.cx = s.cy = 100.0;       // full resolution, twice the working one
    s.fisheyeRadius = 80.0;
    s.workingScale = 0.5f;
    TestWarper<uint8_t, uint8_t> w(source, s);
    float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(w.weightBorderRadial(v, 50, 50), 255);
    // The smaller of the two factors is taken, not their product: 0.5 x 0.6 = 0.3 would give about
    // 77.
    EXPECT_EQ(w.weightBorderRadial(v, 70, 50), 128);   // radial 0.5 below border 0.6
    EXPECT_EQ(w.weightBorderRadial(v, 95, 50), 1);     // outside the circle
    EXPECT_EQ(w.weightBorder(v, 70, 50), 153);         // border 0.6 alone
}

TEST_F(WarperStagesTest, WeightStageFromDiamondExposureAndLens)
{
    using W = WarperPipeline<uint8_t, uint8_t>;
    const ZImage source = greySource(8, 8);
    // The lens type matters only together with the diamond: type 1 then adds the radial part,
    // while types 0 and 2 do not. Without the diamond, lens type 1 gives plain exposure weights or
    // full weight.
    const struct { bool diamond, exposure; int lens; W::WeightStage stage; } cases[] = {
        {true, true, 1, &W::weightExposureBorderRadial}, {true, true, 0, &W::weightExposureBorder},
        {true, false, 1, &W::weightBorderRadial},        {true, false, 2, &W::weightBorder},
        {false, true, 1, &W::weightExposure},            {false, false, 1, &W::weightFull},
    };
    for (const auto& c : cases) {
        WarperSettings s = pieceSettings<uint8_t, uint8_t>(1, 1, 0);
        s.alphaDiamond = c.diamond;
        s.exposureWeights = c.exposure;
        s.lensType = c.lens;
        EXPECT_TRUE(Warper8(source, s).weightStage == c.stage)
            << c.diamond << c.exposure << c.lens;
    }
}

// ---- mask preference ---------------------------------------------------------------------------

TEST_F(WarperStagesTest, MaskPreferenceFromKeepAndRemovePoints)
{
    const ZImage source = greySource(600, 800);   // diagonal 1000
    // The value at (300, 400) falls with the distance to the nearest keep point, as a fraction of
    // the diagonal. At distance 0 it is 62414; at 100 of 1000 it is 0.9 of that, 56172 after
    // dropping the fraction. The second keep point in the fifth case is 300 away and changes
    // nothing. With no points at all the result is a low constant, 3120.
    const struct { std::vector<QPointF> keep, remove; float scale; int value; } cases[] = {
        {{}, {}, 1.0f, 3120},
        {{QPointF(300, 400)}, {}, 1.0f, 62414},
        {{QPointF(600, 800)}, {}, 0.5f, 62414},   // points are given at full resolution
        {{QPointF(400, 400)}, {}, 1.0f, 56172},
        {{QPointF(400, 400), QPointF(300, 700)}, {}, 1.0f, 56172},
        {{QPointF(400, 400)}, {QPointF(310, 400)}, 1.0f, 0},
        {{}, {QPointF(310, 400)}, 1.0f, 0},        // a remove point nearer than any keep point
    };
    for (const auto& c : cases) {
        WarperSettings s = pieceSettings<uint8_t, uint8_t>(1, 1, 0);
        s.keepPoints = c.keep;
        s.removePoints = c.remove;
        s.workingScale = c.scale;
        TestWarper<uint8_t, uint8_t> w(source, s);
        EXPECT_EQ(w.diagonal(), 1000.0f);
        EXPECT_EQ(w.maskPreference(300, 400), c.value) << c.keep.size() << " keep, " << c.remove.size() << " remove";
    }
}

// With a single keep point the preference comes from per-column and per-row tables, or for a
// picture small beside its piece from a table of every pixel: the same value as the general form
// at every pixel of the picture (and beyond it, where the general form answers), at full and at
// half resolution.
TEST_F(WarperStagesTest, MaskPreferenceOfOneKeepPointIsTheGeneralForm)
{
    const ZImage source = greySource(120, 90);
    // The piece side selects the table. A 1 x 1 piece is small beside the 120 x 90 picture and
    // takes the per-column and per-row form; a 200 x 200 piece has 40000 pixels against 10800 and
    // takes the table of every pixel.
    for (int side : {1, 200})
    for (float scale : {1.0f, 0.5f}) {
        WarperSettings s = pieceSettings<uint8_t, uint8_t>(side, side, 0);
        // Fractional coordinates keep the point off the pixel grid. At half scale it lies at
        // (28.65, 65.375) inside the picture; at full scale y = 130.75 is below the last row, so a
        // keep point outside the picture is covered too.
        s.keepPoints = {QPointF(57.3, 130.75)};
        s.workingScale = scale;
        TestWarper<uint8_t, uint8_t> w(source, s);
        int differences = 0;
        // Runs two pixels past the picture on all sides, where a table index would be out of range
        // unless handled. Differences are counted, so a broken table gives one failure instead of
        // up to 11656.
        for (int y = -2; y < 92; ++y)
            for (int x = -2; x < 122; ++x)
                differences += w.maskPreference(x, y) != w.maskPreferenceFromPoints(x, y) ? 1 : 0;
        EXPECT_EQ(differences, 0) << side << " " << scale;
        // Guards against both forms agreeing on a constant: a pixel nearer the keep point must
        // score higher than the far corner.
        EXPECT_GT(w.maskPreference(28, 65), w.maskPreference(0, 0));
    }
}

// ---- exposure weights --------------------------------------------------------------------------

TEST_F(WarperStagesTest, ExposureWeightsLimitTheSampleFirst)
{
    // A flat curve at 0.5 makes the expected weight independent of the sample's brightness, so the
    // test isolates the limiting of the sample.
    ExposureWeightCurve curve;
    curve.enabled = true;
    for (int i = 0; i < curve.count; ++i)
        curve.values[i] = 0.5f;
    const ZImage source = makeSource<float>(4, 4, 3, [](int, int, int c) { return c == 0 ? 2.0f : 0.5f; });
    for (bool exposure : {false, true}) {
        WarperSettings s = pieceSettings<float, float>(0, 0, 0);
        s.exposureWeights = exposure;
        s.exposureCurve = &curve;
        const WarpResult r = replay<float, float>(source, s, {{1.0f, 1.0f}}, true);
        // The exposure stage changes the sample as well as weighing it: red 2.0 is cut to 1.0 and
        // that value reaches the output. With exposure weights off, 2.0 passes through to the
        // float output.
        EXPECT_EQ(pixel<float>(r.colour, 0, 0)[0], exposure ? 1.0f : 2.0f);
        // 0.5 x 255 = 127.5 is truncated to 127 here.
        EXPECT_EQ(pixel<uint8_t>(r.weight, 0, 0)[0], exposure ? 127 : 255);
    }
}

TEST_F(WarperStagesTest, BracketPositionFlattensTheCurveCopy)
{
    ExposureWeightCurve curve;
    curve.enabled = true;
    for (int i = 0; i < curve.count; ++i)
        curve.values[i] = 0.25f;
    const ZImage source = greySource(4, 4);
    // Position -1 sets the upper half of the curve, from index 128, to 1 and keeps the lower half;
    // position 1 does the reverse. Position 0, or exposure weights switched off, leaves the curve
    // alone. Indices 127 and 128 pin the exact split.
    const struct { bool exposure; int bracket; float at0, at127, at128, at255; } cases[] = {
        {true, -1, 0.25f, 0.25f, 1.0f, 1.0f},
        {true, 1, 1.0f, 1.0f, 0.25f, 0.25f},
        {true, 0, 0.25f, 0.25f, 0.25f, 0.25f},
        {false, -1, 0.25f, 0.25f, 0.25f, 0.25f},
    };
    for (const auto& c : cases) {
        WarperSettings s = pieceSettings<uint8_t, uint8_t>(1, 1, 0);
        s.exposureWeights = c.exposure;
        s.bracketPosition = c.bracket;
        s.exposureCurve = &curve;
        TestWarper<uint8_t, uint8_t> w(source, s);
        const ExposureWeightCurve& copy = w.exposureCurve();
        // Stops the test here on a different size, since the reads below go up to index 255.
        ASSERT_EQ(copy.count, 256);
        EXPECT_TRUE(copy.enabled);
        EXPECT_EQ(copy.values[0], c.at0) << c.exposure << " " << c.bracket;
        EXPECT_EQ(copy.values[127], c.at127) << c.exposure << " " << c.bracket;
        EXPECT_EQ(copy.values[128], c.at128) << c.exposure << " " << c.bracket;
        EXPECT_EQ(copy.values[255], c.at255) << c.exposure << " " << c.bracket;
    }
    // The warper must flatten its own copy. Writing through the settings pointer would alter the
    // weights of other warps that share the curve.
    for (int i = 0; i < curve.count; ++i)
        ASSERT_EQ(curve.values[i], 0.25f) << "the panorama's curve changed at " << i;
}

// ---- colour ------------------------------------------------------------------------------------

TEST_F(WarperStagesTest, ColourStageBySampleTypesAndEqualisation)
{
    // Holds the stage names obtained, with equalisation on and off; the required ones are in want
    // below. The two are matched by index, so their rows must stay in the same order of type
    // pairs.
    const struct { std::string on, off, pair; } expected[] = {
        {colourStageName<uint8_t, uint8_t>(true), colourStageName<uint8_t, uint8_t>(false), "8-8"},
        {colourStageName<uint8_t, uint16_t>(true), colourStageName<uint8_t, uint16_t>(false), "8-16"},
        {colourStageName<uint8_t, float>(true), colourStageName<uint8_t, float>(false), "8-f"},
        {colourStageName<uint16_t, uint8_t>(true), colourStageName<uint16_t, uint8_t>(false), "16-8"},
        {colourStageName<uint16_t, uint16_t>(true), colourStageName<uint16_t, uint16_t>(false), "16-16"},
        {colourStageName<uint16_t, float>(true), colourStageName<uint16_t, float>(false), "16-f"},
        {colourStageName<float, uint8_t>(true), colourStageName<float, uint8_t>(false), "f-8"},
        {colourStageName<float, uint16_t>(true), colourStageName<float, uint16_t>(false), "f-16"},
        {colourStageName<float, float>(true), colourStageName<float, float>(false), "f-f"},
    };
    // Integer sources use the model when equalisation is on, and the levels when the output is an
    // integer type. Float sources are just clamped, whatever the flag: to the unit range for
    // integer output, and at zero from below for float output, where values above 1 are kept.
    const char* want[9][2] = {
        {"transformAndLevels", "levels"}, {"transformAndLevels", "levels"}, {"transform", "clampPositive"},
        {"transformAndLevels", "levels"}, {"transformAndLevels", "levels"}, {"transform", "clampPositive"},
        {"clampUnit", "clampUnit"},       {"clampUnit", "clampUnit"},       {"clampPositive", "clampPositive"},
    };
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(expected[i].on, want[i][0]) << expected[i].pair;
        EXPECT_EQ(expected[i].off, want[i][1]) << expected[i].pair;
    }
}

TEST_F(WarperStagesTest, TablesAreLookedUpAndTheLevelsLimitedOnACopy)
{
    // Red at full scale and the other channels at 0 show both ends of the tables in a single
    // pixel.
    const ZImage source = makeSource<uint8_t>(4, 4, 3, [](int, int, int c) { return uint8_t(c == 0 ? 255 : 0); });
    TestLut model(256);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            model.table[c][i] = 0.5f;
    TestLut levels(1024);
    // Only the first channel is overridden; the others keep the identity, so channel 1 shows the
    // model's effect by itself.
    for (int i = 0; i < 1024; ++i)
        levels.table[0][i] = 1.5f;   // beyond the output range: limited to 1 for this warp only
    const std::vector<std::pair<float, float>> at = {{1.0f, 1.0f}};

    WarperSettings s = pieceSettings<uint8_t, uint8_t>(0, 0, 0);
    s.levels = &levels;
    s.colourModel = &model;
    const WarpResult plain = replay<uint8_t, uint8_t>(source, s, at);
    // Red 1.0 looks up 1.5, which is limited to 1 and gives 255. Channel 1 goes through the
    // identity and stays 0.
    EXPECT_EQ(pixel<uint8_t>(plain.colour, 0, 0)[0], 255);
    EXPECT_EQ(pixel<uint8_t>(plain.colour, 0, 0)[1], 0);
    s.colourEqualisation = true;
    const WarpResult both = replay<uint8_t, uint8_t>(source, s, at);
    EXPECT_EQ(pixel<uint8_t>(both.colour, 0, 0)[0], 255);
    EXPECT_EQ(pixel<uint8_t>(both.colour, 0, 0)[1], 127);   // model 0.5, then identity levels
    // The limiting to 1 must not reach the caller's table, which is still 1.5 after two warps.
    EXPECT_EQ(levels.table[0][1023], 1.5f);

    // Float output: the model alone; float sources never see a table.
    WarperSettings f = pieceSettings<uint8_t, float>(0, 0, 0);
    f.colourEqualisation = true;
    f.colourModel = &model;
    // Channel 1 is 0 in the source, so 0.5 can only come from the model.
    EXPECT_EQ(pixel<float>(replay<uint8_t, float>(source, f, at).colour, 0, 0)[1], 0.5f);
    const ZImage floats = makeSource<float>(4, 4, 3, [](int, int, int) { return 0.25f; });
    WarperSettings ff = pieceSettings<float, uint8_t>(0, 0, 0);
    ff.colourEqualisation = true;
    ff.colourModel = &model;
    // 0.25 x 255 = 63.75 is truncated to 63; had the model been applied, the result would be 127.
    EXPECT_EQ(pixel<uint8_t>(replay<float, uint8_t>(floats, ff, at).colour, 0, 0)[1], 63);
}

// The gain stage runs with equalisation and an option bit, unless the model's gain is 1
// everywhere; that is believed only with a positive radial norm (without one the squared radius
// is not finite and the gain is not 1).
TEST_F(WarperStagesTest, GainNeedsEqualisationAndAnOptionBit)
{
    const ZImage source = makeSource<float>(8, 4, 3, [](int, int, int) { return 0.25f; });
    // Types 8 and 9 contain the bit of value 8 and 7 does not, so the bit is tested rather than
    // the size of the number. The last two cases differ only in the centre: at 0 the radial norm
    // is 0 and the unity flag is ignored.
    const struct { bool equalisation; int type; bool unity; double cx; bool applied; } cases[] = {
        {true, 8, false, 4.0, true}, {true, 9, false, 4.0, true}, {true, 7, false, 4.0, false},
        {false, 8, false, 4.0, false}, {true, 8, true, 4.0, false}, {true, 8, true, 0.0, true},
    };
    for (const auto& c : cases) {
        WarperSettings s = pieceSettings<float, float>(1, 1, 0);
        s.colourEqualisation = c.equalisation;
        s.colourModelType = c.type;
        s.unityGain = c.unity;
        s.cx = c.cx;
        s.cy = c.cx / 2.0;
        ZImageCached colour(1, 1, ZImage::RGBA, 32);
        // The map sends the single output pixel to the fixed position (2.5, 1.5), and the test
        // gain is 2, 1 and 0.5 per channel. A constant 0.25 therefore becomes 0.5, 0.25 and 0.125
        // when the gain runs.
        TestWarper<float, float> w(source, s,
                                   [](double, double, float& sx, float& sy) {
                                       sx = 2.5f;
                                       sy = 1.5f;
                                       return true;
                                   },
                                   {2.0f, 1.0f, 0.5f});
        w.recordGain = true;
        ASSERT_TRUE(w.run({&colour, nullptr, nullptr, 0, 0}));
        const ZImage out = readCached(colour);
        const float* p = pixel<float>(out, 0, 0);
        EXPECT_EQ(p[0], c.applied ? 0.5f : 0.25f) << c.equalisation << " " << c.type << " " << c.unity << " " << c.cx;
        EXPECT_EQ(p[1], 0.25f);
        EXPECT_EQ(p[2], c.applied ? 0.125f : 0.25f);
        // With the centre at 0 the squared radius is not finite, so the recorded arguments are
        // compared only for a positive centre.
        if (c.applied && c.cx > 0.0) {
            // Normalised position and squared radius over the norm sqrt(cx^2 + cy^2).
            EXPECT_EQ(w.lastGain[0], 2.5f / 8.0f - 0.5f);
            EXPECT_EQ(w.lastGain[1], 1.5f / 4.0f - 0.5f);
            // The offset from the centre (4, 2) is (-1.5, -0.5), squared length 2.25 + 0.25 = 2.5,
            // and the squared norm is 16 + 4 = 20.
            EXPECT_FLOAT_EQ(w.lastGain[2], 2.5f / 20.0f);
        }
    }
}

// ---- translucent edges -------------------------------------------------------------------------

// A patch whose left half is grey and opaque and whose right half is transparent white: along
// the alpha edge the interpolated alpha is fractional, and the colour stays the grey of the
// visible pixels for every kernel (the hidden white showed as a bright line before).
TEST_F(WarperStagesTest, TranslucentEdgesKeepTheColourOfTheVisiblePixels)
{
    const ZImage source = makeSource<uint8_t>(16, 4, 4, [](int x, int, int c) {
        // The hidden pixels are white on purpose: a plain average at the edge would give (100 +
        // 255) / 2, about 178, far outside the tolerance of 1 allowed below.
        return x < 8 ? uint8_t(c == 3 ? 255 : 100) : uint8_t(c == 3 ? 0 : 255);
    });
    for (int interpolation = 1; interpolation <= 6; ++interpolation) {
        WarperSettings s = pieceSettings<uint8_t, uint8_t>(1, 1, interpolation);
        s.ordinaryPicture = false;
        // Whole coordinates are pixel positions, so 7.5 lies midway between the last opaque column
        // 7 and the first transparent column 8, and 7.75 is three quarters of the way across.
        // Position 4 is a control well inside the opaque half.
        const WarpResult r = replay<uint8_t, uint8_t>(source, s, {{4.0f, 1.0f}, {7.5f, 1.0f}, {7.75f, 1.0f}});
        ASSERT_TRUE(r.written) << interpolation;
        for (int x = 0; x < 3; ++x) {
            const uint8_t* p = pixel<uint8_t>(r.colour, x, 0);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], 100, 1) << interpolation << " at " << x;
        }
        // Half covered at the edge, a quarter a quarter-pixel further.
        EXPECT_NEAR(pixel<uint8_t>(r.colour, 1, 0)[3], 127, 40) << interpolation;
        // The wide tolerance leaves room for the kernels' different slopes across the edge; the
        // ideal values are 0.5 x 255 and 0.25 x 255.
        EXPECT_NEAR(pixel<uint8_t>(r.colour, 2, 0)[3], 64, 40) << interpolation;
    }
    // Where every pixel of the window is transparent nothing is written.
    WarperSettings s = pieceSettings<uint8_t, uint8_t>(1, 1, 1);
    s.ordinaryPicture = false;
    const WarpResult none = replay<uint8_t, uint8_t>(source, s, {{12.0f, 1.0f}});
    EXPECT_FALSE(none.written);
}

// ---- threads, failures, bad input --------------------------------------------------------------

TEST_F(WarperStagesTest, ThreadCountDoesNotChangeTheBytes)
{
    // A fixed seed gives the same noise in each run, so a failure can be repeated. The unsigned
    // product wraps by definition, and the top byte is used because the low bits of such a
    // generator repeat quickly.
    uint32_t seed = 99;
    const ZImage source = makeSource<uint8_t>(300, 200, 4, [&](int, int, int) {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    });
    // Rotates and shrinks so that parts of the piece fall outside the source: (0, 0) maps to y =
    // -15. Rows then differ in how much they cover, which makes the work uneven between threads.
    const MapFunction map = [](double X, double Y, float& sx, float& sy) {
        sx = float(0.7 * X - 0.2 * Y + 20.0);
        sy = float(0.2 * X + 0.7 * Y - 15.0);
        return true;
    };
    WarperSettings s = pieceSettings<uint8_t, uint8_t>(400, 300, 5);
    s.alphaDiamond = true;
    s.ordinaryPicture = false;
    s.keepPoints = {QPointF(100, 80)};
    s.removePoints = {QPointF(250, 150)};
    parallelThreads = 1;
    const WarpResult one = warp<uint8_t, uint8_t>(source, s, map, true, true);
    parallelThreads = 8;
    const WarpResult eight = warp<uint8_t, uint8_t>(source, s, map, true, true);
    // Without this check, two warps that wrote nothing would compare equal and the test would
    // pass.
    ASSERT_TRUE(one.written);
    EXPECT_TRUE(sameBytes(one.colour, eight.colour));
    EXPECT_TRUE(sameBytes(one.weight, eight.weight));
    EXPECT_TRUE(sameBytes(one.mask, eight.mask));
}

TEST_F(WarperStagesTest, FailingLinesGiveOneException)
{
    parallelThreads = 8;
    ZPoolMemManager::instance()->create(4, 8, 1);
    const int blocks = ZPoolMemManager::instance()->blockCount();
    // The filler has as many lines as the pool has blocks, and all of them stay locked, so no
    // block can be freed when the warp asks for memory for its colour image.
    ZImageCached filler(1 << 20, blocks, ZImage::Grey, 8);
    for (int y = 0; y < blocks; ++y)
        ASSERT_NE(filler.LockLine(y, true), nullptr);

    const ZImage source = greySource(16, 16);
    ZImageCached colour(16, 64, ZImage::RGBA, 8);
    TestWarper<uint8_t, uint8_t> w(source, pieceSettings<uint8_t, uint8_t>(16, 64, 2));
    int thrown = 0;
    // The piece has 64 rows spread over the threads and the pool is exhausted for all of them, yet
    // the caller must see one ordinary ZException with the pool's own message.
    try {
        w.run({&colour, nullptr, nullptr, 0, 0});
    } catch (const ZException& e) {
        ++thrown;
        EXPECT_EQ(e.message(), QStringLiteral("No more block freeable :\nnot enough memory available\nor too many threads used"));
    }
    EXPECT_EQ(thrown, 1);

    // Once memory is back the same warp goes through.
    for (int y = 0; y < blocks; ++y)
        filler.UnlockLine(y);
    // Reuses the same warper, so the failed run must leave it in a usable state. Unlocking is
    // enough: the filler still exists, but its blocks can now be taken back.
    EXPECT_TRUE(w.run({&colour, nullptr, nullptr, 0, 0}));
}

TEST_F(WarperStagesTest, FirstRowErrorIsThrownAfterEveryOtherRow)
{
    const ZImage source = greySource(8, 8);
    // Two rows fail with different exception types and at different columns. Row three stops after
    // two pixels, while row five stops before its first one.
    const MapFunction map = [](double X, double Y, float& sx, float& sy) {
        if (Y == 3.0 && X == 2.0)
            throw std::runtime_error("row three");
        if (Y == 5.0 && X == 0.0)
            throw ZException(QStringLiteral("row five"), QStringLiteral("File: \"Mapper\" Line: 1"));
        sx = float(X);
        sy = float(Y);
        return true;
    };
    ZImageCached colour(8, 8, ZImage::RGBA, 8);
    ZImageCached weight(8, 8, ZImage::Grey, 8);
    // A known fill lets the checks below tell pixels that the warp wrote from pixels it skipped.
    fillCached(colour, kUntouched);
    WarperSettings s = pieceSettings<uint8_t, uint8_t>(8, 8, 0);
    s.alphaDiamond = true;
    TestWarper<uint8_t, uint8_t> w(source, s, map);
    try {
        w.run({&colour, &weight, nullptr, 0, 0});
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        // Row three's error is reported and row five's is dropped. The std::runtime_error arrives
        // as a ZException that carries its text, with "Do" as the location.
        EXPECT_EQ(e.message(), QStringLiteral("row three"));
        EXPECT_EQ(e.location(), QStringLiteral("Do"));
    }
    const ZImage out = readCached(colour);
    EXPECT_FALSE(untouched(out, 1, 3));   // before the failure
    EXPECT_TRUE(untouched(out, 2, 3));    // the rest of the failing row is skipped
    EXPECT_TRUE(untouched(out, 7, 3));
    EXPECT_FALSE(untouched(out, 0, 4));   // the next rows are still warped
    EXPECT_FALSE(untouched(out, 3, 7));
    // The failing rows released their lines: the blocks are resident and unlocked.
    for (ZImageCached* image : {&colour, &weight}) {
        // An 8 x 8 image fits in one block, so a single lock count covers all its rows. A lock
        // left by a failing row would keep it above 0 and pin the block in the pool.
        ASSERT_EQ(image->blockCount, 1);
        ZPoolMemBloc* block = image->blocks[0].poolBlock.load();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->lockCount.load(), 0);
    }
}

TEST_F(WarperStagesTest, BadInputIsRefused)
{
    const ZImage sixteen = makeSource<uint16_t>(4, 4, 3, [](int, int, int) { return uint16_t(0); });
    // The constructor checks that the source depth matches the template type. 16-bit data is
    // refused by both the 8-bit and the float warper, and an empty image is refused even by the
    // 16-bit one.
    expectZException([&] { (void)TestWarper<uint8_t, uint8_t>(sixteen, pieceSettings<uint8_t, uint8_t>(1, 1, 0)); },
                     "Invalid Bitmap");
    expectZException([&] { (void)TestWarper<float, uint8_t>(sixteen, pieceSettings<float, uint8_t>(1, 1, 0)); },
                     "Invalid Bitmap");
    expectZException([&] { (void)TestWarper<uint16_t, uint8_t>(ZImage(), pieceSettings<uint16_t, uint8_t>(1, 1, 0)); },
                     "Invalid Bitmap");

    const ZImage source = greySource(4, 4);
    WarperSettings noLevels = pieceSettings<uint8_t, uint8_t>(1, 1, 0);
    // Integer output needs a levels table even with equalisation off; float output needs a model
    // once equalisation is on.
    noLevels.levels = nullptr;
    expectZException([&] { (void)TestWarper<uint8_t, uint8_t>(source, noLevels); }, "Invalid Parameter");
    WarperSettings noModel = pieceSettings<uint8_t, float>(1, 1, 0);
    noModel.colourEqualisation = true;
    expectZException([&] { (void)TestWarper<uint8_t, float>(source, noModel); }, "Invalid Parameter");

    // The targets are checked by run and not by the constructor, so one valid warper with a 4 x 4
    // piece serves all the cases below.
    TestWarper<uint8_t, uint8_t> w(source, pieceSettings<uint8_t, uint8_t>(4, 4, 0));
    // One row short of the piece, with the right depth and width, so the height check alone must
    // refuse it.
    ZImageCached small(4, 3, ZImage::RGBA, 8);
    ZImageCached wide(4, 4, ZImage::RGBA, 16);
    ZImageCached colour(8, 8, ZImage::RGBA, 8);
    ZImageCached weight16(8, 8, ZImage::Grey, 16);
    expectZException([&] { w.run({&small, nullptr, nullptr, 0, 0}); }, "Invalid Parameter");
    expectZException([&] { w.run({&wide, nullptr, nullptr, 0, 0}); }, "Invalid Parameter");
    expectZException([&] { w.run({nullptr, nullptr, nullptr, 0, 0}); }, "Invalid Parameter");
    // The piece must lie wholly inside the target: 5 + 4 = 9 exceeds the width 8, while the last
    // call with 4 + 4 = 8 just fits. That call also shows that the refused runs left the warper
    // usable.
    expectZException([&] { w.run({&colour, nullptr, nullptr, 5, 0}); }, "Invalid Parameter");
    expectZException([&] { w.run({&colour, nullptr, nullptr, -1, 0}); }, "Invalid Parameter");
    expectZException([&] { w.run({&colour, &weight16, nullptr, 0, 0}); }, "Invalid Parameter");
    EXPECT_TRUE(w.run({&colour, nullptr, nullptr, 4, 4}));
}

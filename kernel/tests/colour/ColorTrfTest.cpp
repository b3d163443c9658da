/*
 * Checks the colour model ColorTrf from its type word to its pixel results: the split into model
 * and option bits, the text form and its reader, the response curve, the transforms to and from
 * linear light, the lookup tables and the gain by position. Tests work on fresh models, several
 * from busyModel, whose non-default values show up a skipped or swapped parameter. Expected
 * results are either formulas written out in the test or a round trip through the inverse.
 * Versions 1 and 2 encode differently, so several tests run over both.
 */
#include "colour/ColorTrf.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// QString::toFloat gives 0 for a part that is no number, so a bad part shows as a wrong value, not
// as a shorter list.
QVector<float> numbers(const QString& text)
{
    QVector<float> out;
    for (const QString& s : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.append(s.toFloat());
    return out;
}

// A model whose every parameter differs from its default.
ColorTrf busyModel(int version, int word)
{
    ColorTrf t;
    t.version = version;
    t.setType(word);
    t.gammaIn = 1.8f;
    t.gammaOut = 2.4f;
    t.dT = 1.25f;
    t.oeG = 0.125f;
    t.wbR = 1.1f;
    t.wbB = 0.9f;
    t.oeR = -0.05f;
    t.oeB = 0.0625f;
    t.v2 = -0.2f;
    t.v4 = 0.03f;
    t.v6 = -0.004f;
    t.redX = 0.1f;
    t.gradX = 0.2f;
    t.blueX = 0.3f;
    t.redY = -0.1f;
    t.gradY = -0.2f;
    t.blueY = -0.3f;
    return t;
}

} // namespace

TEST(ColorTrf, TypeWord)
{
    ColorTrf t;
    EXPECT_EQ(t.type(), 2);
    EXPECT_EQ(t.setType(4), 6);
    EXPECT_EQ(t.model, 6);
    EXPECT_EQ(t.options, 0);
    // The low three bits are the model and the rest are options: 13 = 8 + 5 leaves options 8, and
    // model 5 is raised to 7 just as 4 became 6 above.
    EXPECT_EQ(t.setType(13), 7);
    EXPECT_EQ(t.options, 8);
    // Takes over the option part alone: 27 = 24 + 3 returns the 3, yet the model stays 7.
    EXPECT_EQ(t.setTypeOptions(27), 3);
    EXPECT_EQ(t.options, 24);
    EXPECT_EQ(t.model, 7);
    // Option bits beyond the known ones are kept and written back.
    t.setType(64 + 16 + 3);
    EXPECT_EQ(t.type(), 83);
    EXPECT_FALSE(t.isNone());
    t.setType(8);
    EXPECT_TRUE(t.isNone());

    struct Case { int word, exposure, vignetting, gradient; };
    // Option 8 brings three vignetting values and option 16 six gradient values, whatever the
    // model: 9 = 8 + 1 has vignetting without an exposure value, and 31 = 16 + 8 + 7 has
    // everything.
    const Case cases[] = {{0, 0, 0, 0}, {2, 1, 0, 0}, {3, 1, 0, 0}, {6, 3, 0, 0}, {31, 3, 3, 6}, {9, 0, 3, 0}};
    for (const Case& c : cases) {
        t.setType(c.word);
        EXPECT_EQ(t.exposureParameterCount(), c.exposure) << c.word;
        EXPECT_EQ(t.offsetParameterCount(), 1);
        EXPECT_EQ(t.vignettingParameterCount(), c.vignetting) << c.word;
        EXPECT_EQ(t.gradientParameterCount(), c.gradient) << c.word;
    }
    EXPECT_EQ(t.dataSize(), 24 + 12 * 256 + 16);
}

TEST(ColorTrf, ValuesTextLayouts)
{
    ColorTrf t;
    EXPECT_EQ(t.valuesText(), QStringLiteral("2.20 2.20 1.000000 0.000000"));

    ColorTrf full = busyModel(2, 26);
    const QVector<float> v = numbers(full.valuesText());
    ASSERT_EQ(v.size(), 13);
    // Four basic values, three for option 8 and six for option 16 make 13. The text order is not
    // the field order: v4 comes before v2, and the gradients mix colours and axes, so writer and
    // reader must keep the same sequence.
    const float expected[13] = {1.8f, 2.4f, 1.25f, 0.125f, 0.03f, -0.2f, -0.004f,
                                0.3f, -0.2f, 0.1f, -0.1f, 0.2f, -0.3f};
    for (int i = 0; i < 13; ++i)
        EXPECT_NEAR(v[i], expected[i], 5e-7f) << i;
    EXPECT_TRUE(full.valuesText().startsWith(QStringLiteral("1.80 2.40 1.250000 0.125000 0.030000 -0.200000")));

    // Version 1, type 6: exposure, response, white balance and the red/blue offsets.
    ColorTrf old;
    old.version = 1;
    EXPECT_TRUE(old.setValues(6, {2.2f, 2.2f, 1.5f, 0.1f, 1.2f, 0.8f, 0.01f, -0.02f}));
    EXPECT_EQ(old.model, 7);
    EXPECT_EQ(old.dT, 1.5f);
    EXPECT_EQ(old.oeG, 0.1f);
    EXPECT_EQ(old.wbR, 1.2f);
    EXPECT_EQ(old.wbB, 0.8f);
    EXPECT_EQ(old.oeR, 0.01f);
    EXPECT_EQ(old.oeB, -0.02f);
    // A model already carrying the response curve stays 7.
    EXPECT_TRUE(old.setValues(7, {2.2f, 2.2f, 1.5f, 0.1f, 1.2f, 0.8f, 0.01f, -0.02f}));
    EXPECT_EQ(old.type(), 7);
}

TEST(ColorTrf, SetValuesStopsAtTheFirstShortage)
{
    ColorTrf t;
    t.dTExif = 2.0f;
    t.oeG = 0.5f;
    // Even a refused call changes the model. The reset takes dT from dTExif, hence 2 and not the
    // default 1.
    EXPECT_FALSE(t.setValues(2, {1.0f}));
    EXPECT_EQ(t.oeG, 0.0f);   // reset before anything is read
    EXPECT_EQ(t.dT, 2.0f);

    // Type 26 needs eleven values; with nine the vignetting is read and the gradients are not.
    EXPECT_FALSE(t.setValues(26, {1.0f, 1.5f, 3.0f, 0.2f, 0.01f, 0.02f, 0.03f, 7.0f, 7.0f}));
    EXPECT_EQ(t.gammaIn, 1.0f);
    EXPECT_EQ(t.gammaOut, 1.5f);
    EXPECT_EQ(t.dT, 3.0f);
    EXPECT_EQ(t.v4, 0.01f);
    EXPECT_EQ(t.v6, 0.03f);
    // Gammas, exposure, offset and vignetting use seven of the nine values; the two left are too
    // few for six gradients, so none is set.
    EXPECT_EQ(t.blueX, 0.0f);
    EXPECT_FALSE(t.setValues(2, {1.0f, 1.0f}));
    EXPECT_TRUE(t.setValues(2, {1.0f, 1.0f, 1.0f, 0.0f}));
}

TEST(ColorTrf, ValuesTextRoundTrip)
{
    const int words[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 15, 18, 23, 26, 31, 66};
    for (int version : {1, 2}) {
        for (int word : words) {
            const ColorTrf a = busyModel(version, word);
            if (version == 1 && a.model == 6)
                continue;   // read back as model 7
            ColorTrf b;
            b.version = version;
            ASSERT_TRUE(b.setValues(a.type(), numbers(a.valuesText()))) << version << " " << word;
            EXPECT_EQ(b.valuesText(), a.valuesText()) << version << " " << word;
            EXPECT_EQ(b.type(), a.type());
            EXPECT_TRUE(b.isEqual(a));
        }
    }
    ColorTrf a = busyModel(2, 31);
    ColorTrf b = a;
    EXPECT_TRUE(b.isEqual(a));
    b.v6 += 1e-7f;   // below the text's precision
    EXPECT_TRUE(b.isEqual(a));
    b.v6 += 1e-5f;
    EXPECT_FALSE(b.isEqual(a));
    b = a;
    // The parameters are equal here and only the type word differs, so isEqual has to compare that
    // word too.
    b.setTypeOptions(a.type() + 32);
    EXPECT_FALSE(b.isEqual(a));
}

TEST(ColorTrf, ResponseCurve)
{
    for (double k : {-0.9, -0.5, -0.1, 0.0, 0.3, 0.5, 0.95}) {
        for (double x : {0.0, 0.05, 0.25, 0.5, 0.8, 1.0}) {
            EXPECT_NEAR(ColorTrf::responseInverse(ColorTrf::responseForward(x, k), k), x, 1e-12) << k << " " << x;
            EXPECT_NEAR(ColorTrf::responseForward(ColorTrf::responseInverse(x, k), k), x, 1e-12) << k << " " << x;
        }
        // Arguments outside 0 to 1 are clamped before the curve is applied, in both directions.
        EXPECT_EQ(ColorTrf::responseForward(2.0, k), ColorTrf::responseForward(1.0, k));
        EXPECT_EQ(ColorTrf::responseInverse(-1.0, k), 0.0);
    }
    EXPECT_LT(ColorTrf::responseForward(0.5, 0.5), 0.5);
    EXPECT_EQ(ColorTrf::responseForward(0.3, 0.0), 0.3);
    // Double precision: the float form of the same curve is off by far more than 1e-12.
    const double y = ColorTrf::responseForward(0.37, 0.6);
    EXPECT_NEAR(ColorTrf::responseInverse(y, 0.6), 0.37, 1e-14);
}

TEST(ColorTrf, LinearTransforms)
{
    for (int version : {1, 2}) {
        ColorTrf t;
        t.version = version;
        float r = 1.0f, g = 1.0f, b = 1.0f;
        t.toLinear(r, g, b);
        EXPECT_NEAR(r, 1.0f, 1e-6f) << version;
        EXPECT_NEAR(b, 1.0f, 1e-6f) << version;

        // Neutral model: D clamped to [0, 1] one way, E of the clamped value the other.
        for (float v : {0.0f, 0.01f, 0.05f, 0.2f, 0.5f, 0.9f}) {
            r = g = b = v;
            t.toLinear(r, g, b);
            // Version 2 has a straight piece near black, version 1 is a pure power: 0.05 becomes
            // 0.05 / 4.5 = 0.0111 in the first and about 0.0014 in the second.
            const float d = version >= 2 ? (v > 0.0812f ? std::pow((v + 0.099f) / 1.099f, 2.2f) : v / 4.5f)
                                         : (v > 0.0f ? std::pow(v, 2.2f) : 0.0f);
            EXPECT_NEAR(g, d, 1e-7f) << version << " " << v;
            t.fromLinear(r, g, b);
            EXPECT_NEAR(g, v, 2e-6f) << version << " " << v;
        }
        // Above 1 the response curve clamps before the exposure factor.
        t.dT = 0.5f;
        // The linear value of 1.5 is above 1, is cut to 1 and then divided by dT: 1 / 0.5 = 2.
        r = g = b = 1.5f;
        t.toLinear(r, g, b);
        EXPECT_NEAR(g, 2.0f, 1e-5f);
    }

    // A full model round-trips through its inverse.
    for (int version : {1, 2}) {
        // gammaIn is 1.8 and gammaOut 2.4 here, so the round trip fails if fromLinear encodes with
        // gammaOut.
        ColorTrf t = busyModel(version, 7);
        for (float v : {0.1f, 0.3f, 0.6f, 0.85f}) {
            float r = v, g = v * 0.9f, b = v * 0.8f;
            t.toLinear(r, g, b);
            t.fromLinear(r, g, b);
            EXPECT_NEAR(r, v, 1e-5f) << version;
            EXPECT_NEAR(g, v * 0.9f, 1e-5f) << version;
            EXPECT_NEAR(b, v * 0.8f, 1e-5f) << version;
        }
    }

    // The level transform: gamma out 1 returns the linear value times the gain.
    ColorTrf t = busyModel(2, 7);
    t.gain = 1.5f;
    t.gammaOut = 1.0f;
    float r = 0.4f, g = 0.4f, b = 0.4f;
    t.levelTransform(r, g, b);
    float lr = 0.4f, lg = 0.4f, lb = 0.4f;
    t.toLinear(lr, lg, lb);
    EXPECT_EQ(g, lg * 1.5f);
    // Version 2 applies the forward response once more before encoding; version 1 does not.
    t.gammaOut = 2.2f;
    t.gain = 1.0f;
    r = g = b = 0.4f;
    t.levelTransform(r, g, b);
    // Reuses lg from above, which still holds because toLinear does not depend on gammaOut or
    // gain.
    lg = float(ColorTrf::responseForward(lg, t.oeG));
    EXPECT_NEAR(g, float(1.099 * double(std::pow(lg, 1.0f / 2.2f)) - 0.099), 1e-6f);
    t.version = 1;
    r = g = b = 0.4f;
    t.levelTransform(r, g, b);
    lr = lg = lb = 0.4f;
    // Has to be computed again: lg was overwritten above, and the version changes the decoding.
    t.toLinear(lr, lg, lb);
    EXPECT_NEAR(g, std::pow(lg, 1.0f / 2.2f), 1e-6f);
}

TEST(ColorTrf, TablesAndPixelGain)
{
    ColorTrf t;
    t.PrepareLut();
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(t.table[c][255], 1.0f);
        for (float v : {0.0f, 0.5f, 1.0f})
            EXPECT_NEAR(ZLut::lookUp(t.table[c], t.size, t.low[c], t.high[c], v), v, 1e-7f) << v;
    }
    // Level-transform tables: a neutral model with equal gammas keeps 1.0 at 1.0.
    t.lutMode = 1;
    t.PrepareLut();
    EXPECT_NEAR(t.table[1][255], 1.0f, 1e-6f);
    EXPECT_NEAR(t.table[1][128], 128.0f / 255, 1e-5f);
    t.gain = 0.5f;
    t.PrepareLut();
    // Half the light encodes to about 0.73 with a pure 2.2 gamma and about 0.70 with the version 2
    // curve, both below the bound.
    EXPECT_LT(t.table[0][255], 0.8f);

    ColorTrf copy(t);
    EXPECT_EQ(copy.gain, 0.5f);
    EXPECT_EQ(copy.table[0][255], t.table[0][255]);
    // Same contents at a different address: a copy has tables of its own.
    EXPECT_NE(copy.table[0], t.table[0]);

    float out[3];
    ColorTrf plain;
    for (float x : {-0.5f, 0.0f, 0.3f})
        for (float r2 : {0.0f, 0.7f, 2.0f}) {
            plain.pixelGain(out, x, -x, r2);
            EXPECT_EQ(out[0], 1.0f);
            EXPECT_EQ(out[1], 1.0f);
            EXPECT_EQ(out[2], 1.0f);
        }
    ColorTrf g = busyModel(2, 31);
    g.pixelGain(out, 0.25f, -0.5f, 0.5f);
    // Vignetting is a polynomial in r2, here 1 + 0.5 * -0.186 = 0.907. The green gradient factor
    // is 1 + 0.05 + 0.1 = 1.15. r2 is used as passed, not derived from x and y, whose squares sum
    // to 0.3125.
    const float v = 1.0f + 0.5f * (-0.2f + 0.5f * (0.03f + 0.5f * -0.004f));
    EXPECT_EQ(out[1], v * (1.0f + 0.2f * 0.25f + -0.2f * -0.5f));
    EXPECT_EQ(out[0], v * (1.0f + (1.0f + g.redX) * 0.2f * 0.25f + (1.0f + g.redY) * -0.2f * -0.5f));
    EXPECT_EQ(out[2], v * (1.0f + (1.0f + g.blueX) * 0.2f * 0.25f + (1.0f + g.blueY) * -0.2f * -0.5f));
}

TEST(ColorTrf, DumpParameters)
{
    ColorTrf t = busyModel(2, 7);
    // Vignetting is printed although word 7 has no option bit set. The offsets get two decimals,
    // so 0.125 reads 0.13.
    EXPECT_EQ(t.dumpParameters(),
              QStringLiteral("dT  1.250 | oeG  0.13 | wbR 1.100 | wbB 0.900 | oeR -0.05 | oeB  0.06 | v2 -0.200 | v4 0.030 | v6 -0.004"));
}

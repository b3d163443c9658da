/*
 * Checks two routes from a levels setting to an output value: the table that PrepareLut builds and
 * lookUp reads, and the map functions, which apply the levels directly and also count values into
 * the bins. autoLevels turns such counts back into black and white points. After a change of
 * levels the tests call PrepareLut again before they read the table, whereas the maps follow a new
 * setting at once. Copying, comparison and the XML form are checked on the same state.
 */
#include "colour/ColorHistogram.h"

#include <QDomDocument>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Counts of `count` in entries [from, to] of bin arrays 0 to 2.
void fillBins(ColorHistogram& h, int from, int to, quint32 count)
{
    h.clearBins();
    for (int c = 0; c < 3; ++c)
        for (int i = from; i <= to; ++i)
            h.bins[c][i] = count;
}

float lookUp(const ColorHistogram& h, int c, float v)
{
    return ZLut::lookUp(h.table[c], h.size, h.low[c], h.high[c], v);
}

} // namespace

TEST(ColorHistogram, FreshTableAndMapsAreTheIdentity)
{
    ColorHistogram h;
    EXPECT_EQ(h.size, 1024);
    EXPECT_EQ(h.dataSize(), 24 + 12 * 1024 + 8224);
    h.PrepareLut();
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(h.low[c], 1e-10f);
        EXPECT_EQ(h.high[c], 1.0f);
        for (float v : {1e-10f, 0.001f, 0.25f, 0.5f, 0.999f, 1.0f})
            EXPECT_NEAR(lookUp(h, c, v), v, 2e-7f) << c << " " << v;
    }
    for (float v : {1e-6f, 0.1f, 0.5f, 0.75f, 1.0f}) {
        EXPECT_NEAR(h.mapRed(v), v, 2e-7f);
        EXPECT_NEAR(h.mapGreen(v), v, 2e-7f);
        EXPECT_NEAR(h.mapBlue(v), v, 2e-7f);
    }
    // Zero comes out as the floor of 1e-10, not as 0; the tolerance of 1e-12 is tight enough to
    // tell the two apart.
    EXPECT_NEAR(h.mapRed(0.0f), 1e-10f, 1e-12f);
}

TEST(ColorHistogram, ChannelGammaAndMasterWhitePoint)
{
    ColorHistogram h;
    h.setRedLevels(-1, -1, 2.0f);
    h.PrepareLut();
    const float d = h.hmax - h.hmin;
    const float mid = h.hmin + 0.5f * d;
    // Gamma 2 raises the relative position to the power 1 / 2, so the middle 0.5 moves to about
    // 0.707 of the range. Green has its own gamma and stays put.
    EXPECT_NEAR(lookUp(h, 0, mid), h.hmin + std::sqrt(0.5f) * d, 1e-4f);
    EXPECT_NEAR(lookUp(h, 1, mid), mid, 1e-6f);

    // The master white point takes everything at or above it to 1 and rescales below it.
    h.setLevels(-1, 0.8f, -1);
    EXPECT_EQ(h.husermin, 0.0f);
    EXPECT_EQ(h.husermax, 0.8f);
    EXPECT_EQ(h.hgamma, 1.0f);
    EXPECT_EQ(h.mapGreen(0.8f), 1.0f);
    EXPECT_NEAR(h.mapGreen(0.4f), 0.5f, 1e-6f);
    h.PrepareLut();
    EXPECT_NEAR(lookUp(h, 1, 0.9f), h.hmin + d, 1e-6f);
}

TEST(ColorHistogram, BlackPointAtOrAboveWhitePointIsAStep)
{
    ColorHistogram h;
    h.setRange(0.0f, 1.0f);
    h.setGreenLevels(0.5f, 0.5f, -1);
    h.PrepareLut();
    // Equal points make the distance between white and black 0, and dividing by it could give NaN.
    // The maps put the black point itself on the upper side of the step.
    EXPECT_FALSE(std::isnan(lookUp(h, 1, 0.5f)));
    EXPECT_NEAR(lookUp(h, 1, 0.2f), 1e-10f, 1e-9f);
    EXPECT_EQ(lookUp(h, 1, 0.7f), 1.0f);
    EXPECT_EQ(h.mapGreen(0.5f), 1.0f);
    EXPECT_NEAR(h.mapGreen(0.2f), 1e-10f, 1e-9f);

    // Black above white: still a step at the black point.
    h.setBlueLevels(0.6f, 0.4f, -1);
    h.PrepareLut();
    EXPECT_NEAR(lookUp(h, 2, 0.5f), 1e-10f, 1e-9f);
    EXPECT_EQ(lookUp(h, 2, 0.7f), 1.0f);
    EXPECT_NEAR(h.mapBlue(0.5f), 1e-10f, 1e-9f);
    EXPECT_EQ(h.mapBlue(0.6f), 1.0f);
}

TEST(ColorHistogram, MapsCountIntoBins)
{
    ColorHistogram h;
    const float d = h.hmax - h.hmin;
    struct Case { float v; int entry; };   // -1: counted nowhere
    // Entries are steps of d / 255 above hmin. Half a step below still lands in entry 0, while two
    // steps below and 256 steps above are dropped instead of being clamped into the end entries.
    const Case cases[] = {
        {0.0f, -1},
        {h.hmax, 255},
        {h.hmin - 0.5f * d / 255.0f, 0},
        {h.hmin - 2.0f * d / 255.0f, -1},
        {h.hmin + 256.0f / 255.0f * d, -1},
        {0.5f, 127},
    };
    for (const Case& c : cases) {
        h.clearBins();
        h.mapRed(c.v);
        int total = 0;
        for (int i = 0; i < ColorHistogram::BinCount; ++i)
            total += int(h.bins[0][i]);
        if (c.entry < 0) {
            EXPECT_EQ(total, 0) << c.v;
        } else {
            EXPECT_EQ(total, 1) << c.v;
            EXPECT_EQ(h.bins[0][c.entry], 1u) << c.v;
        }
        EXPECT_EQ(h.bins[1][c.entry < 0 ? 0 : c.entry], 0u);
    }
    // The channel-stage value of every map lands in array 3.
    h.clearBins();
    h.mapRed(0.5f);
    h.mapGreen(0.5f);
    h.mapBlue(1.0f);
    EXPECT_EQ(h.bins[3][127], 2u);
    EXPECT_EQ(h.bins[3][255], 1u);
}

TEST(ColorHistogram, AutoLevels)
{
    struct Case {
        int from, to;
        bool perChannel;
        float black, white;
    };
    // With no clipping, the per-channel black point is one entry above the first occupied one, 11
    // for 10; jointly it is that entry itself. The white point is one entry below the last in both
    // modes, 199 for 200.
    const Case cases[] = {
        {10, 200, true, 11.0f / 256, 199.0f / 256},
        {10, 200, false, 10.0f / 256, 199.0f / 256},
        // A single occupied entry: the pair becomes the edges of that entry.
        {10, 10, true, 10.0f / 256, 11.0f / 256},
        {10, 10, false, 10.0f / 256, 11.0f / 256},
    };
    for (const Case& c : cases) {
        ColorHistogram h;
        fillBins(h, c.from, c.to, 1000);
        h.autoLevels(c.perChannel, 0.0f, 0.0f);
        const float blacks[3] = {h.rusermin, h.gusermin, h.busermin};
        const float whites[3] = {h.rusermax, h.gusermax, h.busermax};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(blacks[k], c.black) << c.from << ".." << c.to << " " << c.perChannel;
            EXPECT_EQ(whites[k], c.white) << c.from << ".." << c.to << " " << c.perChannel;
        }
        EXPECT_EQ(h.husermin, 0.0f);
        EXPECT_EQ(h.husermax, 1.0f);
    }

    // Clips are fractions of 64-bit totals: 2^32 - 1 counts in each of several entries.
    ColorHistogram big;
    fillBins(big, 0, 255, 0xffffffffu);
    big.autoLevels(true, 0.1f, 0.1f);
    // A clip of 0.1 over 256 equal entries is 25.6 entries, hence about 26 from below and 230 from
    // above. The total is near 2^40, too large for 32 bits.
    EXPECT_NEAR(big.rusermin, 26.0f / 256, 1.5f / 256);
    EXPECT_NEAR(big.rusermax, 230.0f / 256, 1.5f / 256);

    // Empty bins leave everything as it was.
    ColorHistogram empty;
    empty.setRedLevels(0.2f, 0.3f, -1);
    empty.autoLevels(true, 0.0f, 0.0f);
    empty.autoLevels(false, 0.0f, 0.0f);
    EXPECT_EQ(empty.rusermin, 0.2f);
    EXPECT_EQ(empty.rusermax, 0.3f);
    EXPECT_EQ(empty.gusermax, 1.0f);
}

TEST(ColorHistogram, SettersEqualityAndCopy)
{
    ColorHistogram a;
    a.setDefaultRange();
    EXPECT_EQ(a.hmin, 0.0f);
    EXPECT_EQ(a.hmax, 257.0f / 256);
    EXPECT_EQ(a.range, 257.0f / 256);
    a.setWhitePoint(0.5f, 0.75f, 1.0f);
    // Points are given in value units and stored as fractions of the range: 0.5 / (257 / 256) is
    // about 0.498.
    EXPECT_EQ(a.rusermax, 0.5f / a.range);
    a.setDarkPoint(0.25f, 0.0f, 0.5f);
    EXPECT_EQ(a.busermin, 0.5f / a.range);

    ColorHistogram b;
    b.setRange(0.25f, 2.0f);
    b.setLevels(0.1f, 0.9f, 1.5f);
    ColorHistogram c;
    c.setLevels(0.1f + 5e-6f, 0.9f, 1.5f);
    // b has a different range from c and still compares equal: isEqual leaves the range out and
    // tolerates 5e-6, though not the 0.001 that follows.
    EXPECT_TRUE(b.isEqual(c));
    c.setBlueLevels(-1, -1, 1.001f);
    EXPECT_FALSE(b.isEqual(c));
    c.setBlueLevels(-1, -1, 1.0f);
    c.mode = 3;
    EXPECT_FALSE(b.isEqual(c));

    b.mapRed(0.5f);
    b.bins[7][256] = 9;
    b.flagB = false;
    b.PrepareLut();
    ColorHistogram copy(b);
    EXPECT_EQ(copy.range, b.range);
    EXPECT_EQ(copy.hgamma, 1.5f);
    EXPECT_EQ(copy.bins[7][256], 9u);
    EXPECT_FALSE(copy.flagB);
    EXPECT_EQ(copy.low[0], b.low[0]);
    EXPECT_NE(copy.table[0], b.table[0]);
    EXPECT_EQ(copy.table[0][700], b.table[0][700]);
    // Self-assignment must not release or clear state before reading it.
    copy = copy;
    EXPECT_EQ(copy.bins[7][256], 9u);
}

TEST(ColorHistogram, XmlRoundTripRebuildsRange)
{
    ColorHistogram h;
    h.setRange(0.125f, 3.0f);
    h.setLevels(0.1f, 0.9f, 1.2f);
    h.setRedLevels(0.05f, 0.95f, 2.2f);
    h.setGreenLevels(0.0f, 0.5f, 1.0f);
    h.setBlueLevels(0.3f, 1.0f, 0.7f);
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartElement(QStringLiteral("colorHisto"));
    h.writeXml(xml);
    xml.writeEndElement();
    EXPECT_TRUE(text.contains(QStringLiteral("hmin=\"0.125\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("bgamma=\"0.7\"")));

    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(text));
    ColorHistogram back;
    back.readXml(doc.documentElement());
    EXPECT_EQ(back.hmin, 0.125f);
    // isEqual does not look at the range, so hmin and range need checks of their own.
    EXPECT_EQ(back.range, 2.875f);
    EXPECT_TRUE(back.isEqual(h));

    // Missing attributes keep the current values; unreadable ones read as 0.
    QDomDocument partial;
    ASSERT_TRUE(partial.setContent(QStringLiteral("<colorHisto hmax=\"x\" rgamma=\"3\"/>")));
    // back is reused, so the 0.3 from the first read shows that an absent attribute is left alone.
    back.readXml(partial.documentElement());
    EXPECT_EQ(back.hmax, 0.0f);
    EXPECT_EQ(back.rgamma, 3.0f);
    EXPECT_EQ(back.busermin, 0.3f);
}

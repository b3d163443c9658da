/*
 * Checks the weight table of ExposureWeightCurve against closed formulas worked out here. The
 * table is a bell whose peak index follows tone; dark sets the width of the side below the peak
 * and light that of the side above, and 1e-6 is added so that no weight reaches zero.
 * setParameters and readXml refill the table, while flattenAbove and flattenBelow overwrite one
 * side until the next refill. The exact comparisons need upper and lower to round in the same
 * order as the class.
 */
#include "ExposureWeightCurve.h"

#include <QDomDocument>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// j counts entries above the peak, and m is the distance from the peak to the table's end, 256
// minus the peak index.
float upper(int j, int m, float light)
{
    // The quotient and the exponential stay in float, and 1e-6 is added in double before one last
    // rounding. Another order could change the last bit and break the EXPECT_EQ checks.
    return float(double(std::exp(-float(j * j) / (light * light * float(m * m)))) + 1e-6);
}

// h is the peak index, so h - i is the distance below it: i = 0, h = 128 and dark = 0.5 give
// exp(-4).
float lower(int i, int h, float dark)
{
    return float(double(std::exp(-float((h - i) * (h - i)) / (dark * dark * float(h * h)))) + 1e-6);
}

} // namespace

TEST(ExposureWeightShape, DefaultCurve)
{
    ExposureWeightCurve c;
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(c.count, 256);
    EXPECT_FLOAT_EQ(c.values[128], 1.000001f);
    EXPECT_FLOAT_EQ(c.values[0], float(std::exp(-4.0) + 1e-6));
    EXPECT_FLOAT_EQ(c.values[255], float(std::exp(-(127.0 / 128) * (127.0 / 128) * 4.0) + 1e-6));
    // Each entry is larger than the one before it up to the peak at 128, and not larger after it.
    for (int i = 1; i < 256; ++i)
        EXPECT_EQ(c.values[i] > c.values[i - 1], i <= 128) << i;

    const float grey[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_EQ(c.weight(grey), 1.0f);   // disabled, whatever the table holds
    c.setEnabled(true);
    // Grey 0.5 falls at 0.5 x 255 = 127.5, halfway between two entries, so the weight is their
    // mean.
    EXPECT_NEAR(c.weight(grey), 0.5f * (c.values[127] + c.values[128]), 1e-6f);
}

TEST(ExposureWeightShape, ExtremeTones)
{
    ExposureWeightCurve c;
    c.setParameters(0.0f, 0.3f, 0.6f);   // upper half only
    for (int j : {0, 1, 100, 255})
        EXPECT_EQ(c.values[j], upper(j, 256, 0.6f)) << j;
    // Tone 1 puts the peak at index 256, one past the last entry, so values[255] is already one
    // step down the slope.
    c.setParameters(1.0f, 0.3f, 0.6f);   // lower half only
    for (int i : {0, 1, 100, 255})
        EXPECT_EQ(c.values[i], lower(i, 256, 0.3f)) << i;
    EXPECT_FLOAT_EQ(c.values[255], float(std::exp(-1.0 / (0.09 * 65536)) + 1e-6));

    // Tones outside [0, 1] shape what lies inside the table and write nothing beyond it.
    for (float tone : {-0.5f, 1.75f, 1e30f, std::numeric_limits<float>::quiet_NaN()}) {
        c.setParameters(tone, 0.5f, 0.5f);
        c.flattenAbove();
        c.flattenBelow();
        // A NaN entry fails this comparison too.
        for (int i = 0; i < 256; ++i)
            EXPECT_TRUE(c.values[i] > 0.0f) << tone << " " << i;
    }
}

TEST(ExposureWeightShape, Flattening)
{
    ExposureWeightCurve c;
    const float edge0 = c.values[0];
    // Flattened entries are exactly 1, while an untouched peak holds 1.000001; the checks below
    // tell the two apart by this.
    c.flattenAbove();
    EXPECT_EQ(c.values[127], lower(127, 128, 0.5f));
    EXPECT_EQ(c.values[128], 1.0f);
    EXPECT_EQ(c.values[255], 1.0f);
    c.setParameters(0.5f, 0.5f, 0.5f);
    c.flattenBelow();
    EXPECT_EQ(c.values[0], 1.0f);
    EXPECT_EQ(c.values[127], 1.0f);
    EXPECT_FLOAT_EQ(c.values[128], 1.000001f);
    EXPECT_EQ(c.values[200], upper(72, 128, 0.5f));
    c.setParameters(0.5f, 0.5f, 0.5f);
    EXPECT_EQ(c.values[0], edge0);

    // The no-op ends: flattenAbove at tone 1, flattenBelow at tone 0.
    c.setParameters(1.0f, 0.5f, 0.5f);
    // With the peak at 256 no entry lies at or above it.
    const float last = c.values[255];
    c.flattenAbove();
    EXPECT_EQ(c.values[255], last);
    c.setParameters(0.0f, 0.5f, 0.5f);
    const float mid = c.values[128];
    c.flattenBelow();
    EXPECT_EQ(c.values[128], mid);
    EXPECT_FLOAT_EQ(c.values[0], 1.000001f);
}

TEST(ExposureWeightShape, XmlAndAssignment)
{
    ExposureWeightCurve c;
    c.setParameters(0.25f, 0.4f, 0.7f);
    c.setEnabled(true);
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartElement(QStringLiteral("exposureWeighting"));
    c.writeXml(xml);
    xml.writeEndElement();
    EXPECT_EQ(text, QStringLiteral("<exposureWeighting enabled=\"1\" tone=\"0.25\" dark=\"0.4\" light=\"0.7\"/>"));

    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(text));
    ExposureWeightCurve back;
    back.readXml(doc.documentElement());
    EXPECT_TRUE(back.enabled);
    EXPECT_EQ(back.tone, 0.25f);
    EXPECT_EQ(back.light, 0.7f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(back.values[i], c.values[i]) << i;

    // A present element without "enabled" keeps the state; a missing element disables.
    QDomDocument partial;
    // Only dark is given, so tone must still be the 0.25 read before.
    ASSERT_TRUE(partial.setContent(QStringLiteral("<exposureWeighting dark=\"0.2\"/>")));
    back.readXml(partial.documentElement());
    EXPECT_TRUE(back.enabled);
    EXPECT_EQ(back.tone, 0.25f);
    EXPECT_EQ(back.dark, 0.2f);
    back.readXml(QDomElement());
    EXPECT_FALSE(back.enabled);

    ExposureWeightCurve copy;
    copy = c;
    EXPECT_TRUE(copy.enabled);
    EXPECT_EQ(copy.dark, 0.4f);
    EXPECT_EQ(copy.values[10], c.values[10]);
    // Compares the addresses of the tables, not their contents: after the assignment each object
    // must have its own.
    EXPECT_NE(copy.values, c.values);
}

TEST(ExposureWeightShape, ZeroWidthsAndUnreadableValuesGiveNoNaNOrZero)
{
    const auto finiteAndPositive = [](const ExposureWeightCurve& c) {
        for (int i = 0; i < c.count; ++i)
            if (!(c.values[i] > 0.0f) || !std::isfinite(c.values[i]))
                return false;
        return true;
    };
    struct Shape { float tone, dark, light; };
    // A zero width makes the exponent 0 / 0 at the peak and a division by zero beside it.
    for (const Shape& s : {Shape{0.5f, 0.5f, 0.0f}, Shape{0.5f, 0.0f, 0.0f}, Shape{0.0f, 0.0f, 0.0f},
                           Shape{1.0f, 0.0f, 0.0f}, Shape{0.3f, 0.0f, 0.5f}}) {
        ExposureWeightCurve c;
        c.setParameters(s.tone, s.dark, s.light);
        EXPECT_TRUE(finiteAndPositive(c)) << s.tone << " " << s.dark << " " << s.light;
        // Tone 0.3 gives 76.8 + 0.5, truncated to 77; tone 1 gives 256, which is outside the table
        // and is skipped below.
        const int peak = int(std::trunc(256.0 * double(s.tone) + 0.5));
        if (peak < 256)
            EXPECT_FLOAT_EQ(c.values[peak], 1.000001f) << s.tone;
        if (peak + 1 < 256 && s.light == 0.0f)
            EXPECT_FLOAT_EQ(c.values[peak + 1], 1e-6f);
    }

    // "0" goes in as a width of 0; text that is no finite number keeps the value.
    struct Case { const char* xml; float tone, dark, light; };
    for (const Case& k : {Case{"<e light=\"0\"/>", 0.5f, 0.5f, 0.0f},
                          Case{"<e tone=\"abc\" dark=\"\" light=\"x\"/>", 0.5f, 0.5f, 0.5f},
                          Case{"<e tone=\"nan\" dark=\"inf\" light=\"-inf\"/>", 0.5f, 0.5f, 0.5f},
                          Case{"<e light=\"0\" dark=\"0\" tone=\"0\"/>", 0.0f, 0.0f, 0.0f}}) {
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(QString::fromLatin1(k.xml))) << k.xml;
        // A new curve for each case, so a value that is kept shows up as the default 0.5.
        ExposureWeightCurve c;
        c.readXml(doc.documentElement());
        EXPECT_EQ(c.tone, k.tone) << k.xml;
        EXPECT_EQ(c.dark, k.dark) << k.xml;
        EXPECT_EQ(c.light, k.light) << k.xml;
        EXPECT_TRUE(finiteAndPositive(c)) << k.xml;
    }
}

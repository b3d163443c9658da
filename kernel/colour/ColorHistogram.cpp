/*
 * Levels colour values in two power-curve stages: a channel stage that stays in the input range,
 * then a master stage that ends in 0 .. 1. PrepareLut bakes both into the tables, while map runs
 * them on a single value and counts it into the bins on the way. autoLevels reads those bins to
 * move the channel black and white points, so it needs values mapped since the last clearBins. The
 * setters, autoLevels and readXml change fields and leave the tables alone; PrepareLut has to run
 * afterwards to bring them in line.
 */
#include "colour/ColorHistogram.h"

#include <QDomElement>
#include <QString>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Normalised position of x in [lo, hi] with the floor 1e-10 below lo; `inclusiveTop` takes
// x = hi straight to 1 (the master stage), otherwise hi itself is interpolated. A span of
// zero or less is a step at lo.
inline float stagePosition(float x, float lo, float hi, bool inclusiveTop)
{
    if (lo > x)
        return 1e-10f;
    if (inclusiveTop ? x >= hi : x > hi)
        return 1.0f;
    const float span = hi - lo;
    // Without NaNs, lo <= x <= hi holds here, so a zero span means all three are equal; returning
    // 1 avoids 0 / 0.
    if (!(span > 0.0f))
        return 1.0f;
    return (x - lo) / span;
}

// %g keeps six significant digits: 1.00390625 is written as 1.00391, so a value read back can
// differ slightly from the one saved.
QString realText(float v)
{
    return QString::asprintf("%g", double(v));
}

// A missing attribute goes through the text of the current value and comes back rounded to six
// digits; text that is not a number gives 0, not the current value.
float readReal(const QDomElement& e, const char* name, float current)
{
    bool ok = false;
    const float v = e.attribute(QLatin1String(name), realText(current)).toFloat(&ok);
    return ok ? v : 0.0f;
}

} // namespace

ColorHistogram::ColorHistogram() : ZLut(TableSize)
{
    clearBins();
}

ColorHistogram::ColorHistogram(const ColorHistogram& other) : ZLut(TableSize)
{
    clearBins();
    copyFrom(other);
}

ColorHistogram& ColorHistogram::copyFrom(const ColorHistogram& o)
{
    if (&o == this)
        return *this;
    ZLut::operator=(o);
    mode = o.mode;
    flagA = o.flagA;
    flagB = o.flagB;
    hmin = o.hmin;
    hmax = o.hmax;
    range = o.range;
    husermin = o.husermin; husermax = o.husermax; hgamma = o.hgamma;
    rusermin = o.rusermin; rusermax = o.rusermax; rgamma = o.rgamma;
    gusermin = o.gusermin; gusermax = o.gusermax; ggamma = o.ggamma;
    busermin = o.busermin; busermax = o.busermax; bgamma = o.bgamma;
    std::memcpy(bins, o.bins, sizeof(bins));
    return *this;
}

bool ColorHistogram::isEqual(const ColorHistogram& o) const
{
    if (mode != o.mode)
        return false;
    const float a[12] = {husermin, husermax, hgamma, rusermin, rusermax, rgamma,
                         gusermin, gusermax, ggamma, busermin, busermax, bgamma};
    const float b[12] = {o.husermin, o.husermax, o.hgamma, o.rusermin, o.rusermax, o.rgamma,
                         o.gusermin, o.gusermax, o.ggamma, o.busermin, o.busermax, o.bgamma};
    // The negated test makes a NaN on either side count as a difference. hmin and hmax take no
    // part in the comparison.
    for (int i = 0; i < 12; ++i)
        if (!(std::fabs(a[i] - b[i]) < 1e-5f))
            return false;
    return true;
}

// masterStage and the point setters use the stored range, while the channel stage subtracts hmin
// from hmax itself. Changing either bound without updating range would make the two stages
// disagree.
void ColorHistogram::setRange(float min, float max)
{
    hmin = min;
    hmax = max;
    range = max - min;
}

void ColorHistogram::setDefaultRange()
{
    hmin = 0.0f;
    hmax = 1.00390625f;
    range = 1.00390625f;
}

namespace {

inline void setTriple(float& min, float& max, float& gamma, float a, float b, float c)
{
    if (a != -1.0f)
        min = a;
    if (b != -1.0f)
        max = b;
    if (c != -1.0f)
        gamma = c;
}

} // namespace

void ColorHistogram::setLevels(float a, float b, float c) { setTriple(husermin, husermax, hgamma, a, b, c); }
void ColorHistogram::setRedLevels(float a, float b, float c) { setTriple(rusermin, rusermax, rgamma, a, b, c); }
void ColorHistogram::setGreenLevels(float a, float b, float c) { setTriple(gusermin, gusermax, ggamma, a, b, c); }
void ColorHistogram::setBlueLevels(float a, float b, float c) { setTriple(busermin, busermax, bgamma, a, b, c); }

// Stores the fraction that the channel stage later expands with hmin + fraction x (hmax - hmin):
// in a range of 0 .. 2 a picked red of 0.5 becomes 0.25. The range must be set first and must not
// be empty, since it is the divisor.
void ColorHistogram::setWhitePoint(float r, float g, float b)
{
    rusermax = (r - hmin) / range;
    gusermax = (g - hmin) / range;
    busermax = (b - hmin) / range;
}

void ColorHistogram::setDarkPoint(float r, float g, float b)
{
    rusermin = (r - hmin) / range;
    gusermin = (g - hmin) / range;
    busermin = (b - hmin) / range;
}

void ColorHistogram::channelLevels(int c, float*& min, float*& max, float*& gamma)
{
    switch (c) {
    case 0: min = &rusermin; max = &rusermax; gamma = &rgamma; break;
    case 1: min = &gusermin; max = &gusermax; gamma = &ggamma; break;
    default: min = &busermin; max = &busermax; gamma = &bgamma; break;
    }
}

// The result is scaled back to the range because masterStage expects its input there. With range 0
// .. 1, lo 0.25, hi 0.75 and gamma 2, x = 0.5 gives t = 0.5 and a result of about 0.707.
float ColorHistogram::channelStage(float x, float lo, float hi, float gamma) const
{
    const float d = hmax - hmin;
    const float t = stagePosition(x, lo, hi, false);
    return hmin + d * std::pow(t, 1.0f / gamma);
}

// The master points are fractions of the same range and are expanded here. The result stays
// unscaled; PrepareLut scales it to the range itself, map does not.
float ColorHistogram::masterStage(float y) const
{
    const float lo = hmin + husermin * range;
    const float hi = hmin + husermax * range;
    const float t = stagePosition(y, lo, hi, true);
    return std::pow(t, 1.0f / hgamma);
}

void ColorHistogram::PrepareLut()
{
    const float d = hmax - hmin;
    const int n = size;
    for (int c = 0; c < 3; ++c) {
        float *min, *max, *gamma;
        channelLevels(c, min, max, gamma);
        const float lo = hmin + *min * d;
        const float hi = hmin + *max * d;
        low[c] = lo;
        high[c] = hi;
        float* t = table[c];
        if (!(hi - lo > 0.0f)) {
            // A black point at or above the white point: a step at lo. The look-up gives the
            // first entry at or below lo and the last one above, so those two carry the values
            // below and above the step.
            const float above = hmin + d * masterStage(channelStage(lo, lo, hi, *gamma));
            std::fill(t, t + n, above);
            t[0] = hmin + d * masterStage(channelStage(lo - std::fabs(lo) - 1.0f, lo, hi, *gamma));
            continue;
        }
        // Entry 0 stands for lo and entry n - 1 for hi, hence the divisor: with lo 0 and hi 1,
        // entry 512 of 1024 is computed for 512 / 1023, about 0.5005.
        for (int i = 0; i < n; ++i) {
            const float x = lo + (hi - lo) * float(i) / float(n - 1);
            t[i] = hmin + d * masterStage(channelStage(x, lo, hi, *gamma));
        }
    }
}

void ColorHistogram::countInto(int array, float v)
{
    // In a range of 0 .. 1 the value 0.5 gives k = 127.5 and bin 127, and hmax gives bin 255. A
    // NaN, or the infinity an empty range produces, fails the test below and is not counted.
    const float d = hmax - hmin;
    const float k = (v - hmin) * 255.0f / d;
    // Truncation toward zero: anything above -1 and below 256 lands in 0..255.
    if (k > -1.0f && k < 256.0f)
        ++bins[array][int(k)];
}

float ColorHistogram::map(int c, float v)
{
    // Exact zeros stay out of the totals from which autoLevels derives its clip counts. The input
    // is counted before any levelling, so moving the points does not alter what autoLevels sees.
    if (v != 0.0f)
        countInto(c, v);
    float *min, *max, *gamma;
    channelLevels(c, min, max, gamma);
    const float d = hmax - hmin;
    const float y = channelStage(v, hmin + *min * d, hmin + *max * d, *gamma);
    if (y != 0.0f)
        countInto(3, y);
    return masterStage(y);
}

void ColorHistogram::clearBins()
{
    std::memset(bins, 0, sizeof(bins));
}

namespace {

// Lowest and highest non-empty entry of h; false when h is empty.
bool occupied(const qint64* h, int& first, int& last)
{
    first = -1;
    last = -1;
    for (int i = 0; i < ColorHistogram::BinCount; ++i) {
        if (h[i] != 0) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return first >= 0;
}

// Truncation can leave no allowance at all: 0.001 of 500 samples gives 0, and the first non-empty
// bin then already exceeds it.
qint64 clipCount(float fraction, qint64 total)
{
    return qint64(std::trunc(fraction * float(total)));
}

} // namespace

void ColorHistogram::autoLevels(bool perChannel, float highClip, float lowClip)
{
    float* mins[3];
    float* maxs[3];
    for (int c = 0; c < 3; ++c) {
        float* g;
        channelLevels(c, mins[c], maxs[c], g);
    }

    // A narrow histogram can leave the black point at or above the white point; the pair then
    // becomes the edges of the occupied range.
    auto keepOrdered = [](const qint64* h, float& min, float& max) {
        int first, last;
        if (min < max || !occupied(h, first, last))
            return;
        min = float(first) / 256.0f;
        max = float(last + 1) / 256.0f;
    };

    if (perChannel) {
        for (int c = 0; c < 3; ++c) {
            qint64 h[BinCount];
            qint64 total = 0;
            for (int i = 0; i < BinCount; ++i) {
                h[i] = bins[c][i];
                total += h[i];
            }
            // r is the number of samples that may still be cut off. It is tested before the bin is
            // subtracted, so the loop stops one step after the bin that overdraws it: an allowance
            // of 2 with bins 2, 1 goes to 0, then -1, and stops at i = 2. If it is never found
            // negative, as with an empty histogram, the level keeps its value.
            qint64 r = clipCount(lowClip, total);
            for (int i = 0; i < BinCount; ++i) {
                if (r < 0) {
                    *mins[c] = float(i) / 256.0f;
                    break;
                }
                r -= h[i];
            }
            r = clipCount(highClip, total);
            for (int i = BinCount - 1; i >= 0; --i) {
                if (r < 0) {
                    *maxs[c] = float(i) / 256.0f;
                    break;
                }
                r -= h[i];
            }
            keepOrdered(h, *mins[c], *maxs[c]);
        }
        return;
    }

    qint64 h[BinCount];
    qint64 total = 0;
    for (int i = 0; i < BinCount; ++i) {
        // Widening the first term makes the whole sum 64-bit, so three large 32-bit counters
        // cannot wrap.
        h[i] = qint64(bins[0][i]) + bins[1][i] + bins[2][i];
        total += h[i];
    }
    qint64 r = clipCount(lowClip, total);
    for (int i = 0; i < BinCount; ++i) {
        if (r < 0) {
            // Steps back to the bin that overdrew the allowance: stopping at i = 2 gives 1 / 256.
            // Stopping at i = 0 takes a negative allowance.
            const float v = i == 0 ? 0.0f : float(i - 1) / 256.0f;
            for (int c = 0; c < 3; ++c)
                *mins[c] = v;
            break;
        }
        r -= h[i];
    }
    r = clipCount(highClip, total);
    for (int i = BinCount - 1; i >= 0; --i) {
        if (r < 0) {
            for (int c = 0; c < 3; ++c)
                *maxs[c] = float(i) / 256.0f;
            break;
        }
        r -= h[i];
    }
    for (int c = 0; c < 3; ++c)
        keepOrdered(h, *mins[c], *maxs[c]);
}

void ColorHistogram::writeXml(QXmlStreamWriter& xml) const
{
    const std::pair<const char*, float> values[] = {
        {"hmin", hmin}, {"hmax", hmax}, {"husermin", husermin}, {"husermax", husermax},
        {"rusermin", rusermin}, {"rusermax", rusermax}, {"gusermin", gusermin},
        {"gusermax", gusermax}, {"busermin", busermin}, {"busermax", busermax},
        {"hgamma", hgamma}, {"rgamma", rgamma}, {"ggamma", ggamma}, {"bgamma", bgamma}};
    for (const auto& v : values)
        xml.writeAttribute(QLatin1String(v.first), realText(v.second));
}

void ColorHistogram::readXml(const QDomElement& e)
{
    // range is not among the attributes; setRange derives it again from the two bounds.
    setRange(readReal(e, "hmin", hmin), readReal(e, "hmax", hmax));
    setLevels(readReal(e, "husermin", husermin), readReal(e, "husermax", husermax), readReal(e, "hgamma", hgamma));
    setRedLevels(readReal(e, "rusermin", rusermin), readReal(e, "rusermax", rusermax), readReal(e, "rgamma", rgamma));
    setGreenLevels(readReal(e, "gusermin", gusermin), readReal(e, "gusermax", gusermax), readReal(e, "ggamma", ggamma));
    setBlueLevels(readReal(e, "busermin", busermin), readReal(e, "busermax", busermax), readReal(e, "bgamma", bgamma));
}

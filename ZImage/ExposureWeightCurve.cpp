/*
 * Builds a table of weights over luminance and scales the alpha of float RGBA pixels by it.
 * setParameters turns tone, dark and light into table entries, while reset, copyValues and the two
 * flatten methods change the table and leave those three alone, so table and parameters can
 * differ. peakIndex derives the split between the halves from the current tone and count. XML
 * holds just the parameters and the enabled flag, so reading rebuilds the table at the current
 * count.
 */
#include "ExposureWeightCurve.h"

#include "KernelContext.h"
#include "ZException.h"
#include "ZImage.h"
#include "ZLut.h"
#include "ZOmp.h"

#include <QDomElement>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

ExposureWeightCurve::ExposureWeightCurve()
{
    // The table must exist first: setParameters writes into values and takes its size from count.
    reset(256);
    setParameters(0.5f, 0.5f, 0.5f);
    enabled = false;
}

ExposureWeightCurve::ExposureWeightCurve(const ExposureWeightCurve& other)
{
    *this = other;
}

ExposureWeightCurve& ExposureWeightCurve::operator=(const ExposureWeightCurve& other)
{
    if (&other == this)
        return *this;
    // The table is copied as it stands, not rebuilt from the parameters, so flattened halves carry
    // over.
    copyValues(other);
    tone = other.tone;
    dark = other.dark;
    light = other.light;
    return *this;
}

ExposureWeightCurve::~ExposureWeightCurve()
{
    delete[] values;
}

void ExposureWeightCurve::reset(int entries)
{
    if (entries < 1)
        Z_THROW(QStringLiteral("Invalid Parameter"));
    // Allocating before the old table is freed leaves the curve unchanged if the allocation
    // throws.
    float* fresh = new float[std::size_t(entries)];
    std::fill(fresh, fresh + entries, 1.0f);
    delete[] values;
    values = fresh;
    count = entries;
    enabled = false;
    lumaMin = 0.0f;
    lumaMax = 1.0f;
}

void ExposureWeightCurve::copyValues(const ExposureWeightCurve& other)
{
    if (&other == this)
        return;
    float* fresh = other.values ? new float[std::size_t(other.count)] : nullptr;
    if (fresh)
        std::copy(other.values, other.values + other.count, fresh);
    delete[] values;
    values = fresh;
    enabled = other.enabled;
    count = other.count;
    lumaMin = other.lumaMin;
    lumaMax = other.lumaMax;
}

float ExposureWeightCurve::weight(const float* rgb) const
{
    if (!enabled)
        return 1.0f;
    const float luma = float(0.299 * double(rgb[0]) + 0.587 * double(rgb[1]) + 0.114 * double(rgb[2]));
    return ZLut::lookUp(values, count, lumaMin, lumaMax, luma);
}

void ExposureWeightCurve::TransformWithLut(ZImage& picture) const
{
    if (!enabled)
        return;
    const zpic::Bitmap* b = picture.bitmap;
    if (!b || b->bitsPerComponent != 32 || b->componentsPerPixel != 4)
        Z_THROW(QStringLiteral("Invalid Bitmap"));
    const int w = b->width;
    const int h = b->height;

    ZOmpErrorCapture errors("TransformWithLut");
#pragma omp parallel for schedule(static) num_threads(parallelThreads)
    for (int y = 0; y < h; ++y) {
        // An exception must not leave an OpenMP loop body, so each row runs inside the capture and
        // rethrow waits until the loop is done.
        errors.run([&] {
            float* p = reinterpret_cast<float*>(picture.line(y));
            for (int x = 0; x < w; ++x, p += 4)
                if (p[3] > 0.0f)
                    p[3] = p[3] * weight(p);
        });
    }
    errors.rethrow();
}

// The result lies between -1 and count + 1, so callers clamp it before indexing. With 256 entries,
// tone 0.5 gives 128, tone -0.1 gives -25 and so -1, and tone 2 gives 512 and so 257.
int ExposureWeightCurve::peakIndex() const
{
    // trunc(n x tone + 0.5), the product in single precision; limited so that no tone (even a
    // NaN or a huge one) overflows the conversion.
    const double h = std::trunc(double(float(count) * tone) + 0.5);
    // Written as a negated comparison so that NaN takes this branch too.
    if (!(h > -1.0))
        return -1;
    if (h > double(count) + 1.0)
        return count + 1;
    return int(h);
}

// With 256 entries and 0.5 for all three, h is 128 and den is 0.25 x 16384 = 4096 on both sides:
// entry 0 gets exp(-4), about 0.0183, and entry 255 gets exp(-16129 / 4096), about 0.0195.
void ExposureWeightCurve::setParameters(float newTone, float newDark, float newLight)
{
    tone = newTone;
    dark = newDark;
    light = newLight;
    const int n = count;
    const int h = peakIndex();
    if (h > 0) {
        const float h2 = float(qint64(h) * h);
        const float den = dark * dark * h2;
        for (int i = 0; i < std::min(h, n); ++i) {
            const float num = float(qint64(h - i) * (h - i));
            values[i] = float(double(std::exp(-num / den)) + 1e-6);
        }
    }
    const int m = n - h;
    if (m > 0) {
        const float m2 = float(qint64(m) * m);
        const float den = light * light * m2;
        // With h at -1, j starts at 1 so that h + j begins at entry 0.
        for (int j = std::max(0, -h); j < m; ++j) {
            const float num = float(qint64(j) * j);
            // The peak itself is the top of the curve whatever the width (a width of 0 would
            // make it 0 / 0).
            const float g = num == 0.0f ? 1.0f : std::exp(-num / den);
            values[h + j] = float(double(g) + 1e-6);
        }
    }
}

void ExposureWeightCurve::flattenAbove()
{
    const int h = peakIndex();
    if (h >= count)
        return;
    std::fill(values + std::max(h, 0), values + count, 1.0f);
}

void ExposureWeightCurve::flattenBelow()
{
    const int h = peakIndex();
    if (h <= 0)
        return;
    std::fill(values, values + std::min(h, count), 1.0f);
}

namespace {

QString realText(float v)
{
    return QString::asprintf("%g", double(v));
}

float readReal(const QDomElement& e, const QString& name, float current)
{
    // A value that is not a finite number keeps the current one.
    bool ok = false;
    // A missing attribute falls back to the text of current, so it comes back rounded to six
    // significant digits. toFloat accepts "inf" and "nan", hence the finite check.
    const float v = e.attribute(name, realText(current)).toFloat(&ok);
    return ok && std::isfinite(v) ? v : current;
}

} // namespace

void ExposureWeightCurve::writeXml(QXmlStreamWriter& xml) const
{
    xml.writeAttribute(QStringLiteral("enabled"), enabled ? QStringLiteral("1") : QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("tone"), realText(tone));
    xml.writeAttribute(QStringLiteral("dark"), realText(dark));
    xml.writeAttribute(QStringLiteral("light"), realText(light));
}

void ExposureWeightCurve::readXml(const QDomElement& e)
{
    if (e.isNull()) {
        setEnabled(false);
        return;
    }
    const float t = readReal(e, QStringLiteral("tone"), tone);
    const float d = readReal(e, QStringLiteral("dark"), dark);
    const float l = readReal(e, QStringLiteral("light"), light);
    // This recomputes the whole table, so earlier flattening is lost.
    setParameters(t, d, l);
    // An integer; text that is not one reads as 0, and anything but 0 is on.
    const int on = e.attribute(QStringLiteral("enabled"), enabled ? QStringLiteral("1") : QStringLiteral("0")).toInt();
    setEnabled(on != 0);
}

#pragma once
// A weight per pixel from its luminance, sampled at `count` evenly spaced points over
// [lumaMin, lumaMax] with linear interpolation. The final-render warper multiplies each pixel's
// blending weight by it, so that where pictures of different exposures overlap the
// well-exposed pixels count most.
//
// The table is two half-Gaussians meeting at the peak index round(count x tone): the lower
// one over the entries below the peak with width `dark` relative to the peak index, the upper
// one from the peak to the end with width `light` relative to the entries above the peak.
// Every entry carries +1e-6, so no weight drops to 0 and the peak holds 1.000001.

class QDomElement;
class QXmlStreamWriter;
class ZImage;

class ExposureWeightCurve
{
public:
    // 256 entries over [0, 1] shaped by (0.5, 0.5, 0.5), disabled.
    ExposureWeightCurve();
    ExposureWeightCurve(const ExposureWeightCurve& other);
    // copyValues, then the three shape parameters.
    ExposureWeightCurve& operator=(const ExposureWeightCurve& other);
    ~ExposureWeightCurve();

    // count entries all 1.0 over [0, 1], disabled; the previous table is released. Fewer than
    // one entry: "Invalid Parameter".
    void reset(int count);
    // Copies enabled, count, the range and the entries of other.
    void copyValues(const ExposureWeightCurve& other);

    void setEnabled(bool on) { enabled = on; }
    // Stores the shape and recomputes every entry.
    void setParameters(float tone, float dark, float light);
    // Entries from the peak index of the current tone to the end become 1.0 (nothing when the
    // peak lies at or beyond the end); the parameters stay, so setParameters restores the shape.
    void flattenAbove();
    // Entries below the peak index become 1.0 (nothing when the peak index is 0 or less).
    void flattenBelow();

    // Weight of a pixel (R, G, B at rgb[0..2]); 1.0 while disabled.
    float weight(const float* rgb) const;
    // Multiplies the alpha of every pixel of a float RGBA picture whose alpha is above 0 by the
    // weight of its colour; nothing while disabled. Another kind of picture: "Invalid Bitmap".
    void TransformWithLut(ZImage& picture) const;

    // Attributes "enabled", "tone", "dark", "light" of the element open in the stream (reals
    // in the six-digit %g form).
    void writeXml(QXmlStreamWriter& xml) const;
    // Reads them back: a null element disables the curve; otherwise the three parameters
    // (missing ones keep their current value) go through setParameters, then "enabled"
    // (missing: kept) through setEnabled.
    void readXml(const QDomElement& element);

    bool enabled = false;
    int count = 0;
    float lumaMin = 0.0f;
    float lumaMax = 1.0f;
    float* values = nullptr;   // owned, `count` entries
    float tone = 0.5f;    // peak position as a fraction of the table
    float dark = 0.5f;    // width of the lower half-Gaussian
    float light = 0.5f;   // width of the upper half-Gaussian

private:
    int peakIndex() const;
};

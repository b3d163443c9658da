#pragma once
// A weight per pixel from its luminance, sampled at `count` evenly spaced points over
// [lumaMin, lumaMax] with linear interpolation. The final-render warper multiplies each pixel's
// blending weight by it; the colour-correction code sets its parameters and fills `values`.

class ZImage;

class ExposureWeightCurve
{
public:
    // 256 entries, all 1.0, disabled, shape parameters 0.5.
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

    // Weight of a pixel (R, G, B at rgb[0..2]); 1.0 while disabled.
    float weight(const float* rgb) const;
    // Multiplies the alpha of every pixel of a float RGBA picture whose alpha is above 0 by the
    // weight of its colour; nothing while disabled. Another kind of picture: "Invalid Bitmap".
    void TransformWithLut(ZImage& picture) const;

    bool enabled = false;
    int count = 0;
    float lumaMin = 0.0f;
    float lumaMax = 1.0f;
    float* values = nullptr;   // owned, `count` entries
    float parameters[3] = {0.5f, 0.5f, 0.5f};
};

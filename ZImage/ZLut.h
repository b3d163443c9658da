#pragma once
// Per-channel look-up tables over float pictures.
//
// A ZLut holds one table per colour channel (R, G, B), each sampled at `size` evenly spaced
// points over its own input range [low, high], with linear interpolation between the points.
// Subclasses (the colour histogram, the per-picture colour transform) fill the tables in
// PrepareLut.

class ZImage;

class ZLut
{
public:
    // Identity ramps from 0 to 1 over [0, 1]. Fewer than two entries: "Invalid Parameter".
    explicit ZLut(int size);
    ZLut(const ZLut& other);
    ZLut& operator=(const ZLut& other);
    virtual ~ZLut();

    // Fills the three tables from the subclass's parameters.
    virtual void PrepareLut() = 0;

    // Bytes of range values and table entries held: 24 + 12 x size.
    int dataSize() const { return 24 + 12 * size; }
    // Limits the ranges and every table entry to [min, max] (a NaN entry stays NaN).
    void clampTo(float min, float max);
    // Maps R, G, B of every pixel of a float RGB or RGBA picture through the tables, in place;
    // RGBA pixels whose alpha is not above 0 are left alone, and alpha is never written.
    // Another kind of picture: "Invalid Bitmap".
    void TransformWithLut(ZImage& picture) const;

    // Look-up of v in table t of n entries over [a, b] with linear interpolation; values at or
    // below a (and NaN) give t[0], values at or above b give t[n - 1].
    static float lookUp(const float* t, int n, float a, float b, float v)
    {
        if (!(v > a))
            return t[0];
        if (v >= b)
            return t[n - 1];
        // Most tables span [0, 1]: a division by 1 changes nothing and is skipped.
        const float d = b - a;
        const float x = d == 1.0f ? float(n - 1) * (v - a) : (float(n - 1) * (v - a)) / d;
        if (!(x < float(n - 1)))   // reached by rounding, or an infinite range
            return t[n - 1];
        const int i = int(x);
        const float f = x - float(i);
        return t[i] + f * (t[i + 1] - t[i]);
    }

    int size = 0;
    float low[3] = {0.0f, 0.0f, 0.0f};
    float high[3] = {1.0f, 1.0f, 1.0f};
    float* table[3] = {nullptr, nullptr, nullptr};   // owned, `size` entries each
};

#pragma once
// The colour model of one picture: how its pixel values relate to the light of the scene, so
// that overlapping pictures can be brought to the same brightness and colour before blending.
//
// Decoding gamma (a plain power, or from version 2 on a Rec. 709-style curve), a per-channel
// response curve, an exposure factor, red and blue white balance, radial vignetting, linear
// gradients, and an output gamma and gain for the 256-entry table of the base. The response
// curve is evaluated in double precision, everything else in single precision.

#include "ZLut.h"

#include <QString>
#include <QVector>

class ColorTrf : public ZLut
{
public:
    static constexpr int TableSize = 256;

    // Model bits (low three bits of the type word) and option bits.
    enum : int {
        ModelResponse = 1,
        ModelExposure = 2,
        ModelWhiteBalance = 4,   // always stored together with ModelExposure
        OptionVignetting = 8,
        OptionGradient = 16,
    };

    ColorTrf();
    ColorTrf(const ColorTrf& other);
    ColorTrf& operator=(const ColorTrf& other) { return copyFrom(other); }
    ~ColorTrf() override = default;

    // Resets, copies the base and every field, then rebuilds the table.
    ColorTrf& copyFrom(const ColorTrf& other);
    // dT from the EXIF factor; response, white balance, vignetting, gradients and gain neutral.
    void reset();
    void resetGamma() { gammaIn = gammaOut = 2.2f; }
    void setGammaIO(float in, float out) { gammaIn = in; gammaOut = out; }

    int type() const { return model + options; }
    // Model and options from a type word; white balance brings exposure along. Returns the model.
    int setType(int word);
    // Options from a type word, the model untouched. Returns the word's model bits.
    int setTypeOptions(int word);
    bool isNone() const { return model == 0; }
    int dataSize() const { return ZLut::dataSize() + 16; }

    // Picture value to linear scene value and back, in place.
    void toLinear(float& r, float& g, float& b) const;
    void fromLinear(float& r, float& g, float& b) const;
    // The table's curve: linear, times gain, then encoded with gammaOut (linear when it is 1).
    void levelTransform(float& r, float& g, float& b) const;
    // lutMode 1: the level transform of i / 255 in entry i; otherwise the identity.
    void PrepareLut() override;
    // Vignetting and gradient gain of a source pixel at centred coordinates (x, y) and squared
    // normalised radius r2.
    void pixelGain(float out[3], float x, float y, float r2) const
    {
        const float v = 1.0f + r2 * (v2 + r2 * (v4 + r2 * v6));
        out[0] = v * (1.0f + (1.0f + redX) * gradX * x + (1.0f + redY) * gradY * y);
        out[1] = v * (1.0f + gradX * x + gradY * y);
        out[2] = v * (1.0f + (1.0f + blueX) * gradX * x + (1.0f + blueY) * gradY * y);
    }

    // The parameters of the type word as text, gammas first.
    QString valuesText() const;
    // Reads such a text's numbers for a type word. False at the first shortage, keeping what
    // was set before it.
    bool setValues(int word, const QVector<float>& values);
    // Same type word and same values text.
    bool isEqual(const ColorTrf& other) const;
    // Writes the main parameters to the log and returns the line.
    QString dumpParameters() const;

    // Sizes of the parameter blocks of the colour equalisation.
    int exposureParameterCount() const;
    int offsetParameterCount() const { return 1; }
    int vignettingParameterCount() const { return (options & OptionVignetting) ? 3 : 0; }
    int gradientParameterCount() const { return (options & OptionGradient) ? 6 : 0; }

    // The response curve R(x; k) and its inverse Q(y; k), x clamped to [0, 1].
    static double responseForward(double x, double k);
    static double responseInverse(double y, double k);

    qint32 version = 2;
    qint32 lutMode = 0;
    qint32 model = ModelExposure;
    qint32 options = 0;
    float gammaIn = 2.2f;
    float gammaOut = 2.2f;
    float dTExif = 1.0f;
    float dT = 1.0f;
    float oeG = 0.0f;
    float wbR = 1.0f, wbB = 1.0f;
    float oeR = 0.0f, oeB = 0.0f;
    float v2 = 0.0f, v4 = 0.0f, v6 = 0.0f;
    float redX = 0.0f, gradX = 0.0f, blueX = 0.0f;
    float redY = 0.0f, gradY = 0.0f, blueY = 0.0f;
    float gain = 1.0f;

private:
    float decode(float v) const;
    float encode(float v, float gamma) const;
};

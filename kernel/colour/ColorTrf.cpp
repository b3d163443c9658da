/*
 * Converts colour samples between encoded and linear values with a model of gamma, response curve,
 * exposure and white balance. toLinear undoes the gamma, then the response curve, then scales;
 * fromLinear takes the opposite steps in reverse order. levelTransform builds on toLinear to reach
 * the output encoding, and PrepareLut tabulates it. The type word decides which parameters
 * valuesText prints and setValues expects, so both must keep the same conditions and order.
 * setValues leaves the tables as they are, whereas copyFrom refills them.
 */
#include "colour/ColorTrf.h"

#include "ZLog.h"

#include <cmath>
#include <initializer_list>

namespace {

constexpr double Pi = 3.14159265358979323846;

inline double clampUnit(double x)
{
    if (!(x > 0.0))
        return 0.0;
    return x < 1.0 ? x : 1.0;
}

inline QString fixed(float v, int width, int decimals)
{
    return QString::number(double(v), 'f', decimals).rightJustified(width, QLatin1Char(' '));
}

} // namespace

ColorTrf::ColorTrf() : ZLut(TableSize)
{
    resetGamma();
    reset();
}

ColorTrf::ColorTrf(const ColorTrf& other) : ZLut(TableSize)
{
    copyFrom(other);
}

ColorTrf& ColorTrf::copyFrom(const ColorTrf& o)
{
    if (&o == this)
        return *this;
    reset();
    ZLut::operator=(o);
    version = o.version;
    lutMode = o.lutMode;
    model = o.model;
    options = o.options;
    gammaIn = o.gammaIn;
    gammaOut = o.gammaOut;
    dTExif = o.dTExif;
    dT = o.dT;
    oeG = o.oeG;
    wbR = o.wbR;
    wbB = o.wbB;
    oeR = o.oeR;
    oeB = o.oeB;
    v2 = o.v2;
    v4 = o.v4;
    v6 = o.v6;
    redX = o.redX;
    gradX = o.gradX;
    blueX = o.blueX;
    redY = o.redY;
    gradY = o.gradY;
    blueY = o.blueY;
    gain = o.gain;
    PrepareLut();
    return *this;
}

// Returns to neutral values, offsets 0 and factors 1, except that the exposure goes back to
// dTExif. Gammas, model and options are kept.
void ColorTrf::reset()
{
    dT = dTExif;
    oeG = oeR = oeB = 0.0f;
    wbR = wbB = 1.0f;
    v2 = v4 = v6 = 0.0f;
    redX = gradX = blueX = 0.0f;
    redY = gradY = blueY = 0.0f;
    gain = 1.0f;
}

// The low three bits go to the model and the rest to the options: 21 splits into 5 and 16. White
// balance brings exposure with it, so the returned model can hold a bit that word lacked.
int ColorTrf::setType(int word)
{
    model = word & 7;
    options = word - (word & 7);
    if (model & ModelWhiteBalance)
        model |= ModelExposure;
    return model;
}

int ColorTrf::setTypeOptions(int word)
{
    options = word - (word & 7);
    return word & 7;
}

int ColorTrf::exposureParameterCount() const
{
    if (model & ModelWhiteBalance)
        return 3;
    return (model & ModelExposure) ? 1 : 0;
}

// Bends 0 .. 1 with both ends fixed. While |k| is below 1 the denominator stays positive and
// responseInverse undoes the curve up to rounding: with k = 0.5, 0.5 becomes about 0.2048 and
// comes back as 0.5. Inputs outside 0 .. 1 are clamped first and cannot be recovered.
double ColorTrf::responseForward(double x, double k)
{
    x = clampUnit(x);
    if (k == 0.0)
        return x;   // the curve's identity, without the trigonometry
    return x + (2.0 / Pi) * std::atan(-k * std::sin(Pi * x) / (1.0 + k * std::cos(Pi * x)));
}

double ColorTrf::responseInverse(double y, double k)
{
    y = clampUnit(y);
    if (k == 0.0)
        return y;
    return y + (2.0 / Pi) * std::atan(k * std::sin(Pi * y) / (1.0 - k * std::cos(Pi * y)));
}

float ColorTrf::decode(float v) const
{
    if (version >= 2)
        return v > 0.0812f ? std::pow((v + 0.099f) / 1.099f, gammaIn) : v / 4.5f;
    return v > 0.0f ? std::pow(v, gammaIn) : 0.0f;
}

// From version 2 on a straight piece runs up to 0.018 and negative values pass through it; before
// that they become 0.
float ColorTrf::encode(float v, float gamma) const
{
    if (version >= 2) {
        if (v > 0.018f)
            return float(1.099 * double(std::pow(v, 1.0f / gamma)) - 0.099);
        return 4.5f * v;
    }
    return v > 0.0f ? std::pow(v, 1.0f / gamma) : 0.0f;
}

void ColorTrf::toLinear(float& r, float& g, float& b) const
{
    const float kR = oeG + oeR;
    const float kB = oeG + oeB;
    r = decode(r);
    g = decode(g);
    b = decode(b);
    // With dT = 2 and wbR = 1.5 red is scaled by 0.75. dT must not be 0 here, nor wbR and wbB in
    // fromLinear, where they are divisors.
    const float s = 1.0f / dT;
    r = (wbR * s) * float(responseInverse(r, kR));
    g = s * float(responseInverse(g, oeG));
    b = (wbB * s) * float(responseInverse(b, kB));
}

void ColorTrf::fromLinear(float& r, float& g, float& b) const
{
    const float kR = oeG + oeR;
    const float kB = oeG + oeB;
    r = float(responseForward(r * dT / wbR, kR));
    g = float(responseForward(g * dT, oeG));
    b = float(responseForward(b * dT / wbB, kB));
    r = encode(r, gammaIn);
    g = encode(g, gammaIn);
    b = encode(b, gammaIn);
}

void ColorTrf::levelTransform(float& r, float& g, float& b) const
{
    toLinear(r, g, b);
    r *= gain;
    g *= gain;
    b *= gain;
    // An output gamma of 1 asks for linear values, so the response curve is skipped too.
    // Otherwise, from version 2 on, the curve clamps to 0 .. 1, while earlier versions let larger
    // values through.
    if (gammaOut == 1.0f)
        return;
    if (version >= 2) {
        r = float(responseForward(r, oeG + oeR));
        g = float(responseForward(g, oeG));
        b = float(responseForward(b, oeG + oeB));
    }
    r = encode(r, gammaOut);
    g = encode(g, gammaOut);
    b = encode(b, gammaOut);
}

void ColorTrf::PrepareLut()
{
    // Entry i stands for input i / (N - 1), the point at which the base's look-up reads it, so
    // the identity table maps 1.0 onto 1.0.
    const int n = size;
    for (int i = 0; i < n; ++i) {
        float r = float(i) / float(n - 1);
        float g = r;
        float b = r;
        if (lutMode == 1)
            levelTransform(r, g, b);
        table[0][i] = r;
        table[1][i] = g;
        table[2][i] = b;
    }
    for (int c = 0; c < 3; ++c) {
        low[c] = 0.0f;
        high[c] = 1.0f;
    }
}

QString ColorTrf::valuesText() const
{
    QString text = QStringLiteral("%1 %2").arg(double(gammaIn), 4, 'f', 2).arg(double(gammaOut), 4, 'f', 2);
    auto add = [&text](std::initializer_list<float> group) {
        for (float v : group)
            text += QLatin1Char(' ') + QStringLiteral("%1").arg(double(v), 5, 'f', 6);
    };
    if (model & ModelExposure)
        add({dT});
    if ((model & ModelResponse) || version == 2)
        add({oeG});
    if (version == 2) {
        if (model & ModelWhiteBalance)
            add({wbR, wbB});
    } else {
        if ((model & ModelExposure) && (model & ModelWhiteBalance))
            add({wbR, wbB});
        if ((model & ModelResponse) && (model & ModelWhiteBalance))
            add({oeR, oeB});
    }
    if (options & OptionVignetting)
        add({v4, v2, v6});
    if (options & OptionGradient)
        add({blueX, gradY, redX, redY, gradX, blueY});
    return text;
}

bool ColorTrf::setValues(int word, const QVector<float>& v)
{
    // Resetting first leaves parameters the model does not use neutral. A list of fewer than two
    // values fails with the gammas and the type untouched.
    reset();
    const int n = v.size();
    if (n < 2)
        return false;
    gammaIn = v[0];
    gammaOut = v[1];
    setType(word);
    // Version-1 files stored the response curve with every white-balance model.
    if (version == 1 && model > 3)
        model |= ModelResponse;
    int i = 2;
    // A group is taken whole or not at all, but groups read before a failure stay stored. Version
    // 2 with just exposure and white balance needs six values: two gammas, dT, oeG, wbR and wbB.
    // Surplus values are ignored.
    auto take = [&](std::initializer_list<float*> fields) {
        if (n - i < int(fields.size()))
            return false;
        for (float* f : fields)
            *f = v[i++];
        return true;
    };
    if ((model & ModelExposure) && !take({&dT}))
        return false;
    if ((model & ModelResponse) || version == 2) {
        if (!take({&oeG}))
            return false;
    }
    if (version == 2) {
        if ((model & ModelWhiteBalance) && !take({&wbR, &wbB}))
            return false;
    } else {
        if ((model & ModelExposure) && (model & ModelWhiteBalance) && !take({&wbR, &wbB}))
            return false;
        if ((model & ModelResponse) && (model & ModelWhiteBalance) && !take({&oeR, &oeB}))
            return false;
    }
    if ((options & OptionVignetting) && !take({&v4, &v2, &v6}))
        return false;
    if ((options & OptionGradient) && !take({&blueX, &gradY, &redX, &redY, &gradX, &blueY}))
        return false;
    return true;
}

bool ColorTrf::isEqual(const ColorTrf& other) const
{
    // Comparing printed text makes equality as coarse as the format: two decimals for the gammas,
    // six for the other parameters. Groups that the model and options leave out are not printed,
    // so their values cannot cause a difference.
    auto key = [](const ColorTrf& c) {
        return QStringLiteral("2-") + QString::number(c.type()) + QLatin1Char('-') + c.valuesText();
    };
    return key(*this) == key(other);
}

QString ColorTrf::dumpParameters() const
{
    const QString line = QStringLiteral("dT  %1 | oeG %2 | wbR %3 | wbB %4 | oeR %5 | oeB %6 | v2 %7 | v4 %8 | v6 %9")
                             .arg(fixed(dT, 5, 3), fixed(oeG, 5, 2), fixed(wbR, 5, 3), fixed(wbB, 5, 3),
                                  fixed(oeR, 5, 2), fixed(oeB, 5, 2), fixed(v2, 5, 3), fixed(v4, 5, 3),
                                  fixed(v6, 5, 3));
    // The line is returned even when there is no log to take it.
    if (ZLog* log = ZLog::instance())
        log->write(line);
    return line;
}

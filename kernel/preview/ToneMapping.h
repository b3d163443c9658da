#pragma once
// Tone mapping of high-dynamic-range float pictures for the preview.
//
// Two operators, chosen by the bits of the definition's filter mode:
//  - the global operator (bit 1): every colour sample v becomes
//        k v (1 + k v / W2) / (1 + k v),  k = key / log-average,
//    with W2 the squared white point, or (k x largest luminance)^2 with the automatic white
//    point (a white of 1e20 or more), which takes the largest luminance to exactly 1;
//  - the photoreceptor operator (bit 2): every colour sample C of a pixel of luminance Y != 0
//    becomes C / (C + (f (s Y + (1 - s) C))^m), with the exponent m from the luminance range,
//    f = e^-brightness and s the saturation, and the results are then stretched so that the
//    smallest and largest outputs of the statistics pass become 0 and 1.
// Each operator has a statistics pass that fills the measured fields of the parameter record
// and an application pass that reads them, so that pieces of a panorama can be mapped with the
// panorama's own statistics. Values are never clamped.
//
// Luminance is Y = 0.2125 R + 0.7154 G + 0.0721 B, except for the global operator's largest
// luminance, which is the image model's luminance range (0.3 R + 0.4 G + 0.3 B), and its
// log-average, which is taken over the colour samples themselves.
//
// The passes work on 32-bit float images (grey, RGB or RGBA); an RGBA pixel whose alpha is 0
// gives no sample to the statistics. Other images give no sample and are never changed. When
// the statistics are degenerate (no sample, a flat luminance range, equal smallest and largest
// outputs, or an unusable white point) the operators leave the image unchanged.
// All passes run on the caller's thread.

class ZImage;

namespace tonemap {

// Positions in the parameter record (ToneMappingFieldCount floats).
enum Field : int {
    RH02ScaleFactor = 0, // 1 / log-average of the colour samples (measured)
    RH02MaxValue,        // largest luminance 0.3 R + 0.4 G + 0.3 B (measured)
    RH02Key,             // key value
    RH02White,           // white point; 1e20 or more: automatic
    RH04MinLum,          // smallest luminance (measured)
    RH04MaxLum,          // largest luminance (measured)
    RH04WorldLum,        // log-average luminance (measured)
    RH04MinCol,          // smallest operator output (measured)
    RH04MaxCol,          // largest operator output (measured)
    RH04Brightness,      // brightness b: intensity factor e^-b
    RH04Saturation,      // weight of the pixel luminance in the adaptation level
    FieldCount
};

// Filter mode values that select an operator; any other mode (0, or both bits) maps nothing.
enum Mode : int {
    GlobalOperatorMode = 1,
    PhotoreceptorOperatorMode = 2,
};

} // namespace tonemap

// Mode 1: global statistics, then the global operator; mode 2: photoreceptor statistics, then
// the photoreceptor operator. Any other mode leaves image and record unchanged. Mode 1 on an
// empty image or one that is not 32-bit float fails with ZException "Invalid Bitmap".
void toneMap(int mode, float* record, ZImage& image);
// The operator of the mode with the statistics already in the record.
void toneMapApply(int mode, const float* record, ZImage& image);

// RH02ScaleFactor and RH02MaxValue of the image. Empty or not 32-bit float: "Invalid Bitmap".
void globalOperatorStatistics(const ZImage& image, float* record);
void globalOperator(ZImage& image, const float* record);
// RH04MinLum, RH04MaxLum, RH04WorldLum, RH04MinCol and RH04MaxCol; the image is not changed.
void photoreceptorStatistics(const ZImage& image, float* record);
void photoreceptorOperator(ZImage& image, const float* record);

// exp of the mean of ln(v + 1e-5) over the colour samples, in double; NaN without a sample.
double logAverageLuminance(const ZImage& image);
// Smallest and largest luminance and exp of the mean of ln(Y + 2.3e-5) (single precision)
// over the pixels; a pixel of an image that is not grey, RGB or RGBA float counts with Y = 0.
// Without a pixel: 1e12, -1e12 and NaN.
void luminanceStatistics(const ZImage& image, float& minimum, float& maximum, float& logAverage);
// Y of one pixel; 0 for a transparent RGBA pixel, a pixel outside the image or another layout.
float pixelLuminance(const ZImage& image, int x, int y);

#pragma once
// The per-pixel pipeline and row loop of the final-render warper, one class template over the
// source sample type S and the output sample type T (uint8_t, uint16_t or float each).
//
// For every output pixel of a piece the pipeline runs, in this order:
//   map -> sample -> weight byte -> mask preference -> colour gain -> colour -> write -> alpha
// Each step is a member function chosen once, in the constructor, from the render settings and
// the sample types, and called through a member-function pointer, so the pixel loop tests no
// setting. The two steps that need the panorama definition are virtual: `mapToSource` (output
// pixel to source position) and `pixelGain` (the picture's vignetting and exposure gain).
//
// Working values v[0..3] are floats (R, G, B, alpha), set to (0, 0, 0, 1) before every pixel
// and scaled to [0, 1] by the sample scale. Integer outputs are written truncated toward zero.
// A pixel rejected by the map or sample step is written in no image (a warp map being recorded
// still receives its position).
//
// The row loop is one OpenMP region "Do" over the piece's rows (guided, one row at least) with
// the kernel thread count; the first error of any row is thrown once after the region as a
// ZException.

#include "ExposureWeightCurve.h"
#include "render/ZICKernels.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZLut.h"

#include <QPointF>

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

// What one warp of one picture into one piece is built from.
struct WarperSettings
{
    // Scales of the instance (warperInstanceScales).
    float sampleScale = 1.0f / 255.0f;
    float outputMax = 255.0f;

    // Render settings of the warp.
    int interpolation = 2;            // 0 nearest, 1 to 6 kernels; other values nearest
    bool ordinaryPicture = true;      // false for a patch: proportional alpha, threshold 0
    bool colourEqualisation = false;  // colour equalisation mode is not 0
    bool alphaDiamond = false;        // border weights
    bool exposureWeights = false;     // exposure weights
    int bracketPosition = 0;          // -1, 0, +1: flattens the curve copy above or below its centre
    double skipCameraBorders = 0.0;   // border to skip, full-resolution pixels

    // The picture's camera.
    int lensType = 0;                 // 1: fisheye
    double cx = 0.0, cy = 0.0;        // half width and half height, full-resolution pixels
    double fisheyeRadius = 0.0;
    float workingScale = 1.0f;        // full resolution -> working resolution

    // Colour: the picture's colour model (its tables and type word), the panorama's levels
    // table and exposure curve. Only what the chosen stages use must be given; the levels and
    // the curve are copied, so a warp never changes them.
    const ZLut* colourModel = nullptr;
    int colourModelType = 0;          // 8 or more: the colour gain applies
    // The gain is exactly 1 for every finite position and squared radius: the gain stage is left
    // out where that holds (a positive, finite radial norm and optical centre).
    bool unityGain = false;
    const ZLut* levels = nullptr;
    const ExposureWeightCurve* exposureCurve = nullptr;
    // Video frames: with integer samples, the colour model and the levels are read through one
    // table per channel of their composition, sampled at about kColourTablePoints + 1 evenly
    // spaced inputs with linear interpolation between them, instead of two look-ups per
    // channel (fewer points where they suffice). The table is kept only where it stays within a
    // quarter of an output step of the look-ups, so a written sample differs from theirs by at
    // most 1; still pictures keep the exact look-ups.
    bool tabulatedColour = false;
    // Video frames: an 8-bit RGB picture sampled bicubically into an 8-bit piece through the
    // fused row loop takes the kernel's weights in fixed point (14 fractional bits, the row
    // sums kept to 8) and integer sums, with the widest instructions the processor has. Every
    // variant gives the same bytes. A sample departs from the float kernel's by at most 0.12 of
    // a source step (the rounding of the weights, at most 3/16384 a row and a column, over
    // samples of at most 255 and weights whose magnitudes sum to 1.25, and of the row sums), so
    // that a written byte is within 1 of the float kernel's where the colour stage rises by less
    // than about 8 output steps a source step. Edge windows keep the float kernel.
    bool fixedPointSampling = false;
    // Which variant: -1 the best the processor has, 0 portable, 1 SSE4.1, 2 AVX2 (a variant
    // the processor lacks gives the best it has).
    int fixedPointVariant = -1;

    // The picture's mask points in full-resolution pixels (used by the mask preference).
    std::vector<QPointF> keepPoints;
    std::vector<QPointF> removePoints;

    // The piece: output pixel of its first column and row, and its size.
    int x0 = 0, y0 = 0;
    int width = 0, height = 0;

    // Warp map: two floats per pixel (8 bytes), the source position divided by the source
    // size; replayed when valid, recorded otherwise. Null: positions are computed.
    ZImageCached* warpMap = nullptr;
    bool warpMapValid = false;
};

// The images one run writes. Pixel (x, y) of the piece is pixel (x + offsetX, y + offsetY) of
// each of them and of the warp map.
struct WarperTarget
{
    ZImageCached* colour = nullptr;           // RGBA of the output sample type
    ZImageCached* weight = nullptr;           // optional, 8-bit grey
    ZImageCached* maskPreference = nullptr;   // optional, 16-bit grey
    int offsetX = 0, offsetY = 0;
};

// The most steps of the composed colour table of video frames.
constexpr int kColourTablePoints = 16384;

template <class S, class T>
class WarperPipeline
{
    static_assert(std::is_same<S, uint8_t>::value || std::is_same<S, uint16_t>::value ||
                      std::is_same<S, float>::value, "source samples are 8-bit, 16-bit or float");
    static_assert(std::is_same<T, uint8_t>::value || std::is_same<T, uint16_t>::value ||
                      std::is_same<T, float>::value, "output samples are 8-bit, 16-bit or float");

public:
    // The source must hold 1 to 4 channels of S ("Invalid Bitmap"); a stage that needs a
    // missing colour table gives "Invalid Parameter".
    WarperPipeline(const ZImage& source, const WarperSettings& settings);
    virtual ~WarperPipeline();
    WarperPipeline(const WarperPipeline&) = delete;
    WarperPipeline& operator=(const WarperPipeline&) = delete;

    // Warps every row of the piece; true when at least one pixel was written. Images that do
    // not fit the piece or have the wrong format: "Invalid Parameter".
    bool run(const WarperTarget& target);

    // The two hooks below are called from every thread of the row loop at once.
    //
    // Output pixel (X, Y) of the panorama to the source position at working resolution; false
    // when the output projection does not cover the pixel. (-1, -1) for a direction the picture
    // does not see is left to the sample step.
    virtual bool mapToSource(double X, double Y, float& sx, float& sy) const = 0;
    // The picture's RGB gain at the normalised position (nx, ny) and normalised squared radius.
    virtual void pixelGain(float* gain, float nx, float ny, float r2) const = 0;
    // The source positions of piece row y a row at a time, as mapToSource gives them: sx and
    // sy (the piece's width each) are filled over the runs of columns listed in `runs` (first
    // and end column of each, in order); a pixel outside the runs is one mapToSource rejects or
    // gives (-1, -1). False when the map has no such form: the row loop then maps pixel by pixel.
    virtual bool mapRow(int y, float* sx, float* sy, std::vector<int>& runs) const;

    // ---- stages ----------------------------------------------------------------------------
    // mapLine points at the warp-map pixel of piece column 0 of the row (null without a map).
    bool mapCompute(int x, int y, uint8_t* mapLine, float& sx, float& sy) const;
    bool mapRecord(int x, int y, uint8_t* mapLine, float& sx, float& sy) const;
    bool mapReplay(int x, int y, uint8_t* mapLine, float& sx, float& sy) const;

    template <int NC>
    bool sampleNearest(float* v, int& ix, int& iy, float sx, float sy) const;
    // Cubic: 0 calls the kernel function, 2 to 4 computes that bicubic variant's weights inline.
    template <int NC, int N, int Cubic = 0>
    bool sampleKernel(float* v, int& ix, int& iy, float sx, float sy) const;
    template <int N>
    static bool hasTranslucentSample(const S (&window)[N][N][4]);
    template <int N>
    bool sampleTranslucent(float* v, const S (&window)[N][N][4], const float* wx, float fy) const;

    uint8_t weightFull(float* v, int ix, int iy) const;
    uint8_t weightBorder(float* v, int ix, int iy) const;
    uint8_t weightBorderRadial(float* v, int ix, int iy) const;
    uint8_t weightExposure(float* v, int ix, int iy) const;
    uint8_t weightExposureBorder(float* v, int ix, int iy) const;
    uint8_t weightExposureBorderRadial(float* v, int ix, int iy) const;
    uint16_t maskPreference(int ix, int iy) const;
    uint16_t maskPreferenceFromPoints(int ix, int iy) const;

    void gainNone(float* v, float sx, float sy) const;
    void gainVignetting(float* v, float sx, float sy) const;

    void colourTransformAndLevels(float* v) const;
    void colourTabulated(float* v) const;
    void colourLevels(float* v) const;
    int fusedColourKind() const;
    void colourFused(int kind, float* v) const;
    void colourTransform(float* v) const;
    void colourClampUnit(float* v) const;
    void colourClampPositive(float* v) const;

    template <int NC>
    void writeColour(T* out, const float* v) const;
    void alphaBinary(T* out, const float* v) const;
    void alphaProportional(T* out, const float* v) const;

    // Border factor (1 at the centre, 0 on the first and last usable column and row) and
    // radial factor (1 at the optical centre, 0 from the radial norm on).
    float borderFactor(int ix, int iy) const;
    float radialFactor(int ix, int iy) const;

    // ---- what the constructor derived ------------------------------------------------------
    int border() const { return m_border; }
    float alphaThreshold() const { return m_threshold; }
    float diagonal() const { return m_diagonal; }
    const ExposureWeightCurve& exposureCurve() const { return m_curve; }
    int kernelSupport() const { return m_support; }

    // The fused row loop takes the positions of mapRow where there are some (true unless a
    // caller turns it off to compare with the pixel-by-pixel loop).
    bool rowMapping = true;

    using MapStage = bool (WarperPipeline::*)(int, int, uint8_t*, float&, float&) const;
    using SampleStage = bool (WarperPipeline::*)(float*, int&, int&, float, float) const;
    using WeightStage = uint8_t (WarperPipeline::*)(float*, int, int) const;
    using GainStage = void (WarperPipeline::*)(float*, float, float) const;
    using ColourStage = void (WarperPipeline::*)(float*) const;
    using WriteStage = void (WarperPipeline::*)(T*, const float*) const;

    MapStage mapStage = nullptr;
    SampleStage sampleStage = nullptr;
    WeightStage weightStage = nullptr;
    GainStage gainStage = nullptr;
    ColourStage colourStage = nullptr;
    WriteStage writeStage = nullptr;
    WriteStage alphaStage = nullptr;

private:
    class OwnLut;

    template <int NC>
    void selectSampleStage(int interpolation);
    void checkTarget(const WarperTarget& target) const;
    void warpRow(const WarperTarget& target, int y, std::atomic<bool>& anyPixel);
    // True when the stages are those of the fused row loop (chosen again by every run, after
    // any change of the stage pointers).
    bool fusedStages() const;
    template <int Cubic>
    bool bicubicInPlace(float* v, int ix, int iy, float sx, float sy) const;
    bool sampleFused(float* v, int& ix, int& iy, float sx, float sy) const;
    template <bool Fused>
    void warpRowPixels(int y, T* colour, uint8_t* weight, uint16_t* mask, uint8_t* mapLine,
                       bool& anyPixel) const;
    template <bool HasWeight, bool HasMask>
    bool warpRuns(int y, T* colour, uint8_t* weight, uint16_t* mask, bool& anyPixel) const;
    template <bool HasWeight, bool HasMask, bool Fused>
    void warpPixels(int y, T* colour, uint8_t* weight, uint16_t* mask, uint8_t* mapLine,
                    bool& anyPixel) const;
    static void clampUnit(float* v);
    static uint8_t weightByte(float w);

    // Source picture.
    const uint8_t* m_data = nullptr;
    std::size_t m_bytesPerLine = 0;
    int m_bytesPerPixel = 0;
    int m_W = 0, m_H = 0, m_nc = 0;

    float m_sampleScale, m_outputMax;
    float m_threshold = 0.99f;
    ZICKernelFunction m_kernel = nullptr;
    int m_support = 1;

    int m_border = 0;
    float m_borderF = 0.0f;       // border as a float
    float m_limitX = 0.0f;        // W - border
    float m_limitY = 0.0f;        // H - border
    float m_centreX = 0.0f, m_centreY = 0.0f;
    float m_borderArea = 0.0f;
    double m_opticalX = 0.0, m_opticalY = 0.0;
    double m_radialNorm = 0.0;
    double m_radialNormSquared = 0.0;
    float m_diagonal = 0.0f;
    std::vector<QPointF> m_keep, m_remove;
    uint16_t m_pointlessPreference = 0;   // the mask preference without keep or remove points (0 with them)
    std::vector<float> m_keepDx2, m_keepDy2;  // with one keep point only: squared distances per column and row
    std::vector<uint16_t> m_keepPreference;   // and, for a small picture, every pixel's preference
    void fillKeepPreference();

    const ZLut* m_model = nullptr;
    std::unique_ptr<OwnLut> m_levels;
    ExposureWeightCurve m_curve;

    bool m_fused = false;
    bool m_fixedPoint = false;
    int m_fixedVariant = 0;
    // The composed colour table (tabulatedColour): per channel m_colourPoints + 2 entries over
    // the first table's input range (the last point repeated); its start and the number of
    // table steps per unit of input (a fourth lane unused).
    int m_colourPoints = 0;
    std::vector<float> m_colourTable[3];
    float m_colourStart[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_colourSteps[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool tabulateColour();
    int m_x0 = 0, m_y0 = 0, m_width = 0, m_height = 0;
    ZImageCached* m_warpMap = nullptr;
};

// The instance for a source of `sourceBits` bits per channel (8; 9 to 16 in 16-bit samples;
// 17 to 32 in floats) and an output depth of 8, 16 or 32: its sample scale (1 / (2^b - 1) with
// 2^b from halving 65536 in single precision, 1 for floats) and output maximum (255, 65535, 1).
// False when there is no instance.
bool warperInstanceScales(int sourceBits, int outputDepth, float& sampleScale, float& outputMax);

template <class Sample>
struct WarperSampleType
{
    using type = Sample;
};

// Calls f(WarperSampleType<S>, WarperSampleType<T>, sampleScale, outputMax) for the instance
// of the source bits and output depth and returns its result; false when there is none.
template <class F>
bool withWarperInstance(int sourceBits, int outputDepth, F&& f)
{
    float k = 0.0f, smax = 0.0f;
    if (!warperInstanceScales(sourceBits, outputDepth, k, smax))
        return false;
    const auto withOutput = [&](auto source) -> bool {
        switch (outputDepth) {
        case 8: return f(source, WarperSampleType<uint8_t>{}, k, smax);
        case 16: return f(source, WarperSampleType<uint16_t>{}, k, smax);
        default: return f(source, WarperSampleType<float>{}, k, smax);
        }
    };
    if (sourceBits == 8)
        return withOutput(WarperSampleType<uint8_t>{});
    if (sourceBits <= 16)
        return withOutput(WarperSampleType<uint16_t>{});
    return withOutput(WarperSampleType<float>{});
}

// The source and output sample types a warper is built for: the nine pairs withWarperInstance
// picks from. Each warper class instantiates itself once for every pair.
#define Z_FOR_EACH_WARPER_INSTANCE(X) \
    X(uint8_t, uint8_t) X(uint8_t, uint16_t) X(uint8_t, float) \
    X(uint16_t, uint8_t) X(uint16_t, uint16_t) X(uint16_t, float) \
    X(float, uint8_t) X(float, uint16_t) X(float, float)

#define Z_EXTERN_WARPER_PIPELINE(S, T) extern template class WarperPipeline<S, T>;
Z_FOR_EACH_WARPER_INSTANCE(Z_EXTERN_WARPER_PIPELINE)
#undef Z_EXTERN_WARPER_PIPELINE

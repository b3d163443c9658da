#pragma once
// Interpolation kernels of the final render.
//
// A kernel fills n weights for the fraction t of a source coordinate (the coordinate minus its
// truncation toward zero): w[k] belongs to the pixel at offset k - n/2 + 1 from the truncated
// coordinate. The weights are computed on every call (no tables) and used as they are (no
// normalising); for a coordinate between -1 and 0 t is negative and the formulas are applied
// as they stand. The functions keep no state.
//
// Interpolation types of the render settings: 0 nearest neighbour (no kernel), 1 bilinear,
// 2 bicubic (a = -0.5), 3 bicubic sharper (a = -0.85), 4 bicubic smoother (a = -0.15),
// 5 spline 36, 6 spline 64.

using ZICKernelFunction = void (*)(float* w, float t);

void kernelBilinear(float* w, float t);
void kernelBicubic(float* w, float t);
void kernelBicubicSharper(float* w, float t);
void kernelBicubicSmoother(float* w, float t);
void kernelSpline36(float* w, float t);
void kernelSpline64(float* w, float t);

namespace zic {

// Keys' cubic convolution with parameter a; every constant is a single-precision float.
//   near(d) = ((a + 2) d - (a + 3)) d^2 + 1           for 0 <= d <= 1
//   far(d)  = ((a d - 5a) d + 8a) d - 4a              for 1 <= d <= 2
template <int Variant>
struct Cubic;

template <>
struct Cubic<2>
{
    static constexpr float a = -0.5f, a2 = 1.5f, a3 = 2.5f, m5a = 2.5f, p8a = -4.0f, m4a = 2.0f;
};
template <>
struct Cubic<3>
{
    static constexpr float a = -0.85f, a2 = 1.15f, a3 = 2.15f, m5a = 4.25f, p8a = -6.8f, m4a = 3.4f;
};
template <>
struct Cubic<4>
{
    static constexpr float a = -0.15f, a2 = 1.85f, a3 = 2.85f, m5a = 0.75f, p8a = -1.2f, m4a = 0.6f;
};

// Variant: the interpolation type (2, 3 or 4). Inline for the sampling loops that use the
// bicubic kernel directly; the kernel functions above give the same weights.
template <int Variant>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void cubicWeights(float* w, float t)
{
    using C = Cubic<Variant>;
    const auto nearW = [](float d) { return (C::a2 * d - C::a3) * (d * d) + 1.0f; };
    const auto farW = [](float d) { return ((C::a * d + C::m5a) * d + C::p8a) * d + C::m4a; };
    w[0] = farW(1.0f + t);
    w[1] = nearW(t);
    w[2] = nearW(1.0f - t);
    w[3] = farW(2.0f - t);
}

} // namespace zic

struct ZICKernel
{
    ZICKernelFunction function = nullptr;   // null: nearest neighbour
    int support = 1;                        // taps per axis
};

// The kernel of an interpolation type; 0 and any value outside 1 to 6 give nearest neighbour.
ZICKernel interpolationKernel(int type);

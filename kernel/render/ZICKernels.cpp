/*
 * Computes interpolation weights for a fractional position and maps an interpolation type to its
 * weight function and tap count. The bicubic functions forward to the shared inline template,
 * while the splines evaluate one cubic per tap in double and round the result to float.
 */
#include "render/ZICKernels.h"

namespace {

// One cubic c3 t^3 + c2 t^2 + c1 t + c0 by Horner's rule in double precision.
inline float horner(double t, double c3, double c2, double c1, double c0)
{
    return float(((c3 * t + c2) * t + c1) * t + c0);
}

} // namespace

void kernelBilinear(float* w, float t)
{
    w[0] = 1.0f - t;
    w[1] = t;
}

void kernelBicubic(float* w, float t) { zic::cubicWeights<2>(w, t); }
void kernelBicubicSharper(float* w, float t) { zic::cubicWeights<3>(w, t); }
void kernelBicubicSmoother(float* w, float t) { zic::cubicWeights<4>(w, t); }

void kernelSpline36(float* w, float t)
{
    // At t = 0 only w[2] is 1, and at t = 1 only w[3] is. Each column of coefficients adds up to 0
    // except the constants, which add up to 1, so the weights sum to 1 up to rounding; any edit
    // must keep this.
    const double d = double(t);
    w[0] = horner(d, 1.0 / 11.0, -45.0 / 209.0, 26.0 / 209.0, 0.0);
    w[1] = horner(d, -6.0 / 11.0, 270.0 / 209.0, -156.0 / 209.0, 0.0);
    w[2] = horner(d, 13.0 / 11.0, -453.0 / 209.0, -3.0 / 209.0, 1.0);
    w[3] = horner(d, -13.0 / 11.0, 288.0 / 209.0, 168.0 / 209.0, 0.0);
    w[4] = horner(d, 6.0 / 11.0, -72.0 / 209.0, -42.0 / 209.0, 0.0);
    w[5] = horner(d, -1.0 / 11.0, 12.0 / 209.0, 7.0 / 209.0, 0.0);
}

void kernelSpline64(float* w, float t)
{
    // The same column sums hold here, with w[3] and w[4] as the two middle taps.
    const double d = double(t);
    w[0] = horner(d, -1.0 / 41.0, 168.0 / 2911.0, -97.0 / 2911.0, 0.0);
    w[1] = horner(d, 6.0 / 41.0, -1008.0 / 2911.0, 582.0 / 2911.0, 0.0);
    w[2] = horner(d, -24.0 / 41.0, 4032.0 / 2911.0, -2328.0 / 2911.0, 0.0);
    w[3] = horner(d, 49.0 / 41.0, -6387.0 / 2911.0, -3.0 / 2911.0, 1.0);
    w[4] = horner(d, -49.0 / 41.0, 4050.0 / 2911.0, 2340.0 / 2911.0, 0.0);
    w[5] = horner(d, 24.0 / 41.0, -1080.0 / 2911.0, -624.0 / 2911.0, 0.0);
    w[6] = horner(d, -6.0 / 41.0, 270.0 / 2911.0, 156.0 / 2911.0, 0.0);
    w[7] = horner(d, 1.0 / 41.0, -45.0 / 2911.0, -26.0 / 2911.0, 0.0);
}

ZICKernel interpolationKernel(int type)
{
    // The count must match the number of weights the function writes, since callers size their
    // buffers by it.
    switch (type) {
    case 1: return {&kernelBilinear, 2};
    case 2: return {&kernelBicubic, 4};
    case 3: return {&kernelBicubicSharper, 4};
    case 4: return {&kernelBicubicSmoother, 4};
    case 5: return {&kernelSpline36, 6};
    case 6: return {&kernelSpline64, 8};
    default: return {};
    }
}

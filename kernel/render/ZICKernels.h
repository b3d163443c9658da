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

struct ZICKernel
{
    ZICKernelFunction function = nullptr;   // null: nearest neighbour
    int support = 1;                        // taps per axis
};

// The kernel of an interpolation type; 0 and any value outside 1 to 6 give nearest neighbour.
ZICKernel interpolationKernel(int type);

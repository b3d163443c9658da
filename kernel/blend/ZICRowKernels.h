#pragma once
// Inner loops of the weight and blend row passes for 8-bit RGBA pieces. Where the processor
// has AVX2 they run eight pixels a step; every pixel goes through the same operations, in the
// same order and precision, as in the per-pixel loops (with -ffp-contract=off nothing fuses a
// multiply and an add), so both write the same bytes.

#include <cstddef>
#include <cstdint>

namespace zic {

// Iso cut, first pass over one run of a piece row: where the pixel is covered (alpha != 0) and
// its iso-weight is at least best[i], best[i] becomes the iso-weight and winner[i] becomes k.
void isoSelectRun8(const uint8_t* rgba, const uint16_t* iso, int count, float k, float* best, float* winner);
// Iso cut, second pass: weight[i] = 0 where winner[i] != k, else 255 unless keep.
void isoWriteRun8(uint8_t* weight, const float* winner, int count, float k, bool keep);

// Weight normalisation, first pass: where covered, sum[i] = float(double(sum[i]) + (weight + 1e-10)).
void normalizeSumRun8(const uint8_t* rgba, const uint8_t* weight, int count, float* sum);
// Second pass: weight = 0 where the sum is 0 or the pixel is not covered, else
// uint8((weight + 1e-10) / sum x 255 + 0.5).
void normalizeShareRun8(const uint8_t* rgba, uint8_t* weight, int count, const float* sum);

// Linear blend: adds `count` pixels to the accumulator planes (R, G, B, A and W sums, `stride`
// floats apart) starting at column acc; weight may be null.
void accumulateRun8(float* acc, std::size_t stride, const uint8_t* rgba, const uint8_t* weight, int count);
// Linear blend: the pixels of columns [0, count) whose alpha sum is above 0, from the planes.
void storeBlendRun8(const float* acc, std::size_t stride, uint8_t* out, int count);

} // namespace zic

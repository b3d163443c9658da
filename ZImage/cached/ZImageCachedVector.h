#pragma once
// The wide vector loops of the cached-picture pyramid steps. Where the processor has AVX2, the
// interior runs of 8-bit RGBA lines run through 256-bit loops that fuse the vertical tap sums
// into the stores; elsewhere the portable loops run. Both compute the same bytes.

namespace zimg {

// Whether the wide loops run: true where the processor has them and they were not turned off.
bool pyramidWideLoops();

// Turns the wide loops off (false) or back on where the processor has them (true); for tests
// that compare both paths. Not to be changed while a pyramid step runs.
void setPyramidWideLoops(bool enabled);

} // namespace zimg

#ifndef ZLINALGDENSE_H
#define ZLINALGDENSE_H

#include <cstddef>

// Dense linear algebra behind our own names: aligned allocation, the BLAS routines the
// numerical code uses, the LAPACK solvers and element-wise vector arithmetic.
//
// Matrices are column-major unless a routine says otherwise; leading dimensions follow the
// BLAS/LAPACK conventions. The back-end is OpenBLAS + LAPACKE; nothing here exposes their
// headers, so another back-end can replace them.
namespace zlinalg {

// Alignment of every block returned by alignedAlloc, in bytes.
constexpr std::size_t kAlignment = 128;

// Returns a block of at least `bytes` bytes aligned to `alignment` (a power of two, at least
// sizeof(void*)); a request of 0 bytes still returns a distinct, freeable block. Returns null
// when the memory cannot be had or the alignment is not valid.
void *alignedAlloc(std::size_t bytes, std::size_t alignment = kAlignment);
// Releases a block from alignedAlloc; null is ignored.
void alignedFree(void *block);

} // namespace zlinalg

#endif // ZLINALGDENSE_H

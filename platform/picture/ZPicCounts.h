#pragma once
// Counts of a picture's header (sizes, samples, bytes) in 64 bits: a product or sum past the
// range is kUnbounded, so a declared size can never wrap into a small one.

#include <cstdint>
#include <limits>
#include <string>

namespace zpic {
namespace detail {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

inline uint64_t times(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? kUnbounded : product;
}

inline uint64_t plus(uint64_t a, uint64_t b)
{
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? kUnbounded : sum;
}

// a / b rounded up; 0 for b = 0.
inline uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    return b == 0 ? 0 : a / b + (a % b != 0);
}

inline std::string sizeText(uint64_t width, uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

} // namespace detail
} // namespace zpic

#include "ZCodecPixels.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// v' = base + ((v - offset) x factor + 1/2), floored, clamped to 0..255, with the factors
// 255 / 219 and 255 / 224 in 16.16 fixed point (76309 and 74606). No sample value falls on a
// half (the fractions are multiples of 1/219 and 1/224 and the factors' error stays below
// 1/438 over the whole range), so the results are the exactly rounded ones.
//
// With u = v - offset and factor = 65536 + k, (u x factor + 32768) >> 16 is
// u + high16(u x k) + (low16(u x k) >= 32768): sixteen-bit products, eight samples at a time.

namespace {

template <int Offset, int Base, int K>
void expandRow(uint8_t* destination, const uint8_t* source, int count)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_set1_epi16(Offset);
    const __m128i base = _mm_set1_epi16(Base);
    const __m128i k = _mm_set1_epi16(K);
    auto half = [&](__m128i v) {
        const __m128i u = _mm_sub_epi16(v, offset);
        const __m128i hi = _mm_mulhi_epi16(u, k);
        const __m128i carry = _mm_srli_epi16(_mm_mullo_epi16(u, k), 15);
        return _mm_add_epi16(_mm_add_epi16(base, u), _mm_add_epi16(hi, carry));
    };
    for (; x + 16 <= count; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
        const __m128i lo = half(_mm_unpacklo_epi8(v, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < count; ++x) {
        const int v = ((int(source[x]) - Offset) * (65536 + K) + (Base << 16) + 32768) >> 16;
        destination[x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

} // namespace

void codecExpandLumaRow(uint8_t* destination, const uint8_t* source, int count)
{
    expandRow<16, 0, 10773>(destination, source, count);
}

void codecExpandChromaRow(uint8_t* destination, const uint8_t* source, int count)
{
    expandRow<128, 128, 9070>(destination, source, count);
}

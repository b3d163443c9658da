/*
 * Whole-set tests, conversions between bits and index lists, and text output for ZBitSet, as free
 * functions that walk the vector from bit 0. Only setBitsFromIndices can change a set's length.
 */
#include "ZBitSet.h"

#include <algorithm>

void setAllBits(ZBitSet& bits, bool value)
{
    std::fill(bits.begin(), bits.end(), value);
}

bool allBitsEqual(const ZBitSet& bits, bool value)
{
    // Without this test an empty set would pass, because the search below finds no mismatch in it.
    if (bits.empty())
        return false;
    return std::find(bits.begin(), bits.end(), !value) == bits.end();
}

bool notAllBitsEqual(const ZBitSet& bits, bool value)
{
    return !allBitsEqual(bits, value);
}

std::int32_t firstSetBit(const ZBitSet& bits)
{
    const auto it = std::find(bits.begin(), bits.end(), true);
    return it == bits.end() ? -1 : std::int32_t(it - bits.begin());
}

std::vector<std::int32_t> setBitIndices(const ZBitSet& bits)
{
    std::vector<std::int32_t> indices;
    const std::size_t n = bits.size();
    for (std::size_t i = 0; i < n; ++i)
        if (bits[i])
            indices.push_back(std::int32_t(i));
    return indices;
}

void setBitsFromIndices(ZBitSet& bits, const std::vector<std::int32_t>& indices)
{
    if (!indices.empty()) {
        // The growth has to come before the unchecked bits[] writes: indices {2, 5} on a 3-bit set
        // need 5 + 1 = 6 bits.
        const std::size_t needed = std::size_t(*std::max_element(indices.begin(), indices.end())) + 1;
        if (bits.size() < needed)
            bits.resize(needed, false);
    }
    setAllBits(bits, false);
    for (const std::int32_t i : indices)
        bits[std::size_t(i)] = true;
}

void xorBits(ZBitSet& bits, const ZBitSet& other)
{
    const std::size_t n = bits.size();
    for (std::size_t i = 0; i < n; ++i)
        bits[i] = bits[i] != other[i];
}

std::ostream& operator<<(std::ostream& stream, const ZBitSet& bits)
{
    for (const bool bit : bits)
        stream << int(bit) << ' ';
    return stream;
}

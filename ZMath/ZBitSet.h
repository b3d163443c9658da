#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

// A set of small non-negative indices (picture or link numbers) held as a packed bit vector:
// bit i set means index i belongs to the set.
using ZBitSet = std::vector<bool>;

// Every bit becomes value.
void setAllBits(ZBitSet& bits, bool value);

// True when the set is not empty and every bit equals value.
bool allBitsEqual(const ZBitSet& bits, bool value);

// Negation of allBitsEqual: true for an empty set whatever the value.
bool notAllBitsEqual(const ZBitSet& bits, bool value);

// Lowest index whose bit is set, -1 when none is.
std::int32_t firstSetBit(const ZBitSet& bits);

// Every set index, in increasing order.
std::vector<std::int32_t> setBitIndices(const ZBitSet& bits);

// Grows the set to max(indices) + 1 bits when it is shorter, clears every bit and sets the bit
// of each listed index. Indices must be non-negative. An empty list only clears the set.
void setBitsFromIndices(ZBitSet& bits, const std::vector<std::int32_t>& indices);

// bits[i] ^= other[i] for every i below bits.size(); other must be at least as long.
void xorBits(ZBitSet& bits, const ZBitSet& other);

// Every bit from bit 0 as 0 or 1 followed by one space, without a line end.
std::ostream& operator<<(std::ostream& stream, const ZBitSet& bits);

#pragma once
// Byte builders shared by the sample-table tests.

#include "MovParserLib/src/tests/MovTestSupport.h"

namespace movtest {

inline Bytes be16(uint16_t v)
{
    return {uint8_t(v >> 8), uint8_t(v)};
}

inline Bytes be64(uint64_t v)
{
    return cat({be32(uint32_t(v >> 32)), be32(uint32_t(v))});
}

// A plain box: 32-bit size, type, payload.
inline Bytes plainBox(const char* type, const Bytes& payload)
{
    return cat({be32(uint32_t(8 + payload.size())), Bytes(type, type + 4), payload});
}

// A full box: size, type, version and flags, payload.
inline Bytes fullBox(const char* type, uint32_t versionFlags, const Bytes& payload)
{
    return cat({be32(uint32_t(12 + payload.size())), Bytes(type, type + 4), be32(versionFlags), payload});
}

// A series of 32-bit big-endian values.
inline Bytes words(std::initializer_list<uint32_t> values)
{
    Bytes out;
    for (uint32_t v : values)
        out = cat({out, be32(v)});
    return out;
}

} // namespace movtest

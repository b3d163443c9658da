#pragma once
// Helpers shared by the row loops over the pieces of a render: the thread count of their
// regions, scoped line locks of cached images, the sample types of the pieces and the check of
// a piece list against its output.

#include "render/RenderBuffers.h"
#include "cached/ZImageCached.h"

#include <cstdint>
#include <type_traits>

namespace zic {

// Thread count of the row regions: the kernel's compute thread count, at least 1.
int regionThreads();

// One locked line of a cached image, unlocked when the scope ends (also by an exception). A
// picture without blocks, or a line outside it, is an error rather than a null line.
class LockedLine
{
public:
    LockedLine() = default;
    LockedLine(ZImageCached& image, int y, bool write) { lock(image, y, write); }
    ~LockedLine() { unlock(); }
    LockedLine(const LockedLine&) = delete;
    LockedLine& operator=(const LockedLine&) = delete;

    void lock(ZImageCached& image, int y, bool write);
    void unlock();

    uint8_t* data() const { return m_line; }
    template <typename T>
    T* as() const { return reinterpret_cast<T*>(m_line); }

private:
    ZImageCached* m_image = nullptr;
    int m_y = 0;
    uint8_t* m_line = nullptr;
};

// Sample types of the pieces: 8-bit, 16-bit and float.
template <typename T>
struct Sample;

template <>
struct Sample<uint8_t>
{
    static constexpr float maximum = 255.0f;
    static bool covers(uint8_t a) { return a != 0; }
};

template <>
struct Sample<uint16_t>
{
    static constexpr float maximum = 65535.0f;
    static bool covers(uint16_t a) { return a != 0; }
};

template <>
struct Sample<float>
{
    static constexpr float maximum = 1.0f;
    // Not-a-number does not cover.
    static bool covers(float a) { return a > 0.0f; }
};

// Checks every piece once before any row is touched: a colour image in RGBA of `bits` bits per
// sample (0: the first piece's, which must be 8, 16 or 32), 0 <= x < width, a piece width of
// at most width, and a weight map, where there is one, of one 8-bit sample per pixel and at
// least the colour image's size. With requireWeights, every piece must have a weight map.
// Anything else: ZException "Invalid Parameter".
void checkPieces(const RenderBuffersList& pieces, int width, int bits, bool requireWeights);

// Calls f.template operator()<T>() for the sample type of `bits` (8, 16, 32); false for any
// other size.
template <typename F>
bool dispatchSample(int bits, F&& f)
{
    switch (bits) {
    case 8:
        f(uint8_t());
        return true;
    case 16:
        f(uint16_t());
        return true;
    case 32:
        f(float());
        return true;
    default:
        return false;
    }
}

} // namespace zic

/*
 * Turns the rows of a bitmap, whatever its channel order, into unpadded lines of grey, RGB or RGBA
 * for the writers. The constructor checks the header, works out which source channel feeds each
 * output channel and sizes the buffers; line() then takes a row from the bitmap's pixels or from
 * the provider and reorders it when needed. A failed set-up stays in m_status, and line() then
 * returns it for every row.
 */
#include "ZPicLines.h"

#include <cstring>
#include <new>

namespace zpic {

int canonicalChannels(unsigned layout)
{
    switch (layout) {
    case LayoutGrey: return 1;
    case LayoutRGB: case LayoutBGR: return 3;
    case LayoutRGBA: case LayoutABGR: case LayoutARGB: case LayoutBGRA: return 4;
    default: return 0;
    }
}

LineSource::LineSource(const Bitmap& bitmap, SaveLineProvider provider, void* user, int channelsWanted)
    : m_bitmap(bitmap), m_provider(provider), m_user(user)
{
    m_bits = bitmap.bitsPerComponent;
    m_sourceChannels = canonicalChannels(bitmap.type);
    // line() steps by these sizes, so they must agree with the layout: 16-bit RGBA needs 4
    // components and 4 * 2 = 8 bytes per pixel.
    if (m_sourceChannels == 0 || (m_bits != 8 && m_bits != 16 && m_bits != 32) || bitmap.width <= 0
        || bitmap.height <= 0 || bitmap.componentsPerPixel != m_sourceChannels
        || bitmap.bytesPerPixel != m_sourceChannels * (m_bits / 8)) {
        m_status = ErrBadBitmap;
        return;
    }
    if (!bitmap.data && !provider) {
        m_status = ErrBadParameters;
        return;
    }
    switch (bitmap.type) {
    case LayoutBGR: m_order[0] = 2; m_order[1] = 1; m_order[2] = 0; break;
    case LayoutABGR: m_order[0] = 3; m_order[1] = 2; m_order[2] = 1; m_order[3] = 0; break;
    case LayoutARGB: m_order[0] = 1; m_order[1] = 2; m_order[2] = 3; m_order[3] = 0; break;
    case LayoutBGRA: m_order[0] = 2; m_order[1] = 1; m_order[2] = 0; m_order[3] = 3; break;
    default: break;
    }
    m_channels = m_sourceChannels;
    if (channelsWanted == 3 && m_sourceChannels != 3) {
        // Grey feeds its one sample to all three outputs. From four channels, the first three
        // entries of m_order already skip alpha: ARGB keeps 1, 2, 3.
        if (m_sourceChannels == 1)
            m_order[1] = m_order[2] = 0;
        m_channels = 3;
    }
    m_identity = m_channels == m_sourceChannels;
    for (int c = 0; c < m_channels && m_identity; ++c)
        m_identity = m_order[c] == c;
    try {
        // m_raw serves only the provider, m_out only a reordered line.
        if (!bitmap.data)
            m_raw.resize(std::size_t(bitmap.width) * bitmap.bytesPerPixel);
        if (!m_identity)
            m_out.resize(lineBytes());
    } catch (const std::bad_alloc&) {
        m_status = ErrNoMemory;
    }
}

const uint8_t* LineSource::line(int y, int* result)
{
    *result = m_status;
    if (m_status != Ok)
        return nullptr;
    if (y < 0 || y >= m_bitmap.height) {
        *result = ErrBadParameters;
        return nullptr;
    }
    const uint8_t* src;
    if (m_bitmap.data) {
        src = m_bitmap.data + std::size_t(y) * m_bitmap.bytesPerLine;
    } else {
        const int r = m_provider(y, m_bitmap.width, m_raw.data(), &m_bitmap, m_user);
        if (r != Ok) {
            *result = r;
            return nullptr;
        }
        src = m_raw.data();
    }
    // No copy is made here: the pointer leads into the bitmap's own pixels or into m_raw.
    if (m_identity)
        return src;
    const int bytes = m_bits / 8;
    const int srcPixel = m_sourceChannels * bytes;
    const int dstPixel = m_channels * bytes;
    for (int x = 0; x < m_bitmap.width; ++x) {
        const uint8_t* s = src + std::size_t(x) * srcPixel;
        uint8_t* d = m_out.data() + std::size_t(x) * dstPixel;
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(d + c * bytes, s + m_order[c] * bytes, bytes);
    }
    return m_out.data();
}

} // namespace zpic

#pragma once
// Lines of a bitmap as the writers take them: grey, RGB or RGBA in that channel order, unpadded,
// from the bitmap's own pixels or from a line provider.

#include "ZPicFiles.h"

#include <cstdint>
#include <vector>

namespace zpic {

class LineSource
{
public:
    // channelsWanted 0 keeps the bitmap's components (1, 3 or 4); 3 drops alpha or widens grey.
    LineSource(const Bitmap& bitmap, SaveLineProvider provider, void* user, int channelsWanted = 0);

    // Result of the set-up (bad layout, no lines, no memory).
    int status() const { return m_status; }
    int channels() const { return m_channels; }
    int bytesPerSample() const { return m_bits / 8; }
    std::size_t lineBytes() const { return std::size_t(m_bitmap.width) * m_channels * (m_bits / 8); }
    // Line y in canonical form (valid until the next call); null with *result set on failure.
    const uint8_t* line(int y, int* result);

private:
    const Bitmap& m_bitmap;
    SaveLineProvider m_provider;
    void* m_user;
    int m_status = Ok;
    int m_channels = 0;
    int m_bits = 0;
    int m_sourceChannels = 0;
    int m_order[4] = {0, 1, 2, 3};  // source component of each canonical channel (-1: opaque)
    bool m_identity = true;
    std::vector<uint8_t> m_raw;
    std::vector<uint8_t> m_out;
};

// Canonical channel count of a layout code (1, 3 or 4), 0 when unsupported.
int canonicalChannels(unsigned layout);

} // namespace zpic

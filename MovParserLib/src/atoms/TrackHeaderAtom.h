#pragma once
// 'tkhd': track id, duration, layer, alternate group, volume, display matrix and presentation
// size of a track. Reserved fields are kept in file byte order. Version 1 (64-bit times and
// duration) is read; written as version 0 when every value fits in 32 bits, else as version 1.

#include "atoms/MovAtom.h"

namespace Vexan {
namespace MovParserLib {

class TrackHeaderAtom : public MovFullDatedAtom
{
public:
    explicit TrackHeaderAtom(uint32_t trackId = 0);
    TrackHeaderAtom(const TrackHeaderAtom& other) = default;
    TrackHeaderAtom& operator=(const TrackHeaderAtom& other) = default;
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // Both must be greater than 0; a video track's volume becomes 0.
    Error SetDimensions(float width, float height);
    // The low flag byte becomes 0x0E (not enabled; in movie, preview, poster) and volume 0.
    Error SetTimeCodeFlags();
    Error SetMetadataFlags();
    Error SetDuration(uint64_t value);
    Error GetDuration(uint64_t* out) const;
    Error SetGeometry(float width, float height, float verticalOffset);
    Error GetGeometry(float* width, float* height, float* verticalOffset) const;
    Error SetCreationTime(uint64_t value);
    Error SetModificationTime(uint64_t value);
    Error GetMatrix(uint32_t* out) const;
    // Position of the matrix inside the buffer the header was read from.
    Error GetMatrixFileOffset(uint64_t* out) const;

    uint32_t GetTrackID() const { return trackId; }
    uint16_t GetVolume() const { return volume; }
    uint32_t GetWidth() const { return width; }
    uint32_t GetHeight() const { return height; }

private:
    bool wide() const { return timesNeedVersion1() || duration > 0xFFFFFFFFull; }

    uint32_t trackId;
    uint8_t reserved1[4] = {};
    uint64_t duration = 0;
    uint8_t reserved2[8] = {};
    uint16_t layer = 0;
    uint16_t alternateGroup = 0;
    uint16_t volume = 0x0100;
    uint8_t reserved3[2] = {};
    uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    uint32_t width = 0;
    uint32_t height = 0;
    // Cursor position of the last read (0 when never read) and where its matrix began.
    uint64_t startPosition = 0;
    uint64_t matrixPosition = 0;
};

} // namespace MovParserLib
} // namespace Vexan

#pragma once
// 'mvhd': the movie-wide time scale and duration, preferred rate and volume, display matrix,
// preview, poster, selection and current times, and the id of the next track to create.
// Version 1 (64-bit times and duration) is read; the header is written as version 0 when every
// time and the duration fit in 32 bits, else as version 1.

#include "atoms/MovAtom.h"

namespace Vexan {
namespace MovParserLib {

class MovieHeaderAtom : public MovFullDatedAtom
{
public:
    MovieHeaderAtom();
    MovieHeaderAtom(const MovieHeaderAtom& other) = default;
    MovieHeaderAtom& operator=(const MovieHeaderAtom& other) = default;
    using MovAtom::operator=;
    using MovFullDatedAtom::GetCreationTime;
    using MovFullDatedAtom::GetModificationTime;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error GetTimeScale(uint32_t* out) const;
    Error SetTimeScale(uint32_t value);
    Error GetDuration(uint64_t* out) const;
    Error SetDuration(uint64_t value);
    Error GetCreationTime(uint64_t* out) const;
    Error SetCreationTime(uint64_t value);
    Error GetModificationTime(uint64_t* out) const;
    Error SetModificationTime(uint64_t value);
    Error GetNextTrackID(uint32_t* out) const;
    Error SetNextTrackID(uint32_t value);
    Error IncrementNextTrackID();
    // Stops at 1.
    Error DecrementNextTrackID();

    uint32_t GetPreferredRate() const { return preferredRate; }
    uint16_t GetPreferredVolume() const { return preferredVolume; }
    void SetPreferredRate(uint32_t value) { preferredRate = value; }
    const uint8_t* GetReserved() const { return reserved; }
    const uint32_t* GetMatrix() const { return matrix; }

private:
    bool wide() const { return timesNeedVersion1() || duration > 0xFFFFFFFFull; }

    uint32_t timeScale = 0;
    uint64_t duration = 0;
    uint32_t preferredRate = 0x00010000;
    uint16_t preferredVolume = 0x0100;
    uint8_t reserved[10] = {};
    uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    uint32_t previewTime = 0;
    uint32_t previewDuration = 0;
    uint32_t posterTime = 0;
    uint32_t selectionTime = 0;
    uint32_t selectionDuration = 0;
    uint32_t currentTime = 0;
    uint32_t nextTrackNumber = 1;
};

} // namespace MovParserLib
} // namespace Vexan

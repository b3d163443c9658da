#pragma once
// 'mdhd': the media's time scale and duration, language and quality (kept as numbers).
// Version 1 (64-bit times and duration) is read; written as version 0 when every value fits
// in 32 bits, else as version 1.

#include "atoms/MovAtom.h"

namespace Vexan {
namespace MovParserLib {

class MediaHeaderAtom : public MovFullDatedAtom
{
public:
    MediaHeaderAtom();
    MediaHeaderAtom(const MediaHeaderAtom& other) = default;
    MediaHeaderAtom& operator=(const MediaHeaderAtom& other) = default;
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error GetTimeScale(uint32_t* out) const;
    Error GetDuration(uint64_t* out) const;
    Error SetTimeScale(uint32_t value);
    Error SetDuration(uint64_t value);
    Error SetCreationTime(uint64_t value);
    Error SetModificationTime(uint64_t value);

    uint16_t GetLanguage() const { return language; }
    uint16_t GetQuality() const { return quality; }

private:
    bool wide() const { return timesNeedVersion1() || duration > 0xFFFFFFFFull; }

    uint32_t timeScale = 0;
    uint64_t duration = 0;
    uint16_t language = 0;
    uint16_t quality = 0;
};

} // namespace MovParserLib
} // namespace Vexan

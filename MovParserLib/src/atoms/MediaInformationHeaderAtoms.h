#pragma once
// The header atoms of a media information atom: 'vmhd' (video), 'smhd' (sound) and, for every
// other handler, 'gmhd' holding a 'gmin' and optionally the timecode handler 'tmcd' (with its
// 'tcmi') or the camera's telemetry handler 'vxmd'. Every 16-bit field is unsigned.

#include "atoms/MovAtom.h"

#include <memory>

namespace Vexan {
namespace MovParserLib {

class VideoMediaInformationHeaderAtom : public MovFullAtom
{
public:
    VideoMediaInformationHeaderAtom() : MovFullAtom(0, fourCC('v', 'm', 'h', 'd'), 0, 0, 0, 1) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override { return MovFullAtom::GetSize() + 8; }
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    uint16_t graphicsMode = 64;
    uint16_t opColor[3] = {0x8000, 0x8000, 0x8000};
};

class SoundMediaInformationHeaderAtom : public MovFullAtom
{
public:
    SoundMediaInformationHeaderAtom() : MovFullAtom(0, fourCC('s', 'm', 'h', 'd'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override { return MovFullAtom::GetSize() + 4; }
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    uint16_t balance = 0;
    uint16_t reserved = 0;
};

class BaseMediaInfoAtom : public MovFullAtom
{
public:
    BaseMediaInfoAtom() : MovFullAtom(0, fourCC('g', 'm', 'i', 'n'), 0, 0, 0, 0) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override { return MovFullAtom::GetSize() + 12; }
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    uint16_t graphicsMode = 64;
    uint16_t opColor[3] = {0x8000, 0x8000, 0x8000};
    uint16_t balance = 0;
    uint16_t reserved = 0;
};

// 'tcmi': the timecode's text style and font name (the raw Pascal-string bytes to the atom's
// end, "\x07Courier" by default).
class TimeCodeMediaInformationAtom : public MovFullAtom
{
public:
    TimeCodeMediaInformationAtom();
    TimeCodeMediaInformationAtom(const TimeCodeMediaInformationAtom& other);
    TimeCodeMediaInformationAtom& operator=(const TimeCodeMediaInformationAtom& other);
    ~TimeCodeMediaInformationAtom() override;
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // The font-name bytes held (without the added zero byte), null when there is no name.
    const uint8_t* GetFontName() const { return fontName; }
    uint32_t GetFontNameLength() const { return fontNameLength; }

    uint16_t textFont = 21;
    uint16_t textFace = 0;
    uint16_t textSize = 10;
    uint16_t reserved = 0;
    uint16_t textColor[3] = {0, 0, 0};
    uint16_t backgroundColor[3] = {0xFFFF, 0xFFFF, 0xFFFF};

private:
    // Bytes written: up to the first zero byte of the held name.
    uint32_t writtenNameLength() const;
    void setName(const uint8_t* bytes, uint32_t length);

    uint8_t* fontName = nullptr;
    uint32_t fontNameLength = 0;
};

class TimeCodeMediaHandlerAtom : public MovAtom
{
public:
    TimeCodeMediaHandlerAtom() : MovAtom(0, fourCC('t', 'm', 'c', 'd')) {}
    using MovAtom::operator=;

    // The 'tcmi' must be the first child.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override { return MovAtom::GetSize() + info.GetSize(); }
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    TimeCodeMediaInformationAtom info;
};

class VXMFHandlerAtom : public MovAtom
{
public:
    VXMFHandlerAtom() : MovAtom(0, fourCC('v', 'x', 'm', 'd')) {}
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override { return MovAtom::GetSize() + 4; }
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    uint32_t reserved = 0;
};

class BaseMediaInformationHeaderAtom : public MovAtom
{
public:
    BaseMediaInformationHeaderAtom() : MovAtom(0, fourCC('g', 'm', 'h', 'd')) {}
    BaseMediaInformationHeaderAtom(const BaseMediaInformationHeaderAtom& other);
    BaseMediaInformationHeaderAtom& operator=(const BaseMediaInformationHeaderAtom& other);
    using MovAtom::operator=;

    // The 'gmin' must be the first child; 'tmcd' and 'vxmd' may follow in either order, other
    // children are dropped.
    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error AddTimeCodeHandler();
    Error AddVXMFHandler();

    const BaseMediaInfoAtom& GetBaseMediaInfo() const { return baseInfo; }
    TimeCodeMediaHandlerAtom* GetTimeCodeHandler() const { return timeCode.get(); }
    VXMFHandlerAtom* GetVXMFHandler() const { return telemetry.get(); }

private:
    BaseMediaInfoAtom baseInfo;
    std::unique_ptr<TimeCodeMediaHandlerAtom> timeCode;
    std::unique_ptr<VXMFHandlerAtom> telemetry;
};

} // namespace MovParserLib
} // namespace Vexan

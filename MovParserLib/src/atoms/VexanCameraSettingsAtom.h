#pragma once
// The camera maker's 'SETT' box: recording settings packed into bit fields of big-endian 32-bit
// words. The raw payload is kept so that it is written back unchanged; complete words are held
// in host order, a trailing group of 1 to 3 bytes as read.

#include "atoms/MovAtom.h"

namespace Vexan {
namespace MovParserLib {

// The unpacked fields, by position (bits counted from the first payload byte, most significant
// bit first): values 1 to 13 need 4 payload bytes, 14 to 24 need 8, 25 needs 12, 26 needs 16.
struct CameraSettingsValues
{
    uint8_t value1 = 0, value2 = 0, value3 = 0, value4 = 0, value5 = 0, value6 = 0, value7 = 0, value8 = 0,
            value9 = 0, value10 = 0, value11 = 0, value12 = 0, value13 = 0, value14 = 0, value15 = 0,
            value16 = 0, value17 = 0, value18 = 0, value19 = 0, value20 = 0, value21 = 0, value22 = 0,
            value23 = 0, value24 = 0, value25 = 0;
    uint32_t value26 = 0;
};

class VexanCameraSettingsAtom : public MovAtom
{
public:
    VexanCameraSettingsAtom();
    VexanCameraSettingsAtom(const VexanCameraSettingsAtom& other);
    VexanCameraSettingsAtom& operator=(const VexanCameraSettingsAtom& other);
    ~VexanCameraSettingsAtom() override;
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override { return ParseSettings(buffer); }
    Error ParseSettings(FileBuffer& buffer);
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    const CameraSettingsValues& GetValues() const { return values; }
    // The held bytes (complete words in host order) and their count.
    const uint8_t* GetData() const { return reinterpret_cast<const uint8_t*>(payload); }
    uint32_t GetLength() const { return length; }

private:
    void release();

    uint32_t* payload = nullptr;
    uint32_t length = 0;
    CameraSettingsValues values;
};

} // namespace MovParserLib
} // namespace Vexan

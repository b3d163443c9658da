#pragma once
// The camera maker's boxes held by the user data: firmware version, lens, camera identity,
// field of view, media identity, highlight tags and the two rig boxes. All integers big-endian.

#include "atoms/MovAtom.h"

namespace Vexan {
namespace MovParserLib {

// A box whose payload is kept as bytes (the firmware text with a terminating NUL).
class VexanBytesAtom : public MovAtom
{
public:
    VexanBytesAtom(const VexanBytesAtom& other);
    VexanBytesAtom& operator=(const VexanBytesAtom& other);
    ~VexanBytesAtom() override;
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;

    const uint8_t* GetBytes() const { return bytes; }
    uint32_t GetLength() const { return length; }
    // Replaces the held bytes (a copy); a null pointer or a length of 0 empties the box.
    Error SetBytes(const uint8_t* data, uint32_t count);

protected:
    // alternative: a second type read as this box (and written back as read); terminated: the
    // bytes are text kept with a NUL; emptyWritable: a box without payload writes its header.
    VexanBytesAtom(uint32_t type, uint32_t alternative, bool terminated, bool emptyWritable);
    void printBytesLine(AtomPrinter& printer, unsigned level, const char* label) const;
    uint32_t heldLength() const;
    void release();

    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    uint32_t alternative;
    bool terminated;
    bool emptyWritable;
};

// 'FIRM': the firmware version text (no terminator on file).
class VexanFirmwareAtom : public VexanBytesAtom
{
public:
    VexanFirmwareAtom();
    // The text, null when the box is empty.
    const char* GetVersion() const { return reinterpret_cast<const char*>(bytes); }
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;
};

// 'LENS' (also read from 'Lens'); the first byte is the lens vendor character.
class VexanCameraLENSAtom : public VexanBytesAtom
{
public:
    VexanCameraLENSAtom();
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;
};

// 'CAME': camera identity bytes.
class VexanCameraIDAtom : public VexanBytesAtom
{
public:
    VexanCameraIDAtom();
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;
};

// 'FOV' followed by a zero byte: field-of-view text bytes.
class VexanCameraFOVAtom : public VexanBytesAtom
{
public:
    VexanCameraFOVAtom();
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;
};

// 'MUID': media identity bytes.
class VexanMediaUniqueIdAtom : public VexanBytesAtom
{
public:
    VexanMediaUniqueIdAtom();
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;
};

// 'MRKT': highlight tags, times in milliseconds; at most 100 are held.
class VexanMarkletTagAtom : public MovAtom
{
public:
    static constexpr uint32_t MaxTags = 100;

    VexanMarkletTagAtom();
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    Error GetTagCount(uint32_t* count) const;
    Error GetTag(uint32_t index, uint32_t* milliseconds) const;
    Error SetTags(uint32_t count, const uint32_t* times);

private:
    uint32_t count = 0;
    uint32_t tags[MaxTags] = {};
};

struct RigInfoValues
{
    uint64_t rig_primary_node_esn = 0;
    uint8_t rig_type = 0;
    uint8_t rig_fw[3] = {0, 0, 0};
    uint16_t rig_size = 0;
    uint16_t node_id = 0;
};

struct ShotInfoValues
{
    uint16_t pelta_shot_count = 0;
    uint64_t rig_primary_camera_esn = 0;
    uint32_t capture_start_timstamp = 0;
    uint16_t chapter_number = 0;
};

// 'VURI': the rig this camera belongs to (24 bytes).
class VexanCameraVURIAtom : public MovAtom
{
public:
    VexanCameraVURIAtom();
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    const RigInfoValues& GetValues() const { return values; }

private:
    RigInfoValues values;
};

// 'VUSI': the rig shot this clip belongs to (24 bytes); the last two payload bytes are kept as
// read and written back. The shot count has no place in the payload and stays 0.
class VexanCameraVUSIAtom : public MovAtom
{
public:
    VexanCameraVUSIAtom();
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    const ShotInfoValues& GetValues() const { return values; }
    uint16_t GetTrailer() const { return trailer; }

private:
    ShotInfoValues values;
    uint16_t trailer = 0;
};

} // namespace MovParserLib
} // namespace Vexan

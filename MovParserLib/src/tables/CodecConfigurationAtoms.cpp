/*
 * Converts the AVC and HEVC decoder configuration atoms between their packed big-endian payloads
 * and plain records. Reading takes the whole payload into memory, parses it into a temporary
 * record through a bounds-checked cursor and replaces the atom's record only when all of it
 * parsed. Each atom can also hold a raw payload, and while that is not empty it takes precedence
 * over the record for size, writing and copying. The payload builders and the parsers describe the
 * same layouts and have to be changed together, as does the HEVC size calculation.
 */
#include "tables/CodecConfigurationAtoms.h"

#include "tables/TableAtomSupport.h"

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {

// Reads big-endian fields from the payload of one atom; every read stays inside it.
class PayloadCursor
{
public:
    // Keeps a reference, not a copy: the vector must outlive the cursor and keep its contents
    // while it is in use.
    explicit PayloadCursor(const std::vector<uint8_t>& bytes) : bytes(bytes) {}

    // Cannot wrap, because each read checks the bytes left before it moves the position.
    size_t left() const { return bytes.size() - at; }
    bool done() const { return at == bytes.size(); }
    bool u8(uint8_t& v)
    {
        if (left() < 1)
            return false;
        v = bytes[at++];
        return true;
    }
    // Reads count bytes, most significant first: 0x12 0x34 gives 0x1234. On a shortage neither v
    // nor the position changes. More than 8 bytes would push the first ones out of v.
    bool be(uint64_t& v, unsigned count)
    {
        if (left() < count)
            return false;
        v = 0;
        for (unsigned i = 0; i < count; ++i)
            v = v << 8 | bytes[at++];
        return true;
    }
    bool u16(uint16_t& v)
    {
        uint64_t x = 0;
        if (!be(x, 2))
            return false;
        v = uint16_t(x);
        return true;
    }
    // Replaces the contents of out rather than appending to them; a length of 0 is valid and
    // leaves it empty.
    bool block(std::vector<uint8_t>& out, size_t count)
    {
        if (left() < count)
            return false;
        out.assign(bytes.begin() + long(at), bytes.begin() + long(at + count));
        at += count;
        return true;
    }

private:
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
};

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void putBig(std::vector<uint8_t>& out, uint64_t v, unsigned count)
{
    // The shift is signed so that the loop can end below 0. For a count of 4 it runs through 24,
    // 16, 8 and 0.
    for (int shift = int(count - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// The header of an atom of the given type and its whole payload; false on a wrong type, a
// short header or a payload that is not in the buffer.
bool readPayload(MovAtom& atom, FileBuffer& buffer, int64_t start, uint32_t expected, std::vector<uint8_t>& payload,
                 uint64_t& atomSize)
{
    // The qualified call runs the base class's header read whatever the atom's own class is.
    if (atom.MovAtom::ReadTyped(buffer, expected) != MovAtom::ERROR_OKAY)
        return false;
    atomSize = atom.GetStoredSize();
    const int64_t used = buffer.GetPosition() - start;
    // The declared size must cover the header already consumed, or the subtraction below would
    // wrap, and must end inside the buffer, so that a damaged size is refused before the payload
    // is allocated.
    if (atomSize < uint64_t(used) || atomSize > uint64_t(buffer.GetDataSize() - start))
        return false;
    const uint64_t count = atomSize - uint64_t(used);
    payload.resize(size_t(count));
    // An atom with only a header succeeds with an empty payload; the parsers then refuse it at
    // their first byte.
    return count == 0 || buffer.Read(payload.data(), count) == GenericBuffer::ERROR_OKAY;
}

bool writeBytes(FileBuffer& buffer, const std::vector<uint8_t>& bytes)
{
    return bytes.empty() || buffer.Write(bytes.data(), bytes.size()) == GenericBuffer::ERROR_OKAY;
}

void printCode(AtomPrinter& printer, unsigned level, const char* name, int value)
{
    printer.line(level, "%s: %d", name, value);
}

// ---------------------------------------------------------------------------------------------
// Record layouts

std::vector<uint8_t> avcPayload(const AvcConfigurationRecord& r)
{
    // At most one set of each kind is written. Without sets the payload is 7 bytes; an SPS of 10
    // bytes and a PPS of 4 make it 7 + 2 + 10 + 2 + 4 = 25.
    std::vector<uint8_t> out;
    const bool sps = r.HoldsSps(), pps = r.HoldsPps();
    out.push_back(r.configurationVersion);
    out.push_back(r.AVCProfileIndication);
    out.push_back(r.profile_compatibility);
    out.push_back(r.AVCLevelIndication);
    // The six reserved bits above the length size are written as ones: a value of 3 gives 0xFF.
    out.push_back(uint8_t(0xFC | (r.lengthSizeMinusOne & 3)));
    // The counts written are the sets held, so size and bytes always agree.
    out.push_back(uint8_t(0xE0 | (sps ? 1 : 0)));
    if (sps) {
        put16(out, r.sequenceParameterSetLength);
        out.insert(out.end(), r.sps.begin(), r.sps.begin() + r.sequenceParameterSetLength);
    }
    out.push_back(uint8_t(pps ? 1 : 0));
    if (pps) {
        put16(out, r.pictureParameterSetLength);
        out.insert(out.end(), r.pps.begin(), r.pps.begin() + r.pictureParameterSetLength);
    }
    return out;
}

// Fills r as it goes, so after a failure r is partly overwritten; callers pass a temporary.
bool parseAvc(const std::vector<uint8_t>& payload, AvcConfigurationRecord& r)
{
    PayloadCursor c(payload);
    uint8_t b = 0;
    if (!c.u8(r.configurationVersion) || !c.u8(r.AVCProfileIndication) || !c.u8(r.profile_compatibility) ||
        !c.u8(r.AVCLevelIndication) || !c.u8(b))
        return false;
    r.lengthSizeMinusOne = b & 3;
    if (!c.u8(b))
        return false;
    // The low five bits are the count, the upper three are reserved: 0xE1 means one set.
    r.numOfSequenceParameterSets = b & 0x1F;
    r.sps.clear();
    r.sequenceParameterSetLength = 0;
    // Each set needs at least its two length bytes.
    if (size_t(r.numOfSequenceParameterSets) * 2 > c.left())
        return false;
    // Each set overwrites the one before, so the record ends up with the last set and its length
    // while the count keeps the number in the file. AVCCAtom::Read notices the difference when it
    // rebuilds the payload.
    for (unsigned i = 0; i < r.numOfSequenceParameterSets; ++i)
        if (!c.u16(r.sequenceParameterSetLength) || !c.block(r.sps, r.sequenceParameterSetLength))
            return false;
    if (!c.u8(r.numOfPictureParameterSets))
        return false;
    r.pps.clear();
    r.pictureParameterSetLength = 0;
    if (size_t(r.numOfPictureParameterSets) * 2 > c.left())
        return false;
    for (unsigned i = 0; i < r.numOfPictureParameterSets; ++i)
        if (!c.u16(r.pictureParameterSetLength) || !c.block(r.pps, r.pictureParameterSetLength))
            return false;
    // Bytes after the last picture parameter set do not fail the parse. They are not in the
    // record, so AVCCAtom::Read keeps the raw payload for them.
    return true;
}

// The array count, unit counts and unit lengths are taken from the vectors; numOfArrays, numNalus
// and nalUnitLength have no effect on the bytes written.
std::vector<uint8_t> hevcPayload(const HevcConfigurationRecord& r)
{
    std::vector<uint8_t> out;
    out.push_back(r.configurationVersion);
    // Two bits of profile space, one of tier and five of profile share this byte: 0, 1 and 2 give
    // 0x22.
    out.push_back(uint8_t((r.general_profile_space & 3) << 6 | (r.general_tier_flag & 1) << 5 | (r.general_profile_idc & 0x1F)));
    putBig(out, r.general_profile_compatibility_flags, 4);
    putBig(out, r.general_constraint_indicator_flags, 6);
    out.push_back(r.general_level_idc);
    // The upper four bits are reserved and written as ones; parseHevc masks them off again.
    put16(out, uint16_t(0xF000 | (r.min_spatial_segmentation_idc & 0x0FFF)));
    out.push_back(uint8_t(0xFC | (r.parallelismType & 3)));
    out.push_back(uint8_t(0xFC | (r.chromaFormat & 3)));
    out.push_back(uint8_t(0xF8 | (r.bitDepthLumaMinus8 & 7)));
    out.push_back(uint8_t(0xF8 | (r.bitDepthChromaMinus8 & 7)));
    put16(out, r.avgFrameRate);
    // Packs four fields as 2, 3, 1 and 2 bits: constantFrameRate 0, numTemporalLayers 1,
    // temporalIdNested 1 and lengthSizeMinusOne 3 give 8 + 4 + 3 = 0x0F.
    out.push_back(uint8_t((r.constantFrameRate & 3) << 6 | (r.numTemporalLayers & 7) << 3 | (r.temporalIdNested & 1) << 2 |
                          (r.lengthSizeMinusOne & 3)));
    out.push_back(uint8_t(r.arrays.size()));
    for (const HevcNalArray& a : r.arrays) {
        // The reserved bit 6 is written as 0.
        out.push_back(uint8_t((a.array_completeness & 1) << 7 | (a.NAL_unit_type & 0x3F)));
        put16(out, uint16_t(a.nalUnits.size()));
        for (const std::vector<uint8_t>& unit : a.nalUnits) {
            put16(out, uint16_t(unit.size()));
            out.insert(out.end(), unit.begin(), unit.end());
        }
    }
    return out;
}

// Mirrors hevcPayload field by field, so the order of the reads is the layout. A failure can leave
// r partly filled.
bool parseHevc(const std::vector<uint8_t>& payload, HevcConfigurationRecord& r)
{
    PayloadCursor c(payload);
    uint8_t b = 0;
    uint64_t v = 0;
    if (!c.u8(r.configurationVersion) || !c.u8(b))
        return false;
    r.general_profile_space = b >> 6;
    r.general_tier_flag = (b >> 5) & 1;
    r.general_profile_idc = b & 0x1F;
    if (!c.be(v, 4))
        return false;
    r.general_profile_compatibility_flags = uint32_t(v);
    if (!c.be(r.general_constraint_indicator_flags, 6) || !c.u8(r.general_level_idc) || !c.u16(r.min_spatial_segmentation_idc))
        return false;
    // Drops the reserved upper bits: a stored 0xF000 means 0.
    r.min_spatial_segmentation_idc &= 0x0FFF;
    uint8_t p = 0, f = 0, l = 0, ch = 0;
    if (!c.u8(p) || !c.u8(f) || !c.u8(l) || !c.u8(ch) || !c.u16(r.avgFrameRate) || !c.u8(b))
        return false;
    r.parallelismType = p & 3;
    r.chromaFormat = f & 3;
    r.bitDepthLumaMinus8 = l & 7;
    r.bitDepthChromaMinus8 = ch & 7;
    r.constantFrameRate = b >> 6;
    r.numTemporalLayers = (b >> 3) & 7;
    r.temporalIdNested = (b >> 2) & 1;
    r.lengthSizeMinusOne = b & 3;
    if (!c.u8(r.numOfArrays))
        return false;
    r.arrays.clear();
    // Each array needs three bytes, each unit two: counts are checked before any is reserved.
    if (size_t(r.numOfArrays) * 3 > c.left())
        return false;
    r.arrays.reserve(r.numOfArrays);
    for (unsigned i = 0; i < r.numOfArrays; ++i) {
        HevcNalArray a;
        if (!c.u8(b) || !c.u16(a.numNalus))
            return false;
        a.array_completeness = (b & 0x80) ? 1 : 0;
        a.NAL_unit_type = b & 0x3F;
        // Tested again for each array, because the bytes left shrink as earlier arrays are
        // consumed.
        if (size_t(a.numNalus) * 2 > c.left())
            return false;
        a.nalUnitLength.reserve(a.numNalus);
        a.nalUnits.reserve(a.numNalus);
        for (unsigned j = 0; j < a.numNalus; ++j) {
            uint16_t length = 0;
            std::vector<uint8_t> unit;
            if (!c.u16(length) || !c.block(unit, length))
                return false;
            // Length and unit are appended together, so index j refers to the same unit in both
            // vectors.
            a.nalUnitLength.push_back(length);
            a.nalUnits.push_back(std::move(unit));
        }
        r.arrays.push_back(std::move(a));
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

void AvcConfigurationRecord::Init()
{
    *this = AvcConfigurationRecord();
}

// Gives up only the parameter set bytes; the counts, lengths and other fields keep their values.
void AvcConfigurationRecord::Release()
{
    sps.clear();
    sps.shrink_to_fit();
    pps.clear();
    pps.shrink_to_fit();
}

void AvcConfigurationRecord::CopyFrom(const AvcConfigurationRecord& s)
{
    // Copying a record onto itself changes nothing, not even set bytes that the clean-up below
    // would drop.
    if (this == &s)
        return;
    *this = s;
    // Bytes left behind a count or length of 0 are not carried over to the copy.
    if (s.numOfSequenceParameterSets == 0 || s.sequenceParameterSetLength == 0)
        sps.clear();
    if (s.numOfPictureParameterSets == 0 || s.pictureParameterSetLength == 0)
        pps.clear();
}

bool AvcConfigurationRecord::Equals(const AvcConfigurationRecord& o) const
{
    // Stored counts and lengths are compared besides the bytes, so two records holding the same
    // set but a different count are unequal.
    return configurationVersion == o.configurationVersion && AVCProfileIndication == o.AVCProfileIndication &&
           profile_compatibility == o.profile_compatibility && AVCLevelIndication == o.AVCLevelIndication &&
           lengthSizeMinusOne == o.lengthSizeMinusOne && numOfSequenceParameterSets == o.numOfSequenceParameterSets &&
           sequenceParameterSetLength == o.sequenceParameterSetLength && sps == o.sps &&
           numOfPictureParameterSets == o.numOfPictureParameterSets && pictureParameterSetLength == o.pictureParameterSetLength &&
           pps == o.pps;
}

void HevcConfigurationRecord::Init()
{
    *this = HevcConfigurationRecord();
}

void HevcConfigurationRecord::Release()
{
    arrays.clear();
    arrays.shrink_to_fit();
}

void HevcConfigurationRecord::CopyFrom(const HevcConfigurationRecord& source)
{
    if (this != &source)
        *this = source;
}

bool HevcConfigurationRecord::Equals(const HevcConfigurationRecord& o) const
{
    // Compares the declared numOfArrays as well as the arrays themselves; records with the same
    // arrays but different declared counts differ.
    return configurationVersion == o.configurationVersion && general_profile_space == o.general_profile_space &&
           general_tier_flag == o.general_tier_flag && general_profile_idc == o.general_profile_idc &&
           general_profile_compatibility_flags == o.general_profile_compatibility_flags &&
           general_constraint_indicator_flags == o.general_constraint_indicator_flags &&
           general_level_idc == o.general_level_idc && min_spatial_segmentation_idc == o.min_spatial_segmentation_idc &&
           parallelismType == o.parallelismType && chromaFormat == o.chromaFormat &&
           bitDepthLumaMinus8 == o.bitDepthLumaMinus8 && bitDepthChromaMinus8 == o.bitDepthChromaMinus8 &&
           avgFrameRate == o.avgFrameRate && constantFrameRate == o.constantFrameRate &&
           numTemporalLayers == o.numTemporalLayers && temporalIdNested == o.temporalIdNested &&
           lengthSizeMinusOne == o.lengthSizeMinusOne && numOfArrays == o.numOfArrays && arrays == o.arrays;
}

// ---------------------------------------------------------------------------------------------
// AVCCAtom

AVCCAtom::AVCCAtom() : MovAtom(0, GetStaticType()) {}

// A null source leaves the record at its defaults.
AVCCAtom::AVCCAtom(const AvcConfigurationRecord* source) : MovAtom(0, GetStaticType())
{
    if (source)
        record.CopyFrom(*source);
}

// The bytes are copied without being parsed: the record stays at its defaults and the payload is
// written as given. A null pointer or a count of 0 leaves an atom that is written from the default
// record.
AVCCAtom::AVCCAtom(const uint8_t* payload, uint64_t count) : MovAtom(0, GetStaticType())
{
    if (payload && count > 0)
        raw.assign(payload, payload + count);
}

AVCCAtom::AVCCAtom(const AVCCAtom& other) : MovAtom(other), raw(other.raw)
{
    // The record is copied only when no raw payload stands in for it.
    if (raw.empty())
        record.CopyFrom(other.record);
}

AVCCAtom& AVCCAtom::operator=(const AVCCAtom& other)
{
    // Needed for self-assignment: Init below would wipe the record before it could be copied.
    if (this != &other) {
        MovAtom::operator=(other);
        raw = other.raw;
        // Reset first, so that no old record remains beside a raw payload taken over from the
        // other atom.
        record.Init();
        if (raw.empty())
            record.CopyFrom(other.record);
    }
    return *this;
}

MovAtom::Error AVCCAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    std::vector<uint8_t> payload;
    uint64_t atomSize = 0;
    AvcConfigurationRecord parsed;
    // Everything is parsed into a local record, so a failure leaves the atom's record and raw
    // payload as they were.
    if (!readPayload(*this, buffer, start, GetStaticType(), payload, atomSize) || !parseAvc(payload, parsed)) {
        type = ownType;
        return fail(buffer, start);
    }
    record = std::move(parsed);
    // What the record cannot reproduce exactly stays as the raw payload.
    if (avcPayload(record) != payload)
        raw = std::move(payload);
    else
        raw.clear();
    return ERROR_OKAY;
}

uint64_t AVCCAtom::GetSize() const
{
    // Makes the same choice between raw payload and record as Write, so the size matches the bytes
    // written.
    return MovAtom::GetSize() + (raw.empty() ? avcPayload(record).size() : raw.size());
}

MovAtom::Error AVCCAtom::Write(FileBuffer& buffer)
{
    if (MovAtom::Write(buffer) != ERROR_OKAY || !writeBytes(buffer, raw.empty() ? avcPayload(record) : raw))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void AVCCAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "AVCCAtom");
    MovAtom::PrintAtom(printer, level);
    // The fields are left out when the printer reports toString(); begin, the base atom's part and
    // end are printed either way.
    if (!printer.toString()) {
        const AvcConfigurationRecord& r = record;
        const unsigned d = level + 1;
        printCode(printer, d, "configurationVersion", r.configurationVersion);
        printCode(printer, d, "AVCProfileIndication", r.AVCProfileIndication);
        printCode(printer, d, "profile_compatibility", r.profile_compatibility);
        printCode(printer, d, "AVCLevelIndication", r.AVCLevelIndication);
        printCode(printer, d, "lengthSizeMinusOne", r.lengthSizeMinusOne);
        printCode(printer, d, "numOfSequenceParameterSets", r.numOfSequenceParameterSets);
        printCode(printer, d, "sequenceParameterSetLength", r.sequenceParameterSetLength);
        printer.indent(d);
        // The set's bytes are printed as characters, not as numbers.
        printer.text("SPS[0]:  [");
        for (uint8_t c : r.sps)
            printer.text("%c ", char(c));
        printer.text("]\n");
        printCode(printer, d, "numOfPictureParameterSets", r.numOfPictureParameterSets);
        printCode(printer, d, "pictureParameterSetLength", r.pictureParameterSetLength);
        printer.indent(d);
        printer.text("PPS[0]:  [");
        for (uint8_t c : r.pps)
            printer.text("%c ", char(c));
        printer.text("]\n");
    }
    printer.end(level, "AVCCAtom");
}

// ---------------------------------------------------------------------------------------------
// HVCCAtom

HVCCAtom::HVCCAtom() : MovAtom(0, GetStaticType()) {}

HVCCAtom::HVCCAtom(const HevcConfigurationRecord* source) : MovAtom(0, GetStaticType())
{
    if (source)
        record.CopyFrom(*source);
}

// As for AVCCAtom, the bytes are held unparsed and written as given, and the record keeps its
// defaults.
HVCCAtom::HVCCAtom(const uint8_t* payload, uint64_t count) : MovAtom(0, GetStaticType())
{
    if (payload && count > 0)
        raw.assign(payload, payload + count);
}

HVCCAtom::HVCCAtom(const HVCCAtom& other) : MovAtom(other), raw(other.raw)
{
    if (raw.empty())
        record.CopyFrom(other.record);
}

HVCCAtom& HVCCAtom::operator=(const HVCCAtom& other)
{
    // Self-assignment must stop here, since the reset below would clear the record it is about to
    // copy.
    if (this != &other) {
        MovAtom::operator=(other);
        raw = other.raw;
        record.Init();
        if (raw.empty())
            record.CopyFrom(other.record);
    }
    return *this;
}

MovAtom::Error HVCCAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    std::vector<uint8_t> payload;
    uint64_t atomSize = 0;
    HevcConfigurationRecord parsed;
    if (!readPayload(*this, buffer, start, GetStaticType(), payload, atomSize) || !parseHevc(payload, parsed)) {
        type = ownType;
        return fail(buffer, start);
    }
    // Reached only after the whole payload parsed; the raw payload is cleared so that size and
    // writing follow the new record rather than earlier bytes.
    record = std::move(parsed);
    raw.clear();
    return ERROR_OKAY;
}

uint64_t HVCCAtom::GetSize() const
{
    if (!raw.empty())
        return MovAtom::GetSize() + raw.size();
    // Counts the layout of hevcPayload without building it: 23 fixed bytes, 3 for each array and 2
    // plus its length for each unit. One array with one unit of 10 bytes gives 23 + 3 + 2 + 10 =
    // 38. A change to hevcPayload has to be repeated here.
    uint64_t total = 23;
    for (const HevcNalArray& a : record.arrays) {
        total += 3;
        for (const std::vector<uint8_t>& unit : a.nalUnits)
            total += 2 + unit.size();
    }
    return MovAtom::GetSize() + total;
}

MovAtom::Error HVCCAtom::Write(FileBuffer& buffer)
{
    // The base atom's header goes first; a failure after it leaves the bytes already written in
    // the buffer.
    if (MovAtom::Write(buffer) != ERROR_OKAY || !writeBytes(buffer, raw.empty() ? hevcPayload(record) : raw))
        return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void HVCCAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "HVCCAtom");
    MovAtom::PrintAtom(printer, level);
    if (!printer.toString()) {
        const HevcConfigurationRecord& r = record;
        const unsigned d = level + 1;
        printCode(printer, d, "configurationVersion", r.configurationVersion);
        printCode(printer, d, "general_profile_space", r.general_profile_space);
        printCode(printer, d, "general_tier_flag", r.general_tier_flag);
        printCode(printer, d, "general_profile_idc", r.general_profile_idc);
        printCode(printer, d, "general_profile_compatibility_flags", int(r.general_profile_compatibility_flags));
        // This field is read from 6 bytes and does not fit the int that printCode takes, so it is
        // printed as a 64-bit value.
        printer.line(d, "general_constraint_indicator_flags: %llu", (unsigned long long)r.general_constraint_indicator_flags);
        printCode(printer, d, "general_level_idc", r.general_level_idc);
        printCode(printer, d, "min_spatial_segmentation_idc", r.min_spatial_segmentation_idc);
        printCode(printer, d, "parallelismType", r.parallelismType);
        printCode(printer, d, "chromaFormat", r.chromaFormat);
        printCode(printer, d, "bitDepthLumaMinus8", r.bitDepthLumaMinus8);
        printCode(printer, d, "bitDepthChromaMinus8", r.bitDepthChromaMinus8);
        printCode(printer, d, "avgFrameRate", r.avgFrameRate);
        printCode(printer, d, "constantFrameRate", r.constantFrameRate);
        printCode(printer, d, "numTemporalLayers", r.numTemporalLayers);
        printCode(printer, d, "temporalIdNested", r.temporalIdNested);
        printCode(printer, d, "lengthSizeMinusOne", r.lengthSizeMinusOne);
        printCode(printer, d, "numOfArrays", r.numOfArrays);
        for (size_t i = 0; i < r.arrays.size(); ++i) {
            const HevcNalArray& a = r.arrays[i];
            printer.line(d, "ARRAY #%d", int(i));
            printCode(printer, d + 1, "array_completeness", a.array_completeness);
            printCode(printer, d + 1, "NAL_unit_type", a.NAL_unit_type);
            printCode(printer, d + 1, "numNalus", a.numNalus);
            // Runs over the units held, not over numNalus, and takes each length from the unit
            // itself, so the dump shows what would be written from the record.
            for (size_t j = 0; j < a.nalUnits.size(); ++j) {
                printer.line(d + 1, "NALU #%d", int(j));
                printCode(printer, d + 2, "nalUnitLength", int(a.nalUnits[j].size()));
                printer.line(d + 2, "> DATAS...");
            }
        }
    }
    printer.end(level, "HVCCAtom");
}

} // namespace MovParserLib
} // namespace Vexan

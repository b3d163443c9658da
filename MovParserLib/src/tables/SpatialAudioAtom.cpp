/*
 * Reads and writes the spatial audio box and settles how many channel entries a written box holds.
 * While normalised() is true, GetSize and Write derive the count from the order; otherwise
 * num_channels and channel_map are taken as they stand. Read turns it off through readFromFile,
 * and the first Write of a built atom turns it off by filling num_channels.
 */
#include "tables/SpatialAudioAtom.h"

#include "tables/TableAtomSupport.h"

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

MovAtom::Error spatialAudioAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    const uint32_t ownType = type;
    // The type is put back on failure, so an atom that could not be read keeps the one it had.
    if (MovAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    uint8_t v = 0, kind = 0, ordering = 0, normalization = 0;
    uint32_t order = 0, channels = 0;
    if (!read8(buffer, v) || !read8(buffer, kind) || !read32(buffer, order) || !read8(buffer, ordering) ||
        !read8(buffer, normalization) || !read32(buffer, channels))
        return fail(buffer, start);
    // Multiplied in 64 bits, so a huge count cannot wrap past the test; 4 channels need 16 bytes
    // left.
    if (uint64_t(channels) * 4 > TableSupport::bytesLeft(buffer, start, size))
        return fail(buffer, start);
    std::vector<uint32_t> map(channels);
    for (uint32_t& entry : map)
        if (!read32(buffer, entry))
            return fail(buffer, start);
    // The fields are set only after the whole map was read, so a cut box leaves their earlier
    // values.
    version = v;
    ambisonic_type = kind;
    ambisonic_order = order;
    ambisonic_channel_ordering = ordering;
    ambisonic_normalization = normalization;
    num_channels = channels;
    channel_map = std::move(map);
    // A box read with order 1 and no channels is therefore written back with none, not with four.
    readFromFile = true;
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t spatialAudioAtom::channelsWritten() const
{
    // Order 1 gives 4 channels, order 3 gives 16.
    if (normalised())
        return (uint64_t(ambisonic_order) + 1) * (uint64_t(ambisonic_order) + 1);
    return num_channels;
}

uint64_t spatialAudioAtom::GetSize() const
{
    // The fixed fields take 1 + 1 + 4 + 1 + 1 + 4 = 12 bytes; with order 1 the payload is 12 + 16
    // = 28.
    return MovAtom::GetSize() + 12 + 4 * channelsWritten();
}

MovAtom::Error spatialAudioAtom::Write(FileBuffer& buffer)
{
    // An atom built by the setters gets its channels and the identity map; one read from a
    // file keeps what it read.
    if (normalised()) {
        // Order 0xFFFE gives 65535 * 65535 = 4294836225, which still fits 32 bits. Order
        // 0xFFFFFFFF would wrap to 0 channels, so the order itself is tested too.
        const uint64_t channels = channelsWritten();
        // Orders whose channel count does not fit the box are refused before any byte.
        if (ambisonic_order > 0xFFFE || channels > 0xFFFFFFFFull)
            return ERROR_ATOM_WRITE_FAILED;
        num_channels = uint32_t(channels);
        channel_map.resize(num_channels);
        for (uint32_t i = 0; i < num_channels; ++i)
            channel_map[i] = i;
    }
    // Both fields are public and can disagree; this is caught before the header is written.
    if (channel_map.size() != num_channels)
        return ERROR_ATOM_WRITE_FAILED;
    if (MovAtom::Write(buffer) != ERROR_OKAY || !write8(buffer, version) || !write8(buffer, ambisonic_type) ||
        !write32(buffer, ambisonic_order) || !write8(buffer, ambisonic_channel_ordering) ||
        !write8(buffer, ambisonic_normalization) || !write32(buffer, num_channels))
        return ERROR_ATOM_WRITE_FAILED;
    for (uint32_t entry : channel_map)
        if (!write32(buffer, entry))
            return ERROR_ATOM_WRITE_FAILED;
    return ERROR_OKAY;
}

void spatialAudioAtom::PrintToString(std::string*, unsigned) const {}

void spatialAudioAtom::PrintAtom(AtomPrinter& printer, unsigned level) const
{
    printer.begin(level, "spatialAudioAtom");
    MovAtom::PrintAtom(printer, level + 1);
    printer.line(level + 1, "version: %d", int(version));
    printer.line(level + 1, "ambisonic_type: %d", int(ambisonic_type));
    printer.line(level + 1, "ambisonic_order: %d", int(ambisonic_order));
    printer.line(level + 1, "ambisonic_channel_ordering: %d", int(ambisonic_channel_ordering));
    printer.line(level + 1, "ambisonic_normalization: %d", int(ambisonic_normalization));
    printer.line(level + 1, "num_channels: %d", int(num_channels));
    for (size_t i = 0; i < channel_map.size(); ++i)
        printer.line(level + 1, "channel_map[%d]: %d", int(i), int(channel_map[i]));
    printer.end(level, "spatialAudioAtom");
}

MovAtom::Error spatialAudioAtom::SetAmbisonicType(int kind)
{
    if (kind == 1)
        ambisonic_type = 0;
    return ERROR_OKAY;
}

MovAtom::Error spatialAudioAtom::GetAmbisonicCodes(int* ordering, int* normalization) const
{
    // Both pointers are required; with one missing, neither is written.
    if (!ordering || !normalization)
        return ERROR_INVALID_ARG;
    *ordering = ambisonic_channel_ordering == 0 ? 1 : 0;
    *normalization = ambisonic_normalization == 0 ? 5 : 0;
    return ERROR_OKAY;
}

MovAtom::Error spatialAudioAtom::SetAmbisonicCodes(int, int)
{
    ambisonic_type = 0;
    // Set the order after this call: with order 0 and no channels, Write generates no map.
    ambisonic_order = 0;
    ambisonic_channel_ordering = 0;
    ambisonic_normalization = 0;
    return ERROR_OKAY;
}

} // namespace MovParserLib
} // namespace Vexan

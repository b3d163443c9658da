/*
 * Reads, writes, sizes and prints the atom that carries an MPEG-4 elementary stream descriptor for
 * audio. Read walks the nested descriptors and fills the fields, and also keeps the audio
 * configuration bytes in decoderSpecificInfo. Those bytes and the fields describe the same stream:
 * while the bytes are present Write emits them, otherwise it packs a five-byte configuration from
 * the fields. SetAudioParameters therefore clears the bytes, while SetDecoderSpecificInfo stores
 * new ones and decodes the leading fields from them, so it has to come second when both are used.
 * GetSize and Write rest on the same two helper counts and must change together.
 */
#include "tables/EsdsAtom.h"

#include "BitReader.h"

#include <algorithm>
#include <cstdio>

namespace Vexan {
namespace MovParserLib {

using namespace AtomIO;

namespace {

// An expandable descriptor length: up to four bytes of 7 bits, the high bit telling that
// another byte follows.
bool readLength(FileBuffer& buffer, uint32_t& length)
{
    length = 0;
    // Stops after the fourth byte even if its high bit is set, so a length is at most 2^28 - 1.
    // Bytes 81 00 give 1 << 7 | 0 = 128, and the padded form 80 80 22 gives 34.
    for (int i = 0; i < 4; ++i) {
        uint8_t b = 0;
        if (!read8(buffer, b))
            return false;
        length = length << 7 | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return true;
}

// The three-byte expandable form of lengths below 2^21 ("80 80 22" for 34).
bool writeLength(FileBuffer& buffer, uint32_t length)
{
    // The form has a fixed width, so the size of a descriptor header is known before its length
    // is. 300 is written as 80 82 2C, since 300 = 2 * 128 + 44.
    return write8(buffer, uint8_t(0x80 | ((length >> 14) & 0x7F))) && write8(buffer, uint8_t(0x80 | ((length >> 7) & 0x7F))) &&
           write8(buffer, uint8_t(length & 0x7F));
}

// Tells whether the general audio fields follow the channel configuration. Type 5 is not in the
// list, so readAudioSpecificConfig stops after the channels for it; what follows survives in
// decoderSpecificInfo.
bool isGeneralAudio(unsigned type)
{
    switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 17: case 19: case 20: case 21: case 22: case 23:
        return true;
    default:
        return false;
    }
}

// The position in this table is the samplingFrequencyIndex that gets stored, so the order must not
// change: 44100 is index 4 and 7350 is index 12. Index 15 is the escape for a rate written out in
// 24 bits.
const uint32_t frequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

} // namespace

uint32_t EsdsAtom::optionalFieldBytes() const
{
    // Counts what the three flags add to the descriptor. A URL costs its length byte as well, so a
    // 10-byte URL together with the OCR id gives 1 + 10 + 2 = 13. The conditions must stay the
    // same as those in Write.
    uint32_t n = 0;
    if (streamDependenceFlag)
        n += 2;
    if (URLFlag)
        n += 1 + uint32_t(URLString.size());
    if (oCRstreamFlag)
        n += 2;
    return n;
}

void EsdsAtom::readAudioSpecificConfig(FileBuffer& buffer, uint64_t length)
{
    // Works on a copy of the configuration bytes, so the caller sets the buffer position itself
    // afterwards.
    BitReader bits;
    bits.InitCopy(buffer, length);
    // Bits asked for beyond the copied bytes read as 0.
    auto take = [&bits](unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = v << 1 | bits.ReadBits(1);
        return v;
    };
    audioObjectType = uint8_t(take(5));
    // 31 is an escape: the type is then 32 plus the next six bits, so 31 followed by 10 means type
    // 42.
    if (audioObjectType == 31)
        audioObjectType = uint8_t(32 + take(6));
    // samplingFrequency keeps its earlier value when the index is not 15. Write and PrintAtom look
    // at it for index 15 alone, so the old value does not show there.
    samplingFrequencyIndex = uint8_t(take(4));
    if (samplingFrequencyIndex == 15)
        samplingFrequency = take(24);
    channelConfiguration = uint8_t(take(4));
    if (isGeneralAudio(audioObjectType)) {
        frameLengthFlag = uint8_t(take(1));
        dependsOnCoreCoder = uint8_t(take(1));
        if (dependsOnCoreCoder)
            coreCoderDelay = uint16_t(take(14));
        extensionFlag = uint8_t(take(1));
        if (channelConfiguration == 0)
            for (int i = 0; i < 3; ++i)
                std::printf("!! channelConfiguration !! \n");
        if (audioObjectType == 6 || audioObjectType == 20)
            layerNr = uint8_t(take(3));
        // Which fields follow depends on the object type, and a field taken for the wrong type
        // would shift all later ones. PrintAtom repeats these type conditions.
        if (extensionFlag) {
            if (audioObjectType == 22) {
                numOfSubFrame = uint8_t(take(5));
                layer_length = uint16_t(take(11));
            }
            if (audioObjectType == 17 || audioObjectType == 19 || audioObjectType == 20 || audioObjectType == 23) {
                aacSectionDataResilienceFlag = uint8_t(take(1));
                aacScalefactorDataResilienceFlag = uint8_t(take(1));
                aacSpectralDataResilienceFlag = uint8_t(take(1));
            }
            extensionFlag3 = uint8_t(take(1));
        }
    }
    bits.Release();
}

MovAtom::Error EsdsAtom::Read(FileBuffer& buffer)
{
    const int64_t start = buffer.GetPosition();
    // The type is saved because it is put back if the header cannot be read or the atom does not
    // fit the buffer.
    const uint32_t ownType = type;
    if (MovFullAtom::ReadTyped(buffer, ownType) != ERROR_OKAY || !fitsBuffer(buffer, start)) {
        type = ownType;
        return fail(buffer, start);
    }
    const int64_t end = start + int64_t(size);
    // Drops the bytes of an earlier read, so an atom without a tag 5 descriptor is later written
    // from its fields.
    decoderSpecificInfo.clear();
    // Descriptors nest (ES holds the decoder configuration, which holds the specific info):
    // the fixed fields of each are read, then the walk continues with what follows them.
    while (buffer.GetPosition() < end) {
        uint8_t tag = 0;
        uint32_t length = 0;
        if (!read8(buffer, tag) || !readLength(buffer, length))
            return fail(buffer, start);
        const int64_t body = buffer.GetPosition();
        // The length is held against the end of the atom, not of the enclosing descriptor. If the
        // tag and length already ran past the end, end - body is negative and this fails too, even
        // for length 0.
        if (int64_t(length) > end - body)
            return fail(buffer, start);
        bool ok = true;
        switch (tag) {
        case 3: {
            uint8_t b = 0;
            ok = read16(buffer, esId) && read8(buffer, b);
            if (!ok)
                break;
            // The top three bits are flags and the low five the priority. The fields they announce
            // follow in a fixed order: the id of the stream depended on, the URL, the OCR id.
            streamDependenceFlag = (b >> 7) & 1;
            URLFlag = (b >> 6) & 1;
            oCRstreamFlag = (b >> 5) & 1;
            streamPriority = b & 0x1F;
            if (streamDependenceFlag)
                ok = read16(buffer, dependsOnEsId);
            URLString.clear();
            if (ok && URLFlag) {
                ok = read8(buffer, URLLength);
                if (ok && URLLength != 0) {
                    // Checked before the resize, so a URL reaching past the atom's end is refused
                    // before its bytes are read.
                    if (int64_t(URLLength) > end - buffer.GetPosition())
                        return fail(buffer, start);
                    URLString.resize(URLLength);
                    ok = buffer.Read(URLString.data(), URLLength) == GenericBuffer::ERROR_OKAY;
                }
            }
            if (ok && oCRstreamFlag)
                ok = read16(buffer, oCREsId);
            break;
        }
        case 4: {
            uint32_t w = 0;
            ok = read8(buffer, objectTypeIndication) && read32(buffer, w) && read32(buffer, maxBitRate) &&
                 read32(buffer, avgBitRate);
            // The word holds 6 bits of stream type, the upstream bit, one reserved bit and 24 bits
            // of buffer size. 0x15002000 splits into type 5, upstream 0 and size 8192.
            streamType = uint8_t(w >> 26);
            upStream = (w >> 25) & 1;
            bufferSizeDB = w & 0xFFFFFF;
            break;
        }
        case 5:
            // The configuration is kept as the file has it (written back as it stands, with a
            // program configuration element or extensions the fields do not hold); one of no
            // bytes or too long to write back is made from the fields when written.
            decoderSpecificInfo.clear();
            if (length > 0 && length <= MaxDecoderSpecificInfo) {
                // Reading the bytes moves the position past them, so the seek back to body is
                // needed before the same bytes are parsed into fields.
                decoderSpecificInfo.resize(length);
                ok = buffer.Read(decoderSpecificInfo.data(), length) == GenericBuffer::ERROR_OKAY &&
                     buffer.Seek(body, 0) == GenericBuffer::ERROR_OKAY;
                if (!ok)
                    decoderSpecificInfo.clear();
            }
            if (ok) {
                readAudioSpecificConfig(buffer, length);
                // Goes to the end given by the length, wherever the parser left the position, so
                // bits it did not interpret are passed over.
                ok = buffer.Seek(body + length, 0) == GenericBuffer::ERROR_OKAY;
            }
            break;
        case 6:
            // An empty descriptor leaves predefined as it was; bytes after the first are skipped
            // by the seek.
            ok = length == 0 || read8(buffer, predefined);
            if (ok)
                ok = buffer.Seek(body + length, 0) == GenericBuffer::ERROR_OKAY;
            break;
        default:
            // Another descriptor: skipped by its length.
            ok = buffer.Seek(body + length, 0) == GenericBuffer::ERROR_OKAY;
            break;
        }
        // Tags 3 and 4 read their fixed fields without looking at their own length, so a short
        // descriptor near the end could carry the position past the atom. This check catches that.
        if (!ok || buffer.GetPosition() > end)
            return fail(buffer, start);
    }
    if (seekToEnd(buffer, start) != ERROR_OKAY)
        return fail(buffer, start);
    return ERROR_OKAY;
}

uint64_t EsdsAtom::GetSize() const
{
    // 33 is the 4-byte header of the outer descriptor plus the 29 fixed bytes that Write counts in
    // esLength. A two-byte configuration with no optional fields adds 35 to the base size.
    return MovFullAtom::GetSize() + 33 + specificInfoBytes() + optionalFieldBytes();
}

uint32_t EsdsAtom::specificInfoBytes() const
{
    // The configuration made from fields takes 13 bits, or 37 with an explicit rate, and is padded
    // to 40 bits in both cases, hence 5 bytes.
    return decoderSpecificInfo.empty() ? 5 : uint32_t(decoderSpecificInfo.size());
}

MovAtom::Error EsdsAtom::Write(FileBuffer& buffer)
{
    // Written as 2 whatever Read found, and the field itself is changed too.
    predefined = 2;
    if (URLFlag)
        URLLength = uint8_t(URLString.size());
    // The specific info made from the fields (when no encoder gave its own): type, index, the
    // explicit rate for index 15, channels, zero bits.
    uint64_t config = 0;
    unsigned used = 0;
    auto put = [&config, &used](uint64_t value, unsigned n) {
        // Appends the low n bits below those already there, so the order of the put calls is the
        // order of the bits in the file.
        config = config << n | (value & ((uint64_t(1) << n) - 1));
        used += n;
    };
    put(audioObjectType, 5);
    put(samplingFrequencyIndex, 4);
    if (samplingFrequencyIndex == 15)
        put(samplingFrequency, 24);
    put(channelConfiguration, 4);
    // Moves the first bit to the top of the 40: by 27 after 13 bits, by 3 after 37. Type 2, index
    // 4 and two channels become 12 10 00 00 00.
    config <<= (40 - used);

    const uint32_t info = specificInfoBytes();
    // 29 is 3 bytes for the id and flags, 4 + 17 for the decoder configuration with its header,
    // and 5 for the closing descriptor. The 17 again holds 13 bytes of fields and the 4-byte
    // header of the specific info.
    const uint32_t esLength = 29 + info + optionalFieldBytes();
    // The calls are chained so that the first failure stops all later writes; what was written
    // before it is not taken back here.
    bool ok = MovFullAtom::Write(buffer) == ERROR_OKAY && write8(buffer, 3) && writeLength(buffer, esLength) &&
              write16(buffer, esId) &&
              write8(buffer, uint8_t(streamDependenceFlag << 7 | URLFlag << 6 | oCRstreamFlag << 5 | (streamPriority & 0x1F)));
    if (ok && streamDependenceFlag)
        ok = write16(buffer, dependsOnEsId);
    if (ok && URLFlag)
        ok = write8(buffer, URLLength) &&
             (URLString.empty() || buffer.Write(URLString.data(), URLString.size()) == GenericBuffer::ERROR_OKAY);
    if (ok && oCRstreamFlag)
        ok = write16(buffer, oCREsId);
    // The length covers the nested specific info, header included, because that descriptor lies
    // inside this one. 1u << 24 sets the reserved bit, which Read ignores.
    ok = ok && write8(buffer, 4) && writeLength(buffer, 17 + info) && write8(buffer, objectTypeIndication) &&
         write32(buffer, uint32_t(streamType) << 26 | uint32_t(upStream & 1) << 25 | 1u << 24 | (bufferSizeDB & 0xFFFFFF)) &&
         write32(buffer, maxBitRate) && write32(buffer, avgBitRate);
    ok = ok && write8(buffer, 5) && writeLength(buffer, info);
    // Stored bytes win over the packed fields. Otherwise the 40 bits go out from the top byte
    // down, with shifts 32, 24, 16, 8 and 0.
    if (!decoderSpecificInfo.empty())
        ok = ok && buffer.Write(decoderSpecificInfo.data(), decoderSpecificInfo.size()) == GenericBuffer::ERROR_OKAY;
    else
        for (int shift = 32; ok && shift >= 0; shift -= 8)
            ok = write8(buffer, uint8_t(config >> shift));
    ok = ok && write8(buffer, 6) && writeLength(buffer, 1) && write8(buffer, predefined);
    return ok ? ERROR_OKAY : ERROR_ATOM_WRITE_FAILED;
}

// Describes a stream by channels and rate; the second argument is ignored.
MovAtom::Error EsdsAtom::SetAudioParameters(uint32_t channels, uint32_t, uint32_t sampleRate)
{
    streamType = 5;
    objectTypeIndication = 0x40;
    audioObjectType = 2;
    bufferSizeDB = 8192;
    maxBitRate = 256000;
    avgBitRate = 0;
    // Configuration 7 is the one of eight channels (7.1); there is none numbered 8.
    channelConfiguration = uint8_t(channels == 8 ? 7 : channels);
    // Without this, Write would go on emitting the earlier configuration bytes instead of the
    // values set here.
    decoderSpecificInfo.clear();
    // Starts from the escape and replaces it if the table has the rate: 48000 ends as index 3 with
    // samplingFrequency 0, while 37800 stays at index 15 and is written out in full.
    samplingFrequencyIndex = 15;
    samplingFrequency = sampleRate;
    for (uint8_t i = 0; i < sizeof(frequencies) / sizeof(frequencies[0]); ++i)
        if (frequencies[i] == sampleRate) {
            samplingFrequencyIndex = i;
            samplingFrequency = 0;
            break;
        }
    return ERROR_OKAY;
}

MovAtom::Error EsdsAtom::SetDecoderSpecificInfo(const std::vector<uint8_t>& config)
{
    // Refused before any field changes, so the atom keeps its previous configuration on this
    // error.
    if (config.empty() || config.size() > MaxDecoderSpecificInfo)
        return ERROR_INVALID_ARG;
    size_t bit = 0;
    auto take = [&config, &bit](unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++bit) {
            const size_t byte = bit / 8;
            // Takes bits from the high end of each byte, and bits past the last byte count as 0,
            // so a short configuration still decodes. Bytes 12 10 give type 2, index 4 and channel
            // configuration 2.
            v = v << 1 | (byte < config.size() ? (config[byte] >> (7 - bit % 8)) & 1u : 0u);
        }
        return v;
    };
    audioObjectType = uint8_t(take(5));
    if (audioObjectType == 31)
        audioObjectType = uint8_t(32 + take(6));
    samplingFrequencyIndex = uint8_t(take(4));
    samplingFrequency = samplingFrequencyIndex == 15 ? take(24) : 0;
    channelConfiguration = uint8_t(take(4));
    // Kept whole, since the fields decoded above cover just its beginning. The general audio
    // flags, bit rates and buffer size are left untouched.
    decoderSpecificInfo = config;
    return ERROR_OKAY;
}

void EsdsAtom::PrintToString(std::string*, unsigned) const {}

void EsdsAtom::PrintAtom(AtomPrinter& printer, unsigned d) const
{
    // Shows the decoded fields, not the stored configuration bytes. Descriptor titles are printed
    // at level 0, their fields at d + 1, and most values that depend on a flag or type at d + 2.
    printer.begin(d, "EsdsAtom");
    MovAtom::PrintAtom(printer, d);
    printer.line(0, "ESDescriptor");
    printer.line(d + 1, "esId: %d", int(esId));
    printer.line(d + 1, "streamDependenceFlag: %d", int(streamDependenceFlag));
    printer.line(d + 1, "URLFlag: %d", int(URLFlag));
    printer.line(d + 1, "oCRstreamFlag: %d", int(oCRstreamFlag));
    printer.line(d + 1, "streamPriority: %d", int(streamPriority));
    if (streamDependenceFlag)
        printer.line(d + 2, "dependsOnEsId: %d", int(dependsOnEsId));
    if (URLFlag) {
        printer.line(d + 2, "URLLength: %d", int(URLLength));
        if (URLLength != 0) {
            // Exactly the URL's bytes, which carry no terminator.
            const int n = int(std::min<size_t>(URLLength, URLString.size()));
            printer.line(d + 2, "URLString: %.*s", n, reinterpret_cast<const char*>(URLString.data()));
        }
    }
    if (oCRstreamFlag)
        printer.line(d + 1, "oCREsId: %d", int(oCREsId));
    printer.line(0, "decoderConfigDescriptor");
    printer.line(d + 1, "objectTypeIndication: %d", int(objectTypeIndication));
    printer.line(d + 1, "streamType: %d", int(streamType));
    printer.line(d + 1, "upStream: %d", int(upStream));
    printer.line(d + 1, "bufferSizeDB: %d", int(bufferSizeDB));
    printer.line(d + 1, "maxBitRate: %d", int(maxBitRate));
    printer.line(d + 1, "avgBitRate: %d", int(avgBitRate));
    printer.line(0, "AudioSpecificConfig");
    printer.line(d + 1, "audioObjectType: %d", int(audioObjectType));
    printer.line(d + 1, "samplingFrequencyIndex: %d", int(samplingFrequencyIndex));
    if (samplingFrequencyIndex == 15)
        printer.line(d + 2, "samplingFrequency: %d", int(samplingFrequency));
    printer.line(d + 1, "channelConfiguration: %d", int(channelConfiguration));
    printer.line(0, "GASpecificConfig");
    printer.line(d + 1, "frameLengthFlag: %d", int(frameLengthFlag));
    printer.line(d + 1, "dependsOnCoreCoder: %d", int(dependsOnCoreCoder));
    if (dependsOnCoreCoder)
        printer.line(d + 2, "coreCoderDelay: %d", int(coreCoderDelay));
    printer.line(d + 1, "extensionFlag: %d", int(extensionFlag));
    if (audioObjectType == 6 || audioObjectType == 20)
        printer.line(d + 2, "layerNr: %d", int(layerNr));
    if (extensionFlag) {
        if (audioObjectType == 22) {
            printer.line(d + 2, "numOfSubFrame: %d", int(numOfSubFrame));
            printer.line(d + 2, "layer_length: %d", int(layer_length));
        }
        if (audioObjectType == 17 || audioObjectType == 19 || audioObjectType == 20 || audioObjectType == 23) {
            printer.line(d + 2, "aacSectionDataResilienceFlag: %d", int(aacSectionDataResilienceFlag));
            printer.line(d + 2, "aacScalefactorDataResilienceFlag: %d", int(aacScalefactorDataResilienceFlag));
            printer.line(d + 2, "aacSpectralDataResilienceFlag: %d", int(aacSpectralDataResilienceFlag));
        }
    }
    printer.line(0, "SLConfigDescriptor");
    printer.line(d + 1, "predefined: %d", int(predefined));
    printer.line(d, "***** SoundSampleDescription::EsdsAtom End");
}

} // namespace MovParserLib
} // namespace Vexan

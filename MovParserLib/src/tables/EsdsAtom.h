#pragma once
// The 'esds' child of an 'mp4a' sound entry: the MPEG-4 descriptors (ES_Descriptor,
// DecoderConfigDescriptor, DecoderSpecificInfo with the AudioSpecificConfig and its
// GASpecificConfig, SLConfigDescriptor) read into flat fields, written back as one fixed form
// describing an AAC stream (50 bytes, more when optional ES fields are flagged). An encoder's own
// AudioSpecificConfig (SetDecoderSpecificInfo), or the one read from a file, is written as it
// stands in place of the one made from the fields: sound of more than two channels may need its
// program configuration element.
//
// Descriptor lengths use the expandable form (7 bits a byte, continuation bit); descriptors of
// other tags are skipped by their length. PrintToString appends nothing.

#include "atoms/MovAtom.h"

#include <vector>

namespace Vexan {
namespace MovParserLib {

class EsdsAtom : public MovFullAtom
{
public:
    EsdsAtom() : MovFullAtom(0, fourCC('e', 's', 'd', 's'), 0, 0, 0, 0) {}
    EsdsAtom(const EsdsAtom& other) = default;
    using MovAtom::operator=;

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintToString(std::string* out, unsigned level) const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    // The longest DecoderSpecificInfo kept or written (the descriptor lengths are written in
    // their three-byte form, below 2^21 bytes).
    static constexpr uint32_t MaxDecoderSpecificInfo = 0x10000;

    // An AAC-LC configuration of the given channel count and sample rate (sampleSize unused); 8
    // channels are the 7.1 configuration (7). Drops any encoder configuration set before.
    Error SetAudioParameters(uint32_t channels, uint32_t sampleSize, uint32_t sampleRate);
    // The encoder's AudioSpecificConfig, written as the DecoderSpecificInfo; its leading fields
    // (object type, sampling frequency, channel configuration) are read into the fields below.
    // Fails with nothing changed for an empty or over-long configuration.
    Error SetDecoderSpecificInfo(const std::vector<uint8_t>& config);

    // ES_Descriptor
    uint16_t esId = 0;
    uint8_t streamDependenceFlag = 0;
    uint8_t URLFlag = 0;
    uint8_t oCRstreamFlag = 0;
    uint8_t streamPriority = 0;
    uint16_t dependsOnEsId = 0;
    uint8_t URLLength = 0;
    std::vector<uint8_t> URLString;
    uint16_t oCREsId = 0;
    // DecoderConfigDescriptor
    uint8_t objectTypeIndication = 0x40;
    uint8_t streamType = 5;
    uint8_t upStream = 0;
    uint32_t bufferSizeDB = 8192;
    uint32_t maxBitRate = 256000;
    uint32_t avgBitRate = 128000;
    // AudioSpecificConfig
    uint8_t audioObjectType = 0;
    uint8_t samplingFrequencyIndex = 0;
    uint32_t samplingFrequency = 0;
    uint8_t channelConfiguration = 0;
    // GASpecificConfig
    uint8_t frameLengthFlag = 0;
    uint8_t dependsOnCoreCoder = 0;
    uint16_t coreCoderDelay = 0;
    uint8_t extensionFlag = 0;
    uint8_t layerNr = 0;
    uint8_t numOfSubFrame = 0;
    uint16_t layer_length = 0;
    uint8_t aacSectionDataResilienceFlag = 0;
    uint8_t aacScalefactorDataResilienceFlag = 0;
    uint8_t aacSpectralDataResilienceFlag = 0;
    uint8_t extensionFlag3 = 0;
    // SLConfigDescriptor
    uint8_t predefined = 0;
    // The DecoderSpecificInfo as an encoder made it or as it was read; empty: made from the
    // fields above.
    std::vector<uint8_t> decoderSpecificInfo;

private:
    // Bytes of the optional ES_Descriptor fields that the flags call for.
    uint32_t optionalFieldBytes() const;
    // Bytes of the DecoderSpecificInfo: the encoder's configuration or the five made here.
    uint32_t specificInfoBytes() const;
    void readAudioSpecificConfig(FileBuffer& buffer, uint64_t length);
};

} // namespace MovParserLib
} // namespace Vexan

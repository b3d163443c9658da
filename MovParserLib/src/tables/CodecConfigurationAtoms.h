#pragma once
// Decoder configurations of H.264 ('avcC') and H.265 ('hvcC') video, in the layouts of the AVC
// and HEVC decoder configuration records. Each atom holds its values in a plain record that
// encoders fill and mergers copy; an atom built from a raw payload writes and counts that
// payload instead of its record.
//
// An 'avcC' whose payload the record cannot hold exactly (several parameter sets, the
// high-profile extension after the picture parameter sets) keeps that payload as its raw
// payload as well, so it is written back byte for byte.

#include "atoms/MovAtom.h"

#include <vector>

namespace Vexan {
namespace MovParserLib {

// One sequence and one picture parameter set.
struct AvcConfigurationRecord
{
    void Init();
    void Release();
    // Copies the values and gives this record its own copy of the parameter sets.
    void CopyFrom(const AvcConfigurationRecord& source);
    bool Equals(const AvcConfigurationRecord& other) const;

    // A parameter set is held when it has a non-zero length and its bytes.
    bool HoldsSps() const { return sequenceParameterSetLength != 0 && sps.size() >= sequenceParameterSetLength; }
    bool HoldsPps() const { return pictureParameterSetLength != 0 && pps.size() >= pictureParameterSetLength; }

    uint8_t configurationVersion = 1;
    uint8_t AVCProfileIndication = 0;
    uint8_t profile_compatibility = 0;
    uint8_t AVCLevelIndication = 0;
    uint8_t lengthSizeMinusOne = 3;
    uint8_t numOfSequenceParameterSets = 0;
    uint16_t sequenceParameterSetLength = 0;
    std::vector<uint8_t> sps;
    uint8_t numOfPictureParameterSets = 0;
    uint16_t pictureParameterSetLength = 0;
    std::vector<uint8_t> pps;
};

struct HevcNalArray
{
    bool operator==(const HevcNalArray& o) const
    {
        return array_completeness == o.array_completeness && NAL_unit_type == o.NAL_unit_type &&
               numNalus == o.numNalus && nalUnitLength == o.nalUnitLength && nalUnits == o.nalUnits;
    }

    uint8_t array_completeness = 0;
    uint8_t NAL_unit_type = 0;
    uint16_t numNalus = 0;
    std::vector<uint16_t> nalUnitLength;
    std::vector<std::vector<uint8_t>> nalUnits;
};

struct HevcConfigurationRecord
{
    void Init();
    void Release();
    void CopyFrom(const HevcConfigurationRecord& source);
    bool Equals(const HevcConfigurationRecord& other) const;

    uint8_t configurationVersion = 1;
    uint8_t general_profile_space = 0;
    uint8_t general_tier_flag = 0;
    uint8_t general_profile_idc = 0;
    uint32_t general_profile_compatibility_flags = 0;
    uint64_t general_constraint_indicator_flags = 0;
    uint8_t general_level_idc = 0;
    uint16_t min_spatial_segmentation_idc = 0;
    uint8_t parallelismType = 0;
    uint8_t chromaFormat = 0;
    uint8_t bitDepthLumaMinus8 = 0;
    uint8_t bitDepthChromaMinus8 = 0;
    uint16_t avgFrameRate = 0;
    uint8_t constantFrameRate = 0;
    uint8_t numTemporalLayers = 0;
    uint8_t temporalIdNested = 0;
    uint8_t lengthSizeMinusOne = 0;
    uint8_t numOfArrays = 0;
    std::vector<HevcNalArray> arrays;
};

class AVCCAtom : public MovAtom
{
public:
    AVCCAtom();
    // Copies the record; null leaves the defaults.
    explicit AVCCAtom(const AvcConfigurationRecord* record);
    // Copies the bytes as the raw payload.
    AVCCAtom(const uint8_t* payload, uint64_t count);
    AVCCAtom(const AVCCAtom& other);
    AVCCAtom& operator=(const AVCCAtom& other);
    using MovAtom::operator=;

    static uint32_t GetStaticType() { return fourCC('a', 'v', 'c', 'C'); }

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    // PrintToString writes the Begin, header and End lines only.
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    AvcConfigurationRecord& GetConfiguration() { return record; }
    const AvcConfigurationRecord& GetConfiguration() const { return record; }
    const std::vector<uint8_t>& GetRawPayload() const { return raw; }

private:
    AvcConfigurationRecord record;
    std::vector<uint8_t> raw;
};

class HVCCAtom : public MovAtom
{
public:
    HVCCAtom();
    explicit HVCCAtom(const HevcConfigurationRecord* record);
    HVCCAtom(const uint8_t* payload, uint64_t count);
    HVCCAtom(const HVCCAtom& other);
    HVCCAtom& operator=(const HVCCAtom& other);
    using MovAtom::operator=;

    static uint32_t GetStaticType() { return fourCC('h', 'v', 'c', 'C'); }

    Error Read(FileBuffer& buffer) override;
    Error Write(FileBuffer& buffer) override;
    uint64_t GetSize() const override;
    void PrintAtom(AtomPrinter& printer, unsigned level) const override;

    HevcConfigurationRecord& GetConfiguration() { return record; }
    const HevcConfigurationRecord& GetConfiguration() const { return record; }
    const std::vector<uint8_t>& GetRawPayload() const { return raw; }

private:
    HevcConfigurationRecord record;
    std::vector<uint8_t> raw;
};

} // namespace MovParserLib
} // namespace Vexan

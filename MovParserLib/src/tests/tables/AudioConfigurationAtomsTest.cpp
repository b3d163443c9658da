// The 'esds' descriptor atom and the "SA3D" spatial audio box: the fixed AAC form, the
// descriptor walk and the AudioSpecificConfig bits, the ambisonic codes and the channel rules.

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "tables/EsdsAtom.h"
#include "tables/SpatialAudioAtom.h"

#include <gtest/gtest.h>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

const Bytes aac48kStereo = {0x03, 0x80, 0x80, 0x22, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x16, 0x40, 0x15, 0x00, 0x20, 0x00, 0x00, 0x03, 0xE8,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x80, 0x80, 0x05, 0x11, 0x90, 0x00, 0x00, 0x00, 0x06, 0x80, 0x80, 0x01, 0x02};

template <class A>
MovAtom::Error readFrom(A& atom, const Bytes& bytes, int64_t* position = nullptr)
{
    FileBuffer b;
    fill(b, bytes);
    const MovAtom::Error e = atom.Read(b);
    if (position)
        *position = b.GetPosition();
    return e;
}

} // namespace

TEST(EsdsAtom, FixedAacFormReadsBack)
{
    EsdsAtom esds;
    ASSERT_EQ(esds.SetAudioParameters(2, 16, 48000), MovAtom::ERROR_OKAY);
    EXPECT_EQ(esds.GetSize(), 50u);
    const Bytes bytes = writeOf(esds);
    EXPECT_EQ(bytes, fullBox("esds", 0, aac48kStereo));
    EXPECT_EQ(bytes.size(), 50u);

    EsdsAtom read;
    int64_t position = 0;
    ASSERT_EQ(readFrom(read, bytes, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, 50);
    EXPECT_EQ(read.esId, 0);
    EXPECT_EQ(read.audioObjectType, 2);
    EXPECT_EQ(read.samplingFrequencyIndex, 3);
    EXPECT_EQ(read.channelConfiguration, 2);
    EXPECT_EQ(read.streamType, 5);
    EXPECT_EQ(read.bufferSizeDB, 8192u);
    EXPECT_EQ(read.maxBitRate, 256000u);
    EXPECT_EQ(read.avgBitRate, 0u);
    EXPECT_EQ(read.predefined, 2);
    EXPECT_EQ(writeOf(read), bytes);
    EsdsAtom copy(read);
    EXPECT_EQ(writeOf(copy), bytes);

    // A rate outside the table is written explicitly inside the five bytes.
    esds.SetAudioParameters(1, 16, 50000);
    EXPECT_EQ(esds.samplingFrequencyIndex, 15);
    const Bytes explicitRate = writeOf(esds);
    ASSERT_EQ(readFrom(read, explicitRate), MovAtom::ERROR_OKAY);
    EXPECT_EQ(read.samplingFrequencyIndex, 15);
    EXPECT_EQ(read.samplingFrequency, 50000u);
    EXPECT_EQ(read.channelConfiguration, 1);
    std::string text = "x";
    read.PrintToString(&text, 0);
    EXPECT_EQ(text, "x");
}

TEST(EsdsAtom, DescriptorWalkAndAudioSpecificConfig)
{
    // ffmpeg's four-byte lengths (80 80 80 22) read as the one-byte form, and a descriptor of
    // another tag (a profile level indication, 0x14) is skipped by its length.
    const Bytes longForm = {0x03, 0x80, 0x80, 0x80, 0x25, 0x00, 0x01, 0x00, 0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0x00,
                            0x00, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x80, 0x80, 0x80, 0x02, 0x12,
                            0x10, 0x14, 0x02, 0xAA, 0xBB, 0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
    EsdsAtom esds;
    ASSERT_EQ(readFrom(esds, fullBox("esds", 0, longForm)), MovAtom::ERROR_OKAY);
    EXPECT_EQ(esds.esId, 1);
    EXPECT_EQ(esds.maxBitRate, 128000u);
    EXPECT_EQ(esds.audioObjectType, 2);
    EXPECT_EQ(esds.samplingFrequencyIndex, 4);
    EXPECT_EQ(esds.channelConfiguration, 2);
    EXPECT_EQ(esds.predefined, 2);

    // Five bits 11111 then 000001: object type 33; a short specific info reads zeros beyond it.
    const Bytes escape = cat({Bytes{0x03, 0x16, 0x00, 0x00, 0x00, 0x04, 0x11, 0x40}, Bytes(12, 0), Bytes{0x05, 0x02, 0xF8, 0x20}});
    ASSERT_EQ(readFrom(esds, fullBox("esds", 0, escape)), MovAtom::ERROR_OKAY);
    EXPECT_EQ(esds.audioObjectType, 33);
    EXPECT_EQ(esds.samplingFrequencyIndex, 0);
    EXPECT_EQ(esds.channelConfiguration, 0);

    // Channel configuration 0 warns three times and reads on.
    const Bytes noChannels = {0x05, 0x02, 0x12, 0x00};
    const std::string printed = captureStdout([&] { EXPECT_EQ(readFrom(esds, fullBox("esds", 0, noChannels)), MovAtom::ERROR_OKAY); });
    EXPECT_EQ(printed, "!! channelConfiguration !! \n!! channelConfiguration !! \n!! channelConfiguration !! \n");

    // Optional ES fields are counted in the ES length and the size (the two bytes of specific
    // info read are written back in place of the five made from the fields).
    esds.streamDependenceFlag = 1;
    esds.URLFlag = 1;
    esds.URLString = {'a', 'b', 'c'};
    const Bytes flagged = writeOf(esds);
    EXPECT_EQ(flagged.size(), 50u - 5 + 2 + 2 + 4);
    EXPECT_EQ(flagged[12 + 3], 34 - 5 + 2 + 6);
    EsdsAtom back;
    ASSERT_EQ(readFrom(back, flagged), MovAtom::ERROR_OKAY);
    EXPECT_EQ(back.URLString, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(writeOf(back), flagged);
    const std::string dump = captureStdout([&] { back.Print(0); });
    EXPECT_NE(dump.find("|\t|\tURLString: abc\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nSLConfigDescriptor\n|\tpredefined: 2\n***** SoundSampleDescription::EsdsAtom End\n"), std::string::npos);

    // Truncations and lengths past the atom fail with the cursor back.
    for (const Bytes& bad : {Bytes{0x03, 0x22, 0x00}, Bytes{0x05, 0x40, 0x12, 0x10}, Bytes{0x03, 0x80}}) {
        int64_t position = -1;
        EXPECT_EQ(readFrom(esds, fullBox("esds", 0, bad), &position), MovAtom::ERROR_ATOM_READ_FAILED);
        EXPECT_EQ(position, 0);
    }
}

// An encoder's own AudioSpecificConfig (2.1 sound at 48 kHz: configuration 0 and the program
// configuration element that names its speakers) is written as it stands, the lengths of the
// descriptors around it grown to hold it; its leading fields are read into the atom. Eight
// channels without one are the 7.1 configuration, and setting the parameters again drops it.
TEST(EsdsAtom, EncoderConfigurationIsWrittenAsItStands)
{
    const Bytes pce21 = {0x11, 0x80, 0x04, 0xc4, 0x01, 0x00, 0x20, 0x00, 0x00, 0x56, 0xe5, 0x00};
    EsdsAtom esds;
    ASSERT_EQ(esds.SetAudioParameters(3, 16, 48000), MovAtom::ERROR_OKAY);
    EXPECT_EQ(esds.SetDecoderSpecificInfo({}), MovAtom::ERROR_INVALID_ARG);
    ASSERT_EQ(esds.SetDecoderSpecificInfo(pce21), MovAtom::ERROR_OKAY);
    EXPECT_EQ(esds.audioObjectType, 2);
    EXPECT_EQ(esds.samplingFrequencyIndex, 3);
    EXPECT_EQ(esds.channelConfiguration, 0);
    const Bytes bytes = writeOf(esds);
    EXPECT_EQ(esds.GetSize(), bytes.size());
    EXPECT_EQ(bytes.size(), 50u - 5u + pce21.size());
    Bytes body = {0x03, 0x80, 0x80, uint8_t(29 + pce21.size()), 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, uint8_t(17 + pce21.size()),
                  0x40, 0x15, 0x00, 0x20, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x80, 0x80,
                  uint8_t(pce21.size())};
    body.insert(body.end(), pce21.begin(), pce21.end());
    body.insert(body.end(), {0x06, 0x80, 0x80, 0x01, 0x02});
    EXPECT_EQ(bytes, fullBox("esds", 0, body));

    EsdsAtom read;
    int64_t position = 0;
    ASSERT_EQ(readFrom(read, bytes, &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(bytes.size()));
    EXPECT_EQ(read.channelConfiguration, 0);
    EXPECT_EQ(read.samplingFrequencyIndex, 3);
    EsdsAtom copy(esds);
    EXPECT_EQ(writeOf(copy), bytes);

    ASSERT_EQ(esds.SetAudioParameters(8, 16, 48000), MovAtom::ERROR_OKAY);
    EXPECT_EQ(esds.channelConfiguration, 7);
    EXPECT_EQ(esds.GetSize(), 50u);
    ASSERT_EQ(readFrom(read, writeOf(esds)), MovAtom::ERROR_OKAY);
    EXPECT_EQ(read.channelConfiguration, 7);
}

// The AudioSpecificConfig of a file's esds (ffmpeg's for 2.1 sound: configuration 0, then the
// program configuration element) is kept as the file has it and written back as it stands, so a
// file read and written again still names its speakers. One of no bytes, or too long to write
// back, is not kept: the esds is written from the fields read.
TEST(EsdsAtom, FileConfigurationIsWrittenBackAsItStands)
{
    const Bytes pce21 = {0x11, 0x80, 0x04, 0xc4, 0x01, 0x00, 0x20, 0x00, 0x0d, 0x4c, 0x61, 0x76, 0x63,
                         0x35, 0x39, 0x2e, 0x33, 0x37, 0x2e, 0x31, 0x30, 0x30, 0x56, 0xe5, 0x00};
    const Bytes ffmpeg = cat({Bytes{0x03, 0x80, 0x80, 0x80, 0x39, 0x00, 0x01, 0x00, 0x04, 0x80, 0x80, 0x80, 0x2b, 0x40, 0x15,
                                    0x00, 0x00, 0x00, 0x00, 0x02, 0x32, 0x80, 0x00, 0x02, 0x0c, 0x48, 0x05, 0x80, 0x80, 0x80, 0x19},
                              pce21, Bytes{0x06, 0x80, 0x80, 0x80, 0x01, 0x02}});
    EsdsAtom esds;
    captureStdout([&] { ASSERT_EQ(readFrom(esds, fullBox("esds", 0, ffmpeg)), MovAtom::ERROR_OKAY); });
    EXPECT_EQ(esds.decoderSpecificInfo, pce21);
    EXPECT_EQ(esds.channelConfiguration, 0);
    EXPECT_EQ(esds.samplingFrequencyIndex, 3);
    const Bytes bytes = writeOf(esds);
    EXPECT_EQ(esds.GetSize(), bytes.size());
    ASSERT_EQ(bytes.size(), 12u + 33 + pce21.size());
    EXPECT_EQ(Bytes(bytes.end() - 5 - int64_t(pce21.size()), bytes.end() - 5), pce21);
    EsdsAtom back;
    captureStdout([&] { ASSERT_EQ(readFrom(back, bytes), MovAtom::ERROR_OKAY); });
    EXPECT_EQ(back.decoderSpecificInfo, pce21);
    EXPECT_EQ(writeOf(back), bytes);
    EsdsAtom copy(esds);
    EXPECT_EQ(writeOf(copy), bytes);

    // Read again from an esds whose specific info has no bytes: none is kept from before.
    const Bytes none = {0x05, 0x00};
    captureStdout([&] { ASSERT_EQ(readFrom(esds, fullBox("esds", 0, none)), MovAtom::ERROR_OKAY); });
    EXPECT_TRUE(esds.decoderSpecificInfo.empty());
    EXPECT_EQ(writeOf(esds).size(), 50u);

    // One byte past the longest kept: its leading fields are read, the esds written from them.
    Bytes overLong = {0x05, 0x84, 0x80, 0x01};
    overLong.resize(overLong.size() + EsdsAtom::MaxDecoderSpecificInfo + 1, 0);
    overLong[4] = 0x11;
    overLong[5] = 0x90;
    int64_t position = 0;
    ASSERT_EQ(readFrom(esds, fullBox("esds", 0, overLong), &position), MovAtom::ERROR_OKAY);
    EXPECT_EQ(position, int64_t(12 + overLong.size()));
    EXPECT_TRUE(esds.decoderSpecificInfo.empty());
    EXPECT_EQ(esds.channelConfiguration, 2);
    const Bytes rewritten = writeOf(esds);
    ASSERT_EQ(rewritten.size(), 50u);
    EXPECT_EQ(Bytes(rewritten.begin() + 40, rewritten.begin() + 45), (Bytes{0x11, 0x90, 0x00, 0x00, 0x00}));
}

TEST(SpatialAudioAtom, CodesAndChannelRules)
{
    spatialAudioAtom sa3d;
    int ordering = 0, normalization = 0;
    sa3d.GetAmbisonicCodes(&ordering, &normalization);
    EXPECT_EQ(ordering, 1);
    EXPECT_EQ(normalization, 5);
    EXPECT_EQ(sa3d.GetSize(), 20u);
    EXPECT_EQ(writeOf(sa3d), plainBox("SA3D", Bytes(12, 0)));
    sa3d.ambisonic_type = 3;
    sa3d.SetAmbisonicType(2);
    EXPECT_EQ(sa3d.ambisonic_type, 3);
    sa3d.SetAmbisonicType(1);
    EXPECT_EQ(sa3d.ambisonic_type, 0);
    sa3d.ambisonic_order = 7;
    sa3d.SetAmbisonicCodes(3, 9);
    EXPECT_EQ(sa3d.ambisonic_order, 0u);

    // Built by the setters: order 2 without a map gets 9 channels, the identity map.
    sa3d.ambisonic_order = 2;
    EXPECT_EQ(sa3d.GetSize(), 20u + 36);
    const Bytes built = writeOf(sa3d);
    EXPECT_EQ(built, plainBox("SA3D", cat({Bytes{0, 0}, be32(2), Bytes{0, 0}, words({9, 0, 1, 2, 3, 4, 5, 6, 7, 8})})));

    // Read from a file: written back as read (a permuted map, six channels at order 1).
    for (const Bytes& payload : {cat({Bytes{0, 0}, be32(1), Bytes{0, 0}, words({4, 0, 2, 3, 1})}),
                                 cat({Bytes{0, 0}, be32(3), Bytes{0, 0}, words({0})}),
                                 cat({Bytes{0, 0}, be32(1), Bytes{0, 0}, words({6, 0, 1, 2, 3, 4, 5})})}) {
        const Bytes bytes = plainBox("SA3D", payload);
        spatialAudioAtom read;
        ASSERT_EQ(readFrom(read, bytes), MovAtom::ERROR_OKAY);
        EXPECT_EQ(read.GetSize(), bytes.size());
        EXPECT_EQ(writeOf(read), bytes);
        spatialAudioAtom copy(read);
        EXPECT_EQ(writeOf(copy), bytes);
    }
    // A count of 2^32 - 1 in a small box is refused before the map is made.
    spatialAudioAtom hostile;
    int64_t position = -1;
    EXPECT_EQ(readFrom(hostile, plainBox("SA3D", cat({Bytes{0, 0}, be32(1), Bytes{0, 0}, words({0xFFFFFFFF, 0})})), &position),
              MovAtom::ERROR_ATOM_READ_FAILED);
    EXPECT_EQ(position, 0);
    EXPECT_TRUE(hostile.channel_map.empty());

    spatialAudioAtom small;
    ASSERT_EQ(readFrom(small, plainBox("SA3D", cat({Bytes{0, 0}, be32(1), Bytes{0, 0}, words({2, 0, 1})}))), MovAtom::ERROR_OKAY);
    EXPECT_EQ(captureStdout([&] { small.Print(0); }),
              "***** spatialAudioAtom Begin\n|\tSize: 28\n|\tType: SA3D\n|\tversion: 0\n|\tambisonic_type: 0\n|\tambisonic_order: 1\n"
              "|\tambisonic_channel_ordering: 0\n|\tambisonic_normalization: 0\n|\tnum_channels: 2\n|\tchannel_map[0]: 0\n"
              "|\tchannel_map[1]: 1\n***** spatialAudioAtom End\n");
}

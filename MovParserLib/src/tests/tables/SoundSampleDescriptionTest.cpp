// The sound entry: its three versions, the wave atom and its children, known children that
// replace earlier ones, unparsed children written back, and the sound entries of ffmpeg-made
// MOV and MP4 files (PCM 'sowt', 'twos', 'in24', 96 kHz version 2, AAC with a wave, AAC MP4).

#include "MovParserLib/src/tests/tables/TableTestSupport.h"

#include "SyncFileReaderQt.h"
#include "tables/SoundSampleDescription.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace Vexan::MovParserLib;
using namespace movtest;

namespace {

// Builds sound entries of versions 0, 1 and 2 by hand, reads them and compares what is written
// back, then does the same with entries cut from clips that ffmpeg encodes. A single entry object
// is read several times in the first test, so values left over from an earlier read would show up
// in a later check. The second test also holds the parsed channels, rate and tag against ffprobe's
// answer, and needs both programs installed. The sizes are stated by hand: 36 bytes of fixed
// fields, 52 with the version 1 additions and 72 for version 2.
Bytes soundHead(uint32_t size, const char* format, uint16_t version)
{
    // The rate is 16.16 fixed point: 48000 << 16 is 3145728000, which fits 32 unsigned bits but
    // not signed ones, hence the u. A rate of 65536 or more has no room in this field.
    return cat({be32(size), text(format), Bytes(6, 0), be16(1), be16(version), be16(0), be32(0), be16(2), be16(16), be16(0),
                be16(0), be32(48000u << 16)});
}

// The sizes nest: 8 for the wave header, 12 for frma and 10 for enda make 30, or 0x1E.
const Bytes defaultWave = {0, 0, 0, 0x1E, 'w', 'a', 'v', 'e', 0, 0, 0, 0x0C, 'f', 'r', 'm', 'a', 's', 'o',
                           'w', 't', 0, 0, 0, 0x0A, 'e', 'n', 'd', 'a', 0, 1};

} // namespace

TEST(SoundSampleDescription, VersionsChildrenAndWave)
{
    SoundSampleDescription::WaveAtom wave;
    EXPECT_EQ(writeOf(wave), defaultWave);

    // Version 0 with only its fixed fields.
    const Bytes v0 = soundHead(36, "sowt", 0);
    FileBuffer b;
    // The four bytes after the entry show that reading stops at its stated size, 36, and not at
    // the end of the buffer.
    fill(b, cat({v0, text("next")}));
    SoundSampleDescription entry;
    ASSERT_EQ(entry.Read(b), MovAtom::ERROR_OKAY);
    EXPECT_EQ(b.GetPosition(), 36);
    EXPECT_EQ(entry.GetSize(), 36u);
    EXPECT_EQ(writeOf(entry), v0);
    std::string dump;
    entry.PrintToString(&dump, 0);
    EXPECT_NE(dump.find("|\tSampleRate: 48000.000000\n"), std::string::npos) << dump;

    // Version 2: the double comes back as its 8 bytes.
    double rate = 96000.0;
    uint64_t bits = 0;
    // memcpy takes the bit pattern of the double without breaking the aliasing rules; be64 then
    // lays it out in file order.
    std::memcpy(&bits, &rate, 8);
    // 72 is the 36 fixed bytes, 4 for the size word, 8 for the double and six words of 4.
    const Bytes v2 = cat({soundHead(72, "lpcm", 2), be32(72), be64(bits), words({2, 0x7F000000, 24, 12, 6, 1})});
    fill(b, v2);
    ASSERT_EQ(entry.Read(b), MovAtom::ERROR_OKAY);
    // Exact comparison is right here, because the bits are carried over and nothing is calculated.
    EXPECT_EQ(entry.AudioSampleRate, 96000.0);
    EXPECT_EQ(entry.GetSize(), 72u);
    EXPECT_EQ(writeOf(entry), v2);

    // Version 1 with two esds (the later replaces), two 'chan' (the first stays) and a wave
    // whose children are kept in order, foreign ones included.
    const Bytes esdsA = fullBox("esds", 0, Bytes{0x05, 0x02, 0x12, 0x10});
    // The two configurations differ in the 4-bit frequency index that follows the 5-bit object
    // type. 0x12 0x10 gives type 2, index 4 and 2 channels; 0x11 0x90 gives type 2, index 3 and 2
    // channels. An index of 3 after the read therefore proves that the later esds won.
    const Bytes esdsB = fullBox("esds", 0, Bytes{0x05, 0x02, 0x11, 0x90});
    const Bytes chanA = fullBox("chan", 0, Bytes(8, 1)), chanB = fullBox("chan", 0, Bytes(8, 2));
    // There is no enda among these children, so HasEndian must be false, unlike in the default
    // wave.
    const Bytes oddWave = plainBox("wave", cat({plainBox("frma", text("mp4a")), plainBox("mp4a", be32(0)), plainBox("\0\0\0\0", {})}));
    const Bytes children = cat({oddWave, esdsA, chanA, esdsB, chanB});
    // 52 is the 36 fixed bytes plus the four words of version 1; the entry's size has to take in
    // the children as well, or they would lie outside it.
    const Bytes v1 = cat({soundHead(uint32_t(52 + children.size()), "mp4a", 1), words({1024, 0, 4, 2}), children});
    fill(b, v1);
    ASSERT_EQ(entry.Read(b), MovAtom::ERROR_OKAY);
    ASSERT_NE(entry.Esds, nullptr);
    EXPECT_EQ(entry.Esds->samplingFrequencyIndex, 3);
    // The second chan is dropped and not queued behind the first, so one unparsed child remains.
    EXPECT_EQ(entry.Unparsed.size(), 1u);
    ASSERT_NE(entry.Wave, nullptr);
    EXPECT_FALSE(entry.Wave->HasEndian());
    uint32_t format = 0;
    entry.Wave->GetDataFormat(&format);
    EXPECT_EQ(format, fourCC('m', 'p', '4', 'a'));
    const Bytes out = writeOf(entry);
    EXPECT_EQ(out.size(), entry.GetSize());
    // wave as read, the esds in its fixed form, then 'chan' (the first one).
    EXPECT_EQ(Bytes(out.begin() + 52, out.begin() + 52 + long(oddWave.size())), oddWave);
    // The two chan boxes have the same length and differ in their filling, 1 against 2, so this
    // comparison tells which of them was kept.
    EXPECT_EQ(Bytes(out.end() - long(chanA.size()), out.end()), chanA);
    SoundSampleDescription copy(entry);
    EXPECT_EQ(writeOf(copy), out);
    const std::string printed = captureStdout([&] { entry.Print(0); });
    EXPECT_NE(printed.find("|\t***** UnparsedAtom Begin"), std::string::npos);
    EXPECT_NE(printed.find("|\t***** EsdsAtom Begin"), std::string::npos);

    // A version above 2, a Size below the fixed fields, a child past the entry: refused.
    for (const Bytes& bad : {soundHead(36, "sowt", 3), soundHead(30, "sowt", 0), cat({soundHead(36 + 8, "sowt", 0), be32(40), text("chan")}),
                             cat({soundHead(52, "sowt", 1), Bytes(8, 0)})}) {
        // The fourth case is an entry cut short by the buffer: it states 52 bytes and 36 + 8 = 44
        // are there. In the third, the child claims 40 bytes where the entry has 8 left.
        fill(b, bad);
        EXPECT_EQ(entry.Read(b), MovAtom::ERROR_ATOM_READ_FAILED);
        EXPECT_EQ(b.GetPosition(), 0);
    }
}

TEST(SoundSampleDescription, FfmpegSoundEntries)
{
    QTemporaryDir dir;
    // One encoding to try, with the tag and rate expected in the file.
    struct Clip
    {
        const char* name;
        QStringList codec;
        const char* tag;
        int rate;
        // True where the entry must be written back byte for byte. Among the mp4a clips it also
        // tells the MOV from the MP4 further down, so a new AAC row has to suit both uses.
        bool sameBytes;
    };
    const Clip clips[] = {
        {"sowt.mov", {"-c:a", "pcm_s16le"}, "sowt", 48000, true},
        {"twos.mov", {"-c:a", "pcm_s16be"}, "twos", 48000, true},
        {"in24.mov", {"-c:a", "pcm_s24le"}, "in24", 48000, true},
        {"v2.mov", {"-c:a", "pcm_s16le", "-ar", "96000"}, "lpcm", 96000, true},
        {"aac.mov", {"-c:a", "aac"}, "mp4a", 48000, true},
        {"aac.mp4", {"-c:a", "aac"}, "mp4a", 48000, false},
    };
    for (const Clip& clip : clips) {
        const QString path = dir.filePath(clip.name);
        QProcess p;
        // The codec options have to stand after the input and before the path, since ffmpeg
        // applies options to the file that follows them. That is how -ar 96000 resamples the 48000
        // Hz source for the output.
        p.start(QStandardPaths::findExecutable("ffmpeg"),
                QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-ac", "2", "-t", "0.5"} << clip.codec
                                                                                                                      << path);
        ASSERT_TRUE(p.waitForFinished(-1));
        ASSERT_EQ(p.exitCode(), 0) << clip.name;
        p.start(QStandardPaths::findExecutable("ffprobe"), {"-v", "error", "-show_streams", "-of", "json", path});
        ASSERT_TRUE(p.waitForFinished(-1));
        const QJsonObject stream = QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("streams").toArray().at(0).toObject();

        SyncFileReaderQt reader;
        ASSERT_EQ(reader.Open(path), FileReader::ERROR_OKAY);
        FileBuffer file;
        ASSERT_EQ(reader.Read(file, 0, uint64_t(QFileInfo(path).size())), FileReader::ERROR_OKAY);
        const uint8_t* d = file.GetData();
        int64_t entry = -1;
        // The search ends at the first "stsd", which is enough because the clip has a single sound
        // track. The entry begins 12 bytes on, after the name, the version and flags, and the
        // count.
        for (int64_t at = 0; at + 16 <= file.GetDataSize() && entry < 0; ++at)
            if (std::memcmp(d + at, "stsd", 4) == 0)
                entry = at + 12;
        ASSERT_GE(entry, 0) << clip.name;
        const uint32_t size = uint32_t(d[entry]) << 24 | uint32_t(d[entry + 1]) << 16 | uint32_t(d[entry + 2]) << 8 | d[entry + 3];
        ASSERT_EQ(file.Seek(entry, 0), GenericBuffer::ERROR_OKAY);
        SoundSampleDescription sound;
        ASSERT_EQ(sound.Read(file), MovAtom::ERROR_OKAY) << clip.name;
        EXPECT_EQ(file.GetPosition(), entry + int64_t(size)) << clip.name;
        EXPECT_EQ(sound.DataFormat, fourCC(clip.tag[0], clip.tag[1], clip.tag[2], clip.tag[3])) << clip.name;
        EXPECT_EQ(stream.value("codec_tag_string").toString(), clip.tag) << clip.name;
        // Version 2 keeps the real channel count and rate in its own later fields. The other
        // versions use the fixed ones, where the upper 16 bits are the whole hertz: 3145728000 >>
        // 16 is 48000.
        const int channels = sound.Version == 2 ? int(sound.NumAudioChannels) : sound.NumberOfChannels;
        const int rate = sound.Version == 2 ? int(sound.AudioSampleRate) : int(sound.SampleRate >> 16);
        EXPECT_EQ(channels, stream.value("channels").toInt()) << clip.name;
        EXPECT_EQ(rate, stream.value("sample_rate").toString().toInt()) << clip.name;
        EXPECT_EQ(rate, clip.rate) << clip.name;
        if (clip.sameBytes) {
            EXPECT_EQ(writeOf(sound), Bytes(d + entry, d + entry + size)) << clip.name;
        }
        if (std::string(clip.tag) == "in24") {
            ASSERT_NE(sound.Wave, nullptr);
            uint16_t endian = 0;
            sound.Wave->GetEndian(&endian);
            // 1 marks little-endian samples, matching the pcm_s24le encoder.
            EXPECT_EQ(endian, 1);
        }
        if (std::string(clip.tag) == "mp4a") {
            // The configuration: in the wave of a MOV, a child of the entry in an MP4.
            if (!clip.sameBytes) {
                ASSERT_NE(sound.Esds, nullptr);
                // Object type 2 is AAC LC, the profile ffprobe names below, and frequency index 3
                // stands for 48000 Hz.
                EXPECT_EQ(sound.Esds->audioObjectType, 2);
                EXPECT_EQ(stream.value("profile").toString(), "LC");
                EXPECT_EQ(sound.Esds->samplingFrequencyIndex, 3);
                EXPECT_EQ(sound.Esds->channelConfiguration, 2);
            } else {
                ASSERT_NE(sound.Wave, nullptr);
            }
        }
    }
}

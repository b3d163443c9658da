// The intermediate-codec back-end over MOV files written by the container library's writer with
// the codec's own encoder: bit-exact frames, the output buffer's layout, sound tracks and the
// packet arithmetic of sound reads.

#include "ZVideo/tests/decode/MvqdMovFile.h"

#include "decode/ZVideoDecoderPipelineMVQD.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mvqdtest;

namespace {

// The RGB bytes of a top-down BGRA picture, row r at r x stride.
void expectFrame(const ZImage& image, const std::vector<uint8_t>& bgra, int width, int height, const char* what)
{
    ASSERT_FALSE(image.isEmpty()) << what;
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* d = image.line(y);
        const uint8_t* s = &bgra[size_t(y) * size_t(width) * 4];
        for (int x = 0; x < width; ++x)
            if (d[3 * x] != s[4 * x + 2] || d[3 * x + 1] != s[4 * x + 1] || d[3 * x + 2] != s[4 * x]) {
                FAIL() << what << ": pixel " << x << "," << y;
            }
    }
}

// Turns the last version-1 'sowt' description of the file into a version-0 one, its four extra
// words becoming a 'free' child, so that the track's samples are its packets (as in files whose
// sample table counts packets) and not single frames.
bool makeLastPcmEntryPacketed(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray d = f.readAll();
    int at = -1;
    for (int i = d.indexOf("sowt"); i >= 4; i = d.indexOf("sowt", i + 1))
        if (i + 48 <= d.size() && d[i + 10] == 0 && d[i + 11] == 1 && d[i + 12] == 0 && d[i + 13] == 1)
            at = i - 4; // entry start: data reference index 1, version 1
    if (at < 0)
        return false;
    d[at + 17] = 0;
    const char freeAtom[16] = {0, 0, 0, 16, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 0};
    d.replace(at + 36, 16, QByteArray(freeAtom, 16));
    return f.seek(0) && f.write(d) == d.size();
}

QStringList errors(ZVideoDecoderPipelineMVQD& d, const std::function<void()>& body)
{
    QSignalSpy spy(d.messageConnector(), &ZMessageConnector::errorMessage);
    body();
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toString();
    return out;
}

} // namespace

TEST(IntermediateDecoder, FramesDecodeBitExactlyWithTheAlignedLayout)
{
    QTemporaryDir dir;
    struct Case
    {
        int width, height, alignedWidth, pitch, alignedHeight;
        size_t size;
    } cases[] = {{1920, 1080, 1920, 7680, 1080, 8294400}, {1000, 750, 1008, 4032, 752, size_t(4032) * 752}};
    for (const Case& c : cases) {
        std::vector<std::vector<uint8_t>> pictures;
        for (uint32_t i = 0; i < 3; ++i)
            pictures.push_back(noisePicture(c.width, c.height, i + uint32_t(c.width)));
        const QString path = dir.filePath(QStringLiteral("clip%1.mov").arg(c.width));
        ASSERT_TRUE(writeMvqdMov(path, c.width, c.height, pictures, 25));

        ZVideoDecoderPipelineMVQD d;
        ASSERT_TRUE(d.open(path, 0));
        EXPECT_EQ(d.width(), c.width);
        EXPECT_EQ(d.height(), c.height);
        EXPECT_EQ(d.alignedWidth(), c.alignedWidth);
        EXPECT_EQ(d.pitch(), c.pitch);
        EXPECT_EQ(d.alignedHeight(), c.alignedHeight);
        EXPECT_EQ(d.outputSize(), c.size);
        EXPECT_EQ(d.frameByteSize(), c.width * c.height * 4);
        EXPECT_EQ(d.frameCount(0), 3);
        EXPECT_EQ(d.frameRate(0), 25.0);
        EXPECT_EQ(d.pal(0), 1);
        EXPECT_EQ(d.codecFourCC(), fourCC('M', 'V', 'Q', 'D'));
        EXPECT_STREQ(d.fourCCString(), "RGB3");
        EXPECT_FALSE(d.hasAudio());
        EXPECT_EQ(d.audioBuffer(0), nullptr);

        for (int f : {2, 0, 1}) {
            ASSERT_EQ(d.decodeFrame(f, 0), 0);
            ZImage out;
            d.getFrameRGB(out);
            expectFrame(out, pictures[size_t(f)], c.width, c.height, "getFrameRGB");
        }
        // Next after 1 is 2; past the end fails, naming the file once, and readFrame keeps the
        // last good frame.
        ASSERT_EQ(d.decodeNextFrame(0), 0);
        expectFrame(d.readFrame(2, 0), pictures[2], c.width, c.height, "readFrame");
        const QStringList told = errors(d, [&] {
            EXPECT_EQ(d.decodeFrame(3, 0), 5);
            expectFrame(d.readFrame(3, 0), pictures[2], c.width, c.height, "readFrame after a failure");
        });
        EXPECT_EQ(told, QStringList{QStringLiteral("The video '%1' cannot be read at frame 3: its sample cannot be read")
                                        .arg(path)});

        // Caller memory receives every decoded frame.
        std::vector<uint8_t> memory(size_t(d.frameByteSize()), 0);
        d.setFrameBuffer(memory.data());
        ASSERT_EQ(d.decodeFrame(0, 0), 0);
        ZImage wrapped(c.width, c.height, ZImage::RGB, 8, false, memory.data(), (c.width * 3 + 3) / 4 * 4);
        expectFrame(wrapped, pictures[0], c.width, c.height, "caller memory");
        std::vector<uint8_t> copy(size_t(d.frameByteSize()), 0);
        d.copyFrame(copy.data());
        EXPECT_EQ(std::memcmp(copy.data(), d.frameData(), size_t(c.width) * 3), 0);
    }
}

TEST(IntermediateDecoder, WhatDoesNotOpen)
{
    QTemporaryDir dir;
    const std::vector<std::vector<uint8_t>> one = {noisePicture(32, 16, 1)};
    const std::vector<std::vector<uint8_t>> two = {noisePicture(32, 16, 1), noisePicture(32, 16, 2)};
    ASSERT_TRUE(writeMvqdMov(dir.filePath("one.mov"), 32, 16, one, 30));
    ASSERT_TRUE(writeMvqdMov(dir.filePath("avc.mov"), 32, 16, two, 30, {}, fourCC('a', 'v', 'c', '1')));

    ZVideoDecoderPipelineMVQD d;
    QStringList e = errors(d, [&] { EXPECT_FALSE(d.open(dir.filePath("absent.mov"), 0)); });
    EXPECT_EQ(e, QStringList{QStringLiteral("Cannot open (input) MOV file '%1'").arg(dir.filePath("absent.mov"))});
    EXPECT_EQ(d.frameCount(0), 0);
    EXPECT_EQ(d.decodeFrame(0, 0), 5);
    // A one-sample file has no second sample to prepare from; another codec fails silently.
    e = errors(d, [&] { EXPECT_FALSE(d.open(dir.filePath("one.mov"), 0)); });
    EXPECT_TRUE(e.isEmpty());
    e = errors(d, [&] { EXPECT_FALSE(d.open(dir.filePath("avc.mov"), 0)); });
    EXPECT_TRUE(e.isEmpty());
    EXPECT_EQ(d.decodeFrame(0, 0), 5);
}

TEST(IntermediateDecoder, SoundTracksAndPacketReads)
{
    QTemporaryDir dir;
    const std::vector<std::vector<uint8_t>> pictures = {noisePicture(64, 32, 1), noisePicture(64, 32, 2)};
    const QString path = dir.filePath("sound.mov");
    ASSERT_TRUE(writeMvqdMov(path, 64, 32, pictures, 25,
                             {{fourCC('s', 'o', 'w', 't'), 2, 4800, 1}, {fourCC('m', 'p', '4', 'a'), 2, 10, 0},
                              {fourCC('s', 'o', 'w', 't'), 2, 4096, 1024}}));
    ASSERT_TRUE(makeLastPcmEntryPacketed(path));
    ZVideoDecoderPipelineMVQD d;
    QStringList e;
    e = errors(d, [&] { ASSERT_TRUE(d.open(path, 0)); });
    EXPECT_EQ(e, QStringList{QStringLiteral("Audio codec 'mp4a' is not supported for track #1")});
    EXPECT_TRUE(d.hasAudio());
    EXPECT_EQ(d.audioStreamCount(), 3);
    EXPECT_EQ(d.audioFourCC(0), fourCC('s', 'o', 'w', 't'));
    EXPECT_EQ(d.audioFourCC(1), 0u);
    EXPECT_EQ(d.audioBuffer(1), nullptr);
    EXPECT_EQ(d.readAudio(100, 1), 0);
    EXPECT_EQ(d.frameCount(1), 4800);
    EXPECT_EQ(d.audioSampleRate(0), 48000);
    EXPECT_EQ(d.audioChannels(0), 2);
    EXPECT_EQ(d.audioBitsPerSample(0), 16);
    EXPECT_EQ(d.audioBytesPerSample(0), 2);

    // One frame a sample: a read takes exactly the frames asked for.
    EXPECT_EQ(d.framesPerPacket(0), 1u);
    d.setAudioPosition(1000, 0);
    ASSERT_EQ(d.readAudio(300, 0), 300);
    const PcmBuffer* pcm = d.audioBuffer(0);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->ptr()[0] | pcm->ptr()[1] << 8, 1000);
    EXPECT_EQ(d.audioPosition(0), 1300u);
    // Frame 25 at 25 fps plays at 1 s: sample 48000.
    d.seekAudioToFrame(25, 0, 0);
    EXPECT_EQ(d.audioPosition(0), 48000u);

    // Packets of 1024 frames: 1000 frames from 100 take packets 0 and 1, from byte 100 x 4.
    EXPECT_EQ(d.framesPerPacket(2), 1024u);
    d.setAudioPosition(100, 2);
    ASSERT_EQ(d.readAudio(1000, 2), 1000);
    pcm = d.audioBuffer(2);
    EXPECT_EQ(pcm->samples(), 1000);
    for (int f : {0, 923, 999}) {
        const uint8_t* frame = pcm->ptr() + 4 * f;
        EXPECT_EQ(frame[0] | frame[1] << 8, 100 + f) << f;
        EXPECT_EQ(frame[2] | frame[3] << 8, 100 + f) << f;
    }
    EXPECT_EQ(d.audioPosition(2), 1100u);
    EXPECT_EQ(d.frameCount(3), 4);
    // Up to the track's end the packet count stops at its last packet.
    d.setAudioPosition(3000, 2);
    EXPECT_EQ(d.readAudio(1096, 2), 1096);
    EXPECT_EQ(d.readAudio(10, 2), 0);
}

// A damaged file: a frame of 1000 s (the slowest rate the reader gives, 0.001 fps) and sound
// at 2 GHz. The sample of a late frame lies beyond any 64-bit count, and a seek there reaches
// the track's end.
TEST(IntermediateDecoder, ASeekPastAnySampleCountGoesToTheTrackEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("slow.mov");
    ASSERT_TRUE(writeMvqdMov(path, 64, 32, {noisePicture(64, 32, 1), noisePicture(64, 32, 2)}, 1,
                             {{fourCC('s', 'o', 'w', 't'), 2, 4800, 1, 2000000000u}}, fourCC('M', 'V', 'Q', 'D'),
                             1000000));
    ZVideoDecoderPipelineMVQD d;
    ASSERT_TRUE(d.open(path, 0));
    ASSERT_EQ(d.frameRate(0), 0.001);
    ASSERT_EQ(d.audioSampleRate(0), 2000000000);
    // Frame 1 starts after 1,000,000 ms: sample 2e12.
    d.seekAudioToFrame(1, 0, 0);
    EXPECT_EQ(d.audioPosition(0), 2000000000000u);
    d.seekAudioToFrame(1000000000, 0, 0);
    EXPECT_EQ(d.audioPosition(0), 4800u);
    EXPECT_EQ(d.readAudio(10, 0), 0);
}

// The decode pipe's sound: every channel of a multichannel file comes back as it was stored,
// in its place, whatever speaker layout the file names, and the pipe tells the layout.

#include "ZCodecDecodePipe.h"
#include "SoundChannels.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

TEST(CodecDecodeSound, ChannelsOfAnyLayoutComeBackUnmixed)
{
    QTemporaryDir dir;
    // Channel c holds the constant (c + 1) x 0.05 of full scale.
    struct Layout
    {
        const char* name;
        int channels;
        uint64_t mask;
    };
    const Layout layouts[] = {{"2.1", 3, 0x0b}, {"3.0", 3, 0x07}, {"5.1(side)", 6, 0x60f}, {"7.0", 7, 0x637}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        QStringList values;
        for (int c = 0; c < layout.channels; ++c)
            values << QString::number(0.05 * (c + 1));
        const QString path = dir.filePath("sound.wav");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                QStringLiteral("aevalsrc=%1:channel_layout=%2:sample_rate=48000").arg(values.join('|'), layout.name),
                                "-t", "0.1", "-c:a", "pcm_s16le", path});
        ASSERT_TRUE(ffmpeg.waitForFinished(-1));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().constData();
        std::string error;
        auto pipe = CodecDecodePipe::create(path.toStdString(), false, &error);
        ASSERT_TRUE(pipe) << error;
        ASSERT_EQ(pipe->audioStreamCount(), 1);
        ASSERT_EQ(pipe->selectAudioStream(0), 0);
        const int channels = layout.channels;
        ASSERT_EQ(pipe->audioChannels(0), channels);
        EXPECT_EQ(pipe->audioChannelMask(0), layout.mask);
        ASSERT_EQ(pipe->readAudio(4800), 4800);
        const PcmBuffer* pcm = pipe->pcm(0);
        ASSERT_EQ(pcm->channels(), channels);
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm->ptr());
        for (int j = 0; j < 4800; j += 97)
            for (int c = 0; c < channels; ++c)
                ASSERT_LE(std::abs(s[j * channels + c] - int(0.05 * (c + 1) * 32767)), 2) << "sample " << j << ", channel " << c;
    }
}

// AAC whose layout the decoder cannot name, its speakers in a program configuration element: the
// pipe takes them from the stream's configuration and gives the samples in the order of their
// bits, also when the element lists the back centre before the back pair. A configuration that
// leaves a channel without a speaker (the LFE channel written as a single side channel) names
// none: the channels stay in their decoded order.
TEST(CodecDecodeSound, AacSpeakersComeFromItsConfiguration)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        const char* layout;
        int channels;
        QByteArray pce, patched; // the configuration as written, and in its place
        uint64_t mask;
    };
    const QByteArray hexagonal = QByteArray::fromHex("118004c808002008840d");
    const Case cases[] = {
        {"hexagonal", "hexagonal", 6, {}, {}, 0x137},
        {"back centre first", "hexagonal", 6, hexagonal, QByteArray::fromHex("118004c8080020 00c40d"), 0x137},
        {"6.1", "6.1", 7, {}, {}, 0},
    };
    const double amplitude = 0.25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.m4a").arg(c.name));
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                ztest::channelTonesSource(c.layout, c.channels, -1, amplitude, 48000, 0.6), "-c:a", "aac", path});
        ASSERT_TRUE(ffmpeg.waitForFinished(-1));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().constData();
        if (!c.pce.isEmpty()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll();
            ASSERT_EQ(bytes.count(c.pce), 1);
            bytes.replace(c.pce, c.patched);
            ASSERT_TRUE(f.seek(0));
            ASSERT_EQ(f.write(bytes), bytes.size());
        }
        std::string error;
        auto pipe = CodecDecodePipe::create(path.toStdString(), false, &error);
        ASSERT_TRUE(pipe) << error;
        ASSERT_EQ(pipe->selectAudioStream(0), 0);
        ASSERT_EQ(pipe->audioChannels(0), c.channels);
        EXPECT_EQ(pipe->audioChannelMask(0), c.mask);
        const int frames = 24000;
        ASSERT_EQ(pipe->readAudio(frames), frames);
        const PcmBuffer* pcm = pipe->pcm(0);
        ASSERT_EQ(pcm->channels(), c.channels);
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm->ptr());
        for (int k = 0; k < c.channels; ++k) {
            std::vector<float> x(static_cast<size_t>(frames));
            for (int j = 0; j < frames; ++j)
                x[size_t(j)] = float(s[j * c.channels + k]) / 32768.0f;
            for (int o = 0; o < c.channels; ++o) {
                const double level = ztest::toneAmplitude(x, 48000, ztest::channelToneHz(o, false), 4800, 12000);
                if (o == k)
                    EXPECT_NEAR(level, amplitude, amplitude * 0.12) << "channel " << k;
                else
                    EXPECT_LT(level, amplitude * 0.05) << "tone of channel " << o << " in channel " << k;
            }
        }
    }
}

// A stream whose blocks change their channels or rate midway (two recordings spliced, or a
// damaged block header): every block is read into the stream's own channels at its rate, the
// time line kept. The first part is a stereo tone, the second a mono one at another rate.
TEST(CodecDecodeSound, BlocksOfOtherChannelsOrRateAreReadAsTheStreams)
{
    QTemporaryDir dir;
    const auto write = [&dir](const QString& name, const QStringList& sound) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                           "color=c=gray:s=64x48:r=25", "-f", "lavfi", "-i",
                                           "sine=f=440:sample_rate=48000", "-t", "1"}
                                   + sound + QStringList{"-c:a", "mp2", "-c:v", "mpeg2video", dir.filePath(name)});
        EXPECT_TRUE(ffmpeg.waitForFinished(-1));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().constData();
    };
    write("a.mpg", {"-ac", "2", "-ar", "48000"});
    write("b.mpg", {"-ac", "1", "-ar", "44100"});
    // Program streams join end to end.
    QFile joined(dir.filePath("ab.mpg"));
    ASSERT_TRUE(joined.open(QIODevice::WriteOnly));
    for (const char* part : {"a.mpg", "b.mpg"}) {
        QFile f(dir.filePath(part));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        joined.write(f.readAll());
    }
    joined.close();

    std::string error;
    auto pipe = CodecDecodePipe::create(joined.fileName().toStdString(), false, &error);
    ASSERT_TRUE(pipe) << error;
    // The stream's channels and rate are those the demuxer found first (it may look into
    // either part).
    ASSERT_EQ(pipe->audioChannels(0), 2);
    const int rate = pipe->audioSampleRate(0);
    ASSERT_TRUE(rate == 48000 || rate == 44100) << rate;
    ASSERT_EQ(pipe->selectAudioStream(0), 0);
    std::vector<int16_t> samples;
    for (;;) {
        const int got = pipe->readAudio(4800);
        if (got <= 0)
            break;
        const PcmBuffer* pcm = pipe->pcm(0);
        ASSERT_EQ(pcm->channels(), 2);
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm->ptr());
        samples.insert(samples.end(), s, s + size_t(got) * 2);
    }
    // Two seconds at the stream's rate, within a block of each end.
    EXPECT_NEAR(double(samples.size() / 2), 2.0 * rate, 2304.0);
    // Both channels carry the tone in both parts.
    for (size_t from : {size_t(rate / 4), size_t(rate * 5 / 4), size_t(rate * 7 / 4)}) {
        int peakLeft = 0, peakRight = 0;
        for (size_t j = from; j < from + size_t(rate / 20) && 2 * j + 1 < samples.size(); ++j) {
            peakLeft = std::max(peakLeft, std::abs(int(samples[2 * j])));
            peakRight = std::max(peakRight, std::abs(int(samples[2 * j + 1])));
        }
        EXPECT_GT(peakLeft, 1500) << "at sample " << from;
        EXPECT_GT(peakRight, 1500) << "at sample " << from;
    }
}

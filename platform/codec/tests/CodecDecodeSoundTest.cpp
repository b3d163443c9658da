// The decode pipe's sound: every channel of a multichannel file comes back as it was stored,
// in its place, whatever speaker layout the file names, and the pipe tells the layout.

#include "ZCodecDecodePipe.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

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

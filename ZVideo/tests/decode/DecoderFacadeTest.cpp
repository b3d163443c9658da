// The decoder facade's choice of back-end and the probe: container first for MOV, MP4 and M4V
// names in any letter case, the codec back-end where the container gives no video, chapters
// that do not match, image sequences one millisecond shorter, timecode and camera-maker marks.

#include "ZVideo/tests/FfmpegClips.h"
#include "ZVideo/tests/decode/MvqdMovFile.h"

#include "MovParserLib/src/tests/MovTestSupport.h"

#include "MovFileWriter.h"
#include "decode/ZVideoDecoderPipeline.h"
#include "ZLog.h"

#include <QFile>
#include <QStringList>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace mvqdtest;
using zclips::makeNumberedClip;
using zclips::runFfmpeg;

namespace {

class DecoderFacade : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        mp4 = dir->filePath("clip.mp4");
        ok = makeNumberedClip(mp4, 80, 48, "25", 100, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok) << "ffmpeg (scripts/install-deps.sh) failed"; }
    static QString copyAs(const QString& from, const QString& name)
    {
        const QString to = dir->filePath(name);
        QFile::remove(to);
        EXPECT_TRUE(QFile::copy(from, to));
        return to;
    }

    static QTemporaryDir* dir;
    static QString mp4;
    static bool ok;
};

QTemporaryDir* DecoderFacade::dir = nullptr;
QString DecoderFacade::mp4;
bool DecoderFacade::ok = false;

} // namespace

TEST_F(DecoderFacade, MovNamesInAnyCaseAreProbedThroughTheContainer)
{
    for (const char* name : {"clip.MP4", "clip.Mov", "clip.m4v"}) {
        const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(copyAs(mp4, name), 0);
        // The container's codec code, first character most significant.
        EXPECT_EQ(uint32_t(info.fourCC), fourCC('a', 'v', 'c', '1')) << name;
        EXPECT_EQ(info.width, 80);
        EXPECT_EQ(info.height, 48);
        EXPECT_EQ(info.frameRate, 25.0);
        EXPECT_EQ(info.frameCount, 100);
        EXPECT_EQ(info.duration, 4000u);
        EXPECT_FALSE(info.isVexanFile);
    }
    // The same stream under another name goes to the codec back-end: the pixel code.
    const VideoFileInfo mkv = ZVideoDecoderPipeline::readVideoInfo(copyAs(mp4, "clip.mkv"), 0);
    EXPECT_EQ(mkv.width, 80);
    EXPECT_EQ(mkv.frameCount, 100);
    EXPECT_NE(uint32_t(mkv.fourCC), fourCC('a', 'v', 'c', '1'));
    EXPECT_NE(mkv.fourCC, 0);
}

TEST_F(DecoderFacade, ContainerWithoutVideoFallsBackToTheCodecProbe)
{
    // A Matroska file named .mov: the container cannot read it, the codec back-end can.
    const QString ts = dir->filePath("stream.mov");
    ASSERT_TRUE(makeNumberedClip(ts, 80, 48, "25", 10, {"-c:v", "libx264", "-f", "matroska"}));
    const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(ts, 0);
    EXPECT_EQ(info.width, 80);
    EXPECT_EQ(info.frameRate, 25.0);
    EXPECT_NE(info.fourCC, 0);
    // A MOV holding sound only gives zeros after both probes.
    const QString sound = dir->filePath("sound.mov");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "1", "-c:a", "pcm_s16le", sound}));
    const VideoFileInfo none = ZVideoDecoderPipeline::readVideoInfo(sound, 0);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.frameRate, 0.0);
}

TEST_F(DecoderFacade, TimecodeAndCameraMakerMarks)
{
    const QString tc = dir->filePath("tc.mov");
    ASSERT_TRUE(makeNumberedClip(tc, 80, 48, "30", 10,
                                 {"-c:v", "libx264", "-timecode", "10:00:00:00", "-metadata:s:v", "handler_name=Vexan"}));
    VideoFileInfo copy;
    {
        const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(tc, 0);
        EXPECT_TRUE(info.isVexanFile);
        EXPECT_EQ(info.startTimeCode.hours, 10);
        EXPECT_EQ(info.startTimeCode.minutes, 0);
        EXPECT_EQ(info.startTimeCode.framesPerSecond, 30);
        copy = info;
    }
    EXPECT_EQ(copy.startTimeCode.hours, 10);
    // No timecode reference: an empty record.
    const VideoFileInfo plain = ZVideoDecoderPipeline::readVideoInfo(mp4, 0);
    EXPECT_EQ(plain.startTimeCode.hours, 0);
    EXPECT_EQ(plain.startTimeCode.framesPerSecond, 0);
    EXPECT_TRUE(plain.startTimeCode.name.isEmpty());
}

TEST_F(DecoderFacade, SequencesChaptersAndDurations)
{
    for (int n = 0; n < 100; ++n) {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::gray);
        ASSERT_TRUE(image.save(dir->filePath(QString::asprintf("shot_%03d.png", n))));
    }
    const QString zvi = dir->filePath("seq.zvi");
    QFile f(zvi);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<vvpjinput><frames files=\"shot_%03d.png\" start=\"0\" end=\"99\" framerate=\"25\"/></vvpjinput>");
    f.close();
    const VideoFileInfo sequence = ZVideoDecoderPipeline::readVideoInfo(zvi, 0);
    EXPECT_EQ(sequence.frameCount, 100);
    EXPECT_EQ(sequence.duration, 3999u);
    EXPECT_EQ(sequence.fourCC, 0);
    EXPECT_EQ(ZVideoDecoderPipeline::readVideoInfo(mp4, 0).duration, 4000u);

    const QString a = dir->filePath("GP01.mp4"), b = dir->filePath("GP02.mp4"), c = dir->filePath("GP03.mp4");
    ASSERT_TRUE(makeNumberedClip(a, 80, 48, "30", 30, {"-c:v", "libx264"}));
    ASSERT_TRUE(makeNumberedClip(b, 80, 48, "30", 15, {"-c:v", "libx264"}));
    ASSERT_TRUE(makeNumberedClip(c, 80, 48, "30000/1001", 15, {"-c:v", "libx264"}));
    const VideoFileInfo chapters = ZVideoDecoderPipeline::readVideoInfo(QStringLiteral("<chaptered>%1;%2</chaptered>").arg(a, b), 0);
    EXPECT_EQ(chapters.frameCount, 45);
    EXPECT_EQ(chapters.duration, 1500u);
    EXPECT_EQ(chapters.fourCC, 0);
    const VideoFileInfo mismatch = ZVideoDecoderPipeline::readVideoInfo(QStringLiteral("<chaptered>%1;%2</chaptered>").arg(c, a), 0);
    EXPECT_EQ(mismatch.width, 0);
    EXPECT_EQ(mismatch.frameCount, 0);
    EXPECT_EQ(mismatch.fourCC, 0);
}

TEST_F(DecoderFacade, OpenChoosesTheBackEnd)
{
    const std::vector<std::vector<uint8_t>> pictures = {noisePicture(32, 16, 1), noisePicture(32, 16, 2)};
    const QString mov = dir->filePath("intermediate.mov");
    ASSERT_TRUE(writeMvqdMov(mov, 32, 16, pictures, 30));

    ZVideoDecoderPipeline p;
    // Before any open every call fails.
    EXPECT_EQ(p.backendKind(), ZVideoDecoderPipeline::Backend::None);
    EXPECT_NE(p.decodeFrame(0, 0), 0);
    EXPECT_EQ(p.width(), 0);
    EXPECT_TRUE(p.readFrame(0, 0).isEmpty());
    EXPECT_EQ(p.frameData(), nullptr);

    ASSERT_TRUE(p.open(mov, 0));
    EXPECT_EQ(p.backendKind(), ZVideoDecoderPipeline::Backend::Intermediate);
    EXPECT_EQ(p.codecFourCC(), fourCC('M', 'V', 'Q', 'D'));
    ASSERT_EQ(p.decodeFrame(1, 0), 0);
    ZImage frame;
    p.getFrameRGB(frame);
    ASSERT_FALSE(frame.isEmpty());
    EXPECT_EQ(frame.line(0)[0], pictures[1][2]);

    // The same stream named .avi goes to the codec back-end, which cannot read it; the back-end
    // stays attached and its reason reaches the facade.
    QSignalSpy spy(p.messageConnector(), &ZMessageConnector::errorMessage);
    EXPECT_FALSE(p.open(copyAs(mov, "intermediate.avi"), 0));
    EXPECT_EQ(p.backendKind(), ZVideoDecoderPipeline::Backend::Codec);
    EXPECT_FALSE(spy.isEmpty());

    ASSERT_TRUE(p.open(mp4, 0));
    EXPECT_EQ(p.backendKind(), ZVideoDecoderPipeline::Backend::Codec);
    EXPECT_EQ(p.frameCount(0), 100);
    ASSERT_EQ(p.decodeFrame(42, 0), 0);
    ZImage rgb;
    p.getFrameRGB(rgb);
    EXPECT_EQ(zclips::readFrameNumber(rgb), 42);
}

// A ".zvi" file names a sequence description and nothing else: one refused for its nesting
// depth is opened by the sequence back-end, which fails with one message of the facade, and
// probes as no video; it is never handed to a codec back-end as a video file. The file and the
// reason are logged once, however often the file is read.
TEST_F(DecoderFacade, ARefusedDescriptionFileIsNoVideo)
{
    const QString zvi = dir->filePath("deep.ZVI");
    QFile f(zvi);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<vvpjinput><frames files=\"img/%04d.jpg\" start=\"1\" end=\"5\"/>" + QByteArray("<n>").repeated(300)
            + QByteArray("</n>").repeated(300) + "</vvpjinput>");
    f.close();
    if (!ZLog::instance())
        ZLog::createInstance();
    QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
    const QString reason = "The image sequence " + zvi + " can not be read: The document is nested deeper than 256 levels (line 1).";

    ZVideoDecoderPipeline p;
    QSignalSpy errors(p.messageConnector(), &ZMessageConnector::errorMessage);
    EXPECT_FALSE(p.open(zvi, 0));
    EXPECT_EQ(p.backendKind(), ZVideoDecoderPipeline::Backend::Sequence);
    ASSERT_EQ(errors.size(), 1) << "no codec back-end tried the file";
    EXPECT_EQ(errors.first().first().toString(), "The image sequence " + zvi + " can not be read");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.takeFirst().first().toString(), reason);

    const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(zvi, 0);
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.frameCount, 0);
    EXPECT_TRUE(logged.isEmpty());
}

// Probing files that are not the camera maker's prints nothing: ffmpeg's MP4 and MOV, and a MOV
// of the system's own writer, whose tracks carry no handler name.
TEST_F(DecoderFacade, ProbingOrdinaryFilesPrintsNothing)
{
    using namespace Vexan::MovParserLib;
    const QString mov = dir->filePath("plain.mov");
    ASSERT_TRUE(makeNumberedClip(mov, 80, 48, "30", 10, {"-c:v", "libx264"}));
    const QString own = dir->filePath("own.mov");
    {
        MovFileWriter w;
        ASSERT_EQ(w.Open(own, 0), 0u);
        ASSERT_EQ(w.AddVideoTrack(80, 48, 1000, 25000, 1, 1, 24, fourCC('a', 'v', 'c', '1'), 0, nullptr, nullptr), 0u);
        SampleBuffer sample;
        sample.syncSample = true;
        std::vector<uint8_t> bytes(64, 1);
        ASSERT_EQ(sample.Init(bytes.size(), bytes.data()), GenericBuffer::ERROR_OKAY);
        ASSERT_EQ(w.WriteVideoSamples(sample, 0), 0u);
        ASSERT_EQ(w.Close(false, 0, 0), 0u);
    }
    for (const QString& path : {mp4, mov, own}) {
        VideoFileInfo info;
        const std::string printed = movtest::captureStderr([&] { info = ZVideoDecoderPipeline::readVideoInfo(path, 0); });
        EXPECT_EQ(printed, "") << qPrintable(path);
        EXPECT_FALSE(info.isVexanFile);
        EXPECT_EQ(info.width, 80);
    }
}

// A fragmented MP4 is probed through the container reader, which reads its fragments' samples,
// without a word on the standard error.
TEST_F(DecoderFacade, FragmentedFilesAreProbedThroughTheContainerSilently)
{
    const QString fragmented = dir->filePath("fragmented.mp4");
    ASSERT_TRUE(makeNumberedClip(fragmented, 80, 48, "25", 50,
                                 {"-c:v", "libx264", "-g", "10", "-movflags", "frag_keyframe+empty_moov"}));
    VideoFileInfo info;
    const std::string printed = movtest::captureStderr([&] { info = ZVideoDecoderPipeline::readVideoInfo(fragmented, 0); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(info.width, 80);
    EXPECT_EQ(info.frameCount, 50);
    EXPECT_EQ(info.frameRate, 25.0);
}

// The numbers ffmpeg shows at the frame times of a numbered clip (its decode at the constant
// rate, as a player shows it: a picture stays until the next one's time); empty on failure.
static std::vector<int> ffmpegNumbersAtFrameTimes(const QString& path, const QString& rate, int width, int height)
{
    const QString raw = path + ".grey";
    if (!runFfmpeg({"-i", path, "-an", "-fps_mode", "cfr", "-r", rate, "-pix_fmt", "gray", "-f", "rawvideo", raw}))
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<int> numbers;
    const int size = width * height;
    for (int at = 0; at + size <= bytes.size(); at += size) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(bytes.constData()) + at + (height / 2) * width;
        int n = 0;
        for (int b = 0; b < 10; ++b)
            if (row[(2 * b + 1) * width / 20] > 128)
                n |= 1 << b;
        numbers.push_back(n);
    }
    return numbers;
}

// "ffmpeg -t 2 -c copy", the lossless cut every user makes, keeps the source's composition
// delay in the media header, which then lasts longer than the samples: the clip keeps the
// source's rate (as ffprobe reads it), its frame count is ffprobe's, and every frame shows what
// ffmpeg shows at its time (the cut drops the B-frames before its last picture).
TEST_F(DecoderFacade, ClipsCutWithoutReencodingKeepTheirRateAndFrames)
{
    for (const QString rate : {QStringLiteral("30"), QStringLiteral("30000/1001"), QStringLiteral("25")}) {
        SCOPED_TRACE(rate.toStdString());
        const QString whole = dir->filePath("whole.mp4"), cut = dir->filePath("cut.mp4");
        ASSERT_TRUE(makeNumberedClip(whole, 80, 48, rate, 90, {"-c:v", "libx264", "-bf", "2", "-g", "30"}));
        ASSERT_TRUE(runFfmpeg({"-i", whole, "-t", "2", "-c", "copy", cut}));
        QString probed;
        ASSERT_TRUE(runFfmpeg({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate", "-of",
                               "csv=p=0", cut},
                              &probed, "ffprobe"));
        const QStringList fraction = probed.trimmed().split(QLatin1Char('/'));
        ASSERT_EQ(fraction.size(), 2) << probed.toStdString();
        const double wanted = std::round(fraction[0].toDouble() / fraction[1].toDouble() * 1000.0) / 1000.0;
        const long long frames = zclips::probeCountedFrames(cut);
        ASSERT_GT(frames, 40);
        const std::vector<int> shown = ffmpegNumbersAtFrameTimes(cut, rate, 80, 48);
        ASSERT_GE(shown.size(), size_t(frames));

        const VideoFileInfo info = ZVideoDecoderPipeline::readVideoInfo(cut);
        EXPECT_EQ(info.frameRate, wanted);
        EXPECT_EQ(info.frameCount, frames);

        ZVideoDecoderPipeline p;
        ASSERT_TRUE(p.open(cut, 0));
        EXPECT_NEAR(p.frameRate(0), wanted, 0.001);
        EXPECT_EQ(p.frameCount(0), frames);
        for (int i = 0; i < int(frames); ++i) {
            ASSERT_EQ(p.decodeFrame(i, 0), 0) << i;
            ZImage rgb;
            p.getFrameRGB(rgb);
            EXPECT_EQ(zclips::readFrameNumber(rgb), shown[size_t(i)]) << "frame " << i;
        }
    }
}

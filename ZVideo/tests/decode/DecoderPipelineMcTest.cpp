/*
 * Exercises the decoding pipeline on small generated clips whose pictures carry their own frame
 * number, so that a test can tell which frame it got from the pixels alone. The fixture makes the
 * clips once and shares their directory; the tests open them read-only and write extra files under
 * other names. The usual path is open(), a decode call, then a look at the result through
 * getFrameRGB(), frameData() or copyFrame(). Sound is checked byte for byte against samples
 * extracted by ffmpeg. The remaining tests cover failing opens, the frame-to-sample arithmetic and
 * pipelines running on several threads.
 */
#include "decode/ZVideoDecoderPipelineMc.h"

#include "ZVideo/tests/FfmpegClips.h"

#include "ZCodecFrame.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// The first three are codes that clips are expected to open with; BGR3 is the one expected after
// allocateFrame().
constexpr uint32_t kI420 = codecPixelCode("I420");
constexpr uint32_t kUYVY = codecPixelCode("UYVY");
constexpr uint32_t kBGRA = codecPixelCode("BGRA");
constexpr uint32_t kBGR3 = codecPixelCode("BGR3");

// One generated file together with what the pipeline must report for it. The name's extension also
// selects the container.
struct Clip
{
    const char* name;
    const char* rate;
    int frames;
    QStringList encoding;
    uint32_t fourCC;
    // Expected pal(0): 1 for the 25 and 50 fps clips, 0 for 30 and 30000/1001.
    int pal;
};

// The clips the decoder is checked on, made once for the suite.
class DecoderClips : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the clips are shared: a test that altered
    // one would change the input of those after it.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        ASSERT_TRUE(dir->isValid());
        for (const Clip& c : clips()) {
            ASSERT_TRUE(zclips::makeNumberedClip(path(c.name), 160, 96, QString::fromLatin1(c.rate), c.frames,
                                                 c.encoding))
                << c.name;
        }
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the directory and the clips in it.
        delete dir;
        dir = nullptr;
    }

    static const std::vector<Clip>& clips()
    {
        // Built on first use. h264.mp4 has key frames 30 apart, with scene-cut ones turned off,
        // and up to 3 B-frames in a row, so most accesses must decode from an earlier key frame
        // and put pictures back in display order: frame 77 depends on the group starting at 60.
        // Other tests rely on its 150 frames.
        static const std::vector<Clip> list = {
            {"h264.mp4", "30", 150,
             {"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "30", "-sc_threshold", "0", "-pix_fmt",
              "yuv420p"},
             kI420, 0},
            {"yuvj.mp4", "50", 60,
             {"-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-vf", "scale=out_range=full", "-pix_fmt",
              "yuvj420p"},
             kI420, 1},
            {"uyvy.mov", "25", 40, {"-c:v", "rawvideo", "-pix_fmt", "uyvy422"}, kUYVY, 1},
            {"bgra.mov", "30000/1001", 40, {"-c:v", "rawvideo", "-pix_fmt", "bgra"}, kBGRA, 0},
        };
        return list;
    }

    static QString path(const char* name) { return dir->filePath(QString::fromLatin1(name)); }

    // Takes the number from the decoded picture and not from any counter of the pipeline, so a
    // wrong seek shows up even where the decode call returned 0.
    static int shownNumber(ZVideoDecoderPipelineInterface& p)
    {
        ZImage rgb;
        p.getFrameRGB(rgb);
        return zclips::readFrameNumber(rgb);
    }

    static QTemporaryDir* dir;
};

QTemporaryDir* DecoderClips::dir = nullptr;

TEST_F(DecoderClips, EveryAccessGivesTheFrameAsked)
{
    for (const Clip& c : clips()) {
        SCOPED_TRACE(c.name);
        ZVideoDecoderPipelineMc p;
        ASSERT_TRUE(p.open(path(c.name), 0)) << p.messageConnector()->lastError().toStdString();
        EXPECT_EQ(p.fourCC(), c.fourCC);
        EXPECT_EQ(std::string(p.fourCCString()), codecPixelCodeText(c.fourCC));
        EXPECT_EQ(p.width(), 160);
        EXPECT_EQ(p.height(), 96);
        EXPECT_EQ(p.pal(0), c.pal);
        // No decode call has been made yet: open() itself has to leave frame 0 ready.
        EXPECT_EQ(shownNumber(p), 0);
        const int count = p.frameCount(0);
        EXPECT_EQ(count, c.frames);
        // The count must agree both with the frames asked of the generator and with the helper's
        // own probe of the file.
        EXPECT_EQ(count, zclips::probeCountedFrames(path(c.name)));

        // A fixed seed repeats the same accesses on each run, so a failure can be reproduced. The
        // distribution includes both ends, 0 and count - 1.
        std::mt19937 random(46);
        std::uniform_int_distribution<int> any(0, count - 1);
        for (int i = 0; i < 100; ++i) {
            const int n = any(random);
            ASSERT_EQ(p.decodeFrame(n, 0), 0) << n;
            ASSERT_EQ(shownNumber(p), n);
        }
        // Runs of next frames from random starts, one of them up to the last frame.
        for (int start : {any(random), any(random), count - 12, 0}) {
            ASSERT_EQ(p.decodeFrame(start, 0), 0);
            // At most 39 steps follow a start, cut at the clip's end: with 150 frames, the start
            // 138 runs up to 149 and the start 0 up to 39.
            for (int n = start + 1; n < std::min(count, start + 40); ++n) {
                ASSERT_EQ(p.decodeNextFrame(0), 0) << n;
                ASSERT_EQ(shownNumber(p), n);
            }
        }
        for (int i = 0; i < 20; ++i) {
            const int n = any(random);
            EXPECT_EQ(zclips::readFrameNumber(p.readFrame(n, 0)), n);
        }
        ASSERT_EQ(p.decodeFrame(count - 1, 0), 0);
        EXPECT_NE(p.decodeNextFrame(0), 0); // past the last frame
        // Going past the end has to fail by either call, and the failure must not spoil the
        // pipeline: the last frame is then asked for again and its number read.
        EXPECT_NE(p.decodeFrame(count, 0), 0);
        EXPECT_EQ(p.decodeFrame(count - 1, 0), 0);
        EXPECT_EQ(shownNumber(p), count - 1);
    }
}

TEST_F(DecoderClips, LumaOfPlanarFramesIsTheDecodersOwnPlane)
{
    ZVideoDecoderPipelineMc p;
    ASSERT_TRUE(p.open(path("h264.mp4"), 0));
    ZImage luma;
    p.getFrameLuma(luma);
    ASSERT_FALSE(luma.isEmpty());
    // The same address means the image is a view of the pipeline's frame memory and not a copy. It
    // must not be used after the pipeline is gone, and its content changes with each decode.
    EXPECT_EQ(luma.data(), p.frameData());
    EXPECT_EQ(luma.componentsPerPixel(), 1);
    EXPECT_EQ(zclips::readFrameNumber(luma), 0);
    ASSERT_EQ(p.decodeFrame(77, 0), 0);
    EXPECT_EQ(zclips::readFrameNumber(luma), 77); // the next decode shows through

    // Other formats: the grey conversion of the RGB frame.
    ZVideoDecoderPipelineMc packed;
    ASSERT_TRUE(packed.open(path("uyvy.mov"), 0));
    ASSERT_EQ(packed.decodeFrame(9, 0), 0);
    ZImage grey, rgb, expected;
    packed.getFrameLuma(grey);
    packed.getFrameRGB(rgb);
    rgb.convertTo(expected, ZImage::Grey, 8);
    ASSERT_FALSE(grey.isEmpty());
    ASSERT_EQ(grey.width(), expected.width());
    // Compared row by row over the visible width only, since the two images may pad their rows
    // differently.
    for (int y = 0; y < grey.height(); ++y)
        ASSERT_EQ(0, std::memcmp(grey.line(y), expected.line(y), size_t(grey.width()))) << y;
}

TEST_F(DecoderClips, TvRangeLumaIsExpandedToFullRange)
{
    const QString raw = dir->filePath("tv.mkv"); // no frame count in the header: packets counted
    ASSERT_TRUE(zclips::makeNumberedClip(raw, 160, 96, "30", 4, {"-c:v", "rawvideo", "-pix_fmt", "yuv420p"}));
    ZVideoDecoderPipelineMc p;
    ASSERT_TRUE(p.open(raw, 0));
    ASSERT_EQ(p.fourCC(), kI420);
    EXPECT_EQ(p.frameCount(0), 4);
    ASSERT_EQ(p.decodeFrame(3, 0), 0); // bands 0 and 1 bright, the rest dark
    // Row 48 of 96, at byte 48 x 160 = 7680. The luma plane comes first in I420, so the offset
    // needs no plane start added.
    const uint8_t* row = p.frameData() + 48 * 160;
    // TV range puts black at 16 and white at 235. Stretched to full range, 235 becomes (235 - 16)
    // x 255 / 219 = 255 and 16 becomes 0; without the stretch these exact values would not appear.
    // Columns 8 and 24 lie in the bright bands, 40 and 159 in dark ones.
    EXPECT_EQ(row[8], 255);
    EXPECT_EQ(row[24], 255);
    EXPECT_EQ(row[40], 0);
    EXPECT_EQ(row[159], 0);
}

TEST_F(DecoderClips, ConvertedFramesAndCallerBuffersHoldTheSameBytes)
{
    for (bool convert : {false, true}) {
        SCOPED_TRACE(convert ? "BGR3" : "native");
        ZVideoDecoderPipelineMc p;
        ASSERT_TRUE(p.open(path("h264.mp4"), 0));
        ZImage before;
        // Taken before any conversion, as the reference that the converted frame must match.
        p.getFrameRGB(before);
        if (convert) {
            // Switches the output from the native format to BGR3. This changes frameByteSize(), so
            // it has to come before the caller's buffer is sized below.
            p.allocateFrame();
            EXPECT_EQ(p.fourCC(), kBGR3);
            EXPECT_EQ(std::string(p.fourCCString()), "BGR3");
            EXPECT_EQ(p.frameByteSize(), int(CodecFrame::byteSizeFor(kBGR3, 160, 96)));
            // The current frame was converted at once.
            ZImage after;
            p.getFrameRGB(after);
            ASSERT_EQ(after.width(), before.width());
            for (int y = 0; y < after.height(); ++y)
                ASSERT_EQ(0, std::memcmp(after.line(y), before.line(y), size_t(after.width()) * 3));
        } else {
            // I420 takes 15360 luma bytes plus two chroma planes of 3840 each, 23040 in all.
            EXPECT_EQ(p.frameByteSize(), 160 * 96 * 3 / 2);
        }
        // The two buffers start with different bytes, 0xCD and 0, so they cannot compare equal
        // merely because neither was written.
        std::vector<uint8_t> slot(size_t(p.frameByteSize()), 0xCD), copy(slot.size());
        // From here the pipeline writes its frames straight into slot, which must therefore keep
        // its size and address while decoding goes on.
        p.setFrameBuffer(slot.data());
        EXPECT_EQ(p.frameData(), slot.data());
        for (int n : {1, 2, 3}) {
            ASSERT_EQ(p.decodeNextFrame(0), 0);
            p.copyFrame(copy.data());
            EXPECT_EQ(slot, copy);
            EXPECT_EQ(shownNumber(p), n);
        }
        // RGB frames into an image of the same size keep its buffer.
        ZImage image;
        p.getFrameRGB(image);
        const uint8_t* buffer = image.data();
        ASSERT_EQ(p.decodeNextFrame(0), 0);
        p.getFrameRGB(image);
        EXPECT_EQ(image.data(), buffer);
        // The loop ended on frame 3 and one more step was made, so the reused buffer must now show
        // 4 and not the old picture.
        EXPECT_EQ(zclips::readFrameNumber(image), 4);
    }
}

TEST_F(DecoderClips, ProxyFilesUseTheRestrictedDecoder)
{
    for (const char* name : {"clip.LRV", "clip.lrv", "clip.mp4"}) {
        SCOPED_TRACE(name);
        const QString copy = dir->filePath(QStringLiteral("proxy/") + name);
        QDir().mkpath(dir->filePath("proxy"));
        // QFile::copy() refuses to overwrite. Where the file system ignores case, clip.LRV and
        // clip.lrv are one file, so the previous copy has to go first; its pipeline was already
        // destroyed at the end of the last round.
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(path("h264.mp4"), copy));
        ZVideoDecoderPipelineMc p;
        ASSERT_TRUE(p.open(copy, 0));
        // The three copies have identical content, so only the extension, in either case, can
        // decide the choice.
        EXPECT_EQ(p.usesRestrictedDecoder(), QString::fromLatin1(name).endsWith("lrv", Qt::CaseInsensitive));
        ASSERT_EQ(p.decodeFrame(45, 0), 0);
        EXPECT_EQ(shownNumber(p), 45);
    }
}

TEST_F(DecoderClips, OpenFailuresSayWhy)
{
    const QString missing = dir->filePath("missing.mp4");
    const QString audioOnly = dir->filePath("tone.wav");
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.2", audioOnly}));
    // An H.264 file whose coded pictures are all zero bytes: the container reads, no frame
    // decodes.
    const QString broken = dir->filePath("broken.mp4");
    {
        QFile in(path("h264.mp4"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        // Finds the type tag of the box that holds the coded pictures. Its size stands in the 4
        // bytes before the tag.
        const int mdat = bytes.indexOf("mdat");
        ASSERT_GT(mdat, 4);
        // The size is big-endian: bytes 0, 1, 0, 0 give 65536. The uchar casts keep a byte of 0x80
        // or more from being sign-extended into the higher bits.
        const quint32 size = quint32(uchar(bytes[mdat - 4])) << 24 | quint32(uchar(bytes[mdat - 3])) << 16
                             | quint32(uchar(bytes[mdat - 2])) << 8 | quint32(uchar(bytes[mdat - 1]));
        // The size counts from its own first byte, at mdat - 4. With the tag at 44 and a size of
        // 24, the box spans 40 to 63 and the loop clears 48 to 63, leaving size and tag intact so
        // that the container still parses.
        ASSERT_LE(int(mdat - 4 + size), bytes.size());
        for (int i = mdat + 4; i < int(mdat - 4 + size); ++i)
            bytes[i] = 0;
        QFile out(broken);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    struct Case {
        QString file;
        // Left empty where the text after the file and frame comes from the codec layer and cannot
        // be compared whole.
        QString message;
    };
    const Case cases[] = {
        {missing, QStringLiteral("Can't create decoding pipe for '%1'").arg(missing)},
        {audioOnly, QStringLiteral("No video stream available into '%1'").arg(audioOnly)},
        {broken, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        ZVideoDecoderPipelineMc p;
        QStringList errors;
        // Connected before open(), because the messages are emitted during that call.
        QObject::connect(p.messageConnector(), &ZMessageConnector::errorMessage,
                         [&](const QString& text) { errors << text; });
        EXPECT_FALSE(p.open(c.file, 0));
        ASSERT_FALSE(errors.isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(errors.join("|").toStdString(), c.message.toStdString());
        } else { // the file and the frame, once, then the codec layer's own text
            const QString named = QStringLiteral("The video '%1' cannot be read at frame 0: ").arg(c.file);
            ASSERT_EQ(errors.size(), 1) << errors.join("|").toStdString();
            EXPECT_TRUE(errors[0].startsWith(named) && errors[0].size() > named.size()) << errors[0].toStdString();
        }
    }
    ZVideoDecoderPipelineMc p;
    EXPECT_FALSE(p.open(path("h264.mp4"), 1)); // no second video stream
    EXPECT_FALSE(p.messageConnector()->lastError().isEmpty());
}

TEST(SamplesForFrames, RoundsToTheNearestSample)
{
    // The result is frames x den x rate / num, rounded: one frame at 30000/1001 is 1601.6 samples,
    // so 1602, and five at 44100 Hz are 7357.35, so 7357. A zero rate numerator gives 0, and a
    // result too large for 64 bits gives the largest int64_t.
    struct Case { int64_t frames, num, den, rate, samples; };
    const Case cases[] = {
        {0, 30000, 1001, 48000, 0},       {1, 30000, 1001, 48000, 1602},
        {30, 30000, 1001, 48000, 48048},  {5, 30000, 1001, 44100, 7357},
        {25, 25, 1, 48000, 48000},        {3000000, 60000, 1001, 48000, 2402400000LL},
        {7, 0, 1, 48000, 0},
        // Rates of large terms (a damaged file's): the product needs more than 64 bits, the
        // sample does not, or lies beyond any 64-bit position.
        {1000000, 1000000000, 1000000000, 48000, 48000000000LL},
        {2147483647, 1, 2147483647, 2147483647, std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(samplesForFrames(c.frames, c.num, c.den, c.rate), c.samples) << c.frames << " " << c.rate;
}

TEST_F(DecoderClips, SoundFromAFrameIsTheSourcesSamples)
{
    const QString clip = dir->filePath("sound.mov");
    const QString raw = dir->filePath("sound.s16");
    // The two channels are ramps that wrap at 30011 and 20011, so samples differ from place to
    // place and a block read from a wrong position fails the comparison.
    ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", zclips::numberedSource(160, 96, "30000/1001"), "-f", "lavfi",
                                   "-i", "aevalsrc=exprs='mod(n*7\\,30011)/32768-0.4|-mod(n*3\\,20011)/32768':s=48000",
                                   "-frames:v", "90", "-t", "3.1", "-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-c:a",
                                   "pcm_s16le", clip}));
    // The reference is plain interleaved 16-bit stereo without a header: sample n starts at byte
    // 4n.
    ASSERT_TRUE(zclips::runFfmpeg({"-i", clip, "-map", "0:a:0", "-f", "s16le", "-c:a", "pcm_s16le", raw}));
    QFile rawFile(raw);
    ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly));
    const QByteArray source = rawFile.readAll();

    ZVideoDecoderPipelineMc p;
    ASSERT_TRUE(p.open(clip, 0));
    ASSERT_TRUE(p.hasAudio());
    ASSERT_EQ(p.audioStreamCount(), 1);
    EXPECT_EQ(p.audioFourCC(0), 0x736F7774u);
    // Only one sound track exists, yet an index past it is expected to give the code of track 0.
    EXPECT_EQ(p.audioFourCC(7), 0x736F7774u);
    EXPECT_EQ(p.audioSampleRate(0), 48000);
    EXPECT_EQ(p.audioChannels(0), 2);
    EXPECT_EQ(p.audioBitsPerSample(0), 16);
    EXPECT_EQ(p.audioBytesPerSample(0), 2);

    // One video frame's worth of sound at this rate, 1601.6 samples, rounded up.
    const int block = 1602;
    for (int frame : {0, 45, 1, 89, 30, 31}) {
        SCOPED_TRACE(frame);
        p.seekAudioToFrame(frame, 0, 0);
        const int64_t first = samplesForFrames(frame, 30000, 1001, 48000);
        for (int run = 0; run < 2; ++run) { // the second block continues the first
            const int got = p.readAudio(block, 0);
            const int64_t at = first + int64_t(run) * block;
            // A full block unless the sound ends sooner: with 500 samples left the read must
            // return 500, and 0 once the position is at or past the end.
            const int64_t expected = std::max<int64_t>(0, std::min<int64_t>(block, source.size() / 4 - at));
            ASSERT_EQ(got, expected);
            PcmBuffer* pcm = p.audioBuffer(0);
            ASSERT_NE(pcm, nullptr);
            ASSERT_EQ(pcm->samples(), got);
            ASSERT_EQ(0, std::memcmp(pcm->ptr(), source.constData() + at * 4, size_t(got) * 4));
        }
    }
    // Sound reads leave the video position alone.
    ASSERT_EQ(p.decodeFrame(20, 0), 0);
    // Frame 80 is far from 20, so if sound and video shared one read position, the next picture
    // would not be 21.
    p.seekAudioToFrame(80, 0, 0);
    p.readAudio(block, 0);
    ASSERT_EQ(p.decodeNextFrame(0), 0);
    EXPECT_EQ(shownNumber(p), 21);
    p.setAudioPosition(10, 0);
    ASSERT_EQ(p.readAudio(5, 0), 5);
    // setAudioPosition() counts samples, not video frames: position 10 is byte 40, and 5 samples
    // are 20 bytes.
    EXPECT_EQ(0, std::memcmp(p.audioBuffer(0)->ptr(), source.constData() + 40, 20));
}

TEST_F(DecoderClips, PipelinesOnSeveralThreadsDecodeAlike)
{
    // Each thread owns its pipeline on the same clip; all see the same frames.
    const int threads = 4;
    // Sized before any thread starts and never resized after, so each worker touches only its own
    // element and no lock is needed.
    std::vector<std::vector<uint8_t>> frames(threads);
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the workers are joined before these variables go out of
        // scope.
        workers.emplace_back([&, t]() {
            ZVideoDecoderPipelineMc p;
            if (!p.open(path("h264.mp4"), 0)) {
                ++failures[t];
                return;
            }
            std::vector<uint8_t> frame(size_t(p.frameByteSize()));
            // Mixes jumps back and forth, a step to the next frame (4 to 5) and the last frame,
            // 149.
            for (int n : {70, 3, 120, 4, 5, 149}) {
                if (p.decodeFrame(n, 0) != 0)
                    ++failures[t];
                p.copyFrame(frame.data());
                frames[t].insert(frames[t].end(), frame.begin(), frame.end());
            }
        });
    }
    // The results may be read only after all workers have finished.
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        EXPECT_EQ(frames[t], frames[0]) << t;
    }
    // Empty lists would also compare equal above, so make sure that there was something to
    // compare.
    EXPECT_FALSE(frames[0].empty());
}

} // namespace

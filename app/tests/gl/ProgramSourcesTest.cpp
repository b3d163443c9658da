// The program as a process on the rig sample's clips as cameras and copies leave them: 10-bit
// H.264 and HEVC recordings, MJPEG AVI recordings that lost their index (stopped by a flat
// battery, a copy cut short), MP4 and QuickTime recordings cut off before their end or written in
// fragments, and an MP4 with damaged pictures. Each "-batch" render is checked
// with ffmpeg's decoder against the render of the sample's own 8-bit clips.

#include "project/PanoVideoDef.h"
#include "VideoKernel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "app/tests/gl/IsolatedRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

const QString kRig = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig");

// Runs of the program in folders of their own, below the build tree.
struct ProgramRun : IsolatedRun
{
    ProgramRun() : IsolatedRun(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/sources-XXXXXX")) {}

    // Runs a program to its end; its exit code (-1 when it did not end normally) and its output.
    int run(const QString& program, const QStringList& args, QString* output, bool offscreen = false)
    {
        QProcess p;
        QProcessEnvironment e = env;
        if (offscreen)
            e.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(root.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForStarted(-1) || !p.waitForFinished(-1))
            return -1;
        if (output)
            *output = QString::fromLocal8Bit(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // A folder of the run holding the rig sample.
    QString rigCopy(const QString& name)
    {
        const QString copy = root.filePath(name);
        QDir().mkpath(copy);
        for (const QString& f : QDir(kRig).entryList(QDir::Files))
            QFile::copy(kRig + QLatin1Char('/') + f, copy + QLatin1Char('/') + f);
        return copy;
    }
};

bool ffmpeg(const QStringList& args)
{
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y"} + args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int countedFrames(const QString& path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", path});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return -1;
    bool ok = false;
    // The stream's line (a spherical video's side data adds fields and lines).
    const int n = QString::fromLatin1(p.readAllStandardOutput()).trimmed().section('\n', 0, 0).section(',', 0, 0).toInt(&ok);
    return ok ? n : -1;
}

// The red, green and blue samples of every frame of a video, as ffmpeg decodes them.
struct Levels
{
    std::array<double, 3> mean{};
    std::array<int, 3> low{};  // 1st percentile
    std::array<int, 3> high{}; // 99th percentile
};

Levels levelsOf(const QString& path)
{
    Levels l;
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-nostdin", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return l;
    const QByteArray bytes = p.readAllStandardOutput();
    std::array<std::array<qint64, 256>, 3> histogram{};
    for (int i = 0; i + 2 < bytes.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            ++histogram[size_t(c)][uchar(bytes[i + c])];
    const qint64 samples = bytes.size() / 3;
    if (samples == 0)
        return l;
    for (size_t c = 0; c < 3; ++c) {
        qint64 seen = 0;
        double sum = 0.0;
        l.low[c] = -1;
        for (int v = 0; v < 256; ++v) {
            sum += double(v) * double(histogram[c][size_t(v)]);
            seen += histogram[c][size_t(v)];
            if (l.low[c] < 0 && seen * 100 >= samples)
                l.low[c] = v;
            if (seen * 100 < samples * 99)
                l.high[c] = v + 1;
        }
        l.mean[c] = sum / double(samples);
    }
    return l;
}

// The frames of a render that are the reference's own (PSNR of every frame; of the shorter
// one's frames when shortest).
double lowestPsnr(const QString& video, const QString& reference, const QString& stats, int* frames,
                  bool shortest = false)
{
    *frames = 0;
    if (!ffmpeg({"-i", video, "-i", reference, "-lavfi",
                 QStringLiteral("[0:v][1:v]psnr=stats_file=%1%2").arg(stats, shortest ? ":shortest=1" : ""), "-f",
                 "null", "-"}))
        return 0.0;
    QFile file(stats);
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    double lowest = 1e9;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int at = line.indexOf("psnr_avg:");
        if (at < 0)
            continue;
        ++*frames;
        const QByteArray value = line.mid(at + 9).split(' ').first();
        lowest = std::min(lowest, value == "inf" ? 1e9 : value.toDouble());
    }
    return lowest;
}

// The project's timeline made to end at 1.2 s (36 frames): enough frames for the levels.
bool shortenTimeline(const QString& folder)
{
    QFile f(folder + "/rig.vvpj");
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray text = f.readAll();
    if (!text.contains(" end=\"2600\""))
        return false;
    text.replace(" end=\"2600\"", " end=\"1200\"");
    return f.resize(0) && f.write(text) == text.size();
}

// The packets of a file's video stream (places and sizes) and the times of its pictures, as
// ffprobe reads and decodes them.
QJsonArray probeJson(const QString& path, const char* entries, const char* key)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "json", path});
    if (!p.waitForFinished(-1))
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object()[key].toArray();
}

// Writes the file at from, cut through the middle of its first picture whose data begin past
// that fraction of its size, to path.
bool cutThroughAPicture(const QString& from, double fraction, const QString& path)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    for (const QJsonValue& v : probeJson(from, "packet=pos,size", "packets")) {
        const qint64 pos = v.toObject()["pos"].toString().toLongLong(), size = v.toObject()["size"].toString().toLongLong();
        if (pos >= qint64(double(bytes.size()) * fraction) && size > 16) {
            QFile out(path);
            return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes.left(int(pos + size / 2))) == pos + size / 2;
        }
    }
    return false;
}

// The pictures of a 30 fps file as ffprobe decodes them, in presentation order up to the first it
// lacks.
int leadingFrames(const QString& path)
{
    std::vector<long long> times;
    for (const QJsonValue& v : probeJson(path, "frame=pts_time", "frames"))
        times.push_back(std::llround(v.toObject()["pts_time"].toString().toDouble() * 30.0));
    std::sort(times.begin(), times.end());
    int n = 0;
    while (size_t(n) < times.size() && times[size_t(n)] == times.front() + n)
        ++n;
    return n;
}

QString batch(ProgramRun& run, const QString& project, int* code)
{
    QString output;
    *code = run.run(QStringLiteral(DORAZAD_PROGRAM), {QStringLiteral("-batch"), project}, &output);
    return output;
}

} // namespace

// The rig's clips recorded in 10 bits (H.264 High 10 4:2:0, HEVC Main 10 4:2:2, as modern 360
// and phone cameras record) render with the levels of the 8-bit clips' render.
TEST(ProgramSources, TenBitRecordingsRenderWithTheLevelsOfEightBitOnes)
{
    ProgramRun run;
    const QString reference = run.rigCopy("rig8");
    ASSERT_TRUE(shortenTimeline(reference));
    int code = 0;
    QString output = batch(run, reference + "/rig.vvpj", &code);
    ASSERT_EQ(code, 0) << output.toStdString();
    const Levels eight = levelsOf(reference + "/rig.mp4");
    ASSERT_GT(eight.mean[1], 10.0);

    const struct
    {
        const char* name;
        QStringList encode;
    } cases[] = {
        {"h264-420-10", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-pix_fmt", "yuv420p10le"}},
        {"hevc-422-10", {"-c:v", "libx265", "-preset", "veryfast", "-crf", "12", "-pix_fmt", "yuv422p10le",
                         "-x265-params", "log-level=error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString copy = run.rigCopy(c.name);
        ASSERT_TRUE(shortenTimeline(copy));
        for (int k = 1; k <= 4; ++k) {
            const QString clip = QStringLiteral("/rig%1.mp4").arg(k);
            // The 2 s that the shortened timeline and the clips' offsets take.
            ASSERT_TRUE(ffmpeg(QStringList{"-i", kRig + clip, "-t", "2"} + c.encode
                               + QStringList{"-c:a", "copy", copy + clip}));
        }
        output = batch(run, copy + "/rig.vvpj", &code);
        ASSERT_EQ(code, 0) << output.toStdString();
        const Levels ten = levelsOf(copy + "/rig.mp4");
        for (size_t ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(ten.mean[ch], eight.mean[ch], 1.0) << "channel " << ch;
            EXPECT_NEAR(ten.low[ch], eight.low[ch], 1) << "channel " << ch;
            EXPECT_NEAR(ten.high[ch], eight.high[ch], 1) << "channel " << ch;
        }
        int frames = 0;
        EXPECT_GT(lowestPsnr(copy + "/rig.mp4", reference + "/rig.mp4", run.root.filePath("psnr.txt"), &frames), 38.0);
        EXPECT_EQ(frames, countedFrames(reference + "/rig.mp4"));
    }
}

// The rig's clips as MJPEG AVI recordings without their index: the job actions find the clips'
// offsets from their sound and the render has every frame of the MP4 clips' render; one clip cut
// in half renders the frames it holds after its offset.
TEST(ProgramSources, AviRecordingsWithoutTheirIndexSyncAndRenderEveryFrame)
{
    ProgramRun run;
    const QString reference = run.rigCopy("mp4");
    int code = 0;
    QString output = batch(run, reference + "/rig.vvpj", &code);
    ASSERT_EQ(code, 0) << output.toStdString();
    const int referenceFrames = countedFrames(reference + "/rig.mp4");
    ASSERT_GT(referenceFrames, 60);

    const QString avi = run.root.filePath("avi");
    QDir().mkpath(avi);
    QStringList clips;
    for (int k = 1; k <= 4; ++k) {
        const QString whole = avi + QStringLiteral("/whole%1.avi").arg(k);
        ASSERT_TRUE(ffmpeg({"-i", kRig + QStringLiteral("/rig%1.mp4").arg(k), "-c:v", "mjpeg", "-q:v", "2", "-c:a",
                            "pcm_s16le", whole}));
        QFile f(whole);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();
        const int index = bytes.lastIndexOf("idx1");
        ASSERT_GT(index, 0);
        QFile cut(avi + QStringLiteral("/rig%1.avi").arg(k));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        ASSERT_EQ(cut.write(bytes.left(index)), index);
        clips << QStringLiteral("avi/rig%1.avi").arg(k);
    }
    // The job actions as the main window runs them: sound sync first.
    const int sampled = run.run(QStringLiteral(SAMPLE_PROJECT_PROGRAM),
                                QStringList{"--rig", "avi/rig.vvpj", "1500", "9.2", "640"} + clips, &output, true);
    ASSERT_EQ(sampled, 0) << output.toStdString();
    initVideoKernel(QStringLiteral("App 1.0"), QStringLiteral("1.0.0.0"));
    {
        PanoVideoDef project;
        ASSERT_EQ(project.loadProject(avi + "/rig.vvpj", {}), 1) << project.lastLoadError.toStdString();
        // The clips started 0, 7, 3 and 12 frames apart.
        const int expected[] = {0, 233, 100, 400};
        const QMap<QString, int> delays = project.getVideoDelays();
        ASSERT_EQ(delays.size(), 4);
        for (int k = 0; k < 4; ++k) {
            const QString clip = avi + QStringLiteral("/rig%1.avi").arg(k + 1);
            ASSERT_TRUE(delays.contains(clip)) << clip.toStdString();
            EXPECT_NEAR(delays.value(clip), expected[k], 20) << "clip " << k + 1;
        }
    }
    stopVideoKernel();

    // The MP4 clips' project with the AVI recordings in their place.
    QFile source(reference + "/rig.vvpj");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray text = source.readAll();
    for (int k = 1; k <= 4; ++k)
        text.replace(QStringLiteral("rig%1.mp4").arg(k).toUtf8(), QStringLiteral("rig%1.avi").arg(k).toUtf8());
    const QString swapped = avi + "/swapped.vvpj";
    {
        QFile f(swapped);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    for (int k = 1; k <= 4; ++k)
        QFile::copy(reference + QStringLiteral("/rig%1.mp4.jpg").arg(k), avi + QStringLiteral("/rig%1.avi.jpg").arg(k));
    output = batch(run, swapped, &code);
    ASSERT_EQ(code, 0) << output.toStdString();
    int frames = 0;
    EXPECT_GT(lowestPsnr(avi + "/rig.mp4", reference + "/rig.mp4", run.root.filePath("psnr.txt"), &frames), 30.0);
    EXPECT_EQ(frames, referenceFrames);
    EXPECT_EQ(countedFrames(avi + "/rig.mp4"), referenceFrames);

    // The second clip (7 frames late) cut in the middle of its pictures.
    {
        QFile f(avi + "/whole2.avi");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QFile cut(avi + "/rig2.avi");
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(cut.write(bytes.left(bytes.size() / 2)), bytes.size() / 2);
    }
    const int held = countedFrames(avi + "/rig2.avi");
    ASSERT_GT(held, 20);
    QFile::remove(avi + "/rig.mp4");
    output = batch(run, swapped, &code);
    ASSERT_EQ(code, 0) << output.toStdString();
    EXPECT_EQ(countedFrames(avi + "/rig.mp4"), held - 7) << output.toStdString();
}

// A clip shorter than its offset leaves the render nothing: it fails, naming that clip.
TEST(ProgramSources, AClipShorterThanItsOffsetIsNamed)
{
    ProgramRun run;
    const QString copy = run.rigCopy("short");
    ASSERT_TRUE(ffmpeg({"-i", kRig + "/rig4.mp4", "-frames:v", "5", "-c:v", "libx264", "-c:a", "aac", copy + "/rig4.mp4"}));
    int code = 0;
    const QString output = batch(run, copy + "/rig.vvpj", &code);
    EXPECT_EQ(code, 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("The video '%1/rig4.mp4' has no frame for the render range: it holds 5 "
                                               "frames, of which its offset takes 12.")
                                    .arg(copy)))
        << output.toStdString();
    EXPECT_FALSE(output.contains("Invalid argument")) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(copy + "/rig.mp4"));
}

// Damaged pictures render as the decoder conceals them, as a player shows them, and the run
// says once which clip is damaged from which frame.
TEST(ProgramSources, DamagedPicturesRenderAndAreToldOnce)
{
    ProgramRun run;
    const QString copy = run.rigCopy("damaged");
    // The packet of picture 40 (no B-frames: packet n is picture n).
    ASSERT_TRUE(ffmpeg({"-i", kRig + "/rig1.mp4", "-c:v", "libx264", "-crf", "16", "-bf", "0", "-c:a", "copy",
                        copy + "/rig1.mp4"}));
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,size", "-of", "json",
                        copy + "/rig1.mp4"});
    ASSERT_TRUE(p.waitForFinished(-1));
    const QJsonArray packets = QJsonDocument::fromJson(p.readAllStandardOutput()).object()["packets"].toArray();
    ASSERT_GT(packets.size(), 40);
    const qint64 pos = packets[40].toObject()["pos"].toString().toLongLong();
    const qint64 size = packets[40].toObject()["size"].toString().toLongLong();
    ASSERT_GT(size, 600);
    QFile f(copy + "/rig1.mp4");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    for (qint64 i = pos + size / 3; i < pos + size / 3 + 200; ++i)
        bytes[int(i)] = char(~uchar(bytes[int(i)]));
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();

    int code = 0;
    const QString output = batch(run, copy + "/rig.vvpj", &code);
    EXPECT_EQ(code, 0) << output.toStdString();
    const QString warning = QStringLiteral("The video '%1/rig1.mp4' is damaged from frame 40 on").arg(copy);
    EXPECT_EQ(output.count(warning), 1) << output.toStdString();
    EXPECT_GT(countedFrames(copy + "/rig.mp4"), 60);
}

// Recordings cut off before their end, as a flat battery or a copy cut short leaves them: one
// with its tables in front (a "faststart" MP4), one fragmented as recording apps write it, each
// cut through a picture, beside a whole fragmented QuickTime file. The render keeps the frames
// the cut clips hold after their offsets (7 and 3 frames), every one the picture of the sample's
// own render at its time, with its sound to the end; each cut clip is named once with how many
// frames it holds, and nothing is said of the whole one.
TEST(ProgramSources, CutAndFragmentedRecordingsRenderTheFramesTheyHold)
{
    ProgramRun run;
    const QString reference = run.rigCopy("mp4");
    int code = 0;
    QString output = batch(run, reference + "/rig.vvpj", &code);
    ASSERT_EQ(code, 0) << output.toStdString();

    const QString copy = run.rigCopy("cut");
    const QString faststart = run.root.filePath("faststart.mp4"), fragmented = run.root.filePath("fragmented.mp4");
    ASSERT_TRUE(ffmpeg({"-i", kRig + "/rig2.mp4", "-map", "0", "-c", "copy", "-movflags", "+faststart", faststart}));
    ASSERT_TRUE(ffmpeg({"-i", kRig + "/rig3.mp4", "-map", "0", "-c", "copy", "-movflags",
                        "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "500000", fragmented}));
    ASSERT_TRUE(cutThroughAPicture(faststart, 0.8, copy + "/rig2.mp4"));
    ASSERT_TRUE(cutThroughAPicture(fragmented, 0.7, copy + "/rig3.mp4"));
    QFile::remove(copy + "/rig4.mp4");
    ASSERT_TRUE(ffmpeg({"-i", kRig + "/rig4.mp4", "-map", "0", "-c", "copy", "-f", "mov", "-movflags",
                        "frag_every_frame+empty_moov", copy + "/rig4.mp4"}));
    const int held2 = leadingFrames(copy + "/rig2.mp4"), held3 = leadingFrames(copy + "/rig3.mp4");
    ASSERT_GT(held2, 40);
    ASSERT_LT(held2, 90);
    ASSERT_GT(held3, 40);
    ASSERT_LT(held3, 90);

    output = batch(run, copy + "/rig.vvpj", &code);
    ASSERT_EQ(code, 0) << output.toStdString();
    EXPECT_EQ(output.count(QStringLiteral("The video '%1/rig2.mp4' is cut off: it holds %2 of the 90 frames it lists")
                               .arg(copy)
                               .arg(held2)),
              1)
        << output.toStdString();
    EXPECT_EQ(output.count(QStringLiteral("The video '%1/rig3.mp4' is cut off: it holds %2 of the ").arg(copy).arg(held3)), 1)
        << output.toStdString();
    EXPECT_EQ(output.count("is cut off"), 2) << output.toStdString();
    EXPECT_FALSE(output.contains("MovParser::Error")) << output.toStdString();
    const int frames = countedFrames(copy + "/rig.mp4");
    EXPECT_EQ(frames, std::min(held2 - 7, held3 - 3));
    int compared = 0;
    EXPECT_GT(lowestPsnr(copy + "/rig.mp4", reference + "/rig.mp4", run.root.filePath("psnr.txt"), &compared, true), 38.0);
    EXPECT_EQ(compared, frames);
    // Picture and sound end together, within one frame.
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "json", copy + "/rig.mp4"});
    ASSERT_TRUE(p.waitForFinished(-1));
    double video = 0, sound = 0;
    for (const QJsonValue& v : QJsonDocument::fromJson(p.readAllStandardOutput()).object()["streams"].toArray())
        (v.toObject()["codec_type"].toString() == "video" ? video : sound) = v.toObject()["duration"].toString().toDouble();
    EXPECT_NEAR(video, frames / 30.0, 1e-3);
    EXPECT_NEAR(sound, video, 1.0 / 30.0);
}

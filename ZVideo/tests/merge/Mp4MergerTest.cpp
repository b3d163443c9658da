// The chapter merger over ffmpeg-made chapters (H.264, AAC, PCM and a timecode track) carrying
// the camera maker's rig, shot and highlight boxes: the merged file's samples, times, tags and
// timecode against ffprobe, AAC sound of several layouts decoded channel by channel, pieces cut
// by copying shown as players show them (pictures, times and sound decoded by ffmpeg), and the runs
// that must leave no output (files that differ, too many files, an abort from another thread, a
// failing write).

#include "merge/Mp4Merger.h"

#include "MovFileReader.h"
#include "SoundChannels.h"
#include "SyncFileWriterQt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vexan::MovParserLib;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes be(uint64_t v, int n)
{
    Bytes out;
    for (int i = n - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

Bytes box(const char* type, std::initializer_list<Bytes> parts)
{
    Bytes payload;
    for (const Bytes& p : parts)
        payload.insert(payload.end(), p.begin(), p.end());
    Bytes out = be(payload.size() + 8, 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Appends a user-data atom to the movie atom of a file whose movie atom is last.
bool addUserData(const QString& path, const Bytes& children)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray d = f.readAll();
    int at = 0, last = -1;
    while (at + 8 <= d.size()) {
        last = at;
        const uint32_t size = uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 |
                              uint32_t(uint8_t(d[at + 2])) << 8 | uint8_t(d[at + 3]);
        if (size < 8)
            return false;
        at += int(size);
    }
    if (last < 0 || d.mid(last + 4, 4) != "moov")
        return false;
    const Bytes udta = box("udta", {children});
    const Bytes size = be(uint64_t(d.size() - last) + udta.size(), 4);
    d.replace(last, 4, QByteArray(reinterpret_cast<const char*>(size.data()), 4));
    d.append(reinterpret_cast<const char*>(udta.data()), int(udta.size()));
    return f.seek(0) && f.write(d) == d.size();
}

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

QJsonObject probe(const QString& path, const QStringList& what)
{
    QByteArray json;
    run("ffprobe", QStringList{"-v", "error", "-of", "json"} << what << path, &json);
    return QJsonDocument::fromJson(json).object();
}

// A file writer that stops writing after a number of writes.
class FailingWriter : public FileWriter
{
public:
    explicit FailingWriter(int allowed) : allowed(allowed) {}
    Error Open(const char* path) override { return file.Open(path); }
    Error Write(FileBuffer& buffer, uint64_t size) override
    {
        return --allowed < 0 ? ERROR_FILE_WRITE : file.Write(buffer, size);
    }
    Error WriteAt(FileBuffer& buffer, uint64_t position, uint64_t size) override
    {
        return file.WriteAt(buffer, position, size);
    }
    Error Close() override { return file.Close(); }
    uint64_t GetPosition() override { return file.GetPosition(); }

private:
    SyncFileWriterQt file;
    int allowed;
};

struct MergeRun
{
    QList<int> statuses;
    QStringList messages;
    QStringList errors;
    int progress = 0;
    int completed = 0;
    int aborted = 0;
};

// Runs the merger on its own thread and collects what it reported.
MergeRun merge(Mp4Merger& merger, const std::function<void()>& whileRunning = {})
{
    MergeRun r;
    QObject::connect(&merger, &FileTransfer::transferStatus, [&r](int s) { r.statuses << s; });
    QObject::connect(&merger, &FileTransfer::transferProgressMessage, [&r](const QString& m) { r.messages << m; });
    QObject::connect(&merger, &FileTransfer::transferProgress, [&r](int n) { r.progress += n; });
    QObject::connect(&merger, &FileTransfer::transferCompleted, [&r] { ++r.completed; });
    QObject::connect(&merger, &FileTransfer::transferAborted, [&r] { ++r.aborted; });
    QObject::connect(merger.messageConnector(), &ZMessageConnector::errorMessage,
                     [&r](const QString& e) { r.errors << e; });
    merger.start();
    if (whileRunning)
        whileRunning();
    merger.wait();
    QObject::disconnect(&merger, nullptr, nullptr, nullptr);
    QObject::disconnect(merger.messageConnector(), nullptr, nullptr, nullptr);
    return r;
}

class Mp4MergerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        // 90 s cut into chapters of 60 s and 30 s; ffmpeg's tags left out so that the camera's
        // boxes are the only user data.
        ok = run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30", "-f", "lavfi",
                            "-i", "sine=sample_rate=48000", "-t", "90", "-map", "0:v", "-map", "1:a", "-map", "1:a",
                            "-c:v", "libx264", "-g", "30", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a:0", "aac",
                            "-c:a:1", "pcm_s16le", "-timecode", "10:00:00:00", "-map_metadata", "-1", "-fflags",
                            "+bitexact", "-f", "segment", "-segment_time", "60", "-segment_format", "mov",
                            "-reset_timestamps", "1", dir->filePath("ch%d.mov")});
        const Bytes vuri = box("VURI", {be(0x0102030405060708ull, 8), Bytes{2, 1, 4, 7}, be(6, 2), be(3, 2)});
        for (int i = 0; i < 2 && ok; ++i) {
            const Bytes vusi = box("VUSI", {be(0xA1A2A3A4B1B2B3B4ull, 8), be(1700000000, 4), be(uint64_t(i + 1), 2), be(0, 2)});
            const Bytes mrkt = box("MRKT", {be(1, 4), be(10000, 4)});
            Bytes children = vuri;
            children.insert(children.end(), vusi.begin(), vusi.end());
            children.insert(children.end(), mrkt.begin(), mrkt.end());
            ok = addUserData(dir->filePath(QStringLiteral("ch%1.mov").arg(i)), children);
        }
        other = dir->filePath("other.mov");
        ok = ok && run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=80x48:rate=25", "-t", "2",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", other});
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok) << "ffmpeg (scripts/install-deps.sh) failed"; }
    static QStringList chapters() { return {dir->filePath("ch0.mov"), dir->filePath("ch1.mov")}; }

    static QTemporaryDir* dir;
    static QString other;
    static bool ok;
};

QTemporaryDir* Mp4MergerTest::dir = nullptr;
QString Mp4MergerTest::other;
bool Mp4MergerTest::ok = false;

double streamValue(const QJsonObject& o, const char* codec, const char* key)
{
    for (const QJsonValue& s : o.value("streams").toArray())
        if (s.toObject().value("codec_name").toString() == codec)
            return s.toObject().value(key).toString().toDouble();
    return -1;
}

} // namespace

TEST_F(Mp4MergerTest, ChaptersBecomeOneFile)
{
    const QString output = dir->filePath("merged.mov");
    Mp4Merger merger;
    merger.setFileList({{chapters()[0], output}, {chapters()[1], output}});
    const MergeRun r = merge(merger);
    ASSERT_FALSE(r.statuses.isEmpty());
    EXPECT_EQ(r.statuses.last(), 2) << r.messages.join(" | ").toStdString();
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(r.progress, 100);
    EXPECT_EQ(r.messages.last(), "Files have been successfully merged!");
    EXPECT_TRUE(r.errors.isEmpty());
    double rate = 0;
    qint64 bytes = 0, durationMs = 0;
    merger.getMergeSummary(&rate, &bytes, &durationMs);
    EXPECT_EQ(rate, 30.0);
    EXPECT_EQ(bytes, QFileInfo(chapters()[0]).size() + QFileInfo(chapters()[1]).size());
    EXPECT_EQ(durationMs, 90000);

    MovFileReader merged;
    ASSERT_EQ(merged.Open(output), 0u);
    uint32_t frames = 0;
    uint64_t duration = 0;
    ASSERT_EQ(merged.GetVideoSampleCount(&frames), 0u);
    EXPECT_EQ(frames, 2700u);
    ASSERT_EQ(merged.GetVideoDuration(&duration), 0u);
    EXPECT_NEAR(double(duration), 90000.0, 40.0);
    // The second chapter's tag moved by the first chapter's 60 s; the first file's boxes kept.
    uint32_t tags = 0, tag0 = 0, tag1 = 0;
    ASSERT_EQ(merged.GetMarkletTagCount(&tags), 0u);
    ASSERT_EQ(tags, 2u);
    merged.GetMarkletTag(0, &tag0);
    merged.GetMarkletTag(1, &tag1);
    EXPECT_EQ(tag0, 10000u);
    EXPECT_EQ(tag1, 70000u);
    uint32_t id[3] = {};
    uint16_t chapter = 0;
    ASSERT_EQ(merged.GetShotInfo(id, &chapter), 0u);
    EXPECT_EQ(chapter, 1);
    StartTimeCode timecode;
    ASSERT_EQ(merged.ReadStartTimeCode(&timecode), 0u);
    EXPECT_EQ(timecode.hours, 10);
    EXPECT_EQ(timecode.minutes, 0);
    EXPECT_EQ(merged.GetSoundTrackCount(), 2u);

    // ffprobe: every frame, decode times strictly rising across the join, key frames where the
    // sources had them, the PCM lasting what the sources' PCM lasted.
    const QJsonArray packets =
        probe(output, {"-select_streams", "v:0", "-show_entries", "packet=dts,flags"}).value("packets").toArray();
    ASSERT_EQ(packets.size(), 2700);
    qint64 last = std::numeric_limits<qint64>::min();
    int keys = 0;
    for (const QJsonValue& p : packets) {
        const qint64 dts = p.toObject().value("dts").toVariant().toLongLong();
        EXPECT_GT(dts, last);
        last = dts;
        keys += p.toObject().value("flags").toString().startsWith('K');
    }
    EXPECT_EQ(keys, 90);
    // The chapters start with a reordering delay: the merged edit list must still show the
    // decoder every frame, the last ones too.
    const QJsonArray decoded =
        probe(output, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"})
            .value("streams")
            .toArray();
    ASSERT_EQ(decoded.size(), 1);
    EXPECT_EQ(decoded[0].toObject().value("nb_read_frames").toString(), "2700");
    const QStringList entries = {"-show_entries", "stream=codec_name,duration,nb_frames:stream_tags=timecode"};
    const QJsonObject streams = probe(output, entries);
    // Every PCM frame of the sources, each its own 1/48000 s.
    const double pcmFrames = streamValue(probe(chapters()[0], entries), "pcm_s16le", "nb_frames") +
                          streamValue(probe(chapters()[1], entries), "pcm_s16le", "nb_frames");
    EXPECT_EQ(pcmFrames, 90.0 * 48000);
    EXPECT_EQ(streamValue(streams, "pcm_s16le", "nb_frames"), pcmFrames);
    EXPECT_NEAR(streamValue(streams, "pcm_s16le", "duration"), pcmFrames / 48000, 0.001);
    // Every AAC packet keeps its own duration: the sound ends with the video, within one packet
    // (1024 samples), and lasts what the chapters' packets last together.
    const double packet = 1024.0 / 48000.0;
    const double aac = streamValue(streams, "aac", "duration");
    EXPECT_LE(std::abs(aac - streamValue(streams, "h264", "duration")), packet + 1e-6) << aac;
    double sourcePackets = 0;
    for (const QString& chapter : chapters())
        for (const QJsonValue& p :
             probe(chapter, {"-select_streams", "a:0", "-show_entries", "packet=duration"}).value("packets").toArray())
            sourcePackets += p.toObject().value("duration").toVariant().toDouble();
    EXPECT_EQ(std::llround(aac * 48000), std::llround(sourcePackets));
    EXPECT_TRUE(QJsonDocument(streams).toJson().contains("10:00:00:00"));
}

TEST_F(Mp4MergerTest, FilesThatDifferAreNotMerged)
{
    const QString output = dir->filePath("mismatch.mov");
    Mp4Merger merger;
    merger.setTransfer({chapters()[0], other}, output);
    const MergeRun r = merge(merger);
    ASSERT_EQ(r.statuses, QList<int>{0});
    ASSERT_EQ(r.errors.size(), 1);
    const QString m = r.errors[0];
    EXPECT_TRUE(m.startsWith("These files do not seems mergeable:")) << m.toStdString();
    // Each value names the file it belongs to.
    EXPECT_TRUE(m.contains("\n- Files have different framerates (30 for 'ch0.mov' vs 25 for 'other.mov')")) << m.toStdString();
    EXPECT_TRUE(m.contains("\n- Files have different video dimensions (96*64 for 'ch0.mov' vs 80*48 for 'other.mov')"))
        << m.toStdString();
    EXPECT_FALSE(m.contains("codecs"));
    EXPECT_EQ(r.messages, QStringList{m});
    EXPECT_FALSE(QFile::exists(output));

    merger.setTransfer({chapters()[0], dir->filePath("absent.mov")}, output);
    const MergeRun missing = merge(merger);
    EXPECT_EQ(missing.statuses, QList<int>{0});
    EXPECT_EQ(missing.messages, QStringList{"Unable to open files..."});
    EXPECT_FALSE(QFile::exists(output));
}

// The merged sound tracks are the first file's, each file's sound after the files' before it:
// files whose sound differs are refused by the check, the file without sound (first or not)
// named, and nothing is written; files that all have no sound merge into pictures alone.
TEST_F(Mp4MergerTest, FilesWhoseSoundDiffersAreNotMerged)
{
    QTemporaryDir own;
    // 1 s of pictures alike in every file; the sound as each name says.
    const auto clip = [&](const QString& name, const QStringList& sound) {
        QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30"};
        args << sound << "-t" << "1" << "-c:v" << "libx264" << "-g" << "30" << "-pix_fmt" << "yuv420p" << "-c:a" << "aac"
             << "-map_metadata" << "-1" << own.filePath(name);
        return run("ffmpeg", args);
    };
    const QStringList tone440{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"};
    const QStringList tone880{"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000"};
    ASSERT_TRUE(clip("a.mp4", tone440));
    ASSERT_TRUE(clip("silent.mp4", {}));
    ASSERT_TRUE(clip("c.mp4", tone880));
    ASSERT_TRUE(clip("two.mp4", QStringList(tone440) << "-map" << "0:v" << "-map" << "1:a" << "-map" << "1:a"));
    ASSERT_TRUE(clip("rate.mp4", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"}));
    ASSERT_TRUE(clip("stereo.mp4", QStringList(tone440) << "-ac" << "2"));
    ASSERT_TRUE(clip("main.mp4", QStringList(tone440) << "-profile:a" << "aac_main"));
    // What ffprobe says of their sound: the channels and the profile.
    const std::vector<std::tuple<QString, int, QString>> truth = {
        {"a.mp4", 1, "LC"}, {"rate.mp4", 1, "LC"}, {"stereo.mp4", 2, "LC"}, {"main.mp4", 1, "Main"}};
    for (const auto& t : truth) {
        const QJsonArray s =
            probe(own.filePath(std::get<0>(t)), {"-select_streams", "a", "-show_entries", "stream=channels,profile"})
                .value("streams")
                .toArray();
        ASSERT_EQ(s.size(), 1);
        ASSERT_EQ(s[0].toObject().value("channels").toInt(), std::get<1>(t)) << std::get<0>(t).toStdString();
        ASSERT_EQ(s[0].toObject().value("profile").toString(), std::get<2>(t)) << std::get<0>(t).toStdString();
    }

    struct Case
    {
        QStringList files;
        QString problems; // after "These files do not seems mergeable:"
    };
    const std::vector<Case> cases = {
        {{"a.mp4", "silent.mp4", "c.mp4"}, "\n- 'silent.mp4' has no sound track, unlike 'a.mp4'"},
        {{"silent.mp4", "a.mp4", "c.mp4"},
         "\n- 'silent.mp4' has no sound track, unlike 'a.mp4'\n- 'silent.mp4' has no sound track, unlike 'c.mp4'"},
        {{"a.mp4", "two.mp4"}, "\n- Files have different numbers of sound tracks (1 for 'a.mp4' vs 2 for 'two.mp4')"},
        {{"a.mp4", "rate.mp4"},
         "\n- Files have different sound (mp4a 48000 Hz 1 channels for 'a.mp4' vs mp4a 44100 Hz 1 channels for 'rate.mp4')"},
        {{"a.mp4", "stereo.mp4"},
         "\n- Files have different sound (mp4a 48000 Hz 1 channels for 'a.mp4' vs mp4a 48000 Hz 2 channels for 'stereo.mp4')"},
        {{"a.mp4", "main.mp4"}, "\n- Files have different sound settings (mp4a 48000 Hz 1 channels for 'a.mp4' vs 'main.mp4')"},
    };
    const QString output = own.filePath("merged.mov");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.join(", ").toStdString());
        QStringList sources;
        for (const QString& f : c.files)
            sources << own.filePath(f);
        const QString expected = "These files do not seems mergeable:" + c.problems;
        EXPECT_EQ(Mp4Merger::mergeRefusal(sources).toStdString(), expected.toStdString());
        Mp4Merger merger;
        merger.setTransfer(sources, output);
        const MergeRun r = merge(merger);
        EXPECT_EQ(r.statuses, QList<int>{0});
        EXPECT_EQ(r.errors.join(" | ").toStdString(), expected.toStdString());
        EXPECT_EQ(r.messages.join(" | ").toStdString(), expected.toStdString());
        EXPECT_EQ(r.completed, 0);
        EXPECT_EQ(QDir(own.path()).entryList({"*merged*"}, QDir::Files | QDir::Hidden).join(", ").toStdString(), "");
        QFile::remove(output);
    }

    // Files that all have no sound: their pictures, one after the other, and no sound.
    const QStringList silent{own.filePath("silent.mp4"), own.filePath("silent.mp4")};
    EXPECT_EQ(Mp4Merger::mergeRefusal(silent), QString());
    Mp4Merger merger;
    merger.setTransfer(silent, output);
    const MergeRun r = merge(merger);
    ASSERT_FALSE(r.statuses.isEmpty());
    EXPECT_EQ(r.statuses.last(), 2) << r.messages.join(" | ").toStdString();
    const QJsonArray streams =
        probe(output, {"-count_frames", "-show_entries", "stream=codec_type,nb_read_frames"}).value("streams").toArray();
    ASSERT_EQ(streams.size(), 1) << QJsonDocument(streams).toJson().toStdString();
    EXPECT_EQ(streams[0].toObject().value("codec_type").toString(), "video");
    EXPECT_EQ(streams[0].toObject().value("nb_read_frames").toString(), "60");
}

TEST_F(Mp4MergerTest, NoSourceOrTooManySources)
{
    const QString output = dir->filePath("many.mov");
    Mp4Merger merger;
    for (const int n : {0, 33}) {
        QStringList sources;
        for (int i = 0; i < n; ++i)
            sources << chapters()[1];
        merger.setTransfer(sources, output);
        const MergeRun r = merge(merger);
        EXPECT_EQ(r.statuses, QList<int>{0}) << n;
        EXPECT_EQ(r.errors.size(), 1) << n;
        EXPECT_EQ(r.completed, 0);
        EXPECT_FALSE(QFile::exists(output));
    }
}

TEST_F(Mp4MergerTest, AbortFromAnotherThreadLeavesNoOutput)
{
    const QString output = dir->filePath("aborted.mov");
    Mp4Merger merger;
    merger.setTransfer(chapters(), output);
    // At the first percent the merging thread waits until this thread has asked to abort.
    QSemaphore reached, asked;
    bool first = true;
    QObject::connect(
        &merger, &FileTransfer::transferProgress, &merger,
        [&](int) {
            if (!first)
                return;
            first = false;
            reached.release();
            asked.acquire();
        },
        Qt::DirectConnection);
    const MergeRun r = merge(merger, [&] {
        reached.acquire();
        merger.requestAbort();
        asked.release();
    });
    EXPECT_EQ(r.aborted, 1);
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(r.statuses.last(), 0);
    EXPECT_EQ(r.messages.last(), "File merging aborted");
    EXPECT_FALSE(QFile::exists(output));

    // The same merger runs again to the end.
    const MergeRun again = merge(merger);
    EXPECT_EQ(again.completed, 1);
    EXPECT_TRUE(QFile::exists(output));
}

namespace {

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// An earlier file of the output's name is replaced only by a finished merge: an abort and a
// failed write keep it byte for byte, and no partial file stays beside it.
TEST_F(Mp4MergerTest, AnEarlierOutputIsKeptUntilTheMergeSucceeds)
{
    QTemporaryDir folder;
    const QString output = folder.filePath("clip_merged.mov");
    const QByteArray earlier = contents(chapters()[1]);
    ASSERT_FALSE(earlier.isEmpty());
    {
        QFile f(output);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(earlier), earlier.size());
    }
    Mp4Merger merger;
    merger.setTransfer(chapters(), output);
    QSemaphore reached, asked;
    bool first = true;
    const QMetaObject::Connection hold = QObject::connect(
        &merger, &FileTransfer::transferProgress, &merger,
        [&](int) {
            if (!first)
                return;
            first = false;
            reached.release();
            asked.acquire();
        },
        Qt::DirectConnection);
    const MergeRun aborted = merge(merger, [&] {
        reached.acquire();
        merger.requestAbort();
        asked.release();
    });
    QObject::disconnect(hold);
    EXPECT_EQ(aborted.aborted, 1);
    EXPECT_EQ(contents(output), earlier);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip_merged.mov"});

    merger.setOutputFileWriterFactory([] { return std::make_unique<FailingWriter>(200); });
    const MergeRun failed = merge(merger);
    EXPECT_EQ(failed.completed, 0);
    EXPECT_EQ(failed.errors.size(), 1);
    EXPECT_EQ(contents(output), earlier);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip_merged.mov"});

    merger.setOutputFileWriterFactory({});
    const MergeRun done = merge(merger);
    EXPECT_EQ(done.completed, 1);
    EXPECT_NE(contents(output), earlier);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip_merged.mov"});
    MovFileReader merged;
    ASSERT_EQ(merged.Open(output), 0u);
    uint32_t frames = 0;
    ASSERT_EQ(merged.GetVideoSampleCount(&frames), 0u);
    EXPECT_EQ(frames, 2700u);
}

// The merged file replaces the output as the user kept it: a symbolic link stays and the file
// it leads to takes the merge with its permissions, written beside that file; a part file of
// that file left by a merge that ended with its process goes.
TEST_F(Mp4MergerTest, TheMergedFileReplacesTheOutputAsTheUserKeptIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir().mkpath(folder.filePath("store")));
    const QString real = folder.filePath("store/real.mov"), output = folder.filePath("clip_merged.mov");
    {
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(real), 0640), 0);
    ASSERT_EQ(::symlink("store/real.mov", QFile::encodeName(output)), 0);
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    {
        QFile stale(folder.filePath(QString("store/.real.mov.%1-0.part").arg(ended)));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    Mp4Merger merger;
    merger.setTransfer(chapters(), output);
    const MergeRun done = merge(merger);
    EXPECT_EQ(done.completed, 1);
    EXPECT_TRUE(QFileInfo(output).isSymLink());
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(real), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(QDir(folder.filePath("store")).entryList(QDir::Files | QDir::Hidden), QStringList{"real.mov"});
    MovFileReader merged;
    ASSERT_EQ(merged.Open(real), 0u);
    uint32_t frames = 0;
    ASSERT_EQ(merged.GetVideoSampleCount(&frames), 0u);
    EXPECT_EQ(frames, 2700u);
}

TEST_F(Mp4MergerTest, FailedWriteLeavesNoOutput)
{
    const QString output = dir->filePath("failed.mov");
    Mp4Merger merger;
    merger.setTransfer(chapters(), output);
    merger.setOutputFileWriterFactory([] { return std::make_unique<FailingWriter>(200); });
    const MergeRun r = merge(merger);
    EXPECT_EQ(r.statuses.last(), 0);
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(r.errors.size(), 1);
    EXPECT_FALSE(QFile::exists(output));
}

// A destination whose name its folder cannot hold (256 bytes) is refused before any sample is
// copied, with the system's reason, and nothing is written.
TEST_F(Mp4MergerTest, ADestinationNameTooLongIsRefusedBeforeTheCopy)
{
    QTemporaryDir folder;
    const QString output = folder.filePath(QString(252, QLatin1Char('m')) + QStringLiteral(".mov"));
    Mp4Merger merger;
    merger.setTransfer(chapters(), output);
    const MergeRun r = merge(merger);
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(r.progress, 0);
    EXPECT_EQ(r.errors, QStringList{QStringLiteral("Unable to create the merged file '%1': %2")
                                        .arg(output, QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)))});
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A chapter trimmed with "-c copy" keeps a media header about 100 ms longer than its samples:
// the summary's duration and the later chapter's highlight tag follow the pictures, as ffprobe
// and players time them, and the tag lands on the later chapter's picture it marked.
TEST_F(Mp4MergerTest, ACopyTrimmedChapterIsTimedByItsSamples)
{
    QTemporaryDir own;
    const QString whole = own.filePath("whole.mp4"), trimmed = own.filePath("trim0.mp4"), next = own.filePath("trim1.mp4");
    const QStringList encode = {"-c:v", "libx264", "-g", "30", "-bf", "2", "-pix_fmt", "yuv420p", "-map_metadata", "-1"};
    ASSERT_TRUE(run("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30", "-t", "4"}
                                  << encode << whole));
    ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-i", whole, "-t", "2", "-c", "copy", "-map_metadata", "-1", trimmed}));
    ASSERT_TRUE(run("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30", "-t", "2"}
                                  << encode << next));
    // Highlights at 1 s into each chapter.
    for (const QString& path : {trimmed, next})
        ASSERT_TRUE(addUserData(path, box("MRKT", {be(1, 4), be(1000, 4)})));

    // The pictures' lengths as ffprobe gives them; the trimmed chapter's header says more.
    auto seconds = [](const QString& path) {
        return probe(path, {"-select_streams", "v:0", "-show_entries", "stream=duration"})
            .value("streams")
            .toArray()[0]
            .toObject()
            .value("duration")
            .toString()
            .toDouble();
    };
    const double first = seconds(trimmed), second = seconds(next);
    ASSERT_NEAR(first, 62.0 / 30.0, 1e-3);
    ASSERT_NEAR(second, 2.0, 1e-3);
    MovFileReader header;
    uint64_t headerMs = 0;
    ASSERT_EQ(header.Open(trimmed), 0u);
    ASSERT_EQ(header.GetVideoDuration(&headerMs), 0u);
    ASSERT_GT(double(headerMs), first * 1000.0 + 40.0) << "the trimmed chapter no longer shows the fault";
    header.Close();

    const QString output = own.filePath("trimmed.mov");
    Mp4Merger merger;
    merger.setTransfer({trimmed, next}, output);
    const MergeRun r = merge(merger);
    ASSERT_FALSE(r.statuses.isEmpty());
    ASSERT_EQ(r.statuses.last(), 2) << r.messages.join(" | ").toStdString();
    double rate = 0;
    qint64 bytes = 0, durationMs = 0;
    merger.getMergeSummary(&rate, &bytes, &durationMs);
    EXPECT_EQ(rate, 30.0);
    EXPECT_NEAR(double(durationMs), (first + second) * 1000.0, 1.0);

    MovFileReader merged;
    ASSERT_EQ(merged.Open(output), 0u);
    uint32_t tags = 0, tag0 = 0, tag1 = 0;
    ASSERT_EQ(merged.GetMarkletTagCount(&tags), 0u);
    ASSERT_EQ(tags, 2u);
    merged.GetMarkletTag(0, &tag0);
    merged.GetMarkletTag(1, &tag1);
    EXPECT_EQ(tag0, 1000u);
    EXPECT_NEAR(double(tag1), first * 1000.0 + 1000.0, 1.0);
    // The merged file's own header lasts what its pictures last.
    uint64_t mergedMs = 0;
    ASSERT_EQ(merged.GetVideoDuration(&mergedMs), 0u);
    EXPECT_NEAR(double(mergedMs), (first + second) * 1000.0, 1.0);
    // Where the merged file shows the later chapter's frame 30 (its 1 s), as ffprobe reads it.
    const QJsonArray frames = probe(output, {"-select_streams", "v:0", "-show_entries", "frame=pts_time"})
                                  .value("frames")
                                  .toArray();
    ASSERT_EQ(frames.size(), 62 + 60);
    const double shown = frames[62 + 30].toObject().value("pts_time").toString().toDouble();
    EXPECT_NEAR(double(tag1), shown * 1000.0, 1.0);
}

// Chapters with 96 kHz PCM (version-2 sound entries) and a drop-frame timecode merge with their
// sound at its rate and the timecode counted as it was.
TEST_F(Mp4MergerTest, HighRateSoundAndDropFrameTimecodeAreKept)
{
    QTemporaryDir own;
    ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30000/1001", "-f", "lavfi",
                               "-i", "sine=sample_rate=96000", "-t", "4", "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p",
                               "-c:a", "pcm_s16le", "-timecode", "10:00:00;00", "-f", "segment", "-segment_time", "2",
                               "-segment_format", "mov", "-reset_timestamps", "1", own.filePath("hr%d.mov")}));
    const QStringList parts = {own.filePath("hr0.mov"), own.filePath("hr1.mov")};
    ASSERT_TRUE(QFile::exists(parts[1]));
    const QString output = own.filePath("merged96k.mov");
    Mp4Merger merger;
    merger.setTransfer(parts, output);
    const MergeRun r = merge(merger);
    ASSERT_FALSE(r.statuses.isEmpty());
    EXPECT_EQ(r.statuses.last(), 2) << r.messages.join(" | ").toStdString();
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(" | ").toStdString();

    MovFileReader merged;
    ASSERT_EQ(merged.Open(output), 0u);
    uint32_t channels = 0, rate = 0, format = 0;
    ASSERT_EQ(merged.GetSoundChannels(0, &channels, &rate, &format), 0u);
    EXPECT_EQ(rate, 96000u);
    StartTimeCode timecode;
    ASSERT_EQ(merged.ReadStartTimeCode(&timecode), 0u);
    EXPECT_EQ(timecode.hours, 10);
    EXPECT_EQ(timecode.minutes, 0);
    EXPECT_EQ(timecode.value & 1, 1);
    const QJsonObject streams =
        probe(output, {"-show_entries", "stream=codec_type,sample_rate,duration:stream_tags=timecode"});
    EXPECT_TRUE(QJsonDocument(streams).toJson().contains("10:00:00;00")) << QJsonDocument(streams).toJson().toStdString();
    bool sound = false;
    for (const QJsonValue& s : streams.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == "audio") {
            sound = true;
            EXPECT_EQ(s.toObject().value("sample_rate").toString(), "96000");
            EXPECT_NEAR(s.toObject().value("duration").toString().toDouble(), 4.0, 0.05);
        }
    EXPECT_TRUE(sound);
}

// AAC chapters of several speaker layouts, in MP4 (the esds in the sound entry) and MOV (the esds
// inside its 'wave'), merge into sound that decodes without error, every channel carrying its own
// tone: 2.1 and 6.1 are described by a program configuration element, which the channel count
// alone does not give, 7.1 is eight channels in configuration 7. PCM chapters keep the speakers
// their 'chan' atom names (3.0 would read back as 2.1 by its count).
TEST_F(Mp4MergerTest, SoundOfEveryLayoutDecodesChannelByChannel)
{
    struct Case
    {
        const char* layout;
        int channels;
        int lfe;
        const char* container;
        const char* codec = "aac";
    };
    const Case cases[] = {
        {"stereo", 2, -1, "mov"}, {"3.0", 3, -1, "mp4"}, {"2.1", 3, 2, "mp4"},
        {"2.1", 3, 2, "mov"},     {"6.1", 7, 3, "mov"},  {"7.1", 8, 3, "mp4"},
        {"3.0", 3, -1, "mov", "pcm_s16le"}, {"hexagonal", 6, -1, "mov", "pcm_s16le"},
    };
    const double amplitude = 0.25, seconds = 2.0;
    QTemporaryDir own;
    // Each case on its own: a failed one does not hide the next.
    const auto check = [&](const Case& c, const QString& name) {
        // Two chapters of one second each, cut at the key frames.
        const QString pattern = own.filePath(name + "-%d." + c.container);
        ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30", "-f", "lavfi", "-i",
                                   ztest::channelTonesSource(c.layout, c.channels, c.lfe, amplitude, 48000, seconds), "-t",
                                   QString::number(seconds), "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", c.codec,
                                   "-b:a", QString::number(64000 * c.channels), "-f", "segment", "-segment_time", "1",
                                   "-segment_format", c.container, "-reset_timestamps", "1", pattern}));
        const QStringList parts = {own.filePath(name + "-0." + c.container), own.filePath(name + "-1." + c.container)};
        ASSERT_TRUE(QFile::exists(parts[1]));
        const QString output = own.filePath(name + "-merged.mov");
        Mp4Merger merger;
        merger.setTransfer(parts, output);
        const MergeRun r = merge(merger);
        ASSERT_FALSE(r.statuses.isEmpty());
        ASSERT_EQ(r.statuses.last(), 2) << r.messages.join(" | ").toStdString();

        ztest::DecodedSound sound;
        QString why;
        ASSERT_TRUE(ztest::decodeSound(output, &sound, &why)) << qPrintable(why);
        ASSERT_EQ(int(sound.channels.size()), c.channels);
        // The speakers the chapters name (ffmpeg names none for its 6.1 element).
        ztest::DecodedSound chapter;
        ASSERT_TRUE(ztest::decodeSound(parts[0], &chapter, &why)) << qPrintable(why);
        EXPECT_EQ(sound.layout, chapter.layout);
        // A quarter second on each side of the join.
        const size_t count = size_t(sound.rate) / 4;
        for (const size_t from : {size_t(sound.rate) / 2, size_t(sound.rate) * 5 / 4})
            for (int k = 0; k < c.channels; ++k) {
                const std::vector<float>& x = sound.channels[size_t(k)];
                EXPECT_NEAR(ztest::toneAmplitude(x, sound.rate, ztest::channelToneHz(k, k == c.lfe), from, count), amplitude,
                            amplitude * 0.12)
                    << "channel " << k << " from sample " << from;
                for (int o = 0; o < c.channels; ++o)
                    if (o != k)
                        EXPECT_LT(ztest::toneAmplitude(x, sound.rate, ztest::channelToneHz(o, o == c.lfe), from, count),
                                  amplitude * 0.05)
                            << "tone of channel " << o << " in channel " << k << " from sample " << from;
            }
    };
    for (const Case& c : cases) {
        const QString name = QStringLiteral("%1-%2-%3").arg(c.codec, c.layout, c.container);
        SCOPED_TRACE(name.toStdString());
        check(c, name);
    }
}

namespace {

// One line per decoded frame of a stream ('v' or 'a') as ffmpeg gives it, every frame kept:
// its pts, duration and checksum.
struct DecodedFrame
{
    double pts = 0; // seconds
    double duration = 0;
    QString hash;
};

QVector<DecodedFrame> decodedFrames(const QString& path, const char* stream)
{
    QByteArray out;
    QVector<DecodedFrame> frames;
    if (!run("ffmpeg", {"-v", "error", "-i", path, "-map", QStringLiteral("0:%1:0").arg(stream), "-fps_mode", "passthrough",
                        "-f", "framemd5", "-"},
             &out))
        return frames;
    double tick = 1;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("#tb 0: 1/"))
            tick = 1.0 / line.mid(9).trimmed().toDouble();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() < 6)
            continue;
        frames.push_back({fields[2].trimmed().toDouble() * tick, fields[3].trimmed().toDouble() * tick,
                          QString(fields[5].trimmed())});
    }
    return frames;
}

QStringList hashes(const QVector<DecodedFrame>& frames)
{
    QStringList out;
    for (const DecodedFrame& f : frames)
        out << f.hash;
    return out;
}

} // namespace

// Pieces of one clip cut with "ffmpeg -c copy" keep the pictures from the key frame before each
// cut and an edit list that hides them (and the sound's lead-in). The merged file shows every
// piece as a player shows it, one after the other: the pictures the pieces show, once each and in
// their order, its times always rising, and its sound lasting its pictures within one frame.
TEST_F(Mp4MergerTest, PiecesCutByCopyingShowEachPictureOnce)
{
    QTemporaryDir own;
    struct Cut
    {
        const char* bframes; // of the clip the pieces are cut from
        const char* first;   // the first piece's length
        const char* second;  // the second piece's start and length
        const char* secondLength;
        const char* third; // the third piece's start
    };
    const Cut cuts[] = {{"2", "1.0667", "1.0667", "1.0667", "2.1333"},
                        {"2", "1.1", "1.1", "1.0", "2.1"},
                        {"0", "1.1", "1.1", "1.0", "2.1"}};
    int n = 0;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(std::string("B-frames ") + cut.bframes + ", cut at " + cut.first + " / " + cut.second + " / " + cut.third);
        const QString clip = own.filePath(QStringLiteral("clip-bf%1.mp4").arg(cut.bframes));
        if (!QFile::exists(clip))
            ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30", "-f", "lavfi",
                                       "-i", "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "libx264", "-g", "30",
                                       "-bf", cut.bframes, "-pix_fmt", "yuv420p", "-c:a", "aac", "-timecode", "10:00:00:00",
                                       "-map_metadata", "-1", clip}));
        const QString tag = QString::number(n++);
        const QStringList pieces = {own.filePath("p" + tag + "a.mp4"), own.filePath("p" + tag + "b.mp4"),
                                    own.filePath("p" + tag + "c.mp4")};
        ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-i", clip, "-c", "copy", "-t", cut.first, pieces[0]}));
        ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-ss", cut.second, "-i", clip, "-c", "copy", "-t", cut.secondLength,
                                   pieces[1]}));
        ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-ss", cut.third, "-i", clip, "-c", "copy", pieces[2]}));
        // The truth: each piece's pictures as ffmpeg shows them, one piece after the other.
        QStringList expected;
        int hidden = 0;
        double seconds = 0; // how long the pieces' pictures last together
        for (const QString& piece : pieces) {
            const QVector<DecodedFrame> frames = decodedFrames(piece, "v");
            ASSERT_FALSE(frames.isEmpty());
            const QStringList shown = hashes(frames);
            seconds += frames.last().pts + frames.last().duration - frames.first().pts;
            expected << shown;
            MovFileReader reader;
            uint32_t samples = 0;
            ASSERT_EQ(reader.Open(piece), 0u);
            ASSERT_EQ(reader.GetVideoSampleCount(&samples), 0u);
            hidden += int(samples) - shown.size();
        }
        ASSERT_GT(hidden, 0) << "the pieces no longer hide pictures";

        const QString output = own.filePath("merged" + tag + ".mov");
        Mp4Merger merger;
        merger.setTransfer(pieces, output);
        const MergeRun r = merge(merger);
        ASSERT_FALSE(r.statuses.isEmpty());
        ASSERT_EQ(r.statuses.last(), 2) << r.messages.join(" | ").toStdString();
        double rate = 0;
        qint64 bytes = 0, durationMs = 0;
        merger.getMergeSummary(&rate, &bytes, &durationMs);
        EXPECT_NEAR(double(durationMs), seconds * 1000.0, 2.0);

        const QVector<DecodedFrame> pictures = decodedFrames(output, "v");
        EXPECT_EQ(pictures.size(), expected.size());
        EXPECT_EQ(hashes(pictures).join('\n').toStdString(), expected.join('\n').toStdString());
        // The pictures' times and the packets' decode times always rise.
        const QJsonArray frames = probe(output, {"-select_streams", "v:0", "-show_entries", "frame=pts"})
                                      .value("frames")
                                      .toArray();
        EXPECT_EQ(frames.size(), expected.size());
        qint64 last = std::numeric_limits<qint64>::min();
        for (const QJsonValue& f : frames) {
            const qint64 pts = f.toObject().value("pts").toVariant().toLongLong();
            EXPECT_GT(pts, last);
            last = pts;
        }
        // ffmpeg reads the pictures it decodes only to reach a shown one (the pieces' lead-ins,
        // and past each edit up to the second key frame) as packets marked 'D', timed within
        // their edit: those are left out.
        const QJsonArray packets = probe(output, {"-select_streams", "v:0", "-show_entries", "packet=dts,flags"})
                                       .value("packets")
                                       .toArray();
        last = std::numeric_limits<qint64>::min();
        int kept = 0;
        for (const QJsonValue& p : packets) {
            if (p.toObject().value("flags").toString().contains('D'))
                continue;
            ++kept;
            const qint64 dts = p.toObject().value("dts").toVariant().toLongLong();
            EXPECT_GT(dts, last);
            last = dts;
        }
        EXPECT_EQ(kept, expected.size());
        // The pictures last what the pieces' pictures last; the sound lasts that, within one frame.
        ASSERT_FALSE(pictures.isEmpty());
        EXPECT_NEAR(pictures.last().pts + pictures.last().duration - pictures.first().pts, seconds, 1.0 / 30.0);
        double sound = 0;
        for (const DecodedFrame& f : decodedFrames(output, "a"))
            sound += f.duration;
        EXPECT_NEAR(sound, seconds, 1.0 / 30.0);
        // The timecode runs with the pictures shown.
        const QJsonObject streams = probe(output, {"-show_entries", "stream=codec_type,duration:stream_tags=timecode"});
        bool timecode = false;
        for (const QJsonValue& v : streams.value("streams").toArray())
            if (v.toObject().value("codec_type").toString() == "data") {
                timecode = true;
                EXPECT_NEAR(v.toObject().value("duration").toString().toDouble(), seconds, 1.0 / 30.0);
            }
        EXPECT_TRUE(timecode) << QJsonDocument(streams).toJson().toStdString();
        EXPECT_TRUE(QJsonDocument(streams).toJson().contains("10:00:00:00"));
    }
}

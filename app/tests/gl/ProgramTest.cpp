// The program as a process, with settings, data and the instance socket in folders of the test's
// own: a second start hands its arguments to the running instance and ends by itself, and
// "-batch" renders the bundled sample project into an H.264 MP4 and closes, or fails and ends when
// a signal tells it to end meanwhile, even with a reader stuck for good. "-batch" runs take no
// part in the hand-off, a window survives messages it cannot use, and relative names on the
// command line are read against the starting folder. Also the themed main
// window and the style-sheet editor as review pictures.

#include "mainwindow/MainWindow.h"
#include "settings/ApplicationSettings.h"
#include "shell/Application.h"
#include "shell/AppResources.h"
#include "shell/QSSStyle.h"
#include "shell/UIStyleSheetEditor.h"

#include "gpu/GpuRenderer.h"
#include "jobs/PanoVideo.h"
#include "project/PanoVideoDef.h"
#include "players/LibVlcSettings.h"
#include "VideoKernel.h"
#include "ZuiInitialize.h"

#include "app/tests/shell/CrashChild.h"
#include "platform/singleinstance/ZSingleInstance.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "app/tests/gl/IsolatedRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// One run of the program in folders of its own.
struct ProgramRun : IsolatedRun
{
    void start(QProcess& p, const QStringList& args, QProcess::ProcessChannelMode channels = QProcess::MergedChannels)
    {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root.path());
        p.setProcessChannelMode(channels);
        p.start(QStringLiteral(DORAZAD_PROGRAM), args);
    }
};

} // namespace

TEST(ProgramTest, SecondStartForwardsItsArgumentsAndEnds)
{
    ProgramRun run;
    // This process plays the running instance, on the socket the program's own start looks for.
    ZSingleInstance running(applicationInstanceId(), nullptr, run.root.filePath("runtime"));
    ASSERT_FALSE(running.isRunning());
    QSignalSpy received(&running, &ZSingleInstance::messageReceived);

    // Names reach the running instance as absolute paths, read against the starting folder.
    const QString at = QDir(run.root.path()).canonicalPath();
    const struct
    {
        QStringList args;
        QString message;
    } cases[] = {
        {{"a", "b", "c"}, QStringLiteral("\"%1/a\"\"%1/b\"\"%1/c\"").arg(at)},
        {{}, QString()},
        {{QStringLiteral("\u00fc.vvpj")}, QStringLiteral("\"%1/\u00fc.vvpj\"").arg(at)},
        {{QStringLiteral("/p/x.vvpj"), QStringLiteral("../q/./y.vvpj")},
         QStringLiteral("\"/p/x.vvpj\"\"%1/y.vvpj\"").arg(QFileInfo(at).path() + QStringLiteral("/q"))},
    };
    // The second start is waited for however long it takes on a loaded machine: the test's own
    // time limit ends a hang.
    constexpr int untilTheTestsLimit = std::numeric_limits<int>::max();
    for (const auto& c : cases) {
        QProcess second;
        run.start(second, c.args);
        ASSERT_TRUE(second.waitForStarted(-1));
        ASSERT_TRUE(received.count() > 0 || received.wait(untilTheTestsLimit)) << c.args.join(' ').toStdString();
        // Ends by itself: no kernels, no window, no event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, untilTheTestsLimit))
            << second.readAll().toStdString();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        ASSERT_EQ(received.count(), 1);
        EXPECT_EQ(received.takeFirst().at(0).toString(), c.message);
    }
    // Nothing of a first start was made: no settings folder content beyond the store's reads.
    EXPECT_FALSE(QFileInfo::exists(run.root.filePath("data/Zevra/dorazad/User/Batch")));
}

// A ZException while the kernels start, in the real program beside a stub crash reporter: the
// critical box without parent, then the crash path (terminate, dump, reporter, abort) with
// "message [location]" as the reporter's message.
TEST(ProgramTest, KernelStartFailureShowsTheBoxAndReachesTheCrashReporter)
{
    ProgramRun run;
    crashchild::Sandbox sandbox(QStringLiteral(ZEVRA_TEST_BINARY_DIR), QStringLiteral(DORAZAD_PROGRAM));
    ASSERT_TRUE(sandbox.ready());
    const QString tmp = sandbox.path(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    QStringList env{QStringLiteral("TMPDIR=") + tmp, QStringLiteral("ZEVRA_TEST_FAIL_KERNEL_START=M|L")};
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "LC_ALL"})
        env << QLatin1String(name) + QLatin1Char('=') + run.env.value(QLatin1String(name));
    const QString outputFile = sandbox.path(QStringLiteral("output.txt"));

    const crashchild::Run result = sandbox.start({}, env, outputFile);
    QFile outputReader(outputFile);
    ASSERT_TRUE(outputReader.open(QIODevice::ReadOnly));
    const QString output = QString::fromUtf8(outputReader.readAll());

    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status << output.toStdString();
    EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
    const QString box = QStringLiteral("message box: none|%1|Can not initialize application|M|%2")
                            .arg(int(QMessageBox::Critical))
                            .arg(int(QMessageBox::Ok));
    EXPECT_EQ(output.split(QLatin1Char('\n')).filter(QStringLiteral("message box:")), QStringList{box})
        << output.toStdString();
    ASSERT_EQ(result.reports.size(), 1) << output.toStdString();
    const QStringList args = result.reports.first();
    ASSERT_EQ(args.size(), 9) << args.join('|').toStdString();
    EXPECT_EQ(args.at(0), applicationProductName());
    EXPECT_EQ(args.at(7), QStringLiteral("M [L]"));
    // The dump of the crash path is where the reporter was told to look.
    EXPECT_TRUE(QFileInfo::exists(args.at(5) + QLatin1Char('/') + args.at(6) + QStringLiteral(".dmp")));
    EXPECT_TRUE(args.at(5).startsWith(tmp)) << args.at(5).toStdString();
}

namespace {

QJsonObject probe(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_streams",
                                        "-of", "json", path});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object()["streams"].toArray().first().toObject();
}

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    files.sort();
    return files;
}

bool runTool(const QString& program, const QStringList& args, QByteArray* errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return false;
    if (errors)
        *errors = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

TEST(ProgramTest, BatchRendersTheSampleProjectAndCloses)
{
    ProgramRun run;
    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier");
    const QStringList before = filesBelow(samples);
    ASSERT_FALSE(before.isEmpty());
    const QString copy = run.root.filePath("pier");
    QDir().mkpath(copy);
    for (const QString& f : before)
        ASSERT_TRUE(QFile::copy(f, copy + QLatin1Char('/') + QFileInfo(f).fileName()));

    // An unfinished queue item of an earlier run: a window start would offer to render it, a
    // "-batch" run asks nobody and leaves it for later.
    const QString queue = run.root.filePath("data/Zevra/dorazad/User/Batch");
    QDir().mkpath(queue);
    ASSERT_TRUE(QFile::copy(copy + QStringLiteral("/pier.vvpj"), queue + QStringLiteral("/007.vvpj")));

    QProcess program;
    run.start(program, {QStringLiteral("-batch"), copy + QStringLiteral("/pier.vvpj")});
    ASSERT_TRUE(program.waitForStarted(-1));
    // Well past a render of the sample under load: a run waiting for an answer never ends.
    if (!program.waitForFinished(5 * 60 * 1000)) {
        program.kill();
        program.waitForFinished(-1);
        FAIL() << "the program did not close by itself: " << program.readAll().toStdString();
    }
    const QString output = QString::fromLocal8Bit(program.readAll());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();

    const QJsonObject video = probe(copy + QStringLiteral("/pier.mp4"));
    ASSERT_FALSE(video.isEmpty()) << output.toStdString();
    EXPECT_EQ(video["codec_name"].toString(), QStringLiteral("h264"));
    EXPECT_EQ(video["width"].toInt(), 1024);
    EXPECT_EQ(video["height"].toInt(), 512);
    // Three seconds at 25 frames per second, less what the clips' decoders hold back at the end.
    const int frames = video["nb_read_frames"].toString().toInt();
    EXPECT_GE(frames, 70);
    EXPECT_LE(frames, 75);
    // The queue's copy is gone, the earlier run's item stays and the bundled sample is untouched.
    EXPECT_EQ(QDir(queue).entryList(QDir::Files), QStringList{QStringLiteral("007.vvpj")});
    EXPECT_EQ(filesBelow(samples), before);
}

// A project that cannot be loaded or rendered: "-batch" says why on the standard error and ends
// with a non-zero status within seconds, instead of waiting for a queue that never completes or
// for a click on an error box.
TEST(ProgramTest, BatchWithAProjectThatCannotBeLoadedOrRenderedFails)
{
    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier");
    const auto editProject = [](const QString& folder, const QByteArray& from, const QByteArray& to) {
        QFile f(folder + QStringLiteral("/pier.vvpj"));
        if (!f.open(QIODevice::ReadWrite))
            return false;
        QByteArray text = f.readAll();
        if (!text.contains(from))
            return false;
        text.replace(from, to);
        return f.resize(0) && f.write(text) == text.size();
    };
    // A clip with its tables in front, cut through its first picture: it holds none of its frames.
    const auto cutBeforeItsFirstPicture = [](const QString& copy, const QString& name, qint64* listed) {
        const QString clip = copy + QLatin1Char('/') + name, front = copy + QStringLiteral("/front.mp4");
        const auto probed = [&front](const QStringList& entries) {
            QProcess p;
            p.start(QStringLiteral("ffprobe"), QStringList{"-v", "error", "-select_streams", "v:0"} + entries
                                                   + QStringList{"-of", "csv=p=0", front});
            return p.waitForFinished(-1) && p.exitCode() == 0 ? p.readAllStandardOutput().trimmed() : QByteArray();
        };
        if (!runTool("ffmpeg", {"-v", "error", "-i", clip, "-c", "copy", "-movflags", "+faststart", front}))
            return false;
        const QByteArray frames = probed({"-show_entries", "stream=nb_frames"});
        const QByteArray packet = probed({"-read_intervals", "%+#1", "-show_entries", "packet=pos,size"});
        *listed = frames.toLongLong();
        const qint64 size = packet.split(',').value(0).toLongLong(), pos = packet.split(',').value(1).toLongLong();
        return *listed > 0 && size > 16 && QFile::remove(clip) && QFile::rename(front, clip)
               && QFile::resize(clip, pos + size / 2);
    };
    qint64 listed = 0;
    const struct
    {
        const char* name;
        std::function<bool(const QString&)> damage;
        QString reason;
        // The file given to "-batch", in the copy's folder.
        const char* argument = "pier.vvpj";
    } cases[] = {
        {"missing video", [](const QString& copy) { return QFile::remove(copy + QStringLiteral("/pier2.mp4")); },
         QStringLiteral("Cannot render %1/pier.vvpj: The video %1/pier2.mp4 does not exist")},
        {"truncated video", [](const QString& copy) { return QFile::resize(copy + QStringLiteral("/pier2.mp4"), 2000); },
         QStringLiteral("Cannot render %1/pier.vvpj: The video %1/pier2.mp4 cannot be read")},
        {"video of another frame rate",
         [](const QString& copy) {
             const QString clip = copy + QStringLiteral("/pier2.mp4"), faster = copy + QStringLiteral("/fast.mp4");
             return runTool("ffmpeg", {"-v", "error", "-i", clip, "-vf", "fps=30", "-c:v", "libx264", faster})
                 && QFile::remove(clip) && QFile::rename(faster, clip);
         },
         QStringLiteral("Cannot render %1/pier.vvpj: The video '%1/pier2.mp4' has 30 fps, not the 25 fps of the other "
                        "videos")},
        {"first video of another frame rate",
         [](const QString& copy) {
             const QString clip = copy + QStringLiteral("/pier1.mp4"), faster = copy + QStringLiteral("/fast.mp4");
             return runTool("ffmpeg", {"-v", "error", "-i", clip, "-vf", "fps=30", "-c:v", "libx264", faster})
                 && QFile::remove(clip) && QFile::rename(faster, clip);
         },
         QStringLiteral("Cannot render %1/pier.vvpj: The video '%1/pier1.mp4' has 30 fps, not the 25 fps of the other "
                        "videos")},
        {"video cut before its first picture",
         [&](const QString& copy) { return cutBeforeItsFirstPicture(copy, QStringLiteral("pier2.mp4"), &listed); },
         QStringLiteral("Cannot render %1/pier.vvpj: The video %1/pier2.mp4 cannot be read: it is cut off: it holds none "
                        "of the %2 frames it lists")},
        {"a video given as the project", [](const QString&) { return true; },
         QStringLiteral("Cannot render %1/pier1.mp4: The file '%1/pier1.mp4' is not a project: a project is a .vvpj file "
                        "of XML text"),
         "pier1.mp4"},
        // The rig sample's project cut off as a failed copy leaves it: the project is named with
        // where its text breaks.
        {"project cut off",
         [](const QString& copy) {
             QFile sample(QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig/rig.vvpj")), project(copy + QStringLiteral("/pier.vvpj"));
             return sample.open(QIODevice::ReadOnly) && project.open(QIODevice::WriteOnly | QIODevice::Truncate)
                    && project.write(sample.read(131000)) == 131000;
         },
         QStringLiteral("Cannot render %1/pier.vvpj: unexpected end of file (line 943, column 56694)")},
        {"project in an encoding that cannot be read",
         [&](const QString& copy) { return editProject(copy, "encoding=\"UTF-8\"", "encoding=\"x-mac-klingon\""); },
         QStringLiteral("Cannot render %1/pier.vvpj: The document's XML declaration names an encoding that cannot be read "
                        "(\"x-mac-klingon\").")},
        {"output in a missing folder",
         [&](const QString& copy) { return editProject(copy, "file=\"pier.mp4\"", "file=\"none/pier.mp4\""); },
         QStringLiteral("Cannot create the video file '%1/none/pier.mp4': No such file or directory")},
        // Its index in front and its pictures overwritten from a tenth of its bytes on: it loads,
        // and fails when the job opens it. The message names the user's project (not the queue's
        // copy), the clip and the decoder's reason.
        {"video overwritten behind its index",
         [](const QString& copy) {
             const QString clip = copy + QStringLiteral("/pier2.mp4"), indexed = copy + QStringLiteral("/indexed.mp4");
             if (!runTool("ffmpeg", {"-v", "error", "-i", clip, "-c", "copy", "-movflags", "+faststart", indexed}))
                 return false;
             QFile f(indexed);
             if (!f.open(QIODevice::ReadWrite))
                 return false;
             const qint64 tenth = f.size() / 10;
             const bool written = f.seek(tenth) && f.write(QByteArray(int(f.size() - tenth), '\0')) == f.size() - tenth;
             f.close();
             return written && QFile::remove(clip) && QFile::rename(indexed, clip);
         },
         QStringLiteral("The batch job of the project %1/pier.vvpj failed: The video '%1/pier2.mp4' cannot be read at "
                        "frame 0: Invalid data found when processing input")},
    };
    for (const auto& c : cases) {
        ProgramRun run;
        const QString copy = run.root.filePath("pier");
        QDir().mkpath(copy);
        for (const QString& f : filesBelow(samples))
            ASSERT_TRUE(QFile::copy(f, copy + QLatin1Char('/') + QFileInfo(f).fileName()));
        ASSERT_TRUE(c.damage(copy)) << c.name;

        const QStringList before = QDir(copy).entryList(QDir::Files, QDir::Name);

        QProcess program;
        run.start(program, {QStringLiteral("-batch"), copy + QLatin1Char('/') + QLatin1String(c.argument)});
        ASSERT_TRUE(program.waitForStarted(-1));
        ASSERT_TRUE(program.waitForFinished(-1)) << c.name << ": the program did not end by itself";
        const QString output = QString::fromLocal8Bit(program.readAll());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(program.exitCode(), 1) << c.name << output.toStdString();
        const QString reason = c.reason.contains(QLatin1String("%2")) ? c.reason.arg(copy).arg(listed) : c.reason.arg(copy);
        EXPECT_TRUE(output.contains(reason)) << c.name << "\n" << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("User/Batch"))) << c.name << ": the queue's copy is not named\n"
                                                                   << output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("/pier.mp4")));
        // Nothing else written or lost beside the project.
        EXPECT_EQ(QDir(copy).entryList(QDir::Files, QDir::Name), before) << c.name;
    }
}

// SIGTERM (what `timeout` and a desktop logout send) or SIGINT while "-batch" renders: the
// render ends as a failed one and says so, the program ends with status 1, the video written
// meanwhile is gone and the earlier output is as it was, byte for byte.
TEST(ProgramTest, BatchEndedBySignalFailsAndKeepsTheEarlierOutput)
{
    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier");
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ProgramRun run;
        const QString copy = run.root.filePath("pier");
        QDir().mkpath(copy);
        for (const QString& f : filesBelow(samples))
            ASSERT_TRUE(QFile::copy(f, copy + QLatin1Char('/') + QFileInfo(f).fileName()));
        const QString out = copy + QStringLiteral("/pier.mp4");
        QByteArray earlier;
        for (int i = 0; i < 5000; ++i)
            earlier += char(i * 7);
        {
            QFile f(out);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(earlier), earlier.size());
        }
        const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        const QStringList before = QDir(copy).entryList(everything, QDir::Name);
        const auto partFiles = [&] {
            return QDir(copy).entryList({QStringLiteral(".pier.mp4.*.part")}, QDir::Files | QDir::Hidden);
        };

        QProcess program;
        run.start(program, {QStringLiteral("-batch"), copy + QStringLiteral("/pier.vvpj")});
        ASSERT_TRUE(program.waitForStarted(-1));
        // The part file is there once the render has opened its video.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !partFiles().isEmpty() || program.state() == QProcess::NotRunning; },
                                    std::numeric_limits<int>::max()));
        ASSERT_EQ(partFiles().size(), 1) << program.readAll().toStdString();
        ASSERT_EQ(::kill(pid_t(program.processId()), sig), 0);
        ASSERT_TRUE(program.waitForFinished(-1)) << "the program did not end";
        const QString output = QString::fromLocal8Bit(program.readAll());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(program.exitCode(), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(
            QStringLiteral("The render of %1 was stopped before its end: the program was asked to end.").arg(out)))
            << output.toStdString();
        QFile kept(out);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.readAll() == earlier);
        EXPECT_EQ(QDir(copy).entryList(everything, QDir::Name), before);
        // The failed render's queue copy is gone with it.
        EXPECT_TRUE(QDir(run.root.filePath("data/Zevra/dorazad/User/Batch")).entryList(QDir::Files).isEmpty());
    }
}

// A reader stuck for good (StallRead, preloaded, blocks every read of one file): the frame
// picture's reader, before the render writes, or the reader of the video the render writes, with
// its part file beside the output, in a "-batch" run; the frame picture's reader of the window's
// preview, in the window. The first SIGTERM or SIGINT still ends the program within 10 seconds
// with status 1, the standard error says why, no part file is left and the earlier output is as
// it was, byte for byte.
TEST(ProgramTest, AStuckReaderEndsTheProgramAtTheFirstSignal)
{
    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier");
    const struct
    {
        const char* name;
        bool batch;
        const char* variable;   // what StallRead stalls
        QString value;          // in the sample's copy
        int partFilesWhenStuck;
    } stalls[] = {
        {"the frame picture's reader", true, "ZEVRA_STALL_READ_OF", QStringLiteral("pier2.mp4.jpg"), 0},
        {"the written video's reader", true, "ZEVRA_STALL_PART_READS_IN", QString(), 1},
        {"the window's frame picture reader", false, "ZEVRA_STALL_READ_OF", QStringLiteral("pier2.mp4.jpg"), 0},
    };
    for (const auto& stall : stalls) {
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(stall.name) + ", signal " + std::to_string(sig));
            ProgramRun run;
            const QString copy = run.root.filePath("pier");
            QDir().mkpath(copy);
            for (const QString& f : filesBelow(samples))
                ASSERT_TRUE(QFile::copy(f, copy + QLatin1Char('/') + QFileInfo(f).fileName()));
            const QString out = copy + QStringLiteral("/pier.mp4");
            const QByteArray earlier("an earlier output");
            {
                QFile f(out);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                ASSERT_EQ(f.write(earlier), earlier.size());
            }
            const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
            const QStringList before = QDir(copy).entryList(everything, QDir::Name);
            const auto partFiles = [&] {
                return QDir(copy).entryList({QStringLiteral(".pier.mp4.*.part")}, QDir::Files | QDir::Hidden);
            };
            const QString marker = run.root.filePath("stuck");
            run.env.insert("LD_PRELOAD", QStringLiteral(ZEVRA_STALL_READ));
            run.env.insert(QLatin1String(stall.variable), stall.value.isEmpty() ? copy : copy + '/' + stall.value);
            run.env.insert("ZEVRA_STALL_MARKER", marker);
            run.env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");

            QStringList args{copy + QStringLiteral("/pier.vvpj")};
            if (stall.batch)
                args.prepend(QStringLiteral("-batch"));
            QProcess program;
            run.start(program, args, QProcess::SeparateChannels);
            ASSERT_TRUE(program.waitForStarted(-1));
            // StallRead's marker says a reader is stuck; the test's own time limit ends a run that
            // never gets there.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return QFileInfo::exists(marker) || program.state() == QProcess::NotRunning; },
                std::numeric_limits<int>::max()));
            ASSERT_TRUE(QFileInfo::exists(marker)) << program.readAllStandardError().toStdString();
            ASSERT_EQ(partFiles().size(), stall.partFilesWhenStuck);
            ASSERT_EQ(::kill(pid_t(program.processId()), sig), 0);
            const bool ended = program.waitForFinished(10000);
            if (!ended) {
                program.kill();
                program.waitForFinished(-1);
            }
            const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
            ASSERT_TRUE(ended) << "still running 10 s after the signal\n" << errors.toStdString();
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
            EXPECT_EQ(program.exitCode(), 1) << errors.toStdString();
            EXPECT_TRUE(errors.contains(QStringLiteral("The program was asked to end (%1) and its work did not stop "
                                                       "within 5 seconds: it ends now, and the files it was writing "
                                                       "are removed.")
                                            .arg(sig == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"))))
                << errors.toStdString();
            EXPECT_EQ(QDir(copy).entryList(everything, QDir::Name), before);
            QFile kept(out);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), earlier);
        }
    }
}

// A settings file damaged by garbage: the program still starts, and its standard error names the
// file and says why, once.
TEST(ProgramTest, ADamagedSettingsFileIsNamedOnTheStandardError)
{
    ProgramRun run;
    const QString settings = run.root.filePath("config/Zevra/Dorazad Ozove Rad 2.6.conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const char garbage[] = "garbage garbage\n\x00\x01 [x";
        f.write(garbage, sizeof garbage - 1);
    }
    QProcess program;
    const QString project = run.root.filePath("absent.vvpj");
    run.start(program, {QStringLiteral("-batch"), project}, QProcess::SeparateChannels);
    ASSERT_TRUE(program.waitForStarted(-1));
    ASSERT_TRUE(program.waitForFinished(-1));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitCode(), 1) << errors.toStdString();
    const QString told = QStringLiteral("The settings file %1 can not be read: it is damaged: only the settings that "
                                        "still read are used")
                             .arg(settings);
    EXPECT_EQ(errors.count(told), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Cannot render %1").arg(project))) << errors.toStdString();
}

namespace {

// Runs the sample-project tool in the run's folder: its exit status (-1 when it crashed), its
// standard output and error in output.
int runSampleProject(const ProgramRun& run, const QStringList& args, QString& output)
{
    QProcess tool;
    QProcessEnvironment env = run.env;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(run.root.path());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(SAMPLE_PROJECT_PROGRAM), args);
    if (!tool.waitForFinished(-1))
        return -1;
    output = QString::fromLocal8Bit(tool.readAll());
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// The opaque pixels of a picture read by Qt's PNG reader.
int opaquePixels(const QString& path)
{
    const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

} // namespace

// The pier sample with its first clip as a recording in two chapter files (frames 0-39 and
// 40-74, named relative to the project, the frame picture the first chapter's): "-batch"
// renders it as long as its chapters, each frame the one the whole clip renders.
TEST(ProgramTest, BatchRendersARecordingInChapters)
{
    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier");
    QString outputs[2];
    ProgramRun runs[2];
    for (int chaptered = 0; chaptered < 2; ++chaptered) {
        SCOPED_TRACE(chaptered);
        ProgramRun& run = runs[chaptered];
        const QString copy = run.root.filePath("pier");
        QDir().mkpath(copy);
        for (const QString& f : filesBelow(samples))
            ASSERT_TRUE(QFile::copy(f, copy + QLatin1Char('/') + QFileInfo(f).fileName()));
        if (chaptered) {
            const QString clip = copy + QStringLiteral("/pier1.mp4");
            ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-i", clip, "-frames:v", "40", "-c:v", "libx264", "-crf",
                                           "10", "-an", copy + QStringLiteral("/pier1a.mp4")}));
            ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-i", clip, "-vf", "select=gte(n\\,40)", "-vsync", "0",
                                           "-c:v", "libx264", "-crf", "10", "-an", copy + QStringLiteral("/pier1b.mp4")}));
            ASSERT_TRUE(QFile::rename(clip + QStringLiteral(".jpg"), copy + QStringLiteral("/pier1a.mp4.jpg")));
            ASSERT_TRUE(QFile::remove(clip));
            QFile f(copy + QStringLiteral("/pier.vvpj"));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            QByteArray text = f.readAll();
            ASSERT_EQ(text.count("file=\"pier1.mp4\""), 3);
            text.replace("file=\"pier1.mp4\"", "file=\"&lt;chaptered&gt;pier1a.mp4;pier1b.mp4&lt;/chaptered&gt;\"");
            text.replace("filename=\"pier1.mp4.jpg\"", "filename=\"pier1a.mp4.jpg\"");
            ASSERT_TRUE(f.resize(0));
            ASSERT_EQ(f.write(text), text.size());
        }
        QProcess program;
        run.start(program, {QStringLiteral("-batch"), copy + QStringLiteral("/pier.vvpj")});
        ASSERT_TRUE(program.waitForStarted(-1));
        ASSERT_TRUE(program.waitForFinished(-1));
        const QString output = QString::fromLocal8Bit(program.readAll());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
        ASSERT_EQ(program.exitCode(), 0) << output.toStdString();
        outputs[chaptered] = copy + QStringLiteral("/pier.mp4");
    }
    const QJsonObject whole = probe(outputs[0]), chapters = probe(outputs[1]);
    ASSERT_FALSE(chapters.isEmpty());
    EXPECT_EQ(chapters["nb_read_frames"].toString(), whole["nb_read_frames"].toString());
    EXPECT_GE(chapters["nb_read_frames"].toString().toInt(), 70);

    // Every frame decoded and compared with the whole clip's render.
    const QString stats = runs[1].root.filePath("psnr.txt");
    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-i", outputs[1], "-i", outputs[0], "-lavfi",
                                   QStringLiteral("[0:v][1:v]psnr=stats_file=%1").arg(stats), "-f", "null", "-"}));
    QFile file(stats);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    int frames = 0;
    double lowest = std::numeric_limits<double>::infinity();
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int at = line.indexOf("psnr_avg:");
        if (at < 0)
            continue;
        ++frames;
        const QByteArray value = line.mid(at + 9).split(' ').first();
        lowest = std::min(lowest, value == "inf" ? std::numeric_limits<double>::infinity() : value.toDouble());
    }
    EXPECT_EQ(frames, chapters["nb_read_frames"].toString().toInt());
    EXPECT_GT(lowest, 40.0);
}

// The rig sample's job actions with the first clip given as a recording in two chapter files
// named relative to the working folder: each chapter becomes absolute, the stitch writes the
// frame picture beside the first chapter, and the project holds the chapters.
TEST(ProgramTest, SampleProjectTakesAChapteredClip)
{
    ProgramRun run;
    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig");
    const QString copy = run.root.filePath("rig");
    QDir().mkpath(copy);
    for (const char* name : {"rig2.mp4", "rig3.mp4", "rig4.mp4"})
        ASSERT_TRUE(QFile::copy(samples + QLatin1Char('/') + name, copy + QLatin1Char('/') + name));
    const QString clip = samples + QStringLiteral("/rig1.mp4");
    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-i", clip, "-frames:v", "45", "-c:v", "libx264", "-crf", "10",
                                   "-c:a", "aac", copy + QStringLiteral("/rig1a.mp4")}));
    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-ss", "1.5", "-i", clip, "-c:v", "libx264", "-crf", "10", "-c:a",
                                   "aac", copy + QStringLiteral("/rig1b.mp4")}));

    QString output;
    ASSERT_EQ(runSampleProject(run,
                               {"--rig", "rig/rig.vvpj", "1500", "9.2", "640",
                                "<chaptered>rig/rig1a.mp4;rig/rig1b.mp4</chaptered>", "rig/rig2.mp4", "rig/rig3.mp4",
                                "rig/rig4.mp4"},
                               output),
              0)
        << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(copy + QStringLiteral("/rig1a.mp4.jpg"))) << output.toStdString();

    initVideoKernel(QStringLiteral("App 1.0"), QStringLiteral("1.0.0.0"));
    {
        PanoVideoDef project;
        ASSERT_EQ(project.loadProject(copy + QStringLiteral("/rig.vvpj"), {}), 1) << project.lastLoadError.toStdString();
        const QString chaptered = QStringLiteral("<chaptered>%1/rig1a.mp4;%1/rig1b.mp4</chaptered>").arg(copy);
        EXPECT_TRUE(project.getVideoFiles().contains(chaptered)) << project.getVideoFiles().join(' ').toStdString();
        EXPECT_EQ(project.getPanoDef().pictures.size(), 4);
        EXPECT_TRUE(project.hasPanorama());
    }
    stopVideoKernel();
}

// One file named twice on the tool's command line, which takes the one record of each picture
// twice: the world panorama of the pier script given at yaws 0 and 180 is the two panoramas of
// the script given once at each yaw laid over each other (their photographs do not meet), and
// a project of the pier sample with its first clip named twice is saved. Both end with status 0.
TEST(ProgramTest, SampleProjectTakesAScriptOrAClipTwice)
{
    ProgramRun run;
    const QString script = QStringLiteral(ZEVRA_SAMPLES_DIR "/photos/pier/pier.pto");
    const QString yaw0 = script + QStringLiteral("@0"), yaw180 = script + QStringLiteral("@180");
    QString output;
    ASSERT_EQ(runSampleProject(run, {"--world", "twice.png", "512", yaw0, yaw180}, output), 0) << output.toStdString();
    ASSERT_EQ(runSampleProject(run, {"--world", "at0.png", "512", yaw0}, output), 0) << output.toStdString();
    ASSERT_EQ(runSampleProject(run, {"--world", "at180.png", "512", yaw180}, output), 0) << output.toStdString();
    const QString twice = run.root.filePath("twice.png"), at0 = run.root.filePath("at0.png"),
                  at180 = run.root.filePath("at180.png");
    // The script's photographs, about 118 x 50 degrees, cover some 7% of the sphere at each yaw.
    EXPECT_GT(opaquePixels(at0), 512 * 256 / 20);
    EXPECT_GT(opaquePixels(at180), 512 * 256 / 20);
    QByteArray errors;
    EXPECT_TRUE(runTool("oiiotool", {"--fail", "0", "--failpercent", "0", twice, at0, at180, "--over", "--diff"}, &errors))
        << errors.toStdString();

    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier");
    const QString copy = run.root.filePath("pier");
    QDir().mkpath(copy);
    for (const QString& f : filesBelow(samples))
        ASSERT_TRUE(QFile::copy(f, copy + QLatin1Char('/') + QFileInfo(f).fileName()));
    ASSERT_EQ(runSampleProject(run, {script, "pier/twice.vvpj", "pier/pier1.mp4", "pier/pier1.mp4", "pier/pier2.mp4"},
                               output),
              0)
        << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(copy + QStringLiteral("/twice.vvpj")));
}

// A clip of 25 frames a second among the rig's clips of 30: the tool names it and says why, in
// the words "-batch" uses for a project of those clips.
TEST(ProgramTest, SampleProjectNamesAClipOfAnotherFrameRate)
{
    ProgramRun run;
    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig");
    const QString copy = run.root.filePath("rig");
    QDir().mkpath(copy);
    for (const char* name : {"rig1.mp4", "rig2.mp4", "rig4.mp4"})
        ASSERT_TRUE(QFile::copy(samples + QLatin1Char('/') + name, copy + QLatin1Char('/') + name));
    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-i", samples + QStringLiteral("/rig3.mp4"), "-t", "1", "-vf", "fps=25",
                                   "-c:v", "libx264", "-c:a", "aac", copy + QStringLiteral("/rig3.mp4")}));
    QString output;
    EXPECT_EQ(runSampleProject(run,
                               {"--rig", "rig/rig.vvpj", "1500", "9.2", "640", "rig/rig1.mp4", "rig/rig2.mp4",
                                "rig/rig3.mp4", "rig/rig4.mp4"},
                               output),
              1)
        << output.toStdString();
    EXPECT_TRUE(output.contains(
        QStringLiteral("The video '%1/rig3.mp4' has 25 fps, not the 30 fps of the other videos").arg(copy)))
        << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("/rig.vvpj")));
}

namespace {

// The most memory a "-batch" run with a damaged frame picture may have in use (its peak resident
// size), and the address space its process is limited to: more than the program reserves to
// start, little enough that a reader asking for gigabytes cannot take the machine's memory.
constexpr qint64 kFramePictureRunBytes = qint64(1536) << 20;
constexpr qint64 kFramePictureRunAddressSpace = qint64(4) << 30;
// A run that has not ended by then is stopped and fails.
constexpr int kFramePictureRunSeconds = 60;

// The pier sample copied into the run's folder, its second frame picture replaced by `picture`
// under the name frame2.<suffix>; the picture's path in the copy, empty when the copy failed.
QString pierWithFramePicture(ProgramRun& run, const QString& picture, const QString& suffix)
{
    const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier");
    const QString copy = run.root.filePath("pier");
    QDir().mkpath(copy);
    for (const QString& f : filesBelow(samples))
        if (!QFile::copy(f, copy + QLatin1Char('/') + QFileInfo(f).fileName()))
            return {};
    const QString frame = copy + QStringLiteral("/frame2.") + suffix;
    if (!QFile::copy(picture, frame))
        return {};
    QFile f(copy + QStringLiteral("/pier.vvpj"));
    if (!f.open(QIODevice::ReadWrite))
        return {};
    QByteArray text = f.readAll();
    if (!text.contains("filename=\"pier2.mp4.jpg\""))
        return {};
    text.replace("filename=\"pier2.mp4.jpg\"", "filename=\"" + QFileInfo(frame).fileName().toUtf8() + '"');
    if (!f.resize(0) || f.write(text) != text.size())
        return {};
    return frame;
}

// One "-batch" run of a pier copy as a child of this process, limited to
// kFramePictureRunAddressSpace of address space; its standard error is kept and, once it has
// ended, its status and its peak resident size (which only the wait for it tells).
struct FramePictureRun
{
    QString name;
    QString picture;
    ProgramRun run;
    pid_t pid = -1;
    int errors = -1;
    QByteArray errorText;
    int status = 0;
    qint64 peakBytes = 0;
    bool stopped = false;
    // As a user starts it: no setting of the thread and arena counts, no address-space limit
    // (only its peak resident size tells what it took).
    bool asAUser = false;

    bool start()
    {
        if (asAUser) {
            for (const char* name : {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MALLOC_ARENA_MAX"})
                run.env.remove(QLatin1String(name));
        } else {
            // One thread for the linear algebra library, whose threads each reserve a buffer of
            // 128 MiB, and two malloc arenas, each of which reserves 64 MiB: on a machine of many
            // cores those reservations alone would pass the limit.
            run.env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
            run.env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
        }
        std::vector<std::string> args = {DORAZAD_PROGRAM, "-batch", run.root.filePath("pier/pier.vvpj").toStdString()};
        std::vector<std::string> env;
        for (const QString& e : run.env.toStringList())
            env.push_back(e.toStdString());
        const std::string folder = run.root.path().toStdString();
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 2);
            const int none = ::open("/dev/null", O_RDWR);
            ::dup2(none, 0);
            ::dup2(none, 1);
            ::close(fds[0]);
            ::close(fds[1]);
            if (::chdir(folder.c_str()) != 0)
                ::_exit(127);
#ifndef __SANITIZE_ADDRESS__
            // (AddressSanitizer reserves terabytes of shadow address space: under it only the
            // peak resident size is checked.)
            const rlimit space{rlim_t(kFramePictureRunAddressSpace), rlim_t(kFramePictureRunAddressSpace)};
            if (!asAUser && ::setrlimit(RLIMIT_AS, &space) != 0)
                ::_exit(127);
#endif
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        errors = fds[0];
        return pid > 0;
    }

    // Reads its standard error until it ends, stopping it at the deadline; then waits for it.
    void finish(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{errors, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(std::max<qint64>(left.count(), 1))) == 0) {
                ::kill(pid, SIGKILL);
                stopped = true;
                break;
            }
            char buffer[4096];
            const ssize_t n = ::read(errors, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            errorText.append(buffer, int(n));
        }
        ::close(errors);
        rusage usage{};
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        peakBytes = qint64(usage.ru_maxrss) * 1024;
    }
};

} // namespace

// A damaged picture in place of a frame picture of the reference panorama, under its own
// extension and as a JPEG: "-batch" ends with status 1 within its memory and its time, and its
// standard error names the picture, once, whatever part of the program refuses it (the
// project's reader, or the render that decodes it). Every damaged picture of the test data runs,
// a few at a time.
TEST(ProgramTest, BatchWithADamagedFramePictureNamesIt)
{
    const QDir damaged(QStringLiteral(ZEVRA_TEST_DATA "/damaged-pictures"));
    const QStringList fixtures = damaged.entryList(QDir::Files, QDir::Name);
    ASSERT_GE(fixtures.size(), 17);
    std::vector<std::unique_ptr<FramePictureRun>> runs;
    for (const QString& fixture : fixtures) {
        for (const QString& suffix : {QFileInfo(fixture).suffix(), QStringLiteral("jpg")}) {
            auto r = std::make_unique<FramePictureRun>();
            r->name = fixture + QStringLiteral(" as frame2.") + suffix;
            r->picture = pierWithFramePicture(r->run, damaged.filePath(fixture), suffix);
            ASSERT_FALSE(r->picture.isEmpty()) << r->name.toStdString();
            runs.push_back(std::move(r));
        }
    }
    // Two at a time: each may have its address space's worth in use.
    constexpr std::size_t together = 2;
    for (std::size_t first = 0; first < runs.size(); first += together) {
        const std::size_t end = std::min(runs.size(), first + together);
        for (std::size_t i = first; i < end; ++i)
            ASSERT_TRUE(runs[i]->start()) << runs[i]->name.toStdString();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFramePictureRunSeconds);
        for (std::size_t i = first; i < end; ++i) {
            FramePictureRun& r = *runs[i];
            SCOPED_TRACE(r.name.toStdString());
            r.finish(deadline);
            const std::string errors = QString::fromLocal8Bit(r.errorText).toStdString();
            EXPECT_FALSE(r.stopped) << "it did not end within " << kFramePictureRunSeconds << " s: " << errors;
            EXPECT_TRUE(WIFEXITED(r.status)) << "it ended by signal " << WTERMSIG(r.status) << ": " << errors;
            EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 1) << errors;
            EXPECT_LE(r.peakBytes, kFramePictureRunBytes) << "it had " << (r.peakBytes >> 20) << " MiB in use";
            // One line says which picture and why.
            int naming = 0;
            for (const QString& line : QString::fromLocal8Bit(r.errorText).split(QLatin1Char('\n')))
                naming += line.contains(r.picture) ? 1 : 0;
            EXPECT_EQ(naming, 1) << errors;
            EXPECT_FALSE(QFileInfo::exists(r.run.root.filePath("pier/pier.mp4")));
        }
    }
}

// A few damaged pictures, those whose headers declare the largest pictures and a damaged PNG, as
// a frame picture
// of a "-batch" run started as a user starts it (nothing set, no limit), one at a time: each ends
// with status 1, names the picture once, keeps within the memory the limited runs may have in
// use and leaves no words of libpng on the standard error.
TEST(ProgramTest, BatchWithADamagedFramePictureStartedAsAUserStaysWithinItsMemory)
{
    // And a PNG whose picture data is damaged: libpng's reader would write its own error too.
    QTemporaryDir made;
    const QString png = made.filePath(QStringLiteral("damaged.png"));
    {
        QImage frame(QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier/pier2.mp4.jpg"));
        ASSERT_FALSE(frame.isNull());
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(frame.save(&buffer, "PNG"));
        QByteArray bytes = buffer.data();
        const int data = bytes.indexOf("IDAT");
        ASSERT_GT(data, 0);
        for (int i = 100; i < 140; ++i)
            bytes[data + i] = char(bytes[data + i] ^ 0x5a);
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    const QDir damaged(QStringLiteral(ZEVRA_TEST_DATA "/damaged-pictures"));
    for (const QString& fixture : {damaged.filePath("j2k-siz-30000-square.j2k"), damaged.filePath("jpeg-progressive-declared-30000-square.jpg"),
                                   damaged.filePath("tiff-old-jpeg-30000-square.tif"), damaged.filePath("bmp-declared-24x67108864.bmp"),
                                   damaged.filePath("heif-ispe-30000-square.heic"), png}) {
        SCOPED_TRACE(fixture.toStdString());
        ASSERT_TRUE(QFileInfo::exists(fixture));
        FramePictureRun r;
        r.asAUser = true;
        r.picture = pierWithFramePicture(r.run, fixture, QFileInfo(fixture).suffix());
        ASSERT_FALSE(r.picture.isEmpty());
        ASSERT_TRUE(r.start());
        r.finish(std::chrono::steady_clock::now() + std::chrono::seconds(kFramePictureRunSeconds));
        const std::string errors = QString::fromLocal8Bit(r.errorText).toStdString();
        EXPECT_FALSE(r.stopped) << "it did not end within " << kFramePictureRunSeconds << " s: " << errors;
        EXPECT_TRUE(WIFEXITED(r.status)) << "it ended by signal " << WTERMSIG(r.status) << ": " << errors;
        EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 1) << errors;
        EXPECT_LE(r.peakBytes, kFramePictureRunBytes) << "it had " << (r.peakBytes >> 20) << " MiB in use";
        int naming = 0;
        for (const QString& line : QString::fromLocal8Bit(r.errorText).split(QLatin1Char('\n')))
            naming += line.contains(r.picture) ? 1 : 0;
        EXPECT_EQ(naming, 1) << errors;
        // No library's own words beside the program's.
        EXPECT_FALSE(QString::fromLocal8Bit(r.errorText).contains(QStringLiteral("libpng"))) << errors;
        EXPECT_FALSE(QFileInfo::exists(r.run.root.filePath("pier/pier.mp4")));
    }
}

// Good TIFFs as a frame picture render: planar-separate, LZW, one strip a plane, as ImageMagick
// writes with "-interlace plane"; and one strip whose rows per strip are the field's largest
// value, past the picture's height (legal: the whole picture in one strip), which once hung the
// reader.
TEST(ProgramTest, BatchWithAGoodTiffFramePictureRenders)
{
    for (const char* name : {"tiff-planar-lzw.tif", "tiff-lzw-one-strip-rows-per-strip-2147483647.tif"}) {
        SCOPED_TRACE(name);
        ProgramRun run;
        const QString picture = pierWithFramePicture(
            run, QStringLiteral(ZEVRA_TEST_DATA "/good-pictures/") + QLatin1String(name), QStringLiteral("tif"));
        ASSERT_FALSE(picture.isEmpty());
        QProcess program;
        run.start(program, {QStringLiteral("-batch"), run.root.filePath("pier/pier.vvpj")});
        ASSERT_TRUE(program.waitForStarted(-1));
        ASSERT_TRUE(program.waitForFinished(-1));
        const QString output = QString::fromLocal8Bit(program.readAll());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
        EXPECT_FALSE(output.contains(picture)) << output.toStdString();
        EXPECT_FALSE(probe(run.root.filePath("pier/pier.mp4")).isEmpty()) << output.toStdString();
    }
}

TEST(ProgramTest, ReviewPicturesOfTheThemedWindowAndTheStyleEditor)
{
    QTemporaryDir data;
    zuiInitialize();
    initVideoKernel(QStringLiteral("App 1.0"), QStringLiteral("1.0.0.0"));
    PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
    ApplicationSettings application;
    application.reset();
    application.dataLocation = data.path();
    globalApplicationSettings = &application;
    LibVlcSettings vlc;
    globalLibVlcSettings = &vlc;
    appInitResources();
    QDir::setSearchPaths(QStringLiteral("UI"), {QStringLiteral(":/UI")});

    QSSStyleMacro style(QStringLiteral("UI:style_sheet.qss"));
    style.addMacro(QStringLiteral("@versionName"), QStringLiteral("vvp"));
    style.addMacro(QStringLiteral("@versionColor"), QStringLiteral("30, 144, 255"));
    const QString sheet = loadStyleText(style);
    ASSERT_FALSE(sheet.isEmpty());
    qApp->setStyleSheet(sheet);
    {
        MainWindow window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(ztest::reviewPath(QStringLiteral("program_dark_window.png"))));

        UIStyleSheetEditor editor({&style});
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        EXPECT_TRUE(editor.grab().save(ztest::reviewPath(QStringLiteral("program_style_editor.png"))));
        editor.close();
        window.close();
    }
    qApp->setStyleSheet(QString());
    globalApplicationSettings = nullptr;
    globalLibVlcSettings = nullptr;
    PanoVideo::setRendererFactory({});
    stopVideoKernel();
}

namespace {

// A top-level X window of the display the tests run on.
struct XWindow
{
    QString id;
    QString name;
    qint64 pid = -1;
    bool viewable = false;
};

QString toolOutput(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The top-level windows of a process, as the X server knows them (its _NET_WM_PID).
QList<XWindow> windowsOf(qint64 pid)
{
    QList<XWindow> windows;
    const QString tree = toolOutput(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    for (const QString& line : tree.split(QLatin1Char('\n'))) {
        const QString row = line.trimmed();
        if (!row.startsWith(QLatin1String("0x")))
            continue;
        XWindow w;
        w.id = row.section(QLatin1Char(' '), 0, 0);
        const QString props = toolOutput(QStringLiteral("xprop"), {QStringLiteral("-id"), w.id, QStringLiteral("_NET_WM_PID")});
        w.pid = props.section(QLatin1Char('='), 1).trimmed().toLongLong();
        if (w.pid != pid)
            continue;
        const QString info = toolOutput(QStringLiteral("xwininfo"), {QStringLiteral("-id"), w.id});
        w.viewable = info.contains(QLatin1String("Map State: IsViewable"));
        const int quote = info.indexOf(QLatin1Char('"'));
        w.name = info.mid(quote + 1, info.indexOf(QLatin1String("\"\n"), quote + 1) - quote - 1);
        windows << w;
    }
    return windows;
}

// A shown window of the process whose title holds the text.
bool showsWindow(qint64 pid, const QString& title)
{
    for (const XWindow& w : windowsOf(pid))
        if (w.viewable && w.name.contains(title))
            return true;
    return false;
}

// The shown main window of the process: titled by its project, or by its form before any.
bool showsMainWindow(qint64 pid)
{
    for (const XWindow& w : windowsOf(pid))
        if (w.viewable && (w.name == QLatin1String("MainWindow") || w.name.startsWith(QLatin1String("Dorazad Ozove Rad"))))
            return true;
    return false;
}

constexpr int kUntilTheTestsLimit = std::numeric_limits<int>::max();

// A copy of the pier sample in <root>/<name>.
QString copyPier(ProgramRun& run, const QString& name)
{
    const QString copy = run.root.filePath(name);
    QDir().mkpath(copy);
    for (const QString& f : filesBelow(QStringLiteral(ZEVRA_SAMPLES_DIR "/video/pier")))
        QFile::copy(f, copy + QLatin1Char('/') + QFileInfo(f).fileName());
    return copy;
}

bool hasPartFile(const QString& folder)
{
    return !QDir(folder).entryList({QStringLiteral(".pier.mp4.*.part")}, QDir::Files | QDir::Hidden).isEmpty();
}

// Ends a window run: the termination request, then the process for good if a box holds it.
void endWindow(QProcess& window)
{
    if (window.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(window.processId()), SIGTERM);
    if (!window.waitForFinished(60000)) {
        window.kill();
        window.waitForFinished(-1);
    }
}

} // namespace

// Two "-batch" renders started one after the other with one runtime folder (a script rendering
// in the background): each renders its own project and ends with status 0; a window started
// while one renders opens a window of its own instead of handing its command line to the render.
TEST(ProgramTest, BatchRunsAndAWindowStartedDuringARenderEachRunOnTheirOwn)
{
    ProgramRun run;
    const QString a = copyPier(run, QStringLiteral("a")), b = copyPier(run, QStringLiteral("b"));
    QProcess first, second, window;
    run.start(first, {QStringLiteral("-batch"), a + QStringLiteral("/pier.vvpj")});
    ASSERT_TRUE(first.waitForStarted(-1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasPartFile(a) || first.state() == QProcess::NotRunning; },
                                kUntilTheTestsLimit));
    ASSERT_TRUE(hasPartFile(a)) << first.readAll().toStdString();

    run.start(second, {QStringLiteral("-batch"), b + QStringLiteral("/pier.vvpj")});
    ASSERT_TRUE(second.waitForStarted(-1));
    run.start(window, {});
    ASSERT_TRUE(window.waitForStarted(-1));
    // The window start's own window, while the first render still runs or after.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return showsMainWindow(window.processId()) || window.state() == QProcess::NotRunning; },
        kUntilTheTestsLimit));
    EXPECT_EQ(window.state(), QProcess::Running) << window.readAll().toStdString();
    endWindow(window);

    for (const auto& [program, folder] : {std::pair<QProcess*, QString>{&first, a}, {&second, b}}) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_TRUE(program->state() == QProcess::NotRunning || program->waitForFinished(-1));
        const QString output = QString::fromLocal8Bit(program->readAll());
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(program->exitCode(), 0) << output.toStdString();
        const QJsonObject video = probe(folder + QStringLiteral("/pier.mp4"));
        ASSERT_FALSE(video.isEmpty()) << output.toStdString();
        EXPECT_GE(video["nb_read_frames"].toString().toInt(), 70);
    }
}

// A running window handed messages it cannot use ("-batch", a file that is no project) shows the
// load's error box and goes on running: it still answers the next start.
TEST(ProgramTest, AWindowGivenAMessageItCannotUseKeepsRunning)
{
    ProgramRun run;
    const QString notAProject = run.root.filePath("notes.txt");
    {
        QFile f(notAProject);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a project\n");
    }
    QProcess window;
    run.start(window, {});
    ASSERT_TRUE(window.waitForStarted(-1));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return showsMainWindow(window.processId()) || window.state() == QProcess::NotRunning; },
        kUntilTheTestsLimit));
    ZSingleInstance peer(applicationInstanceId(), nullptr, run.root.filePath("runtime"));
    ASSERT_TRUE(peer.isRunning());
    for (const QString& message : {QStringLiteral("\"-batch\""), QStringLiteral("\"-batch\"\"%1\"").arg(notAProject),
                                   QStringLiteral("\"%1\"").arg(notAProject)}) {
        SCOPED_TRACE(message.toStdString());
        // Answered from the window's event loop, also while the box of the previous one is open.
        EXPECT_TRUE(peer.sendMessage(message, kUntilTheTestsLimit));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return showsWindow(window.processId(), QStringLiteral("Error")) || window.state() == QProcess::NotRunning; },
            kUntilTheTestsLimit));
        EXPECT_EQ(window.state(), QProcess::Running) << window.readAll().toStdString();
    }
    EXPECT_TRUE(peer.sendMessage(QString(), kUntilTheTestsLimit));
    EXPECT_EQ(window.state(), QProcess::Running);
    // Its boxes are still open: nobody is there to answer them.
    window.kill();
    window.waitForFinished(-1);
}

// A window started without a file is titled for its new project; started with the rig's clips
// named relative to the starting folder, it opens them as a new project (unsaved: the title
// ends in "*"), with no error box; a file that is neither a project nor a video is refused.
TEST(ProgramTest, AWindowStartedWithClipsOpensThemAsANewProject)
{
    const QString fresh = QStringLiteral("Dorazad Ozove Rad 64bits 2.6.2 - new project");
    const struct
    {
        const char* name;
        QStringList args;
        QString shown;
    } cases[] = {
        {"no file", {}, fresh},
        {"the rig's clips", {"rig3.mp4", "rig1.mp4", "./rig2.mp4", "../rig/rig4.mp4"}, fresh + QLatin1Char('*')},
        {"a text", {"notes.txt"}, QStringLiteral("Error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        const QString rig = run.root.filePath("rig");
        ASSERT_TRUE(QDir().mkpath(rig));
        for (const char* clip : {"rig1.mp4", "rig2.mp4", "rig3.mp4", "rig4.mp4"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig/") + QLatin1String(clip),
                                    rig + QLatin1Char('/') + QLatin1String(clip)));
        {
            QFile notes(rig + QStringLiteral("/notes.txt"));
            ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
            notes.write("takes 1 to 4\n");
        }
        QProcess window;
        window.setWorkingDirectory(rig);
        window.setProcessEnvironment(run.env);
        window.setProcessChannelMode(QProcess::MergedChannels);
        window.start(QStringLiteral(DORAZAD_PROGRAM), c.args);
        ASSERT_TRUE(window.waitForStarted(-1));
        const qint64 pid = window.processId();
        const auto shows = [pid](const QString& title) {
            for (const XWindow& w : windowsOf(pid))
                if (w.viewable && w.name == title)
                    return true;
            return false;
        };
        // Without a file the window's title is its first one.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return shows(c.shown) || shows(QStringLiteral("Error")) || (c.args.isEmpty() && showsMainWindow(pid))
                   || window.state() == QProcess::NotRunning;
        }, kUntilTheTestsLimit));
        EXPECT_TRUE(shows(c.shown));
        if (c.shown != QLatin1String("Error"))
            EXPECT_FALSE(shows(QStringLiteral("Error")));
        endWindow(window);
    }
}

// Started in a project's folder, the program reads relative names against that folder: "-batch"
// renders the project named bare or through "..", and the window opens one named bare.
TEST(ProgramTest, RelativeProjectNamesAreReadAgainstTheStartingFolder)
{
    for (const QString& name : {QStringLiteral("pier.vvpj"), QStringLiteral("../pier/pier.vvpj")}) {
        SCOPED_TRACE(name.toStdString());
        ProgramRun run;
        const QString copy = copyPier(run, QStringLiteral("pier"));
        QProcess program;
        program.setWorkingDirectory(copy);
        program.setProcessEnvironment(run.env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(DORAZAD_PROGRAM), {QStringLiteral("-batch"), name});
        ASSERT_TRUE(program.waitForFinished(-1));
        const QString output = QString::fromLocal8Bit(program.readAll());
        EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
        const QJsonObject video = probe(copy + QStringLiteral("/pier.mp4"));
        ASSERT_FALSE(video.isEmpty()) << output.toStdString();
        EXPECT_GE(video["nb_read_frames"].toString().toInt(), 70);
    }

    ProgramRun run;
    const QString copy = copyPier(run, QStringLiteral("pier"));
    QProcess window;
    window.setWorkingDirectory(copy);
    window.setProcessEnvironment(run.env);
    window.setProcessChannelMode(QProcess::MergedChannels);
    window.start(QStringLiteral(DORAZAD_PROGRAM), {QStringLiteral("pier.vvpj")});
    ASSERT_TRUE(window.waitForStarted(-1));
    const qint64 pid = window.processId();
    // The title names the opened project; a failed load shows its error box instead.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return showsWindow(pid, QStringLiteral(" - pier.vvpj")) || showsWindow(pid, QStringLiteral("Error"))
               || window.state() == QProcess::NotRunning;
    }, kUntilTheTestsLimit));
    EXPECT_TRUE(showsWindow(pid, QStringLiteral(" - pier.vvpj")));
    EXPECT_FALSE(showsWindow(pid, QStringLiteral("Error")));
    endWindow(window);

    // A second start in the project's folder hands the running window the absolute name.
    ZSingleInstance running(applicationInstanceId(), nullptr, run.root.filePath("runtime"));
    ASSERT_FALSE(running.isRunning());
    QSignalSpy received(&running, &ZSingleInstance::messageReceived);
    QProcess second;
    second.setWorkingDirectory(copy);
    second.setProcessEnvironment(run.env);
    second.start(QStringLiteral(DORAZAD_PROGRAM), {QStringLiteral("pier.vvpj"), QStringLiteral("./x/../b.vvpj")});
    ASSERT_TRUE(second.waitForStarted(-1));
    ASSERT_TRUE(received.count() > 0 || received.wait(kUntilTheTestsLimit));
    ASSERT_TRUE(second.state() == QProcess::NotRunning || second.waitForFinished(-1));
    EXPECT_EQ(received.takeFirst().at(0).toString(),
              QStringLiteral("\"%1/pier.vvpj\"\"%1/b.vvpj\"").arg(QDir(copy).canonicalPath()));
}

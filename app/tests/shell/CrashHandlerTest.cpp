// Crash handling end to end in child processes: a copy (hard link) of this test program beside a
// stub "ZCrashReporter" script installs the handler, then crashes, terminates or asks for a dump.
// The stub writes its argument count and arguments, NUL-separated, to an inherited pipe, so the
// parent reads exactly what each reporter start received and knows when the last one ended.

#include "shell/CrashHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* const kChildMode = "ZEVRA_CRASH_CHILD_MODE";
const char* const kChildDumps = "ZEVRA_CRASH_CHILD_DUMPS";
const char* const kChildUser = "ZEVRA_CRASH_CHILD_USER";
const char* const kChildMessage = "ZEVRA_CRASH_CHILD_MESSAGE";
const int kReporterFd = 9;

struct ChildRun
{
    int status = -1;
    QList<QStringList> reports; // one argument list per reporter start
};

class CrashChildTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir_.reset(new QTemporaryDir(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/crash-XXXXXX")));
        ASSERT_TRUE(dir_->isValid());
        program_ = dir_->filePath(QStringLiteral("crash-child"));
        const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
        if (::link(self.constData(), QFile::encodeName(program_).constData()) != 0) {
            ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program_));
        }
        QFile stub(dir_->filePath(QStringLiteral("ZCrashReporter")));
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >&9\n");
        stub.close();
        ASSERT_TRUE(stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        dumps_ = dir_->filePath(QStringLiteral("dumps"));
    }

    // Runs the child copy in the given mode and collects every reporter start until the last
    // holder of the pipe is gone.
    ChildRun runChild(const QString& mode, const QString& dumps, const QStringList& extraEnv = {})
    {
        ChildRun run;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return run;
        QList<QByteArray> env;
        for (char** e = environ; *e; ++e)
            env << QByteArray(*e);
        env << QByteArray(kChildMode) + "=" + mode.toUtf8() << QByteArray(kChildDumps) + "=" + dumps.toUtf8();
        for (const QString& e : extraEnv)
            env << e.toUtf8();
        std::vector<char*> envp;
        for (QByteArray& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        QByteArray path = QFile::encodeName(program_);
        QByteArray alsoDisabled("--gtest_also_run_disabled_tests");
        QByteArray filter("--gtest_filter=DISABLED_CrashChild.Main");
        char* argv[] = {path.data(), alsoDisabled.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], kReporterFd);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        QByteArray received;
        if (spawned == 0) {
            pollfd p{fds[0], POLLIN, 0};
            char buf[4096];
            while (::poll(&p, 1, 120000) > 0) {
                const ssize_t r = ::read(fds[0], buf, sizeof(buf));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    break;
                received.append(buf, static_cast<int>(r));
            }
            while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(fds[0]);
        QList<QByteArray> fields = received.split('\0');
        fields.removeLast(); // after the final terminator
        for (int i = 0; i < fields.size();) {
            const int n = fields.at(i++).toInt();
            QStringList args;
            for (int k = 0; k < n && i < fields.size(); ++k)
                args << QString::fromUtf8(fields.at(i++));
            run.reports << args;
        }
        return run;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString program_;
    QString dumps_;
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a child does, selected by the environment; run only as a child.
TEST(DISABLED_CrashChild, Main)
{
    const QByteArray mode = qgetenv(kChildMode);
    ASSERT_FALSE(mode.isEmpty());
    installCrashHandler(QString::fromUtf8(qgetenv(kChildDumps)), QStringLiteral("Dorazad Ozove Rad"),
                        QStringLiteral("2.6.2.400"), QStringLiteral("fr_FR"),
                        QString::fromUtf8(qgetenv(kChildUser)));
    if (qEnvironmentVariableIsSet(kChildMessage))
        setCrashReportMessage(QString::fromUtf8(qgetenv(kChildMessage)));
    if (mode == "segv") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (mode == "fpe") {
        std::raise(SIGFPE);
    } else if (mode == "terminate") {
        std::terminate();
    } else if (mode == "now") {
        writeDumpNow();
        removeCrashHandler();
        // Removed: a later fault would take the default action without a report.
    }
}

} // namespace

TEST_F(CrashChildTest, FaultWritesPrivateDumpStartsReporterAndDiesBySignal)
{
    const ChildRun run = runChild(QStringLiteral("segv"), dumps_, {QStringLiteral("ZEVRA_CRASH_CHILD_USER=tester")});
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    ASSERT_EQ(run.reports.size(), 1);
    const QStringList args = run.reports.first();
    ASSERT_EQ(args.size(), 9) << args.join('|').toStdString();
    const QStringList expectedHead = {QStringLiteral("Dorazad Ozove Rad"), QStringLiteral("2.6.2.400"), QString(),
                                      QStringLiteral("fr_FR"), QStringLiteral("tester"), dumps_};
    EXPECT_EQ(args.mid(0, 6), expectedHead);
    EXPECT_EQ(args.at(7), QString());
    EXPECT_EQ(args.at(8), QStringLiteral("1"));

    const QString id = args.at(6);
    EXPECT_EQ(QDir(dumps_).entryList(QDir::Files), QStringList{id + QStringLiteral(".dmp")});
    const QString dump = dumps_ + QStringLiteral("/") + id + QStringLiteral(".dmp");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(dump).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dumps_).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const QByteArray text = readAll(dump);
    EXPECT_TRUE(text.startsWith("ZEVRA-CRASH-DUMP 1\nid " + id.toLatin1() + "\ncause signal\n")) << text.left(200).constData();
    EXPECT_TRUE(text.contains("\nsignal 11 SIGSEGV\n"));
    EXPECT_TRUE(text.contains("\naddress 0x0\n"));
#if defined(__x86_64__)
    EXPECT_TRUE(text.contains("\nregisters 18\n"));
    EXPECT_TRUE(text.contains("\nrip 0x"));
#endif
    const int bt = text.indexOf("\nbacktrace ");
    ASSERT_GE(bt, 0);
    EXPECT_GT(text.mid(bt + 11, 4).split('\n').first().toInt(), 0);
    const int maps = text.indexOf("\nmaps\n");
    ASSERT_GT(maps, bt);
    EXPECT_TRUE(text.mid(maps).contains(QFile::encodeName(program_))); // the mapped program itself
    EXPECT_TRUE(text.endsWith("\nend\n"));
}

// The reporter's command line for the other ways a crash reaches the handler.
TEST_F(CrashChildTest, ReporterArgumentsAndEndOfProcess)
{
    struct Case
    {
        const char* mode;
        QStringList env;
        int signal;       // 0: the child exits normally
        QString user;     // fifth argument
        QString message;  // eighth argument
        const char* cause;
    };
    const QString tricky = QStringLiteral("Can't open \"a b\" $HOME; ls [main.cpp:12]");
    const QList<Case> cases = {
        {"segv", {}, SIGSEGV, QString(), QString(), "signal"},
        {"segv", {QStringLiteral("ZEVRA_CRASH_CHILD_MESSAGE=") + tricky}, SIGSEGV, QString(), tricky, "signal"},
        {"fpe", {QStringLiteral("ZEVRA_CRASH_CHILD_USER=ann")}, SIGFPE, QStringLiteral("ann"), QString(), "signal"},
        {"terminate", {QStringLiteral("ZEVRA_CRASH_CHILD_MESSAGE=Unknown exception")}, SIGABRT, QString(),
         QStringLiteral("Unknown exception"), "terminate"},
        {"now", {}, 0, QString(), QString(), "request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QDir(dumps_).removeRecursively();
        const ChildRun run = runChild(QString::fromLatin1(c.mode), dumps_, c.env);
        if (c.signal) {
            ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
            EXPECT_EQ(WTERMSIG(run.status), c.signal);
        } else {
            ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
            EXPECT_EQ(WEXITSTATUS(run.status), 0);
        }
        ASSERT_EQ(run.reports.size(), 1);
        const QStringList args = run.reports.first();
        ASSERT_EQ(args.size(), 9) << args.join('|').toStdString();
        EXPECT_EQ(args.at(4), c.user);
        EXPECT_EQ(args.at(5), dumps_);
        EXPECT_EQ(args.at(7), c.message);
        EXPECT_EQ(args.at(8), QStringLiteral("1"));
        const QByteArray text = readAll(dumps_ + QStringLiteral("/") + args.at(6) + QStringLiteral(".dmp"));
        EXPECT_TRUE(text.contains(QByteArray("\ncause ") + c.cause + "\n")) << text.left(200).constData();
        EXPECT_TRUE(text.endsWith("\nend\n"));
    }
}

TEST_F(CrashChildTest, FailedDumpStillStartsReporterWithItsId)
{
    // The dump folder cannot exist: its parent is a regular file.
    QFile blocker(dir_->filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString dumps = blocker.fileName() + QStringLiteral("/dumps");
    const ChildRun run = runChild(QStringLiteral("segv"), dumps);
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    ASSERT_EQ(run.reports.size(), 1);
    ASSERT_EQ(run.reports.first().size(), 9);
    EXPECT_EQ(run.reports.first().at(5), dumps);
    EXPECT_TRUE(QRegExp(QStringLiteral("[0-9a-f]{16}-[0-9a-f]{8}-[0-9a-f]{4}")).exactMatch(run.reports.first().at(6)))
        << run.reports.first().at(6).toStdString();
}

TEST_F(CrashChildTest, ForeignOrLinkedDumpFolderIsRefused)
{
    // A link where the private folder should be is not followed: no dump lands in its target.
    const QString target = dir_->filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(QFile::link(target, dumps_));
    const ChildRun run = runChild(QStringLiteral("segv"), dumps_);
    ASSERT_EQ(run.reports.size(), 1);
    EXPECT_TRUE(QDir(target).entryList(QDir::Files).isEmpty());
}

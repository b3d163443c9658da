// Crash handling end to end in child processes: a copy of this test program beside a stub
// "ZCrashReporter" installs the handler, then crashes, terminates or asks for a dump; the parent
// checks the child's end, the dump and exactly what each reporter start received.

#include "shell/CrashHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/tests/shell/CrashChild.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <sys/stat.h>

// Keeps what the handler's signal carried.
class DumpReceiver : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
public slots:
    void dumped(QString folder, QString id, void* context, bool succeeded)
    {
        calls << folder + QLatin1Char('|') + id + QLatin1Char('|') + (context ? "context" : "none") + QLatin1Char('|')
                     + (succeeded ? "ok" : "failed");
    }
};

namespace {

const char* const kChildMode = "ZEVRA_CRASH_CHILD_MODE";
const char* const kChildDumps = "ZEVRA_CRASH_CHILD_DUMPS";
const char* const kChildUser = "ZEVRA_CRASH_CHILD_USER";
const char* const kChildMessage = "ZEVRA_CRASH_CHILD_MESSAGE";

class CrashChildTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.ready());
        program_ = sandbox.program();
        dumps_ = sandbox.path(QStringLiteral("dumps"));
    }

    crashchild::Run runChild(const QString& mode, const QString& dumps, QStringList env = {})
    {
        env << QByteArray(kChildMode) + "=" + mode.toUtf8() << QByteArray(kChildDumps) + "=" + dumps.toUtf8();
        return sandbox.run(QStringLiteral("DISABLED_CrashChild.Main"), env);
    }

    crashchild::Sandbox sandbox{QStringLiteral(ZEVRA_TEST_BINARY_DIR)};
    QString program_;
    QString dumps_;
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Recurses until the stack is gone; the handler then runs on its own stack.
int exhaustStack(int depth)
{
    if (depth > (1 << 30)) // never reached: the stack ends long before
        return 0;
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return exhaustStack(depth + 1) + frame[0];
}

// A store through a null pointer, the fault of a real crash. It is kept out of the sanitizers'
// instrumentation, which would otherwise report it and end the child before the signal the
// handler waits for. Both the pointer and the store are volatile: the compiler neither sees that
// the pointer is null nor drops the store.
__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) void storeThroughNull()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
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
        storeThroughNull();
    } else if (mode == "overflow") {
        std::printf("%d\n", exhaustStack(0));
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
    const crashchild::Run run = runChild(QStringLiteral("segv"), dumps_, {QStringLiteral("ZEVRA_CRASH_CHILD_USER=tester")});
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
        {"overflow", {}, SIGSEGV, QString(), QString(), "signal"},
        {"fpe", {QStringLiteral("ZEVRA_CRASH_CHILD_USER=ann")}, SIGFPE, QStringLiteral("ann"), QString(), "signal"},
        {"terminate", {QStringLiteral("ZEVRA_CRASH_CHILD_MESSAGE=Unknown exception")}, SIGABRT, QString(),
         QStringLiteral("Unknown exception"), "terminate"},
        {"now", {}, 0, QString(), QString(), "request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QDir(dumps_).removeRecursively();
        const crashchild::Run run = runChild(QString::fromLatin1(c.mode), dumps_, c.env);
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
    QFile blocker(sandbox.path(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString dumps = blocker.fileName() + QStringLiteral("/dumps");
    const crashchild::Run run = runChild(QStringLiteral("segv"), dumps);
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
    const QString target = sandbox.path(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(QFile::link(target, dumps_));
    const crashchild::Run run = runChild(QStringLiteral("segv"), dumps_);
    ASSERT_EQ(run.reports.size(), 1);
    EXPECT_TRUE(QDir(target).entryList(QDir::Files).isEmpty());
}

TEST(CrashHandler, DumpOnRequestReachesAGivenReceiverAndTheProcessGoesOn)
{
    QTemporaryDir dir(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/crash-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString dumps = dir.filePath(QStringLiteral("dumps"));
    DumpReceiver receiver;
    // No reporter lies beside this program: its start fails, silently.
    installCrashHandler(dumps, QStringLiteral("P"), QStringLiteral("1.0.0.400"), QStringLiteral("en_US"), QString(), 2,
                        &receiver, SLOT(dumped(QString,QString,void*,bool)));
    writeDumpNow();
    writeDumpNow();
    removeCrashHandler();
    writeDumpNow(); // removed: nothing
    ASSERT_EQ(receiver.calls.size(), 2);
    const QStringList files = QDir(dumps).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    QStringList expected;
    for (const QString& f : files)
        expected << dumps + QStringLiteral("|") + QFileInfo(f).completeBaseName() + QStringLiteral("|none|ok");
    expected.sort();
    QStringList calls = receiver.calls;
    calls.sort();
    EXPECT_EQ(calls, expected);
}

#include "CrashHandlerTest.moc"

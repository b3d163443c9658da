// Termination requests: SIGTERM and SIGINT reach the event loop through the notifier's pipe, the
// first gives both their default action (a second one ends the process at once), removing the
// handlers gives the signals their earlier actions back, and a program whose work does not end
// is ended by the watchdog with status 1, its uncommitted part files removed.

#include "ZTermination.h"

#include "platform/files/ZPartFile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void (*actionOf(int sig))(int)
{
    struct sigaction current;
    ::sigaction(sig, nullptr, &current);
    return current.sa_handler;
}

} // namespace

TEST(ZTermination, ASignalReachesTheEventLoopAndResetsItsHandler)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // An earlier action to restore.
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof(ignore));
        ignore.sa_handler = SIG_IGN;
        struct sigaction before;
        ASSERT_EQ(::sigaction(sig, &ignore, &before), 0);

        ASSERT_TRUE(installTerminationHandler());
        EXPECT_FALSE(terminationRequested());
        const int fd = terminationNotifier();
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(readable(fd));
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        QSignalSpy activated(&notifier, &QSocketNotifier::activated);

        ASSERT_EQ(::raise(sig), 0);
        EXPECT_TRUE(terminationRequested());
        EXPECT_TRUE(activated.wait(10000));
        EXPECT_EQ(takeTerminationRequest(), sig);
        EXPECT_FALSE(readable(fd));
        // The next one of either signal takes its default action.
        EXPECT_EQ(actionOf(SIGTERM), SIG_DFL);
        EXPECT_EQ(actionOf(SIGINT), SIG_DFL);

        notifier.setEnabled(false);
        removeTerminationHandler();
        EXPECT_EQ(terminationNotifier(), -1);
        EXPECT_EQ(actionOf(sig), SIG_IGN);
        ASSERT_EQ(::sigaction(sig, &before, nullptr), 0);
    }
}

// A program that does not end after the first request ends at the second, of either signal.
TEST(ZTermination, ASecondSignalEndsTheProcess)
{
    const int pairs[][2] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::to_string(pair[0]) + " then " + std::to_string(pair[1]));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!installTerminationHandler())
                ::_exit(2);
            ::raise(pair[0]);
            if (!terminationRequested())
                ::_exit(3);
            ::raise(pair[1]);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), pair[1]);
    }
}

// A request whose work does not end (here the main thread itself is stuck): the watchdog ends the
// process with status 1 once the grace time has passed, removes the part file the process had
// not committed, keeps the file it had committed and what was at the uncommitted one's target,
// and says why on the standard error.
TEST(ZTermination, AWorkThatDoesNotEndIsEndedWithItsPartFilesRemoved)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        QTemporaryDir dir;
        const std::string folder = QFile::encodeName(dir.path()).toStdString();
        const std::string unfinished = folder + "/unfinished.mp4";
        const std::string finished = folder + "/finished.jpg";
        {
            QFile earlier(dir.filePath("unfinished.mp4"));
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            ASSERT_EQ(earlier.write("earlier"), 7);
        }
        int errors[2];
        ASSERT_EQ(::pipe(errors), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(errors[1], STDERR_FILENO);
            if (!installTerminationHandler())
                ::_exit(2);
            const std::string done = zfiles::createPartFile(finished);
            if (done.empty() || !zfiles::commitPartFile(done, finished) || zfiles::createPartFile(unfinished).empty())
                ::_exit(3);
            ::raise(sig);
            // Stuck for good: only the watchdog ends this.
            for (;;)
                ::pause();
        }
        ::close(errors[1]);
        std::string told;
        char buffer[256];
        for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) != 0;)
            if (n > 0)
                told.append(buffer, std::size_t(n));
        ::close(errors[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1) << told;
        const char* name = sig == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_EQ(told, std::string("The program was asked to end (") + name
                            + ") and its work did not stop within 5 seconds: it ends now, and the files it was "
                              "writing are removed.\n");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  QStringList({"finished.jpg", "unfinished.mp4"}));
        QFile earlier(dir.filePath("unfinished.mp4"));
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
    }
}

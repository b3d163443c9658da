// Termination requests: SIGTERM and SIGINT reach the event loop through the notifier's pipe, the
// handler is reset by its signal (a second one ends the process at once), and removing the
// handlers gives the signals their earlier actions back.

#include "ZTermination.h"

#include <QSignalSpy>
#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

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
        // The next one of this signal takes its default action.
        EXPECT_EQ(actionOf(sig), SIG_DFL);

        notifier.setEnabled(false);
        removeTerminationHandler();
        EXPECT_EQ(terminationNotifier(), -1);
        EXPECT_EQ(actionOf(sig), SIG_IGN);
        ASSERT_EQ(::sigaction(sig, &before, nullptr), 0);
    }
}

// A program that does not end after the first request ends at the second.
TEST(ZTermination, ASecondSignalEndsTheProcess)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!installTerminationHandler())
            ::_exit(2);
        ::raise(SIGTERM);
        if (!terminationRequested())
            ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

#include "ZTermination.h"

#include "platform/files/ZPartFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// What the watchdog's pipe carries.
constexpr char kRequest = 'r';
constexpr char kStandDown = 's';

volatile std::sig_atomic_t requestedSignal = 0;
// Set before the handlers are installed and closed only after they are removed.
int pipeEnds[2] = {-1, -1};
int watchEnds[2] = {-1, -1};
pthread_t watchdog;
struct sigaction previous[kSignalCount];
bool installed = false;

void writeByte(int fd, char byte)
{
    const ssize_t written = ::write(fd, &byte, 1);
    (void)written;   // a full pipe already says it
}

// Async-signal-safe only: stores, sigaction() and writes.
void onTerminationSignal(int sig)
{
    const int saved = errno;
    requestedSignal = sig;
    // The next SIGTERM or SIGINT, whichever, ends the process at once.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof(fallback));
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int s : kSignals)
        ::sigaction(s, &fallback, nullptr);
    writeByte(pipeEnds[1], 1);
    writeByte(watchEnds[1], kRequest);
    errno = saved;
}

long long monotonicMs()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void say(const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= std::size_t(n);
    }
}

static_assert(kTerminationGraceMs == 5000, "the watchdog's message says 5 seconds");

// The end of a program whose work did not stop: nothing here waits for another thread or takes
// a lock one may hold.
[[noreturn]] void endNow()
{
    const int sig = requestedSignal;
    zfiles::removeOwnPartFiles();
    say("The program was asked to end (");
    say(sig == SIGINT ? "SIGINT" : "SIGTERM");
    say(") and its work did not stop within 5 seconds: it ends now, and the files it was writing are removed.\n");
    ::_exit(1);
}

// Waits for the first request, then for the program's end in order for the grace time.
void* watch(void*)
{
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(watchEnds[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == kStandDown)
            return nullptr;
        if (byte == kRequest)
            break;
    }
    const long long deadline = monotonicMs() + kTerminationGraceMs;
    for (long long left = kTerminationGraceMs; left > 0; left = deadline - monotonicMs()) {
        pollfd p{watchEnds[0], POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char byte = 0;
        const ssize_t n = ::read(watchEnds[0], &byte, 1);
        if (n == 0 || (n == 1 && byte == kStandDown))
            return nullptr;
    }
    endNow();
}

void closeBoth(int ends[2])
{
    for (int i = 0; i < 2; ++i)
        if (ends[i] >= 0)
            ::close(ends[i]);
    ends[0] = ends[1] = -1;
}

} // namespace

bool installTerminationHandler()
{
    if (installed)
        return true;
    // The write ends never block a signal handler; the watchdog blocks on its read end.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(watchEnds, O_CLOEXEC) != 0
        || ::fcntl(watchEnds[1], F_SETFL, O_NONBLOCK) != 0) {
        closeBoth(pipeEnds);
        closeBoth(watchEnds);
        return false;
    }
    // The watchdog takes no signal: they reach the program's own threads.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const bool started = ::pthread_create(&watchdog, nullptr, watch, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) {
        closeBoth(pipeEnds);
        closeBoth(watchEnds);
        return false;
    }
    requestedSignal = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        sigaddset(&action.sa_mask, s);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &action, &previous[i]);
    installed = true;
    return true;
}

void removeTerminationHandler()
{
    if (!installed)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    writeByte(watchEnds[1], kStandDown);
    ::pthread_join(watchdog, nullptr);
    closeBoth(pipeEnds);
    closeBoth(watchEnds);
    installed = false;
}

int terminationNotifier()
{
    return installed ? pipeEnds[0] : -1;
}

int takeTerminationRequest()
{
    if (installed) {
        char bytes[64];
        while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
        }
    }
    return requestedSignal;
}

bool terminationRequested()
{
    return requestedSignal != 0;
}

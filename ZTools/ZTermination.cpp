#include "ZTermination.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

volatile std::sig_atomic_t requestedSignal = 0;
// Set before the handlers are installed and closed only after they are removed.
int pipeEnds[2] = {-1, -1};
struct sigaction previous[kSignalCount];
bool installed = false;

// Async-signal-safe only: a store and a write.
void onTerminationSignal(int sig)
{
    const int saved = errno;
    requestedSignal = sig;
    const char byte = 1;
    const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    (void)written;   // a full pipe already says it
    errno = saved;
}

} // namespace

bool installTerminationHandler()
{
    if (installed)
        return true;
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
        return false;
    }
    requestedSignal = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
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
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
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

#include "ZExceptionHandler.h"

#include "ZCrashDump.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// A reporter command built ahead of any crash: plain C strings, never changed once published.
struct Command
{
    std::vector<QByteArray> storage;
    std::vector<char*> argv; // zero-terminated; argv[idSlot] points at crashId
    const char* program = nullptr;
    const char* workdir = nullptr; // null: stay where we are
};

std::atomic<bool> installed{false};
std::atomic<Command*> command{nullptr};
std::vector<Command*> retired; // kept alive until removal: a crashing thread may still read one
char crashFolder[zcrash::kPathSize];
char crashId[zcrash::kIdSize];
char crashPath[zcrash::kPathSize];
std::atomic<long> crashingThread{0};
std::atomic<bool> terminating{false};
struct sigaction previous[kSignalCount];
stack_t previousStack;
void* alternateStack = nullptr;
std::terminate_handler previousTerminate = nullptr;

void restoreDefaultActions()
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s : kSignals)
        ::sigaction(s, &dfl, nullptr);
}

// Raw clone: glibc's fork() runs fork handlers that take allocator locks, which the crashing
// thread may hold.
pid_t rawFork()
{
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// Starts the reporter detached (a grandchild reparented away from us); waits only for the
// short-lived middle process.
void startReporter(const Command* cmd)
{
    if (!cmd)
        return;
    const pid_t middle = rawFork();
    if (middle == 0) {
        if (rawFork() == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (cmd->workdir && ::chdir(cmd->workdir) != 0)
                ::_exit(127);
            ::execve(cmd->program, cmd->argv.data(), environ);
            ::_exit(127);
        }
        ::_exit(0);
    }
    if (middle > 0) {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void onFatalSignal(int sig, siginfo_t* info, void* context)
{
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    if (!crashingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) { // a fault inside this handler: end at once
            restoreDefaultActions();
            return;
        }
        for (;;) // another thread is reporting; the process ends with it
            ::pause();
    }
    zcrash::makeDumpId(crashId);
    const zcrash::Cause cause = terminating.load() ? zcrash::Cause::Terminate : zcrash::Cause::Signal;
    if (zcrash::preparePrivateFolder(crashFolder) && zcrash::makeDumpPath(crashPath, crashFolder, crashId))
        zcrash::writeDump(crashPath, crashId, cause, sig, info, static_cast<const ucontext_t*>(context));
    startReporter(command.load());
    // The default action ends the process: at once for a fault (the instruction runs again),
    // on return for a sent signal.
    restoreDefaultActions();
    ::syscall(SYS_tgkill, ::getpid(), self, sig);
}

void onTerminate()
{
    terminating.store(true);
    std::abort();
}

} // namespace

ZExceptionHandler::ZExceptionHandler(const QByteArray& folder, QObject* parent)
    : QObject(parent), folder_(folder)
{
    bool expected = false;
    if (folder_.size() + 1 > static_cast<int>(sizeof(crashFolder)) || !installed.compare_exchange_strong(expected, true))
        return;
    installed_ = true;
    std::memcpy(crashFolder, folder_.constData(), static_cast<std::size_t>(folder_.size()) + 1);
    zcrash::preparePrivateFolder(crashFolder);
    zcrash::warmUpBacktrace();
    crashingThread.store(0);
    terminating.store(false);

    const std::size_t stackSize = 256 * 1024;
    alternateStack = std::malloc(stackSize);
    stack_t ss;
    std::memset(&ss, 0, sizeof(ss));
    ss.ss_sp = alternateStack;
    ss.ss_size = stackSize;
    ::sigaltstack(&ss, &previousStack);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        sigaddset(&sa.sa_mask, s);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &sa, &previous[i]);
    previousTerminate = std::set_terminate(onTerminate);
}

ZExceptionHandler::~ZExceptionHandler()
{
    if (!installed_)
        return;
    std::set_terminate(previousTerminate);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    stack_t current;
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == alternateStack)
        ::sigaltstack(&previousStack, nullptr);
    // Only the thread that installed the handler ran on this stack registration; other threads
    // never got it, so it is free once this thread has left it.
    std::free(alternateStack);
    alternateStack = nullptr;
    delete command.exchange(nullptr);
    for (Command* c : retired)
        delete c;
    retired.clear();
    installed.store(false);
}

void ZExceptionHandler::setReporterCommand(const QByteArray& program, const QByteArray& workingDirectory,
                                           const QList<QByteArray>& arguments, int idIndex)
{
    if (!installed_)
        return;
    auto* cmd = new Command;
    cmd->storage.reserve(static_cast<std::size_t>(arguments.size()) + 3);
    cmd->storage.push_back(program);
    cmd->program = cmd->storage.back().constData();
    if (!workingDirectory.isEmpty() && workingDirectory != ".") {
        cmd->storage.push_back(workingDirectory);
        cmd->workdir = cmd->storage.back().constData();
    }
    cmd->argv.push_back(const_cast<char*>(cmd->program));
    for (int i = 0; i < arguments.size(); ++i) {
        if (i == idIndex) {
            cmd->argv.push_back(crashId);
        } else {
            cmd->storage.push_back(arguments.at(i));
            cmd->argv.push_back(cmd->storage.back().data());
        }
    }
    cmd->argv.push_back(nullptr);
    if (Command* old = command.exchange(cmd))
        retired.push_back(old);
}

bool ZExceptionHandler::writeMinidump()
{
    char id[zcrash::kIdSize];
    char path[zcrash::kPathSize];
    zcrash::makeDumpId(id);
    bool ok = false;
    if (zcrash::preparePrivateFolder(folder_.constData()) && zcrash::makeDumpPath(path, folder_.constData(), id)) {
        ucontext_t uc;
        const bool haveContext = ::getcontext(&uc) == 0;
        ok = zcrash::writeDump(path, id, zcrash::Cause::Request, 0, nullptr, haveContext ? &uc : nullptr);
    }
    emit crash_report_dumped(QString::fromUtf8(folder_), QString::fromLatin1(id), nullptr, ok);
    return ok;
}

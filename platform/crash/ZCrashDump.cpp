/*
 * Creates the private folder, the id, the path and finally the text of a crash dump. A caller
 * prepares the folder, takes an id, joins both into a path and passes path and id to writeDump,
 * which sends everything through one Out on the new descriptor. Write errors are collected in Out
 * and looked at once, after the last flush. The id counter is the only state shared between dumps,
 * so a requested dump and a crash can each use buffers of their own.
 */
#include "ZCrashDump.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zcrash {
namespace {

std::atomic<unsigned> dumpCounter{0};

std::size_t textLength(const char* s)
{
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// A small buffered writer over a file descriptor; remembers the first failure.
class Out
{
public:
    explicit Out(int fd) : fd_(fd) {}
    ~Out() { flush(); }

    void text(const char* s) { bytes(s, textLength(s)); }
    void bytes(const char* s, std::size_t n)
    {
        // Flushes only when a byte finds no room: with 1000 bytes held, adding 100 copies 24,
        // flushes, then copies the other 76.
        while (n > 0) {
            if (used_ == sizeof(buf_))
                flush();
            const std::size_t room = sizeof(buf_) - used_;
            const std::size_t take = n < room ? n : room;
            std::memcpy(buf_ + used_, s, take);
            used_ += take;
            s += take;
            n -= take;
        }
    }
    void decimal(long long v)
    {
        char tmp[24];
        int i = 0;
        // Negating as unsigned is defined even for the lowest long long, where -v would overflow.
        unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            tmp[i++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0)
            tmp[i++] = '-';
        // Digits were stored lowest first (42 as '2', '4'), so they go out backwards.
        while (i > 0)
            bytes(&tmp[--i], 1);
    }
    void hex(unsigned long long v)
    {
        static const char digits[] = "0123456789abcdef";
        char tmp[18];
        int i = 0;
        do {
            tmp[i++] = digits[v & 15];
            v >>= 4;
        } while (v);
        text("0x");
        while (i > 0)
            bytes(&tmp[--i], 1);
    }
    void line(const char* key, const char* value)
    {
        text(key);
        text(" ");
        text(value);
        text("\n");
    }
    void flush()
    {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t w = ::write(fd_, buf_ + done, used_ - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                failed_ = true;
                break;
            }
            done += static_cast<std::size_t>(w);
        }
        // Emptied even after a failed write, dropping the rest: a buffer left full would give
        // bytes() no room and make it loop forever.
        used_ = 0;
    }
    bool failed() const { return failed_; }

private:
    int fd_;
    char buf_[1024];
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Fixed width, filled from the right: 0x1a in four digits gives "001a". Higher digits are dropped,
// and no terminating zero is written.
void writeHexDigits(char* out, unsigned long long v, int digits)
{
    static const char hexDigits[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = hexDigits[v & 15];
        v >>= 4;
    }
}

const char* signalName(int sig)
{
    switch (sig) {
    case 0: return "NONE";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "OTHER";
    }
}

void writeRegisters(Out& out, const ucontext_t* uc)
{
#if defined(__x86_64__)
    // The names follow the index order of glibc's gregs array; reordering them would mislabel the
    // values.
    static const char* const names[] = {"r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "rdi",
                                        "rsi", "rbp", "rbx", "rdx", "rax", "rcx", "rsp", "rip", "eflags"};
    const int count = uc ? 18 : 0;
    out.text("registers ");
    out.decimal(count);
    out.text("\n");
    for (int i = 0; i < count; ++i) {
        out.text(names[i]);
        out.text(" ");
        out.hex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[i]));
        out.text("\n");
    }
#elif defined(__aarch64__)
    // 31 general registers plus sp, pc and pstate; keep the count in step with the lines written
    // below.
    const int count = uc ? 34 : 0;
    out.text("registers ");
    out.decimal(count);
    out.text("\n");
    for (int i = 0; uc && i < 31; ++i) {
        out.text("x");
        out.decimal(i);
        out.text(" ");
        out.hex(uc->uc_mcontext.regs[i]);
        out.text("\n");
    }
    if (uc) {
        out.text("sp ");
        out.hex(uc->uc_mcontext.sp);
        out.text("\npc ");
        out.hex(uc->uc_mcontext.pc);
        out.text("\npstate ");
        out.hex(uc->uc_mcontext.pstate);
        out.text("\n");
    }
#else
    (void)uc;
    out.text("registers 0\n");
#endif
}

void copyMaps(Out& out)
{
    // The heading comes before the open, so an unreadable maps file leaves an empty section and
    // does not fail the dump.
    out.text("maps\n");
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char chunk[1024];
    for (;;) {
        const ssize_t r = ::read(fd, chunk, sizeof(chunk));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        out.bytes(chunk, static_cast<std::size_t>(r));
    }
    ::close(fd);
}

} // namespace

bool preparePrivateFolder(const char* folder)
{
    if (!folder || !*folder)
        return false;
    // An existing entry is accepted here only provisionally; the checks below decide whether it
    // will do.
    if (::mkdir(folder, 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link is refused even when it leads to a
    // folder of ours.
    if (::lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // The mask includes the setuid, setgid and sticky bits, so a folder carrying one of them is
    // reset too.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder, 0700) != 0)
        return false;
    return true;
}

void makeDumpId(char* id)
{
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const unsigned long long ns = static_cast<unsigned long long>(ts.tv_sec) * 1000000000ULL
                                  + static_cast<unsigned long long>(ts.tv_nsec);
    // Tells apart ids taken by one process at the same clock reading; only the low 16 bits are
    // kept, so the printed value wraps after 65536 dumps.
    const unsigned counter = dumpCounter.fetch_add(1);
    writeHexDigits(id, ns, 16);
    id[16] = '-';
    writeHexDigits(id + 17, static_cast<unsigned>(::getpid()), 8);
    id[25] = '-';
    writeHexDigits(id + 26, counter & 0xffff, 4);
    id[30] = '\0';
}

bool makeDumpPath(char* path, const char* folder, const char* id)
{
    const std::size_t nf = textLength(folder), ni = textLength(id);
    // Counts the slash, ".dmp" and the terminating zero: a 30-character id leaves at most 4060
    // bytes for the folder.
    if (nf + 1 + ni + 4 + 1 > kPathSize)
        return false;
    std::memcpy(path, folder, nf);
    path[nf] = '/';
    std::memcpy(path + nf + 1, id, ni);
    // Five bytes, so the terminating zero is copied as well.
    std::memcpy(path + nf + 1 + ni, ".dmp", 5);
    return true;
}

bool writeDump(const char* path, const char* id, Cause cause, int signalNumber,
               const siginfo_t* info, const ucontext_t* context)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0; // whatever the umask left
    {
        // This block ends Out's life before the fsync and close below, so its destructor never
        // meets a closed descriptor.
        Out out(fd);
        out.text("ZEVRA-CRASH-DUMP 1\n");
        out.line("id", id);
        out.line("cause", cause == Cause::Signal ? "signal" : cause == Cause::Request ? "request" : "terminate");
        out.text("pid ");
        out.decimal(::getpid());
        out.text("\ntid ");
        out.decimal(static_cast<long long>(::syscall(SYS_gettid)));
        out.text("\nsignal ");
        out.decimal(signalNumber);
        out.text(" ");
        out.text(signalName(signalNumber));
        out.text("\ncode ");
        out.decimal(info ? info->si_code : 0);
        out.text("\naddress ");
        out.hex(info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0ULL);
        out.text("\n");
        writeRegisters(out, context);
        void* frames[64];
        // The walk starts in this function, so the first frames are the dump's own callers; stacks
        // deeper than 64 frames are cut.
        const int n = ::backtrace(frames, 64);
        out.text("backtrace ");
        out.decimal(n);
        out.text("\n");
        for (int i = 0; i < n; ++i) {
            out.text("#");
            out.decimal(i);
            out.text(" ");
            out.hex(reinterpret_cast<unsigned long long>(frames[i]));
            out.text("\n");
        }
        copyMaps(out);
        out.text("end\n");
        // Flushed by hand because failed() must cover the last bytes; the destructor would write
        // them too late to be noticed.
        out.flush();
        ok = ok && !out.failed();
    }
    // EINVAL means that the file does not support syncing, which is no loss of data already
    // written.
    if (::fsync(fd) != 0 && errno != EINVAL)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

void warmUpBacktrace()
{
    // Any depth will do: glibc's first backtrace() call may load libgcc and allocate memory,
    // whatever the number of frames.
    void* frames[4];
    (void)::backtrace(frames, 4);
}

} // namespace zcrash

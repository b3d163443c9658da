#include "ZPartFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zfiles {

namespace {

// The longest ".<pid>-<n>.part" of any writer (both numbers of ten digits at the most), and room
// for the temporary name of a rewrite of the part file in place (QSaveFile adds ".XXXXXX").
constexpr std::size_t kSuffixRoom = 1 + 10 + 1 + 10 + 5 + 8;
// Links followed before a chain counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::size_t nameLimit(const std::string& folder)
{
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::size_t(limit) : std::size_t(255);
}

// 64-bit FNV-1a: the same value for the same name on every machine and in every run.
std::uint64_t nameHash(const std::string& name)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The process's file-creation mask, read without changing it (umask() would have to set it, and
// other threads create files meanwhile).
mode_t creationMask()
{
    std::FILE* f = std::fopen("/proc/self/status", "re");
    unsigned value = 022;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &value) == 1)
                break;
        std::fclose(f);
    }
    return mode_t(value & 0777);
}

// Reads the decimal number at text[at...] (1 to 10 digits) into value; the index after it, or
// npos when there is no number there.
std::size_t readNumber(const std::string& text, std::size_t at, long long& value)
{
    std::size_t end = at;
    value = 0;
    while (end < text.size() && end - at < 11 && text[end] >= '0' && text[end] <= '9')
        value = value * 10 + (text[end++] - '0');
    if (end == at || end - at > 10)
        return std::string::npos;
    return end;
}

// The part files this process created and has not committed. A slot is free, held by a thread
// that is writing or clearing it (busy), or holds a name (kept); a kept slot's name changes only
// after a thread took it busy. Removing them at the end reads kept slots only, lock-free.
constexpr int kOwnSlots = 128;
enum : int { kFree = 0, kBusy = 1, kKept = 2 };
struct OwnSlot
{
    std::atomic<int> state{kFree};
    std::atomic<std::uint64_t> hash{0};
    char path[PATH_MAX];
};
OwnSlot ownSlots[kOwnSlots];

// Frees the kept slots whose file is gone (removed by its writer without a commit).
void forgetRemovedOwnFiles()
{
    for (OwnSlot& slot : ownSlots) {
        int kept = kKept;
        if (!slot.state.compare_exchange_strong(kept, kBusy))
            continue;
        struct stat info;
        const bool gone = ::lstat(slot.path, &info) != 0 && errno == ENOENT;
        slot.state.store(gone ? kFree : kKept);
    }
}

bool takeFreeSlot(const std::string& path)
{
    for (OwnSlot& slot : ownSlots) {
        int free = kFree;
        if (!slot.state.compare_exchange_strong(free, kBusy))
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.hash.store(nameHash(path));
        slot.state.store(kKept);
        return true;
    }
    return false;
}

void keepOwn(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return;
    if (!takeFreeSlot(path)) {
        forgetRemovedOwnFiles();
        // A process with more unfinished part files than slots leaves the rest to the removal of
        // stale part files by the next writer.
        takeFreeSlot(path);
    }
}

void forgetOwn(const std::string& path)
{
    const std::uint64_t hash = nameHash(path);
    for (OwnSlot& slot : ownSlots) {
        if (slot.state.load() != kKept || slot.hash.load() != hash)
            continue;
        int kept = kKept;
        if (!slot.state.compare_exchange_strong(kept, kBusy))
            continue;
        const bool same = path == slot.path;
        slot.state.store(same ? kFree : kKept);
        if (same)
            return;
    }
}

} // namespace

std::string resolveSaveTarget(const std::string& target)
{
    std::string current = target;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer);
        if (n <= 0 || std::size_t(n) >= sizeof buffer)
            return current;
        const std::string link(buffer, std::size_t(n));
        current = link[0] == '/' ? link : folderOf(current) + "/" + link;
    }
    return target;
}

std::string partFileStem(const std::string& target)
{
    const std::string name = nameOf(target);
    const std::size_t limit = nameLimit(folderOf(target));
    const std::size_t room = limit > kSuffixRoom ? limit - kSuffixRoom : 0;
    if (1 + name.size() <= room)
        return "." + name;
    // ".<beginning>~<16 hex digits>", the beginning cut before a UTF-8 continuation byte.
    std::size_t keep = room > 1 + 1 + 16 ? room - (1 + 1 + 16) : 0;
    keep = std::min(keep, name.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(nameHash(name)));
    return "." + name.substr(0, keep) + "~" + hash;
}

std::string createPartFile(const std::string& target)
{
    static std::atomic<unsigned> serial{0};
    // A target whose name the folder cannot hold could never take the part file's place: refused
    // before anything is written.
    if (nameOf(target).size() > nameLimit(folderOf(target))) {
        errno = ENAMETOOLONG;
        return std::string();
    }
    const std::string stem = folderOf(target) + "/" + partFileStem(target) + "." + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string path = stem + std::to_string(serial.fetch_add(1)) + ".part";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Writable by its writer whatever the creation mask; the final permissions come with
            // the commit.
            ::fchmod(fd, 0600);
            ::close(fd);
            keepOwn(path);
            return path;
        }
        if (errno != EEXIST)
            return std::string();
    }
    errno = EEXIST;
    return std::string();
}

bool commitPartFile(const std::string& part, const std::string& target)
{
    struct stat info;
    const mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 0777) : (0666 & ~creationMask());
    ::chmod(part.c_str(), mode);
    if (std::rename(part.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        forgetOwn(part);
        errno = error;
        return false;
    }
    forgetOwn(part);
    return true;
}

int removeStalePartFiles(const std::string& target)
{
    const std::string folder = folderOf(target);
    const std::string prefix = partFileStem(target) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    const pid_t self = ::getpid();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        long long pid = 0, n = 0;
        std::size_t at = readNumber(name, prefix.size(), pid);
        if (at == std::string::npos || at >= name.size() || name[at] != '-')
            continue;
        at = readNumber(name, at + 1, n);
        if (at == std::string::npos || name.compare(at, std::string::npos, ".part") != 0)
            continue;
        if (pid <= 0 || pid > INT_MAX || pid_t(pid) == self)
            continue;
        const std::string path = folder + "/" + name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // A process of another user answers EPERM: it runs.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        if (::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

int removeOwnPartFiles()
{
    int removed = 0;
    for (OwnSlot& slot : ownSlots) {
        int kept = kKept;
        if (!slot.state.compare_exchange_strong(kept, kBusy))
            continue;
        if (::unlink(slot.path) == 0)
            ++removed;
        slot.state.store(kFree);
    }
    return removed;
}

} // namespace zfiles

#pragma once
// A private folder of the fuzzing process (made below TMPDIR on first use, removed at exit) and
// the writing of one input into a file of it, for the readers that take a path.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace fuzzfile {

inline std::string& folderPath()
{
    static std::string path;
    return path;
}

inline void removeFolder()
{
    // The targets remove each input's file after reading it: the folder is empty by now.
    if (!folderPath().empty())
        ::rmdir(folderPath().c_str());
}

// The folder, made once; aborts when it cannot be made (nothing could be fuzzed).
inline const std::string& folder()
{
    std::string& path = folderPath();
    if (path.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zevra-fuzz-XXXXXX";
        if (!::mkdtemp(&pattern[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
        std::atexit(removeFolder);
    }
    return path;
}

// Writes the bytes into the file at path (replacing it); false when the write fails.
inline bool write(const std::string& path, const uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += std::size_t(n);
    }
    return ::close(fd) == 0;
}

} // namespace fuzzfile

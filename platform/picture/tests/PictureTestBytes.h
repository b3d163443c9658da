#pragma once
// The bytes of picture files as the picture-layer tests make, damage and read them, and what
// their child processes hand back.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zpictest {

inline std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The CRC of PNG chunks (and of zlib's gzip form).
inline uint32_t crc32Of(const uint8_t* p, std::size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A field of /proc/self/status counted in kB ("VmSize", "VmPeak"), in bytes; 0 when unknown.
inline uint64_t processStatusBytes(const char* field)
{
    std::ifstream in("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0)
            return uint64_t(std::strtoull(line.c_str() + key.size(), nullptr, 10)) * 1024;
    return 0;
}

// Everything a child writes into the pipe `fd` until it closes its end; `fd` is closed then.
inline std::string readToEnd(int fd)
{
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return received;
}

} // namespace zpictest

#pragma once
// What a piece of code writes to the standard error (or the standard output), captured through
// a temporary file while it runs, so a test can check what a user of the program would read
// there.

#include "TestSupport.h"

#include <QString>

#include <cstdio>
#include <functional>
#include <string>

#include <unistd.h>

namespace ztest {

// Everything body writes to `stream` (stdout or stderr), captured through a temporary file;
// without one, body runs uncaptured and nothing is returned.
inline std::string captureStream(std::FILE* stream, const std::function<void()>& body)
{
    std::fflush(stream);
    std::FILE* sink = std::tmpfile();
    if (!sink) {
        body();
        return std::string();
    }
    const int fd = fileno(stream);
    const int saved = dup(fd);
    dup2(fileno(sink), fd);
    body();
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string text;
    std::rewind(sink);
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, sink)) > 0)
        text.append(chunk, n);
    std::fclose(sink);
    return text;
}

inline QString captureStderr(const std::function<void()>& body)
{
    const std::string text = captureStream(stderr, body);
    return QString::fromLocal8Bit(text.data(), int(text.size()));
}

} // namespace ztest

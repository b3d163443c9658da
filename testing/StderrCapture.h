#pragma once
// What a piece of code writes to the standard error (file descriptor 2), captured through a
// temporary file while it runs, so a test can check what a user of the program would read
// there.

#include "TestSupport.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace ztest {

inline QString captureStderr(const std::function<void()>& body)
{
    std::fflush(stderr);
    std::FILE* sink = std::tmpfile();
    if (!sink) {
        body();
        return QString();
    }
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(sink), STDERR_FILENO);
    body();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    QByteArray text;
    std::rewind(sink);
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, sink)) > 0)
        text.append(chunk, int(n));
    std::fclose(sink);
    return QString::fromLocal8Bit(text);
}

} // namespace ztest

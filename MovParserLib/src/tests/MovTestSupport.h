#pragma once
// Helpers of the container library's tests: buffers over given bytes, fixtures, and the text a
// piece of code prints to standard output or standard error.

#include "FileBuffer.h"

#include "StderrCapture.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace movtest {

using Bytes = std::vector<uint8_t>;

inline Bytes toBytes(const QByteArray& a)
{
    return Bytes(reinterpret_cast<const uint8_t*>(a.constData()), reinterpret_cast<const uint8_t*>(a.constData()) + a.size());
}

inline Bytes fixture(const char* name)
{
    return toBytes(ztest::readAll(ztest::dataPath(QStringLiteral("atoms/") + QString::fromLatin1(name))));
}

// Fixtures of the movie, track and media headers (tests/data/make_header_fixtures.py).
inline Bytes headerFixture(const char* name)
{
    return toBytes(ztest::readAll(ztest::dataPath(QStringLiteral("headers/") + QString::fromLatin1(name))));
}

// Ones per indent level.
inline std::string ind(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "|\t";
    return s;
}

// A buffer holding its own copy of bytes, cursor at 0.
inline void fill(Vexan::MovParserLib::FileBuffer& buffer, const Bytes& bytes)
{
    buffer.Init(bytes.size(), nullptr);
    if (!bytes.empty())
        buffer.Write(bytes.data(), bytes.size());
    buffer.Seek(0, 0);
}

// The payload bytes of a buffer up to its cursor (what was written into it).
inline Bytes written(const Vexan::MovParserLib::FileBuffer& buffer)
{
    const uint8_t* data = buffer.GetData();
    return data ? Bytes(data, data + buffer.GetPosition()) : Bytes();
}

inline Bytes be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes text(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

inline std::string capture(FILE* stream, const std::function<void()>& body)
{
    return ztest::captureStream(stream, body);
}

inline std::string captureStdout(const std::function<void()>& body)
{
    return capture(stdout, body);
}

inline std::string captureStderr(const std::function<void()>& body)
{
    return capture(stderr, body);
}

// The bytes an atom writes into a buffer of exactly its size (the write must fill it).
template <class Atom>
Bytes writeOf(Atom& atom, int* result = nullptr)
{
    Vexan::MovParserLib::FileBuffer b;
    b.Init(atom.GetSize(), nullptr);
    const int e = atom.Write(b);
    if (result)
        *result = e;
    return written(b);
}

} // namespace movtest

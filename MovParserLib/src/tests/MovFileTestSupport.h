#pragma once
// Helpers of the file-level tests: ffmpeg and ffprobe runs, whole files as bytes, and top-level
// atoms built or taken apart without the library.

#include "MovParserLib/src/tests/MovTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace movtest {

inline bool runTool(const QStringList& args, QByteArray* out = nullptr)
{
    const QString program = QStandardPaths::findExecutable(args.first());
    if (program.isEmpty())
        return false;
    QProcess p;
    p.start(program, args.mid(1));
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// ffmpeg -v error -y <args> <path>.
inline bool makeClip(const QStringList& args, const QString& path)
{
    return runTool(QStringList{"ffmpeg", "-v", "error", "-y"} << args << path);
}

inline QJsonArray probePackets(const QString& path, int stream)
{
    QByteArray json;
    if (!runTool({"ffprobe", "-v", "error", "-select_streams", QString::number(stream), "-show_packets", "-of", "json", path},
                 &json))
        return {};
    return QJsonDocument::fromJson(json).object().value("packets").toArray();
}

inline Bytes readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return toBytes(f.readAll());
}

inline bool writeFile(const QString& path, const Bytes& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}

inline uint32_t peekBe32(const uint8_t* d)
{
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
}

// An atom of that type around payload.
inline Bytes atom(const char* type, const Bytes& payload)
{
    return cat({be32(uint32_t(payload.size() + 8)), text(type), payload});
}

struct TopLevel
{
    uint32_t type;
    uint64_t offset, size;
};

// The top-level atoms of a file (32-bit and 64-bit sizes), walked without the library.
inline std::vector<TopLevel> topLevel(const Bytes& d)
{
    std::vector<TopLevel> out;
    for (uint64_t at = 0; at + 8 <= d.size();) {
        uint64_t size = peekBe32(&d[at]);
        if (size == 1 && at + 16 <= d.size())
            size = uint64_t(peekBe32(&d[at + 8])) << 32 | peekBe32(&d[at + 12]);
        if (size < 8 || size > d.size() - at)
            break;
        out.push_back({peekBe32(&d[at + 4]), at, size});
        at += size;
    }
    return out;
}

} // namespace movtest

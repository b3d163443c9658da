#pragma once
// Small helpers shared by the test executables.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <ostream>

// QStrings in test failure messages as quoted text (found by GoogleTest through the argument).
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace ztest {

// Folder of the calling test executable's fixtures (<library>/tests/data).
inline QString dataPath(const QString& name)
{
#ifdef ZEVRA_TEST_DATA
    return QStringLiteral(ZEVRA_TEST_DATA "/") + name;
#else
    return name;
#endif
}

// Path of a picture a test keeps for review: in the test executable's build folder (never in the
// source tree or the working folder), under "review/", which is created on the way.
inline QString reviewPath(const QString& name)
{
#ifdef ZEVRA_TEST_BINARY_DIR
    const QString folder = QStringLiteral(ZEVRA_TEST_BINARY_DIR "/review");
#else
    const QString folder = QDir::tempPath() + QStringLiteral("/zevra-review");
#endif
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace ztest

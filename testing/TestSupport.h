#pragma once
// Small helpers shared by the test executables.

#include <QByteArray>
#include <QFile>
#include <QString>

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

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace ztest

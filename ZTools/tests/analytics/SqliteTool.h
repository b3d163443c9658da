#pragma once
// Runs the sqlite3 command-line tool on a database file, so the analytics tests check what
// really is on disk, independently of Qt's driver.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace ztest {

// Output of `sqlite3 -batch <path> <sql>`, trimmed; a test failure when the tool fails.
inline QString sqlite3(const QString& path, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), QStringList{QStringLiteral("-batch"), path, sql});
    // However long the tool takes on a loaded machine: the test's own time limit ends a hang.
    if (!p.waitForFinished(-1)) {
        ADD_FAILURE() << "sqlite3 did not run: " << sql.toStdString();
        return QString();
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        ADD_FAILURE() << "sqlite3 failed on \"" << sql.toStdString()
                      << "\": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline int sqlite3Count(const QString& path, const QString& table)
{
    return sqlite3(path, QStringLiteral("select count(*) from %1;").arg(table)).toInt();
}

} // namespace ztest

#pragma once
// Small helpers of the shell's tests: files written with their folders, read back whole, the
// warnings Qt's message handler receives and a settings store that only records.

#include "ZSettingsManager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace shelltest {

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What keepWarnings collected since the test last cleared it.
inline QStringList warnings;

// A message handler keeping the warnings.
inline void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        warnings << text;
}

// A store that keeps the keys written to it, in order, and writes nothing anywhere.
class RecordingStore : public ZSettingsManager
{
public:
    void setValue(const QString& key, const QVariant& value) override
    {
        keys << key;
        values.insert(key, value);
    }
    // The groups in order of their first key.
    QStringList groups() const
    {
        QStringList order;
        for (const QString& k : keys) {
            const QString group = k.section(QLatin1Char('/'), 0, 0);
            if (!order.contains(group))
                order << group;
        }
        return order;
    }
    QStringList keys;
    QHash<QString, QVariant> values;
};

// The settings records were written in the shell's order (the player's, the video kernel's,
// the application's, the panorama's), starting with the player's keys, and the MOV writer's
// settings never.
inline void expectRecordsInSavingOrder(const RecordingStore& store)
{
    const QStringList groups = store.groups();
    const QStringList expected = {"vlc", "vvkernel", "application", "pano"};
    int last = -1;
    for (const QString& g : expected) {
        const int at = groups.indexOf(g);
        EXPECT_GT(at, last) << g.toStdString() << " in " << groups.join(' ').toStdString();
        last = at;
    }
    EXPECT_FALSE(groups.contains(QStringLiteral("h264MOV"))) << "the writer's settings are never written back";
    ASSERT_FALSE(store.keys.isEmpty());
    EXPECT_TRUE(store.keys.first().startsWith(QLatin1String("vlc/"))) << store.keys.first().toStdString();
}

} // namespace shelltest

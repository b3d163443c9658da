/*
 * These tests check what ZLog writes to its file, which signals it emits, how the shared instance
 * slot behaves and how a failed open is shown. The file tests write through a log in a temporary
 * folder and compare the exact bytes. The last test opens the log on a worker thread while the
 * main thread keeps handling events, because the error box has to appear there.
 */
#include "ZLog.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
QByteArray fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

TEST(ZLogTest, DisabledUntilOpenedButAlwaysSignals)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kernel.log"));
    ZLog log;
    // Logged is overloaded, so qOverload picks which of the two signals each spy watches.
    QSignalSpy plain(&log, qOverload<QString>(&ZLog::Logged));
    QSignalSpy channel(&log, qOverload<int, QString>(&ZLog::Logged));

    log.write(QStringLiteral("before open"));
    EXPECT_FALSE(QFile::exists(path));

    log.open(path, false);
    log.write(QStringLiteral("one"));
    log.write(4, QStringLiteral("two"));
    log.writeFormatted("%d-%s", 3, "three");
    log.close();
    log.write(QStringLiteral("after close"));

    EXPECT_EQ(fileText(path), QByteArray("one\r\ntwo\r\n3-three\r\n"));
    // The four are "before open", "one", the formatted "3-three" and "after close". The write with
    // a channel number is counted by the other spy only.
    EXPECT_EQ(plain.count(), 4);
    ASSERT_EQ(channel.count(), 1);
    EXPECT_EQ(channel.at(0).at(0).toInt(), 4);
    EXPECT_EQ(channel.at(0).at(1).toString(), QStringLiteral("two"));
}

TEST(ZLogTest, AppendKeepsTruncateAndReopenEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("k.log"));
    {
        ZLog log;
        log.open(path, false);
        // This log is never closed by hand, so the text must be in the file once the object is
        // gone. The accented letter is stored as two UTF-8 bytes, c3 a9.
        log.write(QStringLiteral("first \u00e9"));
    }
    {
        ZLog log;
        log.open(path, true);
        log.write(QStringLiteral("second"));
        log.close();
    }
    EXPECT_EQ(fileText(path), QByteArray("first \xc3\xa9\r\nsecond\r\n"));
    ZLog log;
    log.open(path, false);
    EXPECT_EQ(fileText(path), QByteArray());
    log.write(QStringLiteral("x"));
    // Reopening empties the file again, so the "x" just written is gone.
    EXPECT_TRUE(log.reopen());
    EXPECT_EQ(fileText(path), QByteArray());
}

TEST(ZLogTest, InstanceSlotCreatesOrAdopts)
{
    ZLog** slot = ZLog::createInstance();
    ASSERT_NE(*slot, nullptr);
    EXPECT_EQ(ZLog::instance(), *slot);
    ZLog::destroyInstance();
    EXPECT_EQ(ZLog::instance(), nullptr);

    auto* host = new ZLog;
    EXPECT_EQ(*ZLog::createInstance(host), host);
    ZLog::destroyInstance();
    // The slot's address stays valid across destroying and adopting; only the pointer in it
    // changes.
    EXPECT_EQ(*slot, nullptr);
}

TEST(ZLogTest, OpenFailureOnAWorkerShowsTheBoxOnTheGuiThread)
{
    ZLog log;
    QThread* boxThread = nullptr;
    QString boxText;
    // Close the critical box as soon as it shows, noting where it runs.
    QTimer closer;
    // The timer lives on the main thread and keeps firing inside the box's own event loop, so the
    // box can be closed without a user.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            boxThread = QThread::currentThread();
            // qt_msgbox_label is the object name Qt gives the text label of a message box.
            boxText = box->findChild<QObject*>(QStringLiteral("qt_msgbox_label"))->property("text").toString();
            box->close();
        }
    });
    closer.start(10);

    QThread* worker = QThread::create([&] { log.open(QStringLiteral("/nonexistent-dir/zlog.log"), false); });
    worker->start();
    // A plain wait() would block the thread that has to show the box. The loop goes on until the
    // worker has finished and the text was seen.
    while (!worker->isFinished() || boxText.isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker->wait();
    delete worker;

    EXPECT_EQ(boxThread, qApp->thread());
    EXPECT_EQ(boxText, QStringLiteral("Can not open file /nonexistent-dir/zlog.log"));
    EXPECT_TRUE(log.isEnabled()); // enabled, but writing to no file
    log.write(QStringLiteral("goes nowhere"));
}

// The single-instance peer within one process: the first object listens, a second of the same
// identifier finds it and hands over messages intact; other identifiers are apart; the socket is
// the user's own; a socket file left behind by an ended process does not block the next start.

#include "platform/singleinstance/ZSingleInstance.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

TEST(ZSingleInstanceTest, SecondInstanceForwardsMessagesIntact)
{
    QTemporaryDir dir;
    ZSingleInstance first(QStringLiteral("Zevra - Test 1.0"), nullptr, dir.path());
    ASSERT_FALSE(first.isRunning());
    QSignalSpy received(&first, &ZSingleInstance::messageReceived);

    ZSingleInstance second(QStringLiteral("Zevra - Test 1.0"), nullptr, dir.path());
    ASSERT_TRUE(second.isRunning());
    ZSingleInstance other(QStringLiteral("Zevra - Other 1.0"), nullptr, dir.path());
    EXPECT_FALSE(other.isRunning());
    EXPECT_NE(other.socketPath(), first.socketPath());

    const QStringList messages = {QStringLiteral("\"a\"\"b\"\"c\""), QString(), QStringLiteral("\"/tmp/\u00fc.vvpj\""),
                                  QString(100000, QLatin1Char('x'))};
    for (const QString& m : messages) {
        // The listener answers from this thread's event loop; the sender blocks in its own.
        bool sent = false;
        std::thread sender([&] { sent = second.sendMessage(m, 5000); });
        const bool arrived = received.count() > 0 || received.wait(5000);
        sender.join();
        ASSERT_TRUE(arrived);
        ASSERT_EQ(received.count(), 1);
        EXPECT_EQ(received.takeFirst().at(0).toString(), m);
        EXPECT_TRUE(sent) << "the listener acknowledges";
    }
    EXPECT_FALSE(first.sendMessage(QStringLiteral("to myself"), 100)) << "the listener has no peer to send to";
}

TEST(ZSingleInstanceTest, SocketIsOwnerOnlyAndStaleSocketIsReplaced)
{
    QTemporaryDir dir;
    QString path;
    {
        ZSingleInstance first(QStringLiteral("Zevra - Test 2.0"), nullptr, dir.path());
        ASSERT_FALSE(first.isRunning());
        path = first.socketPath();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << "folder " << std::oct << st.st_mode;
    }
    // A socket nobody listens on, as a killed process leaves it.
    {
        QLocalServer leftover;
        leftover.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(leftover.listen(path));
        leftover.close();
    }
    ZSingleInstance next(QStringLiteral("Zevra - Test 2.0"), nullptr, dir.path());
    EXPECT_FALSE(next.isRunning());
    ZSingleInstance after(QStringLiteral("Zevra - Test 2.0"), nullptr, dir.path());
    EXPECT_TRUE(after.isRunning());
}

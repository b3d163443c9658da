#include "analytics/ZAnalyticsDb.h"
#include "analytics/ZAnalyticsEvent.h"
#include "ZTools/tests/analytics/SqliteTool.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

ZAnalyticsEvent* makeEvent(const QString& name)
{
    auto* e = new ZAnalyticsEvent;
    e->setType(ZAnalyticsEvent::EventAction);
    e->setTimestamp(1000);
    e->setCategory(QStringLiteral("TEST | SESSION"));
    e->setName(name);
    return e;
}

QString jsonOf(const QString& name)
{
    std::unique_ptr<ZAnalyticsEvent> e(makeEvent(name));
    return e->toJsonString();
}

QStringList capturedWarnings;

void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && context.category && QByteArray(context.category) == "dbsession")
        capturedWarnings << text;
}

class DbSessionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The stores delete the events handed to them later.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(DbSessionTest, SavepointModeKeepsOnlyCommittedRows)
{
    const QString file = path(QStringLiteral("savepoints.db"));
    ZAnalyticsDb db(QStringLiteral("session-savepoints"), QStringLiteral("QSQLITE"));
    db.setUseSavepoints(true);
    db.setFilePath(file);
    ASSERT_TRUE(db.isOpen());
    db.insertEvent(makeEvent(QStringLiteral("DROPPED BY CLOSE 1")));
    db.insertEvent(makeEvent(QStringLiteral("DROPPED BY CLOSE 2")));
    db.close();
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.filePath(), file);
    EXPECT_EQ(ztest::sqlite3Count(file, QStringLiteral("events")), 0);

    db.setFilePath(file);
    db.insertEvent(makeEvent(QStringLiteral("DROPPED BY REOPEN")));
    db.setFilePath(file); // reopening passes through close
    db.insertEvent(makeEvent(QStringLiteral("KEPT")));
    db.commitAll();
    db.insertEvent(makeEvent(QStringLiteral("CANCELLED")));
    db.cancelAll();
    db.commitAll(); // what was rolled back stays undone
    db.close();
    db.close(); // a second close is harmless
    EXPECT_EQ(ztest::sqlite3(file, QStringLiteral("select value from events;")),
              jsonOf(QStringLiteral("KEPT")));
}

TEST_F(DbSessionTest, WithoutSavepointsEveryStatementTakesEffect)
{
    const QString file = path(QStringLiteral("direct.db"));
    ZAnalyticsDb db(QStringLiteral("session-direct"), QStringLiteral("QSQLITE"));
    EXPECT_FALSE(db.useSavepoints());
    db.setFilePath(file);
    db.insertEvent(makeEvent(QStringLiteral("ONE")));
    db.cancelAll(); // does nothing outside savepoint mode
    db.insertEvent(makeEvent(QStringLiteral("TWO")));
    db.setFilePath(file); // reopening keeps the rows
    db.close();
    EXPECT_EQ(ztest::sqlite3Count(file, QStringLiteral("events")), 2);
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("session-direct")));
}

TEST_F(DbSessionTest, ClosedSessionRunsNothing)
{
    const QString file = path(QStringLiteral("closed.db"));
    ZAnalyticsDb db(QStringLiteral("session-closed"), QStringLiteral("QSQLITE"));
    db.setFilePath(file);
    db.close();
    const QString insert = QStringLiteral("INSERT INTO events (value) VALUES('x')");
    QSqlQuery texts = db.exec(QStringList{insert, insert});
    EXPECT_FALSE(texts.isActive());
    QSqlQuery one = db.exec(insert);
    EXPECT_FALSE(one.isActive());
    QSqlQuery bound = db.exec(QList<ZDbSession::Statement>{
        {QStringLiteral("INSERT INTO events (value) VALUES(:v)"), {{QStringLiteral("v"), QStringLiteral("y")}}}});
    EXPECT_FALSE(bound.isActive());
    // The single bound form prepares anyway and carries the error.
    QSqlQuery prepared = db.exec(ZDbSession::Statement(QStringLiteral("INSERT INTO events (value) VALUES(:v)"),
                                                       {{QStringLiteral("v"), QStringLiteral("z")}}));
    EXPECT_FALSE(prepared.isActive());
    EXPECT_TRUE(prepared.lastError().isValid());
    EXPECT_EQ(ztest::sqlite3Count(file, QStringLiteral("events")), 0);

    db.setFilePath(QString());
    EXPECT_FALSE(db.isOpen());
    EXPECT_TRUE(db.filePath().isEmpty());
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("session-closed")));
}

TEST_F(DbSessionTest, UnopenableFileWarnsOnceAndStaysClosed)
{
    capturedWarnings.clear();
    const QString file = path(QStringLiteral("missing-folder/store.db"));
    ZAnalyticsDb db(QStringLiteral("session-unopenable"), QStringLiteral("QSQLITE"));
    QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    db.setFilePath(file);
    qInstallMessageHandler(previous);
    EXPECT_FALSE(db.isOpen());
    ASSERT_EQ(capturedWarnings.size(), 1);
    EXPECT_TRUE(capturedWarnings.at(0).startsWith(QStringLiteral("[openDb] ") + file + QStringLiteral(" Error while opening")))
        << capturedWarnings.at(0).toStdString();
    EXPECT_FALSE(db.exec(QStringLiteral("SELECT 1")).isActive());

    // The same session opens a good file afterwards.
    db.setFilePath(path(QStringLiteral("good.db")));
    EXPECT_TRUE(db.isOpen());
    db.close();
}

TEST_F(DbSessionTest, CopyAppendsRowsAndSkipsExistingKeys)
{
    const QString source = path(QStringLiteral("source.db"));
    const QString target = path(QStringLiteral("target.db"));
    ZAnalyticsDb db(QStringLiteral("session-copy"), QStringLiteral("QSQLITE"));
    db.setFilePath(source);
    const QString tricky = QStringLiteral("it's \"quoted\"; DROP TABLE events;--");
    db.insertEvent(makeEvent(QStringLiteral("FIRST")));
    db.insertEvent(makeEvent(tricky));
    db.insertEvent(makeEvent(QStringLiteral("THIRD")));

    // The copy of its own file changes nothing.
    db.copyDbTo(source);
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("session-copy_copy")));

    ztest::sqlite3(target, QStringLiteral("CREATE TABLE events( id INTEGER PRIMARY KEY, value TEXT );"
                                          "INSERT INTO events VALUES(1, 'already there');"
                                          "INSERT INTO events VALUES(7, 'seven');"));
    db.copyDbTo(target);
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("session-copy_copy")));
    EXPECT_TRUE(db.isOpen());
    db.close();

    EXPECT_EQ(ztest::sqlite3Count(source, QStringLiteral("events")), 3);
    EXPECT_EQ(ztest::sqlite3(target, QStringLiteral("select id from events order by id;")),
              QStringLiteral("1\n2\n3\n7"));
    EXPECT_EQ(ztest::sqlite3(target, QStringLiteral("select value from events where id=1;")),
              QStringLiteral("already there"));
    // Text goes over exactly as written.
    EXPECT_EQ(ztest::sqlite3(target, QStringLiteral("select value from events where id=2;")),
              jsonOf(tricky));
    // The copy got the store's tables.
    EXPECT_EQ(ztest::sqlite3(target, QStringLiteral("select name from sqlite_master where type='table' order by name;")),
              QStringLiteral("events\nmetadata"));
}

TEST_F(DbSessionTest, EraseDeletesTheFileButOnlyClosesAMemoryDatabase)
{
    const QString file = path(QStringLiteral("erase.db"));
    ZAnalyticsDb db(QStringLiteral("session-erase"), QStringLiteral("QSQLITE"));
    db.setFilePath(file);
    db.insertEvent(makeEvent(QStringLiteral("GONE")));
    ASSERT_TRUE(QFile::exists(file));
    db.eraseDb();
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(db.filePath(), file);
    db.eraseDb(); // nothing left to erase

    ZAnalyticsDb memory(QStringLiteral("session-memory"), QStringLiteral("QSQLITE"));
    memory.setFilePath(QStringLiteral(":memory:"));
    EXPECT_TRUE(memory.isOpen());
    memory.eraseDb();
    EXPECT_FALSE(memory.isOpen());
    EXPECT_EQ(memory.filePath(), QStringLiteral(":memory:"));
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("session-memory")));
}

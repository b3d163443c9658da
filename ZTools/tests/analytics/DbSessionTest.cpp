/*
 * Exercises the SQL session beneath ZAnalyticsDb on real SQLite files: savepoints, closing,
 * reopening, copying, erasing, and opening a file that another connection holds. Files live in the
 * fixture's temporary directory, and sessions get distinct connection names because Qt keeps
 * connections in one process-wide registry. Rows are mostly read back with the sqlite3 tool, so
 * the checks see what reached the disk rather than what the session believes. Warnings are
 * gathered in a file-level list by a handler that is installed only around the opening under test.
 */
#include "analytics/ZAnalyticsDb.h"
#include "analytics/ZAnalyticsEvent.h"
#include "ZTools/tests/analytics/SqliteTool.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The fixed timestamp and category make two events of the same name serialise to the same text,
// which is what lets jsonOf predict a stored row. The caller has to pass the returned event on to
// an owner.
ZAnalyticsEvent* makeEvent(const QString& name)
{
    auto* e = new ZAnalyticsEvent;
    e->setType(ZAnalyticsEvent::EventAction);
    e->setTimestamp(1000);
    e->setCategory(QStringLiteral("TEST | SESSION"));
    e->setName(name);
    return e;
}

// Builds a twin of the stored event and serialises it, so the expectations follow toJsonString and
// need no change when the JSON layout does. The twin never reaches a store, hence the unique_ptr
// that deletes it.
QString jsonOf(const QString& name)
{
    std::unique_ptr<ZAnalyticsEvent> e(makeEvent(name));
    return e->toJsonString();
}

// File-level because qInstallMessageHandler takes a plain function pointer, which cannot carry a
// reference to the fixture. It outlives a test, so a test clears it before installing the handler.
QStringList capturedWarnings;

// Nothing is forwarded to the previous handler, so other messages are lost while this one is
// installed. The category may be null and is tested before use; wrapping it in QByteArray compares
// the text and not the pointers.
void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && context.category && QByteArray(context.category) == "dbsession")
        capturedWarnings << text;
}

class DbSessionTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running with paths that lead nowhere.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The stores delete the events handed to them later.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // GoogleTest builds a new fixture for every test, so each starts in an empty directory, which
    // is removed with the fixture.
    QTemporaryDir m_dir;
};

} // namespace

// Of the five events inserted here only KEPT may survive: two are pending at close, one is pending
// at a reopen, one is followed by commitAll, and one is cancelled.
TEST_F(DbSessionTest, SavepointModeKeepsOnlyCommittedRows)
{
    const QString file = path(QStringLiteral("savepoints.db"));
    ZAnalyticsDb db(QStringLiteral("session-savepoints"), QStringLiteral("QSQLITE"));
    // Set ahead of setFilePath, so the mode is already on when the file is opened.
    db.setUseSavepoints(true);
    db.setFilePath(file);
    ASSERT_TRUE(db.isOpen());
    db.insertEvent(makeEvent(QStringLiteral("DROPPED BY CLOSE 1")));
    db.insertEvent(makeEvent(QStringLiteral("DROPPED BY CLOSE 2")));
    db.close();
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.filePath(), file);
    // A count of 0 also proves that the table exists, since the tool fails on a missing table and
    // sqlite3() turns that into a test failure. The close undoes the rows, not the schema.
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
    // There is no where clause, so output equal to one event's text means exactly one row; a
    // second would add a line.
    EXPECT_EQ(ztest::sqlite3(file, QStringLiteral("select value from events;")),
              jsonOf(QStringLiteral("KEPT")));
}

// The default mode: an insert lasts by itself, so neither cancelAll nor a reopen nor close takes a
// row back.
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
    // Closing must also take the name out of Qt's registry, because addDatabase with a name still
    // present replaces that connection.
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("session-direct")));
}

// The file is opened once before the close so that the table exists; the final count can then show
// that none of the exec forms wrote a row.
TEST_F(DbSessionTest, ClosedSessionRunsNothing)
{
    const QString file = path(QStringLiteral("closed.db"));
    ZAnalyticsDb db(QStringLiteral("session-closed"), QStringLiteral("QSQLITE"));
    db.setFilePath(file);
    db.close();
    // Valid SQL for an existing table, so an inactive query can only come from the closed session.
    const QString insert = QStringLiteral("INSERT INTO events (value) VALUES('x')");
    QSqlQuery texts = db.exec(QStringList{insert, insert});
    EXPECT_FALSE(texts.isActive());
    QSqlQuery one = db.exec(insert);
    EXPECT_FALSE(one.isActive());
    // The list form with bound values. The key is given as "v", without the colon that the
    // placeholder has in the SQL.
    QSqlQuery bound = db.exec(QList<ZDbSession::Statement>{
        {QStringLiteral("INSERT INTO events (value) VALUES(:v)"), {{QStringLiteral("v"), QStringLiteral("y")}}}});
    EXPECT_FALSE(bound.isActive());
    // The single bound form prepares anyway and carries the error.
    QSqlQuery prepared = db.exec(ZDbSession::Statement(QStringLiteral("INSERT INTO events (value) VALUES(:v)"),
                                                       {{QStringLiteral("v"), QStringLiteral("z")}}));
    EXPECT_FALSE(prepared.isActive());
    EXPECT_TRUE(prepared.lastError().isValid());
    EXPECT_EQ(ztest::sqlite3Count(file, QStringLiteral("events")), 0);

    // An empty path also forgets the file, unlike close(), which keeps filePath() as it was.
    db.setFilePath(QString());
    EXPECT_FALSE(db.isOpen());
    EXPECT_TRUE(db.filePath().isEmpty());
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("session-closed")));
}

// SQLite creates a missing file but not a missing folder, so this path cannot be opened, and the
// test needs no change of permissions.
TEST_F(DbSessionTest, UnopenableFileWarnsOnceAndStaysClosed)
{
    capturedWarnings.clear();
    const QString file = path(QStringLiteral("missing-folder/store.db"));
    ZAnalyticsDb db(QStringLiteral("session-unopenable"), QStringLiteral("QSQLITE"));
    QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    db.setFilePath(file);
    // Restored before the first assertion: a fatal one returns from the test and would otherwise
    // leave the capturing handler installed.
    qInstallMessageHandler(previous);
    EXPECT_FALSE(db.isOpen());
    // Fatal because at(0) below needs an element.
    ASSERT_EQ(capturedWarnings.size(), 1);
    EXPECT_TRUE(capturedWarnings.at(0).startsWith(QStringLiteral("[openDb] ") + file + QStringLiteral(" Error while opening")))
        << capturedWarnings.at(0).toStdString();
    EXPECT_FALSE(db.exec(QStringLiteral("SELECT 1")).isActive());

    // The same session opens a good file afterwards.
    db.setFilePath(path(QStringLiteral("good.db")));
    EXPECT_TRUE(db.isOpen());
    db.close();
}

// The source has ids 1 to 3, the target 1 and 7. Id 1 is taken and keeps its text, 2 and 3 are
// added and 7 is left alone, which gives 1, 2, 3, 7.
TEST_F(DbSessionTest, CopyAppendsRowsAndSkipsExistingKeys)
{
    const QString source = path(QStringLiteral("source.db"));
    const QString target = path(QStringLiteral("target.db"));
    ZAnalyticsDb db(QStringLiteral("session-copy"), QStringLiteral("QSQLITE"));
    db.setFilePath(source);
    // Quotes of both kinds, a semicolon and a comment mark would break the statement, or drop the
    // table, if the copy pasted values into its SQL. This row gets id 2, which the target lacks,
    // so it is really transferred.
    const QString tricky = QStringLiteral("it's \"quoted\"; DROP TABLE events;--");
    db.insertEvent(makeEvent(QStringLiteral("FIRST")));
    db.insertEvent(makeEvent(tricky));
    db.insertEvent(makeEvent(QStringLiteral("THIRD")));

    // The copy of its own file changes nothing.
    db.copyDbTo(source);
    // No connection under the session's name plus "_copy" may remain, not even when source and
    // target are the same file.
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("session-copy_copy")));

    // Created by the tool and with the events table alone, so the metadata table found at the end
    // must come from the copy.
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
    // Without this the later check for a missing file would also pass if none had ever been
    // written.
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
    // As with a file, the path outlives the erase, although nothing is left behind it.
    EXPECT_EQ(memory.filePath(), QStringLiteral(":memory:"));
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("session-memory")));
}

// A second copy of the program opens the store another one holds (a render started from the
// command line beside the open window): it is told so at once and works in memory. Its
// connection waits for no lock, so no statement of it can sleep on the holder; the holder's
// file is left as it was.
TEST_F(DbSessionTest, AFileHeldByAnotherConnectionIsNotWaitedFor)
{
    // The name serves twice: as the trace label and, with hyphens for spaces, as the file name.
    struct Holder
    {
        const char* name;
        // Takes the file and returns the connection's name (the store of another copy of the
        // program, or a foreign reader that has only read the file in exclusive mode).
        std::function<void(const QString& file)> hold;
    };
    // Declared outside the lambdas because the hold has to outlast the call of hold. It stays null
    // in the round with the reader.
    std::unique_ptr<ZAnalyticsDb> store;
    // The reader's connection stays in Qt's registry after its lambda returns; the end of the loop
    // finds it there by this name.
    const QString reader = QStringLiteral("session-held-reader");
    const QList<Holder> holders = {
        {"a store of another copy",
         [&](const QString& file) {
             store = std::make_unique<ZAnalyticsDb>(QStringLiteral("session-held-store"), QStringLiteral("QSQLITE"));
             store->setFilePath(file);
             ASSERT_TRUE(store->isOpen());
             EXPECT_FALSE(store->heldElsewhere());
             store->insertEvent(makeEvent(QStringLiteral("HOLDER")));
         }},
        {"a reader in exclusive mode",
         [&](const QString& file) {
             // Filled and let go first, then read and kept: a read lock only.
             {
                 ZAnalyticsDb fill(QStringLiteral("session-held-fill"), QStringLiteral("QSQLITE"));
                 fill.setFilePath(file);
                 fill.insertEvent(makeEvent(QStringLiteral("HOLDER")));
                 fill.close();
             }
             QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), reader);
             db.setDatabaseName(file);
             ASSERT_TRUE(db.open());
             QSqlQuery q(db);
             ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")));
             ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM events")));
             ASSERT_TRUE(q.next());
             EXPECT_EQ(q.value(0).toInt(), 1);
         }},
    };
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.name);
        // "a store of another copy" becomes "a-store-of-another-copy", so the second round does
        // not meet the rows of the first.
        const QString file = path(QString::fromLatin1(h.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        h.hold(file);

        capturedWarnings.clear();
        QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
        ZAnalyticsDb other(QStringLiteral("session-held-other"), QStringLiteral("QSQLITE"));
        other.setFilePath(file);
        qInstallMessageHandler(previous);
        EXPECT_TRUE(other.heldElsewhere());
        ASSERT_EQ(capturedWarnings.size(), 1) << "the log says why the file is not used";
        EXPECT_TRUE(capturedWarnings.at(0).startsWith(QStringLiteral("[openDb] ") + file + QStringLiteral(" is in use by another process")))
            << capturedWarnings.at(0).toStdString();
        // filePath() gives the file that was asked for even while the rows go to memory, so it
        // does not tell where the data is.
        EXPECT_EQ(other.filePath(), file);

        // The session's connection never waits for a lock, and it is not on the file.
        QSqlQuery timeout = other.exec(QStringLiteral("PRAGMA busy_timeout"));
        ASSERT_TRUE(timeout.next());
        // With a timeout of 0 SQLite reports a busy file at once instead of retrying.
        EXPECT_EQ(timeout.value(0).toInt(), 0);
        QSqlQuery where = other.exec(QStringLiteral("PRAGMA database_list"));
        ASSERT_TRUE(where.next());
        // A row of database_list holds a sequence number, a name and a file, so column 2 is the
        // file.
        EXPECT_EQ(where.value(2).toString(), QString()) << "an in-memory database has no file";

        // It works all the same, in memory.
        other.insertEvent(makeEvent(QStringLiteral("OTHER 1")));
        other.insertEvent(makeEvent(QStringLiteral("OTHER 2")));
        other.setUserId(QStringLiteral("{other}"));
        EXPECT_EQ(other.userId(), QStringLiteral("{other}"));
        const QList<ZAnalyticsRawEvent*> taken = other.takeEvents();
        ASSERT_EQ(taken.size(), 2);
        EXPECT_EQ(taken.at(0)->value(), jsonOf(QStringLiteral("OTHER 1")));
        EXPECT_EQ(taken.at(1)->value(), jsonOf(QStringLiteral("OTHER 2")));
        // The events taken belong to the caller.
        qDeleteAll(taken);
        other.eraseDb(); // the holder's file is not this session's to delete
        EXPECT_TRUE(QFile::exists(file));

        // Let go, the file holds the holder's row alone, and the next open takes it.
        if (store)
            store->close();
        store.reset();
        if (QSqlDatabase::contains(reader)) {
            // The argument false fetches the connection without opening it. The handle is a
            // temporary that ends with this statement, as removeDatabase requires that nobody
            // still uses the connection.
            QSqlDatabase::database(reader, false).close();
            QSqlDatabase::removeDatabase(reader);
        }
        EXPECT_EQ(ztest::sqlite3(file, QStringLiteral("select value from events;")), jsonOf(QStringLiteral("HOLDER")));
        EXPECT_EQ(ztest::sqlite3Count(file, QStringLiteral("metadata")), 0);
        // The same session tries the same path again: being refused once must not stick.
        other.setFilePath(file);
        EXPECT_FALSE(other.heldElsewhere());
        other.close();
    }
}

/*
 * Runs the SQLite event store against a database file in a temporary folder and checks what it
 * hands back, what it deletes and what stays on disk. Events go in through insertEvent() and come
 * out of takeEvents() as raw events, an id and a JSON text, which the caller has to delete. The
 * tests close the store before they look into the file with the sqlite3 helpers, so the rows are
 * counted from outside the store.
 */
#include "analytics/ZAnalyticsDb.h"
#include "analytics/ZAnalyticsEvent.h"
#include "ZTools/tests/analytics/SqliteTool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The timestamp follows the value, so makeEvent(1) carries 2001 and events with different values
// have different texts.
ZAnalyticsEvent* makeEvent(int value)
{
    auto* e = new ZAnalyticsEvent;
    e->setType(ZAnalyticsEvent::EventAction);
    e->setTimestamp(2000 + value);
    e->setCategory(QStringLiteral("TEST | STORE"));
    e->setName(QStringLiteral("EVENT"));
    e->setValue(value);
    return e;
}

// An object given to deleteLater() goes away only when its DeferredDelete event is delivered. No
// event loop runs in these tests, so those events are delivered by hand, for all objects because
// the receiver is null.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class AnalyticsDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("analytics.db"));
    }
    void TearDown() override { flushDeletes(); }

    // A new fixture is built for each test, so no two tests share a database file.
    QTemporaryDir m_dir;
    QString m_file;
};

} // namespace

TEST_F(AnalyticsDbTest, TakesEveryEventOnceInInsertionOrder)
{
    ZAnalyticsDb db(QStringLiteral("store-take"), QStringLiteral("QSQLITE"));
    db.setFilePath(m_file);
    EXPECT_TRUE(db.takeEvents().isEmpty());

    QStringList texts;
    for (int i = 0; i < 3; ++i) {
        ZAnalyticsEvent* e = makeEvent(i);
        // The text has to be read first: after insertEvent() the pointer belongs to the store and
        // may dangle.
        texts << e->toJsonString();
        QPointer<ZAnalyticsEvent> watch(e);
        db.insertEvent(e);
        flushDeletes();
        EXPECT_TRUE(watch.isNull()) << "the store deletes the events it records";
    }
    // A null event is accepted and adds no row; the size below stays 3.
    db.insertEvent(nullptr);

    const QList<ZAnalyticsRawEvent*> taken = db.takeEvents();
    ASSERT_EQ(taken.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Row ids start at 1, so i = 0, 1, 2 come back as 1, 2, 3.
        EXPECT_EQ(taken.at(i)->id(), i + 1);
        EXPECT_EQ(taken.at(i)->value(), texts.at(i));
        EXPECT_EQ(taken.at(i)->parent(), nullptr);
    }
    qDeleteAll(taken);
    EXPECT_TRUE(db.takeEvents().isEmpty());

    // The numbering starts again once the table is empty.
    db.insertEvent(makeEvent(9));
    const QList<ZAnalyticsRawEvent*> again = db.takeEvents();
    ASSERT_EQ(again.size(), 1);
    // An INTEGER PRIMARY KEY without AUTOINCREMENT takes the largest id present plus one, so the
    // emptied table gives 1 and not 4.
    EXPECT_EQ(again.at(0)->id(), 1);
    qDeleteAll(again);
    db.close();
    EXPECT_EQ(ztest::sqlite3Count(m_file, QStringLiteral("events")), 0);
}

TEST_F(AnalyticsDbTest, AFailedReadDeletesNothing)
{
    {
        ZAnalyticsDb db(QStringLiteral("store-broken"), QStringLiteral("QSQLITE"));
        db.setFilePath(m_file);
        db.insertEvent(makeEvent(1));
        db.insertEvent(makeEvent(2));
        db.close();
    }
    // With the column renamed, a read of value fails although the table and both rows are still
    // there. The empty list below therefore stands for a failed read, and the row count shows that
    // nothing was deleted after it.
    ztest::sqlite3(m_file, QStringLiteral("ALTER TABLE events RENAME COLUMN value TO payload;"));

    ZAnalyticsDb db(QStringLiteral("store-broken"), QStringLiteral("QSQLITE"));
    db.setFilePath(m_file);
    EXPECT_TRUE(db.takeEvents().isEmpty());
    db.close();
    EXPECT_EQ(ztest::sqlite3Count(m_file, QStringLiteral("events")), 2);
}

TEST_F(AnalyticsDbTest, KeepsTheFirstUserIdEverStored)
{
    ZAnalyticsDb db(QStringLiteral("store-user"), QStringLiteral("QSQLITE"));
    db.setFilePath(m_file);
    const QString fresh = db.userId();
    // The call that makes the identifier returns it bare, 32 digits and 4 hyphens; the stored form
    // has two braces more, 38 characters.
    EXPECT_EQ(fresh.size(), 36);
    EXPECT_FALSE(fresh.startsWith(QLatin1Char('{')));
    const QString stored = db.userId();
    EXPECT_EQ(stored.size(), 38);
    EXPECT_EQ(stored, QLatin1Char('{') + fresh + QLatin1Char('}'));

    db.setUserId(QStringLiteral("{other}"));
    EXPECT_EQ(db.userId(), stored);
    db.close();
    // The whole output is compared, so this also shows that metadata holds a single row.
    EXPECT_EQ(ztest::sqlite3(m_file, QStringLiteral("select name || '=' || value from metadata;")),
              QStringLiteral("user_id=") + stored);

    // An identifier handed in first is the one kept; quotes in it are values, not SQL.
    const QString other = m_dir.filePath(QStringLiteral("other.db"));
    ZAnalyticsDb second(QStringLiteral("store-user-2"), QStringLiteral("QSQLITE"));
    second.setFilePath(other);
    // Spliced into a statement's text, the quote would end the string and the rest would run as
    // SQL. Reading the same text back shows that the table still exists and that no character was
    // altered.
    const QString odd = QStringLiteral("{it's'); DROP TABLE metadata;--}");
    second.setUserId(odd);
    second.setUserId(QStringLiteral("{later}"));
    EXPECT_EQ(second.userId(), odd);
    second.close();
    EXPECT_EQ(ztest::sqlite3(other, QStringLiteral("select value from metadata;")), odd);
}

TEST_F(AnalyticsDbTest, CreatesItsTablesOnEveryOpenAndKeepsTheirRows)
{
    ZAnalyticsDb db(QStringLiteral("store-tables"), QStringLiteral("QSQLITE"));
    // The metadata table is created too, as the schema below shows, but it is not in this list.
    EXPECT_EQ(db.tables(), QStringList{QStringLiteral("events")});
    db.setFilePath(m_file);
    db.insertEvent(makeEvent(5));
    db.createTables();
    // Asking for an existing table with other columns changes nothing: "other INTEGER" does not
    // show up in the schema below and the row stays.
    db.createTable(QStringLiteral("events"), QStringLiteral("other INTEGER"));
    db.close();
    // SQLite keeps the column definitions as they were written, so this comparison depends on the
    // spacing too, down to the two blanks before PRIMARY KEY.
    EXPECT_EQ(ztest::sqlite3(m_file, QStringLiteral("select sql from sqlite_master where type='table' order by name;")),
              QStringLiteral("CREATE TABLE events( id INTEGER PRIMARY KEY, value TEXT )\n"
                             "CREATE TABLE metadata( name TEXT  PRIMARY KEY, value TEXT )"));
    EXPECT_EQ(ztest::sqlite3Count(m_file, QStringLiteral("events")), 1);

    // A closed store records nothing, and still owns the event.
    ZAnalyticsEvent* lost = makeEvent(6);
    QPointer<ZAnalyticsEvent> watch(lost);
    db.insertEvent(lost);
    flushDeletes();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(ztest::sqlite3Count(m_file, QStringLiteral("events")), 1);
}

#include "analytics/ZAnalyticsDb.h"

#include "analytics/ZAnalyticsEvent.h"

#include <QSqlError>
#include <QUuid>

namespace {

const QString kEvents = QStringLiteral("events");
const QString kEventsColumns = QStringLiteral("id INTEGER PRIMARY KEY, value TEXT");
const QString kMetadata = QStringLiteral("metadata");
const QString kMetadataColumns = QStringLiteral("name TEXT  PRIMARY KEY, value TEXT");
const QString kUserIdName = QStringLiteral("user_id");

// Ids removed by one statement: well below SQLite's limit on bound values.
constexpr int kDeleteChunk = 500;

QSqlQuery queryOn(const QSqlDatabase& db)
{
    if (db.isValid())
        return QSqlQuery(db);
    return QSqlQuery(static_cast<QSqlResult*>(nullptr));
}

} // namespace

ZAnalyticsDb::ZAnalyticsDb(const QString& connectionName, const QString& driverName, QObject* parent)
    : ZDbSession(connectionName, driverName, parent)
{
    setUseSavepoints(false);
}

void ZAnalyticsDb::setFilePath(const QString& filePath)
{
    ZDbSession::setFilePath(filePath);
}

void ZAnalyticsDb::createTables(QSqlDatabase db)
{
    createTable(kEvents, kEventsColumns, db);
    createTable(kMetadata, kMetadataColumns, db);
}

QStringList ZAnalyticsDb::tables() const
{
    return QStringList{kEvents};
}

void ZAnalyticsDb::createTable(const QString& table, const QString& columns, QSqlDatabase db)
{
    QSqlQuery q = queryOn(db.isValid() ? db : connection());
    q.prepare(QStringLiteral("CREATE TABLE IF NOT EXISTS %1( %2 );").arg(table, columns));
    q.exec();
}

void ZAnalyticsDb::insertEvent(ZAnalyticsEvent* event)
{
    if (!event)
        return;
    exec(Statement(QStringLiteral("INSERT INTO events (value) VALUES(:value)"),
                   Bindings{Binding(QStringLiteral("value"), event->toJsonString())}));
    event->deleteLater();
}

QList<ZAnalyticsRawEvent*> ZAnalyticsDb::takeEvents()
{
    QList<ZAnalyticsRawEvent*> events;
    QList<int> ids;
    {
        QSqlQuery select = exec(QStringLiteral("SELECT id,value FROM events"));
        if (!select.isActive())
            return events;
        while (select.next()) {
            const int id = select.value(0).toInt();
            ids << id;
            events << new ZAnalyticsRawEvent(id, select.value(1).toString());
        }
    }
    // Only the rows handed out go: a row the read did not reach stays for the next flush.
    for (int first = 0; first < ids.size(); first += kDeleteChunk) {
        const int n = qMin(kDeleteChunk, ids.size() - first);
        QStringList marks;
        for (int i = 0; i < n; ++i)
            marks << QStringLiteral("?");
        QSqlQuery del = queryOn(connection());
        del.prepare(QStringLiteral("DELETE FROM events WHERE id IN (%1)").arg(marks.join(QLatin1Char(','))));
        for (int i = 0; i < n; ++i)
            del.addBindValue(ids.at(first + i));
        del.exec();
    }
    return events;
}

QString ZAnalyticsDb::userId()
{
    QSqlQuery q = exec(Statement(QStringLiteral("SELECT value FROM metadata WHERE name=:name;"),
                                 Bindings{Binding(QStringLiteral("name"), kUserIdName)}));
    if (q.next())
        return q.value(0).toString();
    const QString braced = QUuid::createUuid().toString(QUuid::WithBraces);
    setUserId(braced);
    return braced.mid(1, braced.size() - 2);
}

void ZAnalyticsDb::setUserId(const QString& userId)
{
    exec(Statement(QStringLiteral("INSERT INTO metadata (name,value) VALUES(:name, :value)"),
                   Bindings{Binding(QStringLiteral("name"), kUserIdName),
                            Binding(QStringLiteral("value"), userId)}));
}

/*
 * Moves undelivered payload texts in and out of the store the caller passes: prepare has to run
 * first so that the table exists, keep adds one text, and take hands all of them back and empties
 * the store.
 */
#include "analytics/ZAnalyticsPendingPayloads.h"

#include "analytics/ZAnalyticsDb.h"
#include "analytics/ZAnalyticsFile.h"

#include <QJsonArray>
#include <QSqlQuery>

namespace ZAnalyticsPendingPayloads {

void prepare(ZAnalyticsDb* db, ZAnalyticsFile* file, const QString& name)
{
    if (db)
        db->createTable(name, QStringLiteral("id INTEGER PRIMARY KEY, value TEXT"));
    // Not an else branch: when both stores are given both are prepared, although take and keep
    // then use only the SQLite one.
    if (file)
        file->setArray(name, QJsonArray());
}

QStringList take(ZAnalyticsDb* db, ZAnalyticsFile* file, const QString& name)
{
    QStringList payloads;
    if (db) {
        QSqlQuery select = db->exec(QStringLiteral("SELECT value FROM ") + name);
        if (!select.isActive())
            return payloads; // unread rows stay for a later flush
        while (select.next())
            payloads << select.value(0).toString();
        select.finish();
        db->exec(QStringLiteral("DELETE FROM ") + name);
    } else if (file) {
        const QJsonArray array = file->array(name);
        for (const QJsonValue& v : array)
            payloads << v.toString();
        file->setArray(name, QJsonArray());
    }
    return payloads;
}

void keep(ZAnalyticsDb* db, ZAnalyticsFile* file, const QString& name, const QString& payload)
{
    if (db) {
        // The payload is bound, so quotes in its JSON need no escaping; the table name cannot be
        // bound and must be a plain identifier.
        db->exec(ZDbSession::Statement(QStringLiteral("INSERT INTO ") + name + QStringLiteral(" (value) VALUES(:value)"),
                                       {{QStringLiteral("value"), payload}}));
    } else if (file) {
        QJsonArray array = file->array(name);
        array.append(payload);
        file->setArray(name, array);
    }
}

} // namespace ZAnalyticsPendingPayloads

#pragma once
// The SQLite store of usage events: every recorded event is one row of "events" (its compact
// JSON text) until the next flush takes them all out; "metadata" keeps the installation's user
// identifier. Providers add tables of their own to the same file through createTable.

#include "analytics/ZDbSession.h"

#include <QList>

class ZAnalyticsEvent;
class ZAnalyticsRawEvent;

class ZAnalyticsDb : public ZDbSession
{
    Q_OBJECT
public:
    // Every statement takes effect at once: savepoint mode is off.
    ZAnalyticsDb(const QString& connectionName, const QString& driverName, QObject* parent = nullptr);

    // "events" and "metadata" on `db`, or on the store's own connection for an invalid handle.
    void createTables(QSqlDatabase db = QSqlDatabase()) override;
    // The tables a copy of the database carries: "events".
    QStringList tables() const override;
    // "CREATE TABLE IF NOT EXISTS <table>( <columns> );" on `db` or the store's own
    // connection; the result is not examined. Names and columns are the program's own.
    void createTable(const QString& table, const QString& columns, QSqlDatabase db = QSqlDatabase());

    // Records the event as one row; the store owns it and deletes it (later) in any case.
    void insertEvent(ZAnalyticsEvent* event);
    // Every stored event in row order, as parentless raw events owned by the caller; the rows
    // read are deleted (none when the read fails).
    QList<ZAnalyticsRawEvent*> takeEvents();
    // The stored identifier; without one a new braced identifier is stored and returned
    // without its braces.
    QString userId();
    // Stores the identifier unless one is stored already.
    void setUserId(const QString& userId);

public slots:
    void setFilePath(const QString& filePath) override;
};

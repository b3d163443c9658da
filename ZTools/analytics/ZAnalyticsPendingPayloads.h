#pragma once
// The payloads a provider keeps for its next flush, in the store the manager shares with it: a
// table of its own in the SQLite store ("id INTEGER PRIMARY KEY, value TEXT", one row per
// payload), else an array of its own in the file store (one text element per payload). The
// name of the table or array is the provider's own constant.

#include <QString>
#include <QStringList>

class ZAnalyticsDb;
class ZAnalyticsFile;

namespace ZAnalyticsPendingPayloads {

// Creates the table in the SQLite store (kept rows survive); then empties the array of the file
// store, so a file store starts every run without kept payloads.
void prepare(ZAnalyticsDb* db, ZAnalyticsFile* file, const QString& name);
// Every kept payload in stored order, removed from the store. With the SQLite store the rows
// are deleted only when they could be read; with the file store a non-text element reads as
// the empty text.
QStringList take(ZAnalyticsDb* db, ZAnalyticsFile* file, const QString& name);
// Appends one payload (the SQLite store first, else the file store; without store it is lost).
void keep(ZAnalyticsDb* db, ZAnalyticsFile* file, const QString& name, const QString& payload);

} // namespace ZAnalyticsPendingPayloads

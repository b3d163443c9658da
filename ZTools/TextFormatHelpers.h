#pragma once
// Display texts for dates, durations and byte counts, and names that avoid existing ones.
// Every operation is class-level; the slots also publish them through the meta-object system.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class TextFormatHelpers : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    // The system locale's short date-and-time format.
    static QString dateFormat(QDateTime date);
    // Milliseconds as "h:mm:ss" or "m:ss" ("< 1s" below a second); the low 32 bits are used as
    // a time of day, so the hours wrap at 24 and milliseconds are dropped.
    static QString durationFormat(qulonglong duration);
    // Bytes with a decimal unit ("1.50 GB"); the units are translated in the QFileSystemModel
    // context, the numbers written with the default locale.
    static QString sizeFormat(qulonglong bytes);
    // `initialPath`, or its first copy name ("X copy", "X copy 1", ...) that equals no entry of
    // the list, case ignored.
    static QString pathFormat(QString initialPath, QStringList pathToBeExclusiveTo);
    // The same against the names of the visible sub-folders of a local folder URL; a folder
    // that cannot be listed counts as empty.
    static QString pathFormat(QString initialName, QUrl selectedFolder);

private:
    // The name that follows `path` in the copy sequence: "N" -> "N copy" -> "N copy 1" ...
    static QString nextCopyName(const QString& path);
};

/*
 * Turns dates, durations and byte counts into display text, and finds names that clash with no
 * existing one. The URL overload of the name search gathers sub-folder names and hands them to the
 * list overload, which steps through copy names until none matches. No state is kept between
 * calls.
 */
#include "TextFormatHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QTime>

#include <limits>

QString TextFormatHelpers::dateFormat(QDateTime date)
{
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

QString TextFormatHelpers::durationFormat(qulonglong duration)
{
    const qint32 ms = static_cast<qint32>(static_cast<quint32>(duration & 0xffffffffULL));
    const QTime time = QTime(0, 0).addMSecs(ms);
    // For example, 3725000 ms becomes 1:02:05 and 65000 ms becomes 1:05.
    if (time.hour() != 0)
        return time.toString(QStringLiteral("h:mm:ss"));
    if (time.minute() != 0 || time.second() != 0)
        return time.toString(QStringLiteral("m:ss"));
    return QStringLiteral("< 1s");
}

QString TextFormatHelpers::sizeFormat(qulonglong bytes)
{
    const QLocale locale;
    const char* context = "QFileSystemModel";
    if (bytes >= 1000000000000ULL)
        return QCoreApplication::translate(context, "%1 TB")
            .arg(locale.toString(double(bytes) / 1e12, 'f', 3));
    if (bytes >= 1000000000ULL)
        return QCoreApplication::translate(context, "%1 GB")
            .arg(locale.toString(double(bytes) / 1e9, 'f', 2));
    if (bytes >= 1000000ULL)
        return QCoreApplication::translate(context, "%1 MB")
            .arg(locale.toString(double(bytes) / 1e6, 'f', 1));
    // Integer division cuts instead of rounding, so 1999 bytes show as 1 KB.
    if (bytes >= 1000ULL)
        return QCoreApplication::translate(context, "%1 KB").arg(locale.toString(bytes / 1000ULL));
    return QCoreApplication::translate(context, "%1 byte(s)").arg(locale.toString(bytes));
}

QString TextFormatHelpers::nextCopyName(const QString& path)
{
    static const QString copyWord = QStringLiteral(" copy");
    // Only the part after the last slash is searched, so a folder called "x copy" does not count.
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QStringList pieces = fileName.split(copyWord, Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (pieces.size() == 1)
        return path + copyWord;
    const QString& tail = pieces.last();
    QString result = path.left(path.size() - tail.size() - copyWord.size());
    bool ok = false;
    // For "a copy 3" the tail " 3" gives "a copy 4"; for "a copy" the empty tail does not parse,
    // which gives "a copy 1".
    const qlonglong n = tail.trimmed().toLongLong(&ok, 10);
    if (ok && n < std::numeric_limits<qlonglong>::max())
        return result + copyWord + QLatin1Char(' ') + QString::number(n + 1);
    return result + copyWord + QStringLiteral(" 1");
}

QString TextFormatHelpers::pathFormat(QString initialPath, QStringList pathToBeExclusiveTo)
{
    QString candidate = initialPath;
    // Each replacement moves further along the copy sequence, so the walk ends after at most
    // one replacement per entry of the list.
    bool collided = true;
    while (collided) {
        collided = false;
        for (const QString& entry : pathToBeExclusiveTo) {
            if (entry.compare(candidate, Qt::CaseInsensitive) == 0) {
                candidate = nextCopyName(candidate);
                collided = true;
                // The scan restarts because an entry already passed may equal the new name: with
                // "a copy" listed before "a", the name "a" ends as "a copy 1".
                break;
            }
        }
    }
    return candidate;
}

QString TextFormatHelpers::pathFormat(QString initialName, QUrl selectedFolder)
{
    const QDir folder(selectedFolder.toLocalFile());
    QStringList names;
    // An empty path, as from a non-local URL, would make QDir mean the current directory.
    if (!selectedFolder.toLocalFile().isEmpty() && folder.exists())
        names = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return pathFormat(initialName, names);
}

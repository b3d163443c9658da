/*
 * Fills two in-memory tables from ';'-separated text files and searches them by case-insensitive
 * substring. Both classes load alike: readDatabase hands each data line to a lambda that checks
 * its shape and appends an entry, and then the loaded flag is published. Entries are written only
 * under the mutex and before that flag, so a thread that sees it set may read them without
 * locking. cropFactor starts the load itself; the lens searches need an earlier call of load.
 */
#include "camera/CameraDatabase.h"

#include <QFile>
#include <QTextStream>

#include <cmath>

namespace {

// Reads the data lines of a database file (comments cut, empty lines skipped), split at ';'.
// Returns false when the file cannot be opened.
template <typename Handler>
bool readDatabase(const QString& fileName, Handler handle)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    QString line;
    while (stream.readLineInto(&line)) {
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        if (line.isEmpty())
            continue;
        handle(line.split(QLatin1Char(';'), Qt::KeepEmptyParts));
    }
    return true;
}

} // namespace

CameraProperties::CameraProperties(QObject* parent)
    : QObject(parent), loaded(false)
{
}

void CameraProperties::load()
{
    if (loaded.load(std::memory_order_acquire))
        return;
    // Threads racing on the first call queue here; the second look at the flag keeps the late ones
    // from appending every entry again.
    QMutexLocker locker(&lock);
    if (loaded.load(std::memory_order_relaxed))
        return;
    readDatabase(QStringLiteral("Data:cameras.txt"), [this](const QStringList& fields) {
        if (fields.size() != 3)
            return;
        bool ok = false;
        // Only the number is trimmed: brand and model keep their spaces, which then take part in
        // matching. toFloat accepts "nan" and "inf", hence the isfinite test.
        const float crop = fields.at(2).trimmed().toFloat(&ok);
        if (!ok || !std::isfinite(crop))
            return;
        entries.append(CameraEntry{fields.at(0), fields.at(1), crop});
    });
    loaded.store(true, std::memory_order_release);
}

float CameraProperties::cropFactor(const QString& maker, const QString& model)
{
    load();
    // File order decides between overlapping models: with "X1" listed before "X10" for one brand,
    // the model text "X10" gets the factor of "X1".
    for (const CameraEntry& entry : entries) {
        if (maker.contains(entry.brand, Qt::CaseInsensitive)
            && model.contains(entry.model, Qt::CaseInsensitive))
            return entry.cropFactor;
    }
    return -1.0f;
}

bool CameraProperties::contains(const QString& text, const QString& part)
{
    load();
    return text.contains(part, Qt::CaseInsensitive);
}

LensIDProperties::LensIDProperties(QObject* parent)
    : QObject(parent), loaded(false)
{
}

void LensIDProperties::load()
{
    if (loaded.load(std::memory_order_acquire))
        return;
    QMutexLocker locker(&lock);
    if (loaded.load(std::memory_order_relaxed))
        return;
    readDatabase(QStringLiteral("Data:lensid.txt"), [this](const QStringList& fields) {
        if (fields.size() != 3 && fields.size() != 4)
            return;
        int type = 0;
        if (fields.size() == 4) {
            bool ok = false;
            // The range test below must precede the cast, which is undefined for values that do
            // not fit an int; -1.7 passes and becomes -1.
            const double value = fields.at(3).trimmed().toDouble(&ok);
            // Truncated toward zero; an unreadable or out-of-range type counts as a standard lens.
            if (ok && std::isfinite(value) && std::fabs(value) < 2147483647.0)
                type = static_cast<int>(value);
        }
        entries.append(LensEntry{fields.at(0), fields.at(1), fields.at(2), type});
    });
    loaded.store(true, std::memory_order_release);
}

QVector<LensEntry> LensIDProperties::lookup(const QString& maker, const QString& lensId) const
{
    QVector<LensEntry> found;
    if (!loaded.load(std::memory_order_acquire))
        return found;
    // The identifier is tested the other way round from the brand: the entry must contain the
    // searched text, so "12" finds both "12" and "112", and lensType then answers -1.
    for (const LensEntry& entry : entries) {
        if (maker.contains(entry.brand, Qt::CaseInsensitive)
            && entry.lensId.contains(lensId, Qt::CaseInsensitive))
            found.append(entry);
    }
    return found;
}

int LensIDProperties::lensType(const QString& maker, const QString& lensId) const
{
    const QVector<LensEntry> found = lookup(maker, lensId);
    return found.size() == 1 ? found.front().type : -1;
}

QStringList LensIDProperties::lensNames(const QString& maker, const QString& lensId) const
{
    QStringList names;
    for (const LensEntry& entry : lookup(maker, lensId))
        names.append(entry.name);
    return names;
}

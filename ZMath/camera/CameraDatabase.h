#pragma once
// Read-only databases of camera crop factors ("Data:cameras.txt") and lens types
// ("Data:lensid.txt"). Each loads its file once, on first use, and answers lookups by
// case-insensitive substring matching in file order.
//
// File format: text lines; everything from the first '#' is a comment; fields are separated by
// ';' and empty fields count.
//   cameras.txt: brand;model;crop factor          (exactly three fields, a valid number)
//   lensid.txt:  lens identifier;brand;name[;type] (type 0 standard, 1 fisheye, 2 tilt/shift)
// Lines of another shape are skipped.

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

struct CameraEntry
{
    QString brand;
    QString model;
    float cropFactor;
};

struct LensEntry
{
    QString lensId;
    QString brand;
    QString name;
    int type;
};

class CameraProperties : public QObject
{
    Q_OBJECT
public:
    explicit CameraProperties(QObject* parent = nullptr);

    // Reads "Data:cameras.txt" once; a missing file leaves the database empty for good.
    void load();
    // Crop factor of the first entry whose brand occurs in maker and whose model occurs in
    // model; -1.0 when none matches.
    float cropFactor(const QString& maker, const QString& model);
    // Whether part occurs in text, ignoring case.
    bool contains(const QString& text, const QString& part);

    bool isLoaded() const { return loaded.load(std::memory_order_acquire); }
    const QVector<CameraEntry>& cameraEntries() const { return entries; }

private:
    std::atomic<bool> loaded;
    QMutex lock;
    QVector<CameraEntry> entries;
};

class LensIDProperties : public QObject
{
    Q_OBJECT
public:
    explicit LensIDProperties(QObject* parent = nullptr);

    // Reads "Data:lensid.txt" once; a missing file leaves the database empty for good.
    void load();
    // Entries, in file order, whose brand occurs in maker and whose identifier contains lensId.
    // Does not load the file: before load has finished it finds nothing.
    QVector<LensEntry> lookup(const QString& maker, const QString& lensId) const;
    // Type of the only matching entry; -1 when none or several match.
    int lensType(const QString& maker, const QString& lensId) const;
    QStringList lensNames(const QString& maker, const QString& lensId) const;

    bool isLoaded() const { return loaded.load(std::memory_order_acquire); }
    const QVector<LensEntry>& lensEntries() const { return entries; }

private:
    std::atomic<bool> loaded;
    QMutex lock;
    QVector<LensEntry> entries;
};

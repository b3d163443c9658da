#pragma once
// The undo history of one panorama being edited: a timeline of named states, each a complete
// copy of the definition, with a current position moved by undo and redo, and a short list of
// kept snapshots (the base state) that survive trimming. The history is bounded by a number of
// entries and by the bytes its stored definitions hold together.
//
// Every stored definition belongs to the history. A timeline entry and a kept snapshot may share
// one definition; a removed timeline entry deletes its definition unless a kept snapshot refers
// to it. The history has no lock of its own: its owner calls it under the document's lock.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class PanoDef;

struct HistoryEntry
{
    QString name;
    // Reads as null once the definition has been deleted.
    QPointer<PanoDef> snapshot;
    // Bytes the stored definition held when the entry was made (PanoDef::MemorySize).
    qint64 memorySize = 0;
};

class History : public QObject
{
    Q_OBJECT

public:
    History(int levelLimit, int memoryLimitMB);
    ~History() override;

    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Stores the limits (megabytes x 2^20 bytes); trims a non-empty timeline at once.
    void SetLimits(int levelLimit, int memoryLimitMB);
    // Names of the timeline entries, oldest first; the current one as ">>>name".
    QVector<QString> List() const;
    int EntryCount() const { return entries.size(); }
    int SnapshotCount() const { return snapshots.size(); }
    QVector<PanoDef*> Snapshots() const;
    // Appends a state (owned by the history from now on) after dropping the redo part.
    void Add(const QString& name, PanoDef* snapshot, qint64 memorySize);
    // Moves to index (negative: kept snapshot -index - 1) and returns its definition; null, and
    // nothing moved, for an index outside the lists; null, but moved, for a deleted definition.
    PanoDef* Undo(int index);
    // The definition at index without moving; null outside the lists or when it is gone.
    PanoDef* At(int index) const;
    void KeepCurrentAsSnapshot();
    // Collapses the history into one entry, which also becomes the base snapshot.
    void Flatten();

    int CurrentIndex() const { return currentIndex; }
    int LevelLimit() const { return levelLimit; }
    qint64 MemoryLimit() const { return memoryLimit; }

signals:
    void changed();

private:
    void PrepareAdd();
    void ApplyLimits();
    void ReleaseSnapshot(const HistoryEntry& entry);
    void DeleteSnapshots(const HistoryEntry* keep);
    // The current entry: a timeline entry, or the kept snapshot for a negative index.
    const HistoryEntry* Current() const;

    int levelLimit = 0;
    qint64 memoryLimit = 0;
    int currentIndex = 0;
    QVector<HistoryEntry> entries;
    QVector<HistoryEntry> snapshots;
};

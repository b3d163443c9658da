/*
 * Holds the timeline and the kept snapshots behind one signed position: zero and up selects a
 * timeline entry, -1 and below selects kept snapshot -index - 1. Adding a state runs in a fixed
 * order: the redo part is cut, the entry is appended and made current, then the oldest entries are
 * trimmed to the limits. A definition can be shared by both lists, so a removed timeline entry is
 * released through a check against the kept snapshots, and a full clear handles the timeline
 * before them.
 */
#include "editing/History.h"

#include "document/PanoDef.h"

#include <algorithm>

History::History(int levelLimit, int memoryLimitMB) : QObject(nullptr)
{
    // The timeline is still empty here, so this stores the limits without trimming and without a
    // signal.
    SetLimits(levelLimit, memoryLimitMB);
    currentIndex = 0;
}

History::~History()
{
    DeleteSnapshots(nullptr);
    entries.clear();
    snapshots.clear();
}

void History::SetLimits(int newLevelLimit, int memoryLimitMB)
{
    levelLimit = newLevelLimit;
    // 64-bit: a limit of 2048 MB and more does not fit in an int.
    memoryLimit = qint64(memoryLimitMB) << 20;
    if (!entries.isEmpty()) {
        ApplyLimits();
        emit changed();
    }
}

QVector<QString> History::List() const
{
    QVector<QString> names;
    names.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i)
        names.append(i == currentIndex ? QStringLiteral(">>>%1").arg(entries[i].name) : entries[i].name);
    return names;
}

QVector<PanoDef*> History::Snapshots() const
{
    QVector<PanoDef*> list;
    for (const HistoryEntry& e : snapshots)
        list.append(e.snapshot.data());
    return list;
}

void History::Add(const QString& name, PanoDef* snapshot, qint64 memorySize)
{
    PrepareAdd();
    HistoryEntry entry;
    entry.name = name;
    entry.snapshot = snapshot;
    entry.memorySize = memorySize;
    entries.append(entry);
    currentIndex = entries.size() - 1;
    // Trimming comes after the new entry is made current, because it shifts currentIndex by the
    // number of entries it removes.
    ApplyLimits();
    emit changed();
}

PanoDef* History::Undo(int index)
{
    const HistoryEntry* entry = nullptr;
    if (index < 0) {
        // Index -1 gives kept snapshot 0, and -3 gives kept snapshot 2.
        const int s = -index - 1;
        if (s >= snapshots.size())
            return nullptr;
        entry = &snapshots[s];
    } else {
        if (index >= entries.size())
            return nullptr;
        entry = &entries[index];
    }
    const int previous = currentIndex;
    currentIndex = index;
    if (previous != currentIndex)
        emit changed();
    return entry->snapshot.data();
}

PanoDef* History::At(int index) const
{
    if (index < 0) {
        const int s = -index - 1;
        return s < snapshots.size() ? snapshots[s].snapshot.data() : nullptr;
    }
    return index < entries.size() ? entries[index].snapshot.data() : nullptr;
}

const HistoryEntry* History::Current() const
{
    if (currentIndex < 0) {
        const int s = -currentIndex - 1;
        return s < snapshots.size() ? &snapshots[s] : nullptr;
    }
    return currentIndex < entries.size() ? &entries[currentIndex] : nullptr;
}

void History::KeepCurrentAsSnapshot()
{
    if (entries.isEmpty())
        return;
    const HistoryEntry* current = Current();
    if (!current)
        return;
    // Copied by value because current may point into snapshots itself, whose storage the append
    // can move. The copy shares the definition with its source entry.
    const HistoryEntry copy = *current;
    snapshots.append(copy);
    emit changed();
}

void History::Flatten()
{
    if (!entries.isEmpty()) {
        const HistoryEntry* current = Current();
        HistoryEntry kept = current ? *current : HistoryEntry();
        // The kept definition is exempt by pointer, so the entry rebuilt below still refers to a
        // live definition after both lists are cleared.
        DeleteSnapshots(&kept);
        entries.clear();
        snapshots.clear();
        kept.name = tr("Flattened history");
        entries.append(kept);
        currentIndex = 0;
        KeepCurrentAsSnapshot();
    }
    emit changed();
}

void History::PrepareAdd()
{
    // Adding while a kept snapshot is current starts the timeline anew from it. With three entries
    // and currentIndex -1, the copy goes to the front, the resize below leaves it alone, and Add
    // then makes two entries.
    if (currentIndex < 0) {
        const int s = -currentIndex - 1;
        if (s < snapshots.size()) {
            HistoryEntry copy = snapshots[s];
            copy.name = tr("Snapshot %1").arg(s);
            entries.prepend(copy);
        }
        currentIndex = 0;
    }
    for (int i = currentIndex + 1; i < entries.size(); ++i)
        ReleaseSnapshot(entries[i]);
    if (currentIndex + 1 < entries.size())
        entries.resize(currentIndex + 1);
}

void History::ApplyLimits()
{
    const int n = entries.size();
    if (n == 0)
        return;
    // The oldest entry of the longest run of newest entries whose sum stays below the limit;
    // the newest entry is kept even when it alone reaches the limit.
    int first = n - 1;
    // With a limit of 100 bytes and sizes 40, 30, 50 from the oldest, the sum goes 50, 80, and 120
    // stops the loop with first at 1. One entry is then removed, unless levelLimit asks for more,
    // and currentIndex 2 becomes 1.
    qint64 sum = entries[n - 1].memorySize;
    for (int i = n - 2; i >= 0; --i) {
        if (sum + entries[i].memorySize >= memoryLimit)
            break;
        sum += entries[i].memorySize;
        first = i;
    }
    const int count = std::max(n - levelLimit, first);
    if (count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        ReleaseSnapshot(entries[i]);
    entries.remove(0, count);
    currentIndex -= count;
}

void History::ReleaseSnapshot(const HistoryEntry& entry)
{
    for (const HistoryEntry& kept : snapshots) {
        if (kept.snapshot.data() == entry.snapshot.data())
            return;
    }
    delete entry.snapshot.data();
}

void History::DeleteSnapshots(const HistoryEntry* keep)
{
    PanoDef* kept = keep ? keep->snapshot.data() : nullptr;
    for (const HistoryEntry& e : entries) {
        if (!keep || e.snapshot.data() != kept)
            ReleaseSnapshot(e);
    }
    // Shared definitions were left alone by the loop above and are deleted here. Two kept
    // snapshots on one definition are no problem: the second QPointer reads null after the first
    // delete.
    for (const HistoryEntry& s : snapshots) {
        if (!keep || s.snapshot.data() != kept)
            delete s.snapshot.data();
    }
}

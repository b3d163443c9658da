// The undo history: trimming by entry count and by bytes (64-bit limits), the base snapshot,
// the redo part dropped by a new change, restarting from a kept snapshot and flattening.

#include "editing/History.h"

#include "document/PanoDef.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>

#include <vector>

namespace {

// A definition told apart by its group number.
PanoDef* state(int n)
{
    // The history takes ownership in Add, so the tests don't delete these objects themselves.
    return new PanoDef(n);
}

// Builds the expected result of List(), in which the prefix >>> marks the current entry.
QVector<QString> names(std::initializer_list<const char*> list)
{
    QVector<QString> v;
    for (const char* s : list)
        v.append(QString::fromLatin1(s));
    return v;
}

} // namespace

TEST(History, TrimsToTheLevelLimitAndKeepsTheBaseSnapshot)
{
    // The limits are a number of entries and a size in MB. 25 entries of 1000 bytes stay far below
    // 200 MB, so only the entry count trims here.
    History h(20, 200);
    // A QPointer turns null when its object is deleted, which lets the test see what the history
    // has freed.
    std::vector<QPointer<PanoDef>> made;
    for (int i = 0; i < 25; ++i) {
        PanoDef* d = state(i);
        made.emplace_back(d);
        h.Add(QStringLiteral("e%1").arg(i), d, 1000);
        if (i == 0)
            h.KeepCurrentAsSnapshot();
    }
    // Of e0 to e24 the oldest five go, which leaves e5 to e24 with the current one at index 19.
    ASSERT_EQ(h.EntryCount(), 20);
    EXPECT_EQ(h.CurrentIndex(), 19);
    EXPECT_EQ(h.List().front(), QStringLiteral("e5"));
    EXPECT_EQ(h.List().back(), QStringLiteral(">>>e24"));
    // Trimmed entries are deleted, except the one the base snapshot shares.
    EXPECT_FALSE(made[0].isNull());
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(made[i].isNull()) << i;
    // Index -1 stands for the base snapshot. It lies outside the list, so no name carries the
    // marker while it is current.
    PanoDef* base = h.Undo(-1);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->groupNumber, 0);
    EXPECT_EQ(h.CurrentIndex(), -1);
    for (const QString& n : h.List())
        EXPECT_FALSE(n.startsWith(QLatin1String(">>>")));
}

TEST(History, MemoryLimitKeepsTheNewestEntryAndCountsIn64Bits)
{
    {
        // With a limit of 1 MB the 2 MB entry is too large by itself. The older two are dropped
        // for it, but the newest entry stays whatever its size.
        History h(20, 1);
        h.Add(QStringLiteral("small"), state(0), 100);
        h.Add(QStringLiteral("small2"), state(1), 100);
        h.Add(QStringLiteral("huge"), state(2), qint64(2) << 20);
        EXPECT_EQ(h.List(), names({">>>huge"}));
        EXPECT_EQ(h.CurrentIndex(), 0);
    }
    {
        // 3000 MB does not fit in an int once multiplied by 2^20.
        History h(20, 3000);
        // 3000 x 2^20 is 3145728000, above the int maximum of 2147483647; a wrapped limit would
        // trim the 500 MB added next.
        EXPECT_EQ(h.MemoryLimit(), qint64(3000) << 20);
        for (int i = 0; i < 5; ++i)
            h.Add(QStringLiteral("e%1").arg(i), state(i), qint64(100) << 20);
        EXPECT_EQ(h.EntryCount(), 5);
        // 30 entries of 100 MB: the newest 29 stay below 3000 MB (2900), 30 would reach it.
        for (int i = 5; i < 20; ++i)
            h.Add(QStringLiteral("e%1").arg(i), state(i), qint64(100) << 20);
        // The entry limit has to go up before more is added, otherwise 20 entries would be the cap
        // and the byte limit would not be reached.
        h.SetLimits(40, 3000);
        for (int i = 20; i < 30; ++i)
            h.Add(QStringLiteral("e%1").arg(i), state(i), qint64(100) << 20);
        EXPECT_EQ(h.EntryCount(), 29);
    }
}

TEST(History, NewChangeAfterUndoDropsTheRedoPart)
{
    History h(20, 200);
    QPointer<PanoDef> a = state(0), b = state(1), c = state(2);
    h.Add(QStringLiteral("a"), a, 10);
    h.KeepCurrentAsSnapshot();
    h.Add(QStringLiteral("b"), b, 10);
    h.Add(QStringLiteral("c"), c, 10);
    // Undo takes the index to go to, not a number of steps: first entry 1, then entry 0.
    EXPECT_EQ(h.Undo(1), b.data());
    EXPECT_EQ(h.Undo(0), a.data());
    // Added while entry 0 is current, so b and c are deleted and d takes index 1. The object a
    // survives as entry 0 and as the base snapshot.
    h.Add(QStringLiteral("d"), state(3), 10);
    EXPECT_EQ(h.List(), names({"a", ">>>d"}));
    EXPECT_TRUE(b.isNull());
    EXPECT_TRUE(c.isNull());
    EXPECT_FALSE(a.isNull());

    // Outside the lists: nothing moves.
    QSignalSpy changed(&h, &History::changed);
    EXPECT_EQ(h.Undo(7), nullptr);
    EXPECT_EQ(h.Undo(-2), nullptr);
    EXPECT_EQ(h.CurrentIndex(), 1);
    EXPECT_EQ(changed.count(), 0);
    // At only looks an entry up: null for an index out of range, the base snapshot for -1.
    EXPECT_EQ(h.At(5), nullptr);
    EXPECT_EQ(h.At(-1), a.data());
}

TEST(History, ChangeAtTheBaseSnapshotStartsAFreshTimeline)
{
    History h(20, 200);
    QPointer<PanoDef> a = state(0), b = state(1), c = state(2);
    h.Add(QStringLiteral("Loaded"), a, 10);
    h.KeepCurrentAsSnapshot();
    h.Add(QStringLiteral("b"), b, 10);
    h.Add(QStringLiteral("c"), c, 10);
    ASSERT_EQ(h.Undo(-1), a.data());
    h.Add(QStringLiteral("new"), state(3), 10);
    // The base becomes entry 0 under the name "Snapshot 0" and replaces the old list, "Loaded"
    // included. It is still the same object as a, not a clone.
    EXPECT_EQ(h.List(), names({"Snapshot 0", ">>>new"}));
    EXPECT_TRUE(b.isNull());
    EXPECT_TRUE(c.isNull());
    EXPECT_FALSE(a.isNull());
    EXPECT_EQ(h.At(0), a.data());
}

TEST(History, FlattenLeavesOneEntryThatIsAlsoTheBase)
{
    History h(20, 200);
    std::vector<QPointer<PanoDef>> made;
    for (int i = 0; i < 10; ++i) {
        made.emplace_back(state(i));
        h.Add(QStringLiteral("e%1").arg(i), made.back(), 10);
        if (i == 0)
            h.KeepCurrentAsSnapshot();
    }
    // Makes e6 current, so Flatten has to keep that one rather than the newest.
    h.Undo(6);
    QSignalSpy changed(&h, &History::changed);
    h.Flatten();
    // Only a minimum is checked; the number of signals sent while flattening is left open.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(h.List(), names({">>>Flattened history"}));
    EXPECT_EQ(h.SnapshotCount(), 1);
    // Even made[0], the former base snapshot, is deleted, because e6 takes over that role too.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(made[i].isNull(), i != 6) << i;
    EXPECT_EQ(h.Undo(-1), made[6].data());

    // An empty history still reports the change.
    History empty(20, 200);
    QSignalSpy emptyChanged(&empty, &History::changed);
    empty.Flatten();
    EXPECT_EQ(emptyChanged.count(), 1);
    EXPECT_EQ(empty.EntryCount(), 0);
}

TEST(History, LowerLevelLimitTrimsAtOnce)
{
    History h(20, 200);
    for (int i = 0; i < 12; ++i)
        h.Add(QStringLiteral("e%1").arg(i), state(i), 10);
    QSignalSpy changed(&h, &History::changed);
    h.SetLimits(5, 200);
    // Seven entries go, yet one signal is sent for the whole trim. The current entry moves with
    // the list from index 11 to 4.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(h.List(), names({"e7", "e8", "e9", "e10", ">>>e11"}));
    EXPECT_EQ(h.CurrentIndex(), 4);
}

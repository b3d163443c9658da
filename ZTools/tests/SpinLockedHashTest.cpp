/*
 * Checks a two-level hash keyed by ordered pairs of ints, first through single-threaded reads,
 * writes, removals and copies, then with four writers racing a reader. Assignments go through the
 * proxy that operator() returns, where storing zero in the int table removes the pair. The raw
 * table is reached through table(), so the tests bracket that access with lock() and unlock(). An
 * outer entry must vanish together with its last inner entry, which is why the tests count outer
 * keys as well as pairs.
 */
#include "SpinLockedHash.h"

#include <QString>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct LinkRecord
{
    int matches = 0;
    double weight = 0.0;
    QString label;
};

// Counts the distinct first keys, not the stored pairs: (3, 5) and (3, 6) together give 1. The
// size is copied to a local under the lock, because the table may change as soon as unlock()
// returns.
int firstKeys(SpinLockedHash<int>& hash)
{
    hash.lock();
    const int n = hash.table().size();
    hash.unlock();
    return n;
}

} // namespace

TEST(SpinLockedHash, IntTableReadsAbsentAsZeroAndAssigningZeroRemoves)
{
    SpinLockedHash<int> hash;
    EXPECT_EQ(hash.value(3, 5), 0);
    EXPECT_FALSE(hash.contains(3, 5));
    EXPECT_EQ(firstKeys(hash), 0); // value() never inserts

    EXPECT_EQ(hash.findOrInsert(3, 5), 0);
    EXPECT_TRUE(hash.contains(3, 5));
    hash.remove(3, 5);
    EXPECT_EQ(firstKeys(hash), 0);

    hash(3, 5) = 7;
    EXPECT_EQ(hash.value(3, 5), 7);
    EXPECT_FALSE(hash.contains(5, 3)); // ordered pairs
    hash(5, 3) = 2;
    EXPECT_EQ(hash.value(3, 5), 7);
    EXPECT_EQ(hash.value(5, 3), 2);

    hash(3, 5) = 0; // removal, and first key 3 goes with its last second key
    EXPECT_FALSE(hash.contains(3, 5));
    EXPECT_EQ(hash.value(3, 5), 0);
    hash.lock();
    EXPECT_FALSE(hash.table().contains(3));
    EXPECT_TRUE(hash.table().contains(5));
    hash.unlock();

    hash(9, 9) = 0; // assigning zero to an absent pair changes nothing
    EXPECT_EQ(firstKeys(hash), 1);

    const int read = hash(4, 4); // reading through the proxy inserts
    EXPECT_EQ(read, 0);
    EXPECT_TRUE(hash.contains(4, 4));
}

TEST(SpinLockedHash, RemoveKeepsSiblingsAndCopiesAreIndependent)
{
    SpinLockedHash<int> hash;
    hash(3, 5) = 1;
    hash(3, 6) = 2;
    hash.remove(3, 5);
    hash.remove(8, 1); // absent
    EXPECT_TRUE(hash.contains(3, 6));
    EXPECT_EQ(firstKeys(hash), 1);

    SpinLockedHash<int> copy(hash);
    // Changes both an existing pair and the set of first keys after the copy was made, so sharing
    // at either level would show up in the copy.
    hash(3, 6) = 9;
    hash(1, 1) = 4;
    EXPECT_EQ(copy.value(3, 6), 2);
    EXPECT_FALSE(copy.contains(1, 1));
    copy = hash;
    EXPECT_EQ(copy.value(1, 1), 4);
}

TEST(SpinLockedHash, RecordTableSharesOneDefaultAndStoresCopies)
{
    SpinLockedHash<LinkRecord> hash;
    const LinkRecord& absent = hash.value(1, 2);
    EXPECT_EQ(&absent, &hash.value(7, 7));
    EXPECT_EQ(&absent, &SpinLockedHash<LinkRecord>::defaultValue());
    EXPECT_EQ(absent.matches, 0);
    EXPECT_TRUE(absent.label.isEmpty());

    LinkRecord link;
    link.matches = 12;
    link.weight = 0.5;
    link.label = QStringLiteral("pair");
    hash(1, 2) = link;
    link.matches = 99; // the table holds its own copy
    const LinkRecord& stored = hash.value(1, 2);
    EXPECT_EQ(stored.matches, 12);
    EXPECT_EQ(stored.weight, 0.5);
    EXPECT_EQ(stored.label, QStringLiteral("pair"));
    EXPECT_NE(&stored, &absent);

    hash.findOrInsert(1, 2).matches = 13; // references stay usable after the call
    EXPECT_EQ(hash.value(1, 2).matches, 13);
    EXPECT_EQ(SpinLockedHash<LinkRecord>::defaultValue().matches, 0);
}

TEST(SpinLockedHash, ConcurrentWritersAndLockedWalks)
{
    SpinLockedHash<int> hash;
    constexpr int writers = 4;
    constexpr int perWriter = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([&hash, t] {
            for (int k = 0; k < perWriter; ++k) {
                // The second key t * perWriter + k belongs to one writer alone, while k % 50 makes
                // all writers meet in the same 50 inner tables. Contention is therefore high, yet
                // the final content is predictable.
                hash(k % 50, t * perWriter + k) = k + 1;
                if (k % 3 == 0)
                    hash(k % 50, t * perWriter + k) = 0;
            }
        });
    }
    // A walker sees a consistent table while it holds the lock: no empty inner tables, no zeros.
    bool consistent = true;
    // The walks start before the writers are joined, so they can overlap with insertions and
    // removals. Findings go into a flag that is checked after the join.
    for (int walk = 0; walk < 200; ++walk) {
        hash.lock();
        for (auto outer = hash.table().constBegin(); outer != hash.table().constEnd(); ++outer) {
            if (outer->isEmpty())
                consistent = false;
            for (int v : *outer)
                consistent = consistent && v != 0;
        }
        hash.unlock();
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(consistent);

    int entries = 0;
    hash.lock();
    for (const auto& inner : hash.table())
        entries += inner.size();
    hash.unlock();
    // Each writer removes k = 0, 3, ..., 1998, which is (2000 + 2) / 3 = 667 pairs. Four writers
    // thus leave 4 * 1333 = 5332 entries.
    const int removedPerWriter = (perWriter + 2) / 3;
    EXPECT_EQ(entries, writers * (perWriter - removedPerWriter));
    // Second key 1 comes from writer 0 at k = 1, which stores k + 1 = 2 and keeps it; k = 0 is a
    // multiple of 3, so (0, 0) is gone.
    EXPECT_EQ(hash.value(1, 1), 2);
    EXPECT_FALSE(hash.contains(0, 0));
}

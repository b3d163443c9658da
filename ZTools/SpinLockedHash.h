#pragma once
// A small thread-safe table keyed by an ordered pair of integers (i, j), typically a pair of
// picture indices. One busy-waiting lock on a single word guards the whole table; every
// operation holds it for one hash operation only.
//
// References handed out by findOrInsert and value stay valid until their entry is removed;
// callers must not remove an entry another thread still uses. Callers that walk the table, or
// need a consistent view of several entries, call lock(), use table(), then unlock(). The lock
// is not re-entrant: a thread holding it must not call another locking operation of the table.
//
// For V = int, assigning 0 through the call operator removes the entry, so the table never
// stores a zero and an absent pair reads as 0.

#include <QHash>

#include <atomic>
#include <type_traits>

template <typename V>
class SpinLockedHash
{
public:
    using Inner = QHash<int, V>;
    using Table = QHash<int, Inner>;

    // Proxy of the entry (i, j): reading it finds or inserts the entry, assigning to it stores.
    class ValueRef
    {
    public:
        ValueRef(SpinLockedHash* hash, int i, int j) : m_hash(hash), m_i(i), m_j(j) {}

        operator V&() const { return m_hash->findOrInsert(m_i, m_j); }

        ValueRef& operator=(const V& value)
        {
            m_hash->assign(m_i, m_j, value);
            return *this;
        }
        ValueRef& operator=(const ValueRef& other)
        {
            const V copy = other.m_hash->value(other.m_i, other.m_j);
            return *this = copy;
        }

    private:
        SpinLockedHash* m_hash;
        int m_i;
        int m_j;
    };

    SpinLockedHash() = default;
    SpinLockedHash(const SpinLockedHash& other)
    {
        Guard guard(other);
        m_table = other.m_table;
    }
    SpinLockedHash& operator=(const SpinLockedHash& other)
    {
        if (this == &other)
            return *this;
        Table copy;
        {
            Guard guard(other);
            copy = other.m_table;
        }
        Guard guard(*this);
        m_table = copy;
        return *this;
    }

    // Compare-and-swap 0 to 1; while that fails, spin reading the word until it reads 0.
    bool lock() const
    {
        for (;;) {
            int expected = 0;
            if (m_spinLock.compare_exchange_strong(expected, 1, std::memory_order_acquire))
                return true;
            while (m_spinLock.load(std::memory_order_relaxed) != 0) {
            }
        }
    }
    void unlock() const { m_spinLock.store(0, std::memory_order_release); }

    ValueRef operator()(int i, int j) { return ValueRef(this, i, j); }

    // The entry (i, j), inserted with a default-constructed value when absent.
    V& findOrInsert(int i, int j)
    {
        Guard guard(*this);
        m_table.detach();
        Inner& inner = m_table[i];
        inner.detach();
        return inner[j];
    }

    // The value of (i, j) without inserting; a shared default-constructed value when absent.
    const V& value(int i, int j) const
    {
        Guard guard(*this);
        const auto outer = m_table.constFind(i);
        if (outer != m_table.constEnd()) {
            const auto inner = outer->constFind(j);
            if (inner != outer->constEnd())
                return *inner;
        }
        return defaultValue();
    }

    // A copy of the value of (i, j), taken under the lock; a default value when absent. Use it
    // where another thread may replace or remove the entry after the call.
    V valueCopy(int i, int j) const
    {
        Guard guard(*this);
        const auto outer = m_table.constFind(i);
        if (outer != m_table.constEnd()) {
            const auto inner = outer->constFind(j);
            if (inner != outer->constEnd())
                return *inner;
        }
        return defaultValue();
    }

    // Stores the value of (i, j), creating the entry when absent (for V = int, 0 removes it).
    void insert(int i, int j, const V& value) { assign(i, j, value); }

    // Drops every entry.
    void clear()
    {
        Guard guard(*this);
        m_table = Table();
    }

    bool contains(int i, int j) const
    {
        Guard guard(*this);
        const auto outer = m_table.constFind(i);
        return outer != m_table.constEnd() && outer->contains(j);
    }

    // Removes (i, j); a first key left without second keys goes as well.
    void remove(int i, int j)
    {
        Guard guard(*this);
        removeLocked(i, j);
    }

    // The whole table, for walks under lock()/unlock() only.
    Table& table() { return m_table; }
    const Table& table() const { return m_table; }

    static const V& defaultValue()
    {
        static const V shared{};
        return shared;
    }

private:
    // Releases the lock on every exit path.
    class Guard
    {
    public:
        explicit Guard(const SpinLockedHash& hash) : m_word(&hash.m_spinLock) { hash.lock(); }
        ~Guard() { m_word->store(0, std::memory_order_release); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        std::atomic<int>* m_word;
    };

    void assign(int i, int j, const V& value)
    {
        if constexpr (std::is_same<V, int>::value) {
            if (value == 0) {
                remove(i, j);
                return;
            }
        }
        Guard guard(*this);
        m_table.detach();
        Inner& inner = m_table[i];
        inner.detach();
        inner[j] = value;
    }

    void removeLocked(int i, int j)
    {
        m_table.detach();
        auto outer = m_table.find(i);
        if (outer == m_table.end())
            return;
        outer->remove(j);
        if (outer->isEmpty())
            m_table.erase(outer);
    }

    mutable std::atomic<int> m_spinLock{0};
    Table m_table;
};

#pragma once
// Carrying errors out of OpenMP parallel regions.
//
// An exception must never leave the body of an OpenMP region. Every region of the system
// follows one convention: before the region the caller makes a ZOmpErrorCapture named after
// the function that holds the region; each iteration runs its work through `run`, which stores
// the first error of any thread (under the capture's lock) and lets the other iterations go on;
// after the region `rethrow` throws one ZException on the calling thread.
//
//     ZOmpErrorCapture errors("remap");
//     #pragma omp parallel for num_threads(parallelThreads)
//     for (int y = 0; y < height; ++y)
//         errors.run([&] { remapLine(y); });
//     errors.rethrow();
//
// A ZException keeps its message and location; a standard-library exception is stored with its
// what() text and the region's name as location; anything else as "Unknown exception" with the
// region's name.
//
// ThreadBuffers is the per-thread float scratch memory of such a region: one array per thread,
// indexed by the OpenMP thread number.

#include "ZException.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <omp.h>

class ZOmpErrorCapture
{
public:
    explicit ZOmpErrorCapture(const QString& regionName) : m_region(regionName) { omp_init_lock(&m_lock); }
    explicit ZOmpErrorCapture(const char* regionName) : ZOmpErrorCapture(QString::fromLatin1(regionName)) {}
    ~ZOmpErrorCapture() { omp_destroy_lock(&m_lock); }
    ZOmpErrorCapture(const ZOmpErrorCapture&) = delete;
    ZOmpErrorCapture& operator=(const ZOmpErrorCapture&) = delete;

    // Runs one share of the work; never throws.
    template <class Body>
    void run(Body&& body) noexcept
    {
        try {
            body();
        } catch (const ZException& e) {
            store(e.message(), e.location());
        } catch (const std::exception& e) {
            store(QString::fromLocal8Bit(e.what()), m_region);
        } catch (...) {
            store(QStringLiteral("Unknown exception"), m_region);
        }
    }

    // True once any thread has stored an error (lets long iterations stop early).
    bool failed()
    {
        omp_set_lock(&m_lock);
        const bool f = m_hasError;
        omp_unset_lock(&m_lock);
        return f;
    }

    // After the region: throws the first stored error, if any.
    void rethrow()
    {
        if (m_hasError)
            throw ZException(m_message, m_location);
    }

private:
    void store(const QString& message, const QString& location) noexcept
    {
        omp_set_lock(&m_lock);
        if (!m_hasError) {
            m_hasError = true;
            m_message = message;
            m_location = location;
        }
        omp_unset_lock(&m_lock);
    }

    QString m_region;
    QString m_message;
    QString m_location;
    bool m_hasError = false;
    omp_lock_t m_lock;
};

// The end of a short region's shared work. The threads count themselves in as they finish
// (after a `nowait` loop) and wait for one another awake, for at most `limit`, before the
// region's closing barrier: with the runtime's passive wait, threads that reach the barrier
// early fall asleep in it and must each be woken by the last one to arrive, which on a loaded
// or virtual machine can take longer than a short region's last share of work. Past the limit
// a thread leaves the waiting to the barrier.
//
//     ZOmpFinishLine finish;
//     #pragma omp parallel
//     {
//         #pragma omp for schedule(dynamic) nowait
//         for (...) ...;
//         finish.arrive();
//         finish.awaitOthers(omp_get_num_threads(), std::chrono::microseconds(1000));
//     }
class ZOmpFinishLine
{
public:
    void arrive() noexcept { m_done.fetch_add(1, std::memory_order_release); }

    // Returns once `threads` threads have arrived (true) or `limit` has passed (false).
    bool awaitOthers(int threads, std::chrono::microseconds limit) noexcept
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (unsigned spin = 0;; ++spin) {
            if (m_done.load(std::memory_order_acquire) >= threads)
                return true;
            if ((spin & 63) == 0 && std::chrono::steady_clock::now() >= end)
                return false;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }

    int arrived() const noexcept { return m_done.load(std::memory_order_acquire); }

private:
    std::atomic<int> m_done{0};
};

// Per-thread scratch arrays of a parallel region: `buffers[t]` holds `count` floats for the
// thread whose OpenMP thread number is t. The arrays are not cleared; each user clears what it
// uses. Destruction (or release) frees everything, so a region left by an exception leaks nothing.
class ThreadBuffers
{
public:
    ThreadBuffers(int count, int threads) : count(count), threads(threads) {}
    ~ThreadBuffers() { release(); }
    ThreadBuffers(const ThreadBuffers&) = delete;
    ThreadBuffers& operator=(const ThreadBuffers&) = delete;

    // The table first, then one array per thread in thread order, so that a partly allocated
    // table releases cleanly.
    void allocate()
    {
        release();
        if (count < 0 || threads < 0)
            throw ZException(QStringLiteral("Not enough memory"), QStringLiteral("File: \"ZTools/ZOmp\" Line: 164"));
        buffers = new (std::nothrow) float*[std::size_t(threads)]();
        if (!buffers)
            throw ZException(QStringLiteral("Not enough memory"), QStringLiteral("File: \"ZTools/ZOmp\" Line: 164"));
        for (int t = 0; t < threads; ++t) {
            buffers[t] = new (std::nothrow) float[std::size_t(count)];
            if (!buffers[t])
                throw ZException(QStringLiteral("Not enough memory"), QStringLiteral("File: \"ZTools/ZOmp\" Line: 168"));
        }
    }

    // The array of thread t. A thread number outside the table, or a table not allocated,
    // throws instead of handing out memory that belongs to nobody.
    float* buffer(int t) const
    {
        if (!buffers || t < 0 || t >= threads)
            throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
        return buffers[t];
    }

    // The array of the calling OpenMP thread.
    float* local() const { return buffer(omp_get_thread_num()); }

    void release()
    {
        if (!buffers)
            return;
        for (int t = 0; t < threads; ++t)
            delete[] buffers[t];
        delete[] buffers;
        buffers = nullptr;
    }

    float** buffers = nullptr;
    int count;
    int threads;
};

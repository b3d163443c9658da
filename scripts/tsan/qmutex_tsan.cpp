// Tells ThreadSanitizer about Qt's mutexes, whose futex-based locking it cannot see: every
// lock, successful try-lock and unlock of a QMutex (QRecursiveMutex included) called from
// instrumented code becomes an acquire or release on the mutex's address.
#include <dlfcn.h>

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

class QMutex
{
public:
    void lock();
    void unlock();
    bool tryLock(int timeout);
};

namespace {

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlvsym(RTLD_NEXT, name, "Qt_5"));
}

} // namespace

void QMutex::lock()
{
    static const auto f = real<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    f(this);
    __tsan_acquire(this);
}

void QMutex::unlock()
{
    static const auto f = real<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    f(this);
}

bool QMutex::tryLock(int timeout)
{
    static const auto f = real<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = f(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

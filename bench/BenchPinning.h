#pragma once
// The one-core side of a benchmark pair: the calling thread pinned to one CPU of the
// process's affinity set and every thread count of ours set to one, both restored at the end
// of the scope. The peer's side sets its own thread count to one inside the same scope.

#include "KernelContext.h"

#include <sched.h>

namespace bench {

class OneCore
{
public:
    OneCore()
    {
        m_pinned = sched_getaffinity(0, sizeof m_saved, &m_saved) == 0;
        if (m_pinned) {
            cpu_set_t one;
            CPU_ZERO(&one);
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &m_saved)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            m_pinned = sched_setaffinity(0, sizeof one, &one) == 0;
        }
        m_parallel = parallelThreads;
        m_core = coreThreads;
        parallelThreads = 1;
        coreThreads = 1;
    }
    ~OneCore()
    {
        parallelThreads = m_parallel;
        coreThreads = m_core;
        if (m_pinned)
            sched_setaffinity(0, sizeof m_saved, &m_saved);
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    cpu_set_t m_saved;
    bool m_pinned = false;
    int m_parallel = 1;
    int m_core = 1;
};

} // namespace bench

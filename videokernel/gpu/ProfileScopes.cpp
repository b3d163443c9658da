/*
 * Marks a named CPU or GPU range by object lifetime: the constructor begins it and the destructor
 * ends it, or both do nothing without a profiler.
 */
#include "gpu/ProfileScopes.h"

#include "ZProfiler.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace {
std::atomic<ZProfiler*> g_scopeProfiler{nullptr};
}

ZProfiler* applicationProfiler()
{
    if (ZProfiler* p = g_scopeProfiler.load(std::memory_order_acquire))
        return p;
    // Used when no profiler was set; the cast gives null if the application object is not a
    // ZProfiler or does not exist.
    return dynamic_cast<ZProfiler*>(QCoreApplication::instance());
}

void setScopeProfiler(ZProfiler* profiler)
{
    g_scopeProfiler.store(profiler, std::memory_order_release);
}

// The profiler is looked up once, so begin and end reach the same one even if setScopeProfiler is
// called in between.
GpuProfileScope::GpuProfileScope(const QString& name)
    : m_name(name), m_profiler(applicationProfiler())
{
    if (m_profiler)
        m_profiler->beginGpuScope(m_name, -1);
}

GpuProfileScope::~GpuProfileScope()
{
    if (m_profiler)
        m_profiler->endGpuScope(m_name);
}

CpuProfileScope::CpuProfileScope(const QString& name)
    : m_name(name), m_profiler(applicationProfiler())
{
    if (m_profiler)
        m_profiler->beginScope(m_name, -1);
}

CpuProfileScope::~CpuProfileScope()
{
    if (m_profiler)
        m_profiler->endScope(m_name, QThread::currentThread()->objectName());
}

#pragma once
// Scope guards of the GPU pipeline's profiler scopes. The profiler is the application object
// when the application derives from ZProfiler; without one nothing is recorded.

#include <QString>

class ZProfiler;

// The profiler set by setScopeProfiler, else the application's, or null.
ZProfiler* applicationProfiler();
// Records the scopes into `profiler` in place of the application's (null: the application's
// again); for tools and tests whose application is no profiler. Set while no scope is open.
void setScopeProfiler(ZProfiler* profiler);

// A GPU-timed scope around the OpenGL commands issued while it lives, on the current context.
class GpuProfileScope
{
public:
    explicit GpuProfileScope(const QString& name);
    ~GpuProfileScope();
    GpuProfileScope(const GpuProfileScope&) = delete;
    GpuProfileScope& operator=(const GpuProfileScope&) = delete;

private:
    QString m_name;
    ZProfiler* m_profiler;
};

// A CPU scope of the calling thread, recorded under the object name of its QThread.
class CpuProfileScope
{
public:
    explicit CpuProfileScope(const QString& name);
    ~CpuProfileScope();
    CpuProfileScope(const CpuProfileScope&) = delete;
    CpuProfileScope& operator=(const CpuProfileScope&) = delete;

private:
    QString m_name;
    ZProfiler* m_profiler;
};

#pragma once
// Timing of nested, named scopes of work on the CPU and on the GPU. Every CPU scope is also a
// chronometer timer named "PROFILE_<name>", whether or not recording is on. With recording on,
// every finished scope becomes a timeline event handed to the profiler's controller: CPU
// events carry microseconds since the origin (the clock at the first recorded CPU scope), GPU
// events the names of two GL_TIMESTAMP query objects, which the controller resolves once the
// GPU has written them.
//
// CPU scopes may be used from any number of threads; each thread has its own stack of open
// scopes. GPU scopes are begun and ended by one thread at a time, the one whose OpenGL 3.3
// context is current, and are not locked. Up to 500 GPU scopes can be outstanding: the query
// slots form a ring, and an event whose slot is reused before it was resolved is dropped.

#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <vector>

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;
class ZProfilerController;

class ZProfiler
{
public:
    static constexpr int queryRingSize = 500;

    ZProfiler();
    virtual ~ZProfiler();

    ZProfiler(const ZProfiler&) = delete;
    ZProfiler& operator=(const ZProfiler&) = delete;

    // Switched on once at start-up, before any scope opens, when recordingRequested().
    void setRecording(bool on) { m_recording = on; }
    // The video kernel setting "vvkernel/profile" of the settings store (false when absent).
    static bool recordingRequested();
    bool isRecording() const { return m_recording; }

    ZProfilerController* controller() const { return m_controller; }
    // Clock value of the first recorded CPU scope (0 until then).
    qint64 origin() const { return m_origin.load(); }
    // GPU timestamp in nanoseconds of the origin (0 until the first GPU scope).
    qint64 gpuOrigin() const { return m_gpuOrigin; }
    // The OpenGL 3.3 functions of the GPU scopes, or null when their context is not current.
    QOpenGLFunctions_3_3_Core* glFunctions() const;

    // A negative colour index colours by depth.
    void beginScope(const QString& name, int colorIndex);
    // Ends the innermost open scope of the thread and stops the timer of the name passed.
    void endScope(const QString& name, const QString& rowLabel);
    void beginGpuScope(const QString& name, int colorIndex);
    // Ends the innermost open GPU scope; the name is not used.
    void endGpuScope(const QString& name);

    static QString scopeName(const QString& name);
    static void resetScope(const QString& name);
    static qint64 scopeElapsed(const QString& name, int threadIndex);
    static double scopeElapsed(const QString& name, int unit, int threadIndex);
    static qint64 scopeCount(const QString& name, int threadIndex);
    static int scopeThreadCount(const QString& name);
    static QString scopeText(const QString& name, int threadIndex);

private:
    bool prepareGpu();

    bool m_recording;
    ZProfilerController* m_controller;
    std::atomic<qint64> m_origin;
    qint64 m_gpuOrigin;
    qint64 m_gpuCalibrationTime;
    QOpenGLFunctions_3_3_Core* m_gl;
    QPointer<QOpenGLContext> m_glContext;
    std::vector<unsigned int> m_startQueries;
    std::vector<unsigned int> m_endQueries;
    std::vector<bool> m_slotUsed;
    int m_nextQuery;
};

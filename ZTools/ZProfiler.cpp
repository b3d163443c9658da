/*
 * Times named scopes on the CPU and the GPU and hands each finished one to the controller as an
 * event map. CPU scopes also drive ZChronometer, whether recording or not, and the query methods
 * at the end read from there. While recording, begin pushes onto a stack and end pops the
 * innermost entry, so scopes must be strictly nested. CPU events carry microseconds since a common
 * origin; GPU events carry timestamp queries from a reused ring, plus the GPU time that matches
 * that origin.
 */
#include "ZProfiler.h"

#include "ZChronometer.h"
#include "ZProfilerController.h"
#include "ZSettingsManager.h"

#include <QList>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QThreadStorage>
#include <QVariantMap>

namespace {

struct ProfilerScope
{
    QString name;
    QString color;
    // Clock value at the beginning of a CPU scope; query slot of a GPU scope (-1: dropped).
    qint64 start;
};

using ScopeStack = QList<ProfilerScope>;

// Each thread has its own stack, so no lock is needed, but a scope has to end on the thread that
// began it.
QThreadStorage<ScopeStack>& cpuStacks()
{
    static QThreadStorage<ScopeStack> stacks;
    return stacks;
}

// One stack for the whole process, without a lock: GPU scopes belong on the thread where the
// context chosen by prepareGpu is current.
ScopeStack& gpuStack()
{
    static ScopeStack stack;
    return stack;
}

QString paletteColor(int index)
{
    static const char* const palette[] = {"#659A23", "#23579A", "#BF1545", "#DB5E2C", "#F7F011", "#E8361E"};
    return QString::fromLatin1(palette[index % 6]);
}

// A negative colorIndex means colour by nesting depth: depth 7 takes entry 7 % 6 = 1. This also
// keeps a negative index away from the palette.
QString scopeColor(int colorIndex, int depth)
{
    return paletteColor(colorIndex >= 0 ? colorIndex : depth);
}

} // namespace

// Zero in the origins means "not set yet"; the first recorded scope fills them in.
ZProfiler::ZProfiler()
    : m_recording(false),
      m_controller(new ZProfilerController()),
      m_origin(0),
      m_gpuOrigin(0),
      m_gpuCalibrationTime(0),
      m_gl(nullptr),
      m_nextQuery(0)
{
}

ZProfiler::~ZProfiler()
{
    delete m_controller;
}

// Null unless the context the function table came from is current on this thread, so callers must
// check the result each time.
QOpenGLFunctions_3_3_Core* ZProfiler::glFunctions() const
{
    if (!m_gl || !m_glContext || QOpenGLContext::currentContext() != m_glContext)
        return nullptr;
    return m_gl;
}

void ZProfiler::beginScope(const QString& name, int colorIndex)
{
    ZChronometer::start(scopeName(name));
    if (!m_recording)
        return;
    const qint64 now = ZChronometer::now();
    qint64 unset = 0;
    // Succeeds only while the origin is still 0, so one scope of one thread sets the zero point
    // and later scopes leave it alone.
    m_origin.compare_exchange_strong(unset, now);
    ScopeStack& stack = cpuStacks().localData();
    stack.append(ProfilerScope{name, scopeColor(colorIndex, stack.size()), now});
}

void ZProfiler::endScope(const QString& name, const QString& rowLabel)
{
    ZChronometer::stop(scopeName(name));
    // Checking hasLocalData first avoids creating a stack for a thread that never recorded a
    // scope.
    if (!m_recording || !cpuStacks().hasLocalData())
        return;
    ScopeStack& stack = cpuStacks().localData();
    if (stack.isEmpty())
        return;
    const ProfilerScope& scope = stack.last();
    const qint64 now = ZChronometer::now();
    const qint64 origin = m_origin.load();
    const qint64 rate = ZChronometer::tickRate();

    QVariantMap event;
    event.insert(QStringLiteral("gpu"), 0);
    // Multiplying before dividing keeps short times: at 1,000,000,000 ticks per second, 2500 ticks
    // give 2 microseconds, while dividing first would give 0.
    event.insert(QStringLiteral("start"), qlonglong((scope.start - origin) * 1000000 / rate));
    event.insert(QStringLiteral("end"), qlonglong((now - origin) * 1000000 / rate));
    event.insert(QStringLiteral("type"), 0);
    event.insert(QStringLiteral("name"), scope.name);
    event.insert(QStringLiteral("color"), scope.color);
    // Taken before the pop, so an outermost scope gets 1 and one nested inside it gets 2.
    event.insert(QStringLiteral("zHint"), stack.size());
    m_controller->addTransition(rowLabel, event, nullptr);
    // Has to come last, because scope is a reference into this stack.
    stack.removeLast();
}

bool ZProfiler::prepareGpu()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return false;
    if (!m_gl) {
        // The table belongs to the context; GPU scopes stay with that context.
        QOpenGLFunctions_3_3_Core* gl = context->versionFunctions<QOpenGLFunctions_3_3_Core>();
        if (!gl || !gl->initializeOpenGLFunctions())
            return false;
        m_gl = gl;
        m_glContext = context;
    }
    if (!glFunctions())
        return false;

    if (m_gpuOrigin == 0) {
        m_gpuCalibrationTime = ZChronometer::now();
        // A GPU scope before any CPU scope fixes the origin here.
        qint64 unset = 0;
        m_origin.compare_exchange_strong(unset, m_gpuCalibrationTime);
        GLint64 timestamp = 0;
        m_gl->glGetInteger64v(GL_TIMESTAMP, &timestamp);
        // GL timestamps are in nanoseconds. Subtracting the CPU time elapsed since the origin
        // gives the GPU clock's value at that origin: a timestamp of 50,000,000 read 2,000,000 ns
        // after it yields 48,000,000.
        m_gpuOrigin = static_cast<qint64>(timestamp)
                      - (m_gpuCalibrationTime - m_origin.load()) * 1000000000 / ZChronometer::tickRate();
    }
    // The queries are generated once and then reused; a slot number indexes all three arrays.
    if (m_startQueries.empty()) {
        m_startQueries.assign(queryRingSize, 0);
        m_endQueries.assign(queryRingSize, 0);
        m_slotUsed.assign(queryRingSize, false);
        m_gl->glGenQueries(queryRingSize, m_startQueries.data());
        m_gl->glGenQueries(queryRingSize, m_endQueries.data());
    }
    return true;
}

void ZProfiler::beginGpuScope(const QString& name, int colorIndex)
{
    if (!m_recording || !prepareGpu())
        return;
    // Wraps to the oldest slot once the ring is used up.
    if (m_nextQuery == queryRingSize)
        m_nextQuery = 0;
    const int slot = m_nextQuery;
    ScopeStack& stack = gpuStack();
    if (m_slotUsed[slot]) {
        // The queries of this slot are about to be overwritten: an event still waiting for
        // them, or a scope still open on them, would get the new scope's times.
        m_controller->dropPendingGpuEvents(m_startQueries[slot]);
        for (ProfilerScope& open : stack) {
            if (open.start == slot)
                open.start = -1;
        }
    }
    m_slotUsed[slot] = true;
    // Only queues the timestamp; the GPU records it when it has finished the commands before it.
    // The stack therefore keeps the slot number instead of a time.
    m_gl->glQueryCounter(m_startQueries[slot], GL_TIMESTAMP);
    stack.append(ProfilerScope{name, scopeColor(colorIndex, stack.size()), slot});
    ++m_nextQuery;
}

void ZProfiler::endGpuScope(const QString& name)
{
    Q_UNUSED(name);
    ScopeStack& stack = gpuStack();
    if (!m_recording || stack.isEmpty())
        return;
    const ProfilerScope scope = stack.last();
    QOpenGLFunctions_3_3_Core* gl = glFunctions();
    // The slot was reused by a later scope, or the context is not current. The entry is still
    // popped, without an event, so that the enclosing scopes stay matched with their ends.
    if (scope.start < 0 || !gl) {
        stack.removeLast();
        return;
    }
    const int slot = static_cast<int>(scope.start);
    gl->glQueryCounter(m_endQueries[slot], GL_TIMESTAMP);

    QVariantMap event;
    event.insert(QStringLiteral("gpu"), 1);
    event.insert(QStringLiteral("gpu_start"), qlonglong(m_gpuOrigin));
    // Start and end hold query names, not times, since the GPU may not have reached those queries
    // yet.
    event.insert(QStringLiteral("start"), qlonglong(m_startQueries[slot]));
    event.insert(QStringLiteral("end"), qlonglong(m_endQueries[slot]));
    event.insert(QStringLiteral("type"), 0);
    event.insert(QStringLiteral("name"), scope.name);
    event.insert(QStringLiteral("color"), scope.color);
    event.insert(QStringLiteral("zHint"), stack.size());
    m_controller->addTransition(QStringLiteral("GPU"), event, this);
    stack.removeLast();
}

bool ZProfiler::recordingRequested()
{
    return globalSettingsManager().getBool(QStringLiteral("vvkernel/profile"), false);
}

// Begin, end and the query methods must all build the chronometer's key here, or they would
// address different entries.
QString ZProfiler::scopeName(const QString& name)
{
    return QStringLiteral("PROFILE_%1").arg(name);
}

void ZProfiler::resetScope(const QString& name)
{
    ZChronometer::reset(scopeName(name));
}

qint64 ZProfiler::scopeElapsed(const QString& name, int threadIndex)
{
    return ZChronometer::elapsed(scopeName(name), threadIndex);
}

double ZProfiler::scopeElapsed(const QString& name, int unit, int threadIndex)
{
    return ZChronometer::elapsed(scopeName(name), unit, threadIndex);
}

qint64 ZProfiler::scopeCount(const QString& name, int threadIndex)
{
    return ZChronometer::count(scopeName(name), threadIndex);
}

int ZProfiler::scopeThreadCount(const QString& name)
{
    return ZChronometer::threadCount(scopeName(name), false);
}

QString ZProfiler::scopeText(const QString& name, int threadIndex)
{
    return ZChronometer::durationText(scopeElapsed(name, threadIndex));
}

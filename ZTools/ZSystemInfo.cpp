/*
 * Answers questions about the machine from /proc/meminfo, sysconf, statfs, uname, OpenMP and the
 * current OpenGL context, mostly turning a failed call into a fixed value. The core counts read a
 * CPU topology record held in one process-wide cell, which topologyInstance installs and
 * destroyTopology frees; they never start the enumeration themselves and use OpenMP until the cell
 * exists. The installation flavour is found by starting another program through fork and exec.
 */
#include "ZSystemInfo.h"

#include "ZCpuTopology.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QStringList>

#include <omp.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

// GLEW's entry point (libGLEW). glew.h itself cannot be combined with Qt's OpenGL headers.
extern "C" GLenum glewInit(void);

#ifndef GL_MAX_TEXTURE_UNITS
#define GL_MAX_TEXTURE_UNITS 0x84E2
#endif
#ifndef GL_MAX_COLOR_ATTACHMENTS
#define GL_MAX_COLOR_ATTACHMENTS 0x8CDF
#endif
#ifndef GL_MAX_RENDERBUFFER_SIZE
#define GL_MAX_RENDERBUFFER_SIZE 0x84E8
#endif
#ifndef GL_SHADING_LANGUAGE_VERSION
#define GL_SHADING_LANGUAGE_VERSION 0x8B8C
#endif

namespace {

// An installed cell is owned here, an adopted one included: destroyTopology deletes it, so it has
// to come from new. No lock guards it, so installing and destroying need a moment when no other
// thread asks for core counts.
ZCpuTopology** s_topologyCell = nullptr;
bool s_topologyInitialised = false;

// The result is at least 1, which coreRatio relies on for its division.
int withFallback(int count)
{
    if (count > 0)
        return count;
    const int threads = omp_get_max_threads();
    return threads > 0 ? threads : 1;
}

} // namespace

qint64 ZSystemInfo::readMemInfo()
{
    return readMemInfo(QStringLiteral("/proc/meminfo"));
}

qint64 ZSystemInfo::readMemInfo(const QString& meminfoPath)
{
    FILE* f = std::fopen(meminfoPath.toLocal8Bit().constData(), "re");
    if (!f)
        return 0;
    long long sumKb = 0;
    char line[128];
    while (std::fgets(line, sizeof(line), f)) {
        long long value = 0;
        // sscanf matches from the start of the line, so SwapCached is not counted as Cached. The
        // upper bound keeps the result in range: three values below 2^50 kB, times 1024, stay
        // below 3 * 2^60 and fit a qint64.
        if ((std::sscanf(line, "MemFree: %lld kB", &value) == 1 || std::sscanf(line, "Buffers: %lld kB", &value) == 1
             || std::sscanf(line, "Cached: %lld kB", &value) == 1)
            && value > 0 && value < (1LL << 50))
            sumKb += value;
    }
    std::fclose(f);
    return static_cast<qint64>(sumKb) * 1024;
}

quint64 ZSystemInfo::memoryBudget()
{
    const qint64 available = readMemInfo();
    return memoryBudget(available > 0 ? static_cast<quint64>(available) : 0);
}

quint64 ZSystemInfo::memoryBudget(quint64 availableBytes)
{
    const float g = static_cast<float>(availableBytes) * (1.0f / 1073741824.0f);
    // Above about 11.8 GiB the first term wins, below it the 66 percent. 16 GiB gives max(12,
    // 10.56) = 12, 8 GiB gives max(4, 5.28) = 5.28, and 0 from an unreadable file still gives
    // 0.128 GiB.
    const float budget = std::max(g - 4.0f, std::max(0.66f * g, 0.128f));
    return static_cast<quint64>(budget * 1024.0f * 1024.0f * 1024.0f);
}

quint64 ZSystemInfo::physicalMemory()
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    const long pages = sysconf(_SC_PHYS_PAGES);
    // sysconf returns -1 for a value it cannot determine, which the casts below would turn into a
    // huge size.
    if (pageSize <= 0 || pages <= 0)
        return 0;
    return roundUpTo128MiB(static_cast<quint64>(pageSize) * static_cast<quint64>(pages));
}

quint64 ZSystemInfo::roundUpTo128MiB(quint64 bytes)
{
    const quint64 unit = 134217728ULL;
    // Exact multiples stay as they are: 134217728 gives itself, 134217729 gives 268435456, and 0
    // stays 0.
    return (bytes + unit - 1) / unit * unit;
}

QString ZSystemInfo::sizeText(quint64 bytes)
{
    const QString units[5] = {
        QCoreApplication::translate("ZSystemInfo", "Bytes"), QCoreApplication::translate("ZSystemInfo", "KB"),
        QCoreApplication::translate("ZSystemInfo", "MB"), QCoreApplication::translate("ZSystemInfo", "GB"),
        QCoreApplication::translate("ZSystemInfo", "TB")};
    float v = static_cast<float>(bytes);
    int unit = 0;
    if (v >= 1024.0f) {
        do {
            v = v * (1.0f / 1024.0f);
            ++unit;
        } while (unit < 4 && v >= 1024.0f);
    }
    // The number is cut to four characters: 1536 bytes give 1.5 KB. 999936 bytes are 976.5 KB, cut
    // to "976." with a separator at index 3, which the truncation below removes.
    QString number = QStringLiteral("%1").arg(static_cast<double>(v), 0, 'g', 6).left(4);
    const int lastSeparator = std::max({number.lastIndexOf(QLatin1Char('.')), number.lastIndexOf(QLatin1Char(',')),
                                        number.lastIndexOf(QLatin1Char(' '))});
    if (lastSeparator == 3)
        number.truncate(3);
    return QStringLiteral("%1 %2").arg(number, units[unit]);
}

void ZSystemInfo::DiskInfo(const QString& path, quint64& available, quint64& total)
{
    available = 0;
    total = 0;
    struct statfs info;
    if (statfs(path.toLocal8Bit().constData(), &info) != 0)
        return;
    // f_bavail leaves out the blocks reserved for root. Both factors are widened first so that the
    // product is computed in 64 bits.
    available = static_cast<quint64>(info.f_bavail) * static_cast<quint64>(info.f_bsize);
    total = static_cast<quint64>(info.f_blocks) * static_cast<quint64>(info.f_bsize);
}

std::pair<quint64, quint64> ZSystemInfo::freeSpace(const QString& path)
{
    std::pair<quint64, quint64> result;
    DiskInfo(path, result.first, result.second);
    return result;
}

int ZSystemInfo::physicalCoreCount()
{
    const ZCpuTopology* t = topology();
    return withFallback(t ? t->physicalCores : 0);
}

int ZSystemInfo::logicalCoreCount()
{
    const ZCpuTopology* t = topology();
    return withFallback(t ? t->logicalProcessors : 0);
}

std::pair<int, int> ZSystemInfo::coreRatio()
{
    const int physical = physicalCoreCount();
    const int logical = logicalCoreCount();
    // 8 cores with 16 logical processors give (2, 0); 6 with 8 give (1, 2).
    return {logical / physical, logical % physical};
}

QString ZSystemInfo::processorText()
{
    return QStringLiteral("%1").arg(QString::fromLatin1(zCpuBrandString().c_str()));
}

QString ZSystemInfo::osText()
{
    struct utsname names;
    if (uname(&names) != 0)
        return QStringLiteral("%1_%2_%3").arg(QString(), QString(), QString());
    return QStringLiteral("%1_%2_%3")
        .arg(QString::fromLatin1(names.sysname), QString::fromLatin1(names.release), QString::fromLatin1(names.nodename));
}

QString ZSystemInfo::packageFlavour()
{
    // The package tool is looked for at its system locations only, never through PATH.
    const char* const candidates[] = {"/usr/bin/dpkg", "/bin/dpkg"};
    for (const char* candidate : candidates)
        if (access(candidate, X_OK) == 0)
            return packageFlavourFor(QString::fromLatin1(candidate));
    return QStringLiteral("linux64tar");
}

QString ZSystemInfo::packageFlavourFor(const QString& programPath)
{
    const QString tar = QStringLiteral("linux64tar");
    // Both byte arrays are built before fork: in a process with several threads the child may only
    // make async-signal-safe calls until exec, and allocating memory is not one.
    const QByteArray program = programPath.toLocal8Bit();
    if (!program.startsWith('/'))
        return tar;
    const QByteArray nullDevice("/dev/null");

    // The pipe's write end closes on a successful exec; a failed exec writes its errno into it.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return tar;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return tar;
    }
    if (child == 0) {
        close(fds[0]);
        const int devNull = open(nullDevice.constData(), O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            if (devNull > STDERR_FILENO)
                close(devNull);
        }
        char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>("--version"), nullptr};
        execv(program.constData(), argv);
        const int error = errno;
        ssize_t written = write(fds[1], &error, sizeof(error));
        (void)written;
        // _exit skips the exit handlers and stdio buffers copied from the parent. The status
        // carries no meaning, as the parent judges by the pipe alone.
        _exit(0);
    }
    // The parent must drop its own write end, or the read below would never see the end of the
    // pipe.
    close(fds[1]);
    int error = 0;
    ssize_t got;
    do {
        got = read(fds[0], &error, sizeof(error));
    } while (got < 0 && (errno == EAGAIN || errno == EINTR));
    close(fds[0]);
    int status = 0;
    // Reaps the child so that no zombie stays; this also waits until a started program has ended.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // 0 bytes mean that exec closed the pipe, so the program started, whatever its exit status. An
    // errno from the child or a failed read gives the tar flavour.
    return got == 0 ? QStringLiteral("linux64deb") : tar;
}

int ZSystemInfo::openFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    return static_cast<int>(limit.rlim_cur);
}

void ZSystemInfo::setOpenFileLimit(int n)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // setrlimit refuses a soft limit above the hard one. Its result is not reported, so a caller
    // that depends on the value reads it back with openFileLimit.
    limit.rlim_cur = static_cast<rlim_t>(n);
    setrlimit(RLIMIT_NOFILE, &limit);
}

Qt::KeyboardModifiers ZSystemInfo::keyboardModifiers()
{
    return QGuiApplication::keyboardModifiers();
}

int ZSystemInfo::threadIndex()
{
    return omp_get_thread_num();
}

QString ZSystemInfo::openGLReport()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return QString();
    QOpenGLFunctions* gl = context->functions();
    auto text = [gl](GLenum name) {
        const GLubyte* s = gl->glGetString(name);
        return s ? QString::fromLatin1(reinterpret_cast<const char*>(s)) : QString();
    };
    const QString version = text(GL_VERSION);
    glewInit();
    const QString renderer = text(GL_RENDERER);
    const QString vendor = text(GL_VENDOR);
    const QString extensions = text(GL_EXTENSIONS);
    const QString shading = text(GL_SHADING_LANGUAGE_VERSION);
    auto limit = [gl](GLenum name) {
        // Stays 0 in the report when the context rejects the name, because glGetIntegerv then
        // writes nothing.
        GLint value = 0;
        gl->glGetIntegerv(name, &value);
        return value;
    };
    const GLint maxTextureSize = limit(GL_MAX_TEXTURE_SIZE);
    const GLint maxTextureUnits = limit(GL_MAX_TEXTURE_UNITS);
    const GLint maxColorAttachments = limit(GL_MAX_COLOR_ATTACHMENTS);
    const GLint maxRenderbufferSize = limit(GL_MAX_RENDERBUFFER_SIZE);

    // A trailing space yields an empty entry, which sorts first: "B A " becomes "", "A", "B", so
    // the joined text starts with a line break and every name gets its own indented line.
    QStringList list = extensions.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    std::sort(list.begin(), list.end());
    const QString joined = list.join(QStringLiteral("\r\n\t"));

    auto line = [](const char* label, const QString& value) {
        return QLatin1String(label) + QLatin1String(": ") + value + QLatin1String(" \r\n");
    };
    return line("OGL Version", version) + line("Render", renderer) + line("Vendor", vendor)
        + line("Shader Version", shading) + line("MaxTextureSize", QString::number(maxTextureSize))
        + line("MaxTextureUnits", QString::number(maxTextureUnits))
        + line("MaxColorAttachement", QString::number(maxColorAttachments))
        + line("MaxRenderBufferSize", QString::number(maxRenderbufferSize)) + line("Extentions", joined);
}

ZCpuTopology** ZSystemInfo::topologyInstance(ZCpuTopology** cell)
{
    // While a cell is installed, a passed cell is ignored and stays the caller's.
    if (!s_topologyInitialised) {
        if (cell) {
            s_topologyCell = cell;
        } else {
            s_topologyCell = new ZCpuTopology*(zCpuTopologyEnumerate());
        }
        s_topologyInitialised = true;
    }
    return s_topologyCell;
}

void ZSystemInfo::destroyTopology()
{
    if (!s_topologyInitialised)
        return;
    if (s_topologyCell) {
        zCpuTopologyFree(*s_topologyCell);
        delete s_topologyCell;
        s_topologyCell = nullptr;
    }
    // Lets a later topologyInstance enumerate anew. Pointers obtained from topology before this
    // call are no longer valid.
    s_topologyInitialised = false;
}

const ZCpuTopology* ZSystemInfo::topology()
{
    return s_topologyInitialised && s_topologyCell ? *s_topologyCell : nullptr;
}

#include "StitchingKernel.h"

#include "KernelDatas.h"
#include "camera/ZProjection.h"
#include "commands/GroupDatas.h"
#include "document/PanoDatas.h"
#include "render/KernelShaders.h"
#include "ZImageLibrary.h"
#include "ZSettingsManager.h"

#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace {

struct KernelState
{
    QMutex mutex;
    std::unique_ptr<PanoDatas> panoDatas;
    std::unique_ptr<KernelDatas> kernelDatas;
    std::unique_ptr<GroupDatas> groupDatas;
    QString identity;
    bool started = false;
    // The start-up holds one reference of the image library's start-up count.
    bool holdsImageIO = false;
};

KernelState& state()
{
    static KernelState s;
    return s;
}

// Gives the slot a record with the built-in defaults; a record already made on first use is
// reset in place, so references handed out before the start-up stay valid.
template <typename T>
void resetRecord(std::unique_ptr<T>& slot)
{
    if (slot)
        *slot = T();
    else
        slot = std::make_unique<T>();
}

template <typename T>
T& recordOf(std::unique_ptr<T>& slot)
{
    KernelState& s = state();
    QMutexLocker locker(&s.mutex);
    if (!slot)
        slot = std::make_unique<T>();
    return *slot;
}

void registerKernelResources()
{
    // The kernel's warp shader functions and the math library's projection functions.
    initKernelShaders();
}

} // namespace

void initStitchingKernel(const QString& identity)
{
    KernelState& s = state();
    QMutexLocker locker(&s.mutex);
    s.identity = identity;
    registerKernelResources();
    if (s.started)
        return;
    initImageIO(nullptr);
    s.holdsImageIO = true;
    resetRecord(s.kernelDatas);
    resetRecord(s.panoDatas);
    resetRecord(s.groupDatas);
    s.started = true;
}

void exitStitchingKernel()
{
    KernelState& s = state();
    QMutexLocker locker(&s.mutex);
    if (s.holdsImageIO) {
        exitImageIO();
        s.holdsImageIO = false;
    }
    if (!s.started)
        return;
    s.kernelDatas.reset();
    s.panoDatas.reset();
    s.groupDatas.reset();
    s.started = false;
}

bool stitchingKernelStarted()
{
    KernelState& s = state();
    QMutexLocker locker(&s.mutex);
    return s.started;
}

PanoDatas& defaultPanoDatas()
{
    return recordOf(state().panoDatas);
}

KernelDatas& globalKernelDatas()
{
    return recordOf(state().kernelDatas);
}

GroupDatas& globalGroupDatas()
{
    return recordOf(state().groupDatas);
}

QString applicationIdentity()
{
    KernelState& s = state();
    QMutexLocker locker(&s.mutex);
    return s.identity;
}

bool loadKernelDefaults(ZSettingsManager& settings)
{
    if (!settings.contains(QStringLiteral("pano/projection")))
        return false;
    defaultPanoDatas().LoadFromSettings(&settings);
    return true;
}

void saveKernelDefaults(ZSettingsManager& settings)
{
    defaultPanoDatas().SaveToSettings(&settings);
}

#include "StitchingKernel.h"

#include "document/PanoDatas.h"
#include "ZSettingsManager.h"

#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace {

struct KernelState
{
    QMutex mutex;
    std::unique_ptr<PanoDatas> owned;
    PanoDatas* defaults = nullptr;
    QString identity;
};

KernelState& state()
{
    static KernelState s;
    return s;
}

} // namespace

void initStitchingKernel(const QString& identity, PanoDatas* adoptDefaults)
{
    KernelState& s = state();
    QMutexLocker locker(&s.mutex);
    s.identity = identity;
    if (adoptDefaults) {
        s.owned.reset();
        s.defaults = adoptDefaults;
    } else if (!s.defaults) {
        s.owned = std::make_unique<PanoDatas>();
        s.defaults = s.owned.get();
    }
}

void exitStitchingKernel()
{
    KernelState& s = state();
    QMutexLocker locker(&s.mutex);
    s.defaults = nullptr;
    s.owned.reset();
}

PanoDatas& defaultPanoDatas()
{
    KernelState& s = state();
    QMutexLocker locker(&s.mutex);
    if (!s.defaults) {
        s.owned = std::make_unique<PanoDatas>();
        s.defaults = s.owned.get();
    }
    return *s.defaults;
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

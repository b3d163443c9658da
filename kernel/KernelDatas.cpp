#include "KernelDatas.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"

#include <QVariant>

namespace {

const char* const keyMaxTextureScaling = "kernel/gpuMaxTextureScaling";
const char* const keyFastRender = "kernel/gpuFastRender";

} // namespace

void KernelDatas::Read(KernelSettingsReader& reader)
{
    *this = globalKernelDatas();
    gpuMaxTextureScaling = reader.getInt(keyMaxTextureScaling, gpuMaxTextureScaling);
    gpuFastRender = reader.getBool(keyFastRender, gpuFastRender);
}

void KernelDatas::Write(KernelSettingsWriter& writer) const
{
    writer.setValue(keyMaxTextureScaling, QVariant(gpuMaxTextureScaling));
    writer.setValue(keyFastRender, QVariant(gpuFastRender));
}

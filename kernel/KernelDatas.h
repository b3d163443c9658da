#pragma once
// The process-wide tuning values of the panorama kernel that are not part of a panorama's own
// settings. The kernel reads them at run time from the one global record; a record can also be
// loaded from and saved to a settings source under its keys.

class KernelSettingsReader;
class KernelSettingsWriter;

struct KernelDatas
{
    // Smallest texture reduction factor the real-time preview uses ("kernel/gpuMaxTextureScaling").
    int gpuMaxTextureScaling = 1;
    // The real-time preview gives every picture the whole output area instead of its own
    // footprint ("kernel/gpuFastRender").
    bool gpuFastRender = true;

    // Starts from a copy of the global record, then reads every key, the member's current
    // value being the default of a key the source lacks.
    void Read(KernelSettingsReader& reader);
    // Stores every key.
    void Write(KernelSettingsWriter& writer) const;
};

// The global record: made with the defaults by the kernel start-up (StitchingKernel.h), or on
// first use when the kernel was not started.
KernelDatas& globalKernelDatas();

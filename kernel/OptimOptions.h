#pragma once
// Options of the panorama optimiser, held by every panorama settings record. This holds the
// options the settings record reads, writes and sets itself; the optimiser extends it.

#include <QString>

class KernelSettingsReader;
class KernelSettingsWriter;

class OptimOptions
{
public:
    OptimOptions() = default;
    OptimOptions(const OptimOptions&) = default;
    OptimOptions& operator=(const OptimOptions&) = default;

    // Restores the defaults.
    void Reset();
    // Selects one of the optimiser's presets; keep leaves options set by hand alone.
    void ApplyPreset(int preset, bool keep);

    // Keys are the prefix followed by "/oo_" and the option name; reading takes the current
    // values as defaults.
    void ReadSettings(KernelSettingsReader& reader, const QString& prefix);
    void WriteSettings(KernelSettingsWriter& writer, const QString& prefix) const;

    bool operator==(const OptimOptions& other) const
    {
        return automaticSteps == other.automaticSteps && preset == other.preset;
    }

    bool automaticSteps = false; // run the optimisation steps chosen automatically
    int preset = 0;              // the last preset applied
};

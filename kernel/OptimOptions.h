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
        return automaticSteps == other.automaticSteps && preset == other.preset
               && FocalHandling == other.FocalHandling && DistoHandling == other.DistoHandling
               && OffsetsHandling == other.OffsetsHandling && Fscope == other.Fscope
               && Dscope == other.Dscope && Oscope == other.Oscope;
    }

    bool automaticSteps = false; // run the optimisation steps chosen automatically
    int preset = 0;              // the last preset applied

    // Lens unknowns: -1 chosen by the optimiser, -2 left as they are, 0 not solved; focal 1
    // solved; distortion a mask of solved coefficients (1 k1, 2 k2, 4 k3); offsets 8 solved.
    int FocalHandling = -1;
    int DistoHandling = -1;
    int OffsetsHandling = -1;
    // Sharing of the focal, distortion and offset unknowns: 0 per picture, 1 per group, 2 one
    // value for the whole panorama.
    int Fscope = 2;
    int Dscope = 2;
    int Oscope = 2;
};

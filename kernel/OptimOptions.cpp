/*
 * Resets the optimiser options and carries automaticSteps through settings; the preset and the
 * lens unknowns are not stored.
 */
#include "OptimOptions.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"

void OptimOptions::Reset()
{
    *this = OptimOptions();
}

void OptimOptions::ApplyPreset(int presetNumber, bool keep)
{
    preset = presetNumber;
}

void OptimOptions::ReadSettings(KernelSettingsReader& reader, const QString& prefix)
{
    // Prefix "pano" gives the key "pano/oo_automaticSteps", which must match the one in
    // WriteSettings.
    automaticSteps = reader.getBool(prefix + "/oo_automaticSteps", automaticSteps);
}

void OptimOptions::WriteSettings(KernelSettingsWriter& writer, const QString& prefix) const
{
    writer.setValue(prefix + "/oo_automaticSteps", QVariant(automaticSteps));
}

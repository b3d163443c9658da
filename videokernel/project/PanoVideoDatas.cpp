/*
 * Carries the project rules between memory and a key-value settings store. Both load functions
 * wrap their source in a reader and hand it to read(), so the two sources follow the same path.
 * Saving uses the same key constants, which keeps the names paired.
 */
#include "project/PanoVideoDatas.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "ZSettingsManager.h"

namespace {

const QString OutputTypeKey = QStringLiteral("video/rules/outputType");
const QString FrameNumberingKey = QStringLiteral("video/rules/outputFrameNumbering");
const QString MotionQualityKey = QStringLiteral("video/stabilization/motionEstimationQuality");
const QString RangeStitchingKey = QStringLiteral("video/rangeStitching");
const QString RangeSamplesKey = QStringLiteral("video/nbSamplesRangeStitching");
const QString OneVideoModeKey = QStringLiteral("video/enableOneVideoMode");

} // namespace

PanoVideoDatas::PanoVideoDatas()
{
    // read() assigns a fresh record, so this list is also what outputRules holds just before its
    // own keys are read.
    outputRules.presets = {5};
}

bool PanoVideoDatas::operator==(const PanoVideoDatas& o) const
{
    // Equal records may still save differently: two that differ only in rangeStitching compare
    // equal.
    return outputRules == o.outputRules && outputType == o.outputType && sigma == o.sigma
        && resync == o.resync && enableStereoMode == o.enableStereoMode
        && stereoRenderMode == o.stereoRenderMode
        && stereoInterocularNormalized == o.stereoInterocularNormalized
        && stereoConvergenceDegree == o.stereoConvergenceDegree
        && directorsCutSizeRatio == o.directorsCutSizeRatio;
}

// Fields without a key here lose their value on a load, the lens included. Called on a
// PanoVideoDef, the reset replaces just this base part.
void PanoVideoDatas::read(KernelSettingsReader& reader)
{
    *this = PanoVideoDatas();
    outputType = reader.getInt(OutputTypeKey, outputType);
    outputFrameNumbering = reader.getBool(FrameNumberingKey, outputFrameNumbering);
    motionEstimationQuality = reader.getInt(MotionQualityKey, motionEstimationQuality);
    rangeStitching = reader.getBool(RangeStitchingKey, rangeStitching);
    nbSamplesRangeStitching = reader.getInt(RangeSamplesKey, nbSamplesRangeStitching);
    enableOneVideoMode = reader.getBool(OneVideoModeKey, enableOneVideoMode);
    outputRules.read(reader);
}

void PanoVideoDatas::loadSettings(ZSettingsManager& settings)
{
    ZSRFromZSettingsManager reader(settings);
    read(reader);
}

void PanoVideoDatas::loadFromHash(const QHash<QString, QVariant>& values)
{
    ZSRFromQHash reader(values);
    read(reader);
}

// Stabilisation strength is not among the keys written here: a sigma of 12 is back at 30 after a
// save and a load.
void PanoVideoDatas::saveSettings(KernelSettingsWriter& writer) const
{
    writer.setValue(OutputTypeKey, outputType);
    writer.setValue(FrameNumberingKey, outputFrameNumbering);
    writer.setValue(MotionQualityKey, motionEstimationQuality);
    writer.setValue(RangeStitchingKey, rangeStitching);
    writer.setValue(RangeSamplesKey, nbSamplesRangeStitching);
    outputRules.write(writer);
}

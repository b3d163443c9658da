/*
 * Keeps part of the output rules in a settings store and works out the picture size and frame rate
 * for an encoder. read and write share the key constants and the text form of the preset list, so
 * they must change together. The size routines do not call each other and work in place on the
 * caller's variables; fitVideoSizeToPreset can also change the rules passed to it. Their early
 * return on a zero side also protects the ratio divisions.
 */
#include "encode/VideoOutputRules.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "encode/VideoEncoderPreset.h"

#include <QSize>

#include <algorithm>
#include <cmath>

#include <QStringList>

namespace {

const QString PresetsKey = QStringLiteral("video/rules/presets");
const QString QualityKey = QStringLiteral("video/rules/morvaneQuality");
const QString ProfileKey = QStringLiteral("video/rules/proResProfile");
// Holds the frame-rate mode, not a rate.
const QString FramerateKey = QStringLiteral("video/rules/framerate");
const QString AspectKey = QStringLiteral("video/rules/aspectRatio");

// Every index followed by ";".
QString joinPresets(const QVector<int>& presets)
{
    QString text;
    for (int p : presets)
        text += QString::number(p) + QLatin1Char(';');
    return text;
}

const QString HighResolutionBluRay = QStringLiteral("BD H.264 High Resolution");

} // namespace

VideoOutputRules::VideoOutputRules() : presets({0, 1, 2, 3}) {}

bool VideoOutputRules::operator==(const VideoOutputRules& o) const
{
    // A new member has to be added here too, or two rules differing in it would compare equal.
    return presets == o.presets && quality == o.quality && profile == o.profile
        && framerateMode == o.framerateMode && standard == o.standard && framerate == o.framerate
        && vbitrate == o.vbitrate && abitrate == o.abitrate && aspectRatio == o.aspectRatio
        && capFrameRate == o.capFrameRate;
}

void VideoOutputRules::read(KernelSettingsReader& reader)
{
    *this = VideoOutputRules();
    // The default text is joined from the constructor's list, so this must come before the clear.
    // That list gives "0;1;2;3;".
    const QString text = reader.getString(PresetsKey, joinPresets(presets));
    presets.clear();
    // The closing ";" yields an empty last part; without the test it would be appended as index 0.
    for (const QString& part : text.split(QLatin1Char(';'), Qt::KeepEmptyParts))
        if (!part.isEmpty())
            presets.append(part.toInt());
    // The standard, the rate, the bit rates and the cap have no key, so after a read they hold the
    // constructor's values.
    quality = reader.getInt(QualityKey, quality);
    profile = reader.getInt(ProfileKey, profile);
    framerateMode = reader.getInt(FramerateKey, framerateMode);
    aspectRatio = reader.getInt(AspectKey, aspectRatio);
}

void VideoOutputRules::write(KernelSettingsWriter& writer) const
{
    writer.setValue(PresetsKey, joinPresets(presets));
    writer.setValue(QualityKey, quality);
    writer.setValue(ProfileKey, profile);
    writer.setValue(FramerateKey, framerateMode);
    writer.setValue(AspectKey, aspectRatio);
}

void fitVideoSizeToPreset(int& width, int& height, double& frameRate, const VideoEncoderPreset& preset,
                          VideoOutputRules& rules)
{
    if (width == 0 || height == 0 || frameRate == 0.0)
        return;
    const bool highResolutionBluRay = preset.name == HighResolutionBluRay;
    // Following the source keeps its rate whatever the preset's standard: pictures and sound,
    // which is cut by frame count, stay in step.
    if (rules.framerateMode == 0) {
    } else if (!highResolutionBluRay) {
        frameRate = preset.frameRate;
    } else {
        const QVector<double>& allowed = preset.standard != 0 ? preset.palFrameRates : preset.ntscFrameRates;
        // An empty list of allowed rates leaves the source's rate.
        if (!allowed.isEmpty()) {
            double best = allowed.first();
            for (double rate : allowed)
                if (std::fabs(rate - frameRate) < std::fabs(best - frameRate))
                    best = rate;
            frameRate = best;
        }
    }
    // The shorter side is made even first and the longer one recomputed from it with the original
    // ratio, then made even itself. 1919x1079 gets height 1080, then width 1920 (1920.78 cut off).
    if (width % 2 != 0 || height % 2 != 0) {
        const double ratio = double(width) / double(height);
        if (ratio > 1.0) {
            if (height % 2 != 0) {
                height += 1;
                width = int(std::trunc(ratio * height));
            }
            if (width % 2 != 0)
                width += 1;
        } else {
            if (width % 2 != 0) {
                width += 1;
                height = int(std::trunc(width / ratio));
            }
            if (height % 2 != 0)
                height += 1;
        }
    }
    // This selects the plain cut below, and the caller's rules keep the 0 afterwards.
    if (highResolutionBluRay)
        rules.aspectRatio = 0;
    switch (rules.aspectRatio) {
    case 0:
    case 2:
        // Each side is cut on its own, so the ratio can change: 1920x1440 under a 1920x1080 preset
        // becomes 1920x1080.
        width = std::min(width, preset.width);
        height = std::min(height, preset.height);
        break;
    case 1:
        // The picture shrinks as a whole and is never enlarged: 1920x1440 under 1920x1080 becomes
        // 1440x1080.
        if (width > preset.width || height > preset.height) {
            const QSize fitted = QSize(width, height).scaled(preset.width, preset.height, Qt::KeepAspectRatio);
            width = fitted.width();
            height = fitted.height();
        }
        break;
    default:
        break;
    }
}

void alignVideoSize(int& width, int& height)
{
    if (width == 0 || height == 0)
        return;
    // Taken before the width is rounded, as the height is derived from it. 1000x562 gets width
    // 1008, then height 566, which rounds to 568.
    const float ratio = float(width) / float(height);
    width = (width + 8) / 16 * 16;
    height = int(float(width) / ratio);
    height = (height + 4) / 8 * 8;
    // The limit is itself a multiple of 16, so cutting to it keeps the alignment.
    width = std::min(width, VideoCodecSizeLimit);
    height = std::min(height, VideoCodecSizeLimit);
}

void clampVideoSize(int& width, int& height)
{
    if (width == 0 || height == 0)
        return;
    // 20000x10000 becomes 16384x10000.
    width = std::min(width, VideoCodecSizeLimit);
    height = std::min(height, VideoCodecSizeLimit);
}

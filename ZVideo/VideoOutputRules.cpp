#include "VideoOutputRules.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"

#include <QStringList>

namespace {

const QString PresetsKey = QStringLiteral("video/rules/presets");
const QString QualityKey = QStringLiteral("video/rules/morvaneQuality");
const QString ProfileKey = QStringLiteral("video/rules/proResProfile");
const QString FramerateKey = QStringLiteral("video/rules/framerate");
const QString AspectKey = QStringLiteral("video/rules/aspectRatio");

QString joinPresets(const QVector<int>& presets)
{
    QStringList parts;
    for (int p : presets)
        parts << QString::number(p);
    return parts.join(QLatin1Char(';'));
}

} // namespace

VideoOutputRules::VideoOutputRules() : presets({0, 1, 2, 3}) {}

bool VideoOutputRules::operator==(const VideoOutputRules& o) const
{
    return presets == o.presets && quality == o.quality && profile == o.profile
        && framerateMode == o.framerateMode && standard == o.standard && framerate == o.framerate
        && vbitrate == o.vbitrate && abitrate == o.abitrate && aspectRatio == o.aspectRatio
        && flag == o.flag;
}

void VideoOutputRules::read(KernelSettingsReader& reader)
{
    *this = VideoOutputRules();
    const QString text = reader.getString(PresetsKey, joinPresets(presets));
    presets.clear();
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        presets.append(part.trimmed().toInt());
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

#include "encode/VideoEncoderPreset.h"

#include "ZCodecPresets.h"

namespace {

// The ceiling of the video bit rate from the H.264 level (times ten).
int levelCeiling(int levelId)
{
    return levelId < 40 ? 300000 : levelId < 50 ? 62500000 : 300000000;
}

QVector<double> distinct(const std::vector<double>& rates)
{
    QVector<double> out;
    for (double r : rates)
        if (!out.contains(r))
            out.append(r);
    return out;
}

} // namespace

QVector<VideoEncoderPreset> builtinVideoEncoderPresets()
{
    QVector<VideoEncoderPreset> list;
    for (const CodecPreset& c : codecPresets()) {
        VideoEncoderPreset p;
        p.name = p.basePresetName = QString::fromStdString(c.name);
        p.standard = 1;
        p.frameRate = p.palFrameRate = c.palFrameRate;
        p.ntscFrameRate = c.ntscFrameRate;
        p.palFrameRates = distinct(c.palFrameRates);
        p.ntscFrameRates = distinct(c.ntscFrameRates);
        p.width = c.width;
        p.height = c.height;
        p.videoBitRate = c.videoBitRate;
        p.minVideoBitRate = c.minVideoBitRate;
        p.maxVideoBitRate = levelCeiling(c.levelId);
        p.audioBitRate = p.maxAudioBitRate = c.audioBitRate;
        list.append(p);
    }
    return list;
}

QVector<VideoEncoderPreset>& videoEncoderPresetList()
{
    static QVector<VideoEncoderPreset> list = builtinVideoEncoderPresets();
    return list;
}

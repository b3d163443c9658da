#pragma once
// One way of encoding the rendered video with the H.264 encoder: picture size, frame rate and
// the rates allowed in the PAL and NTSC standards, video and audio bit rates. A built-in preset
// carries the encoder's own preset name; a user preset derives from a built-in one.

#include <QString>
#include <QVector>

struct VideoEncoderPreset
{
    QString name;
    QString basePresetName;
    int standard = 0;       // 1 PAL, 0 NTSC
    double frameRate = 0;
    double palFrameRate = 0;
    double ntscFrameRate = 0;
    QVector<double> palFrameRates;
    QVector<double> ntscFrameRates;
    int width = 0;
    int height = 0;
    int videoBitRate = 0;
    int videoBitRateMode = 0;
    int minVideoBitRate = 0;
    int maxVideoBitRate = 0;
    int audioBitRate = 0;
    int audioBitRateMode = 0;
    int minAudioBitRate = 0;
    int maxAudioBitRate = 0;
};

constexpr int builtinVideoEncoderPresetCount = 8;

// The built-in presets, built anew on each call (PAL, the PAL frame rate).
QVector<VideoEncoderPreset> builtinVideoEncoderPresets();
// The process-wide list; it starts with the built-in presets.
QVector<VideoEncoderPreset>& videoEncoderPresetList();

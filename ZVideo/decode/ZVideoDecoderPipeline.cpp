#include "decode/ZVideoDecoderPipeline.h"

#include "decode/ChapteredFileName.h"

#include "ZCodecProbe.h"

#include <QFile>

namespace {

VideoFileInfo probeOne(const QString& path, int index);

} // namespace

VideoFileInfo ZVideoDecoderPipeline::readVideoInfo(const QString& path, int index)
{
    if (!isChapteredFileName(path))
        return probeOne(path, index);
    const QStringList chapters = splitChapteredFileName(path);
    VideoFileInfo total;
    for (int i = 0; i < chapters.size(); ++i) {
        const VideoFileInfo chapter = probeOne(chapters[i], index);
        if (chapter.width == 0)
            return VideoFileInfo();
        if (i == 0) {
            total = chapter;
        } else {
            total.frameCount += chapter.frameCount;
            total.duration = static_cast<quint64>(static_cast<double>(total.frameCount) * 1000.0 / total.frameRate);
        }
    }
    return total;
}

namespace {

VideoFileInfo probeOne(const QString& path, int index)
{
    VideoFileInfo info;
    CodecProbeResult probe;
    if (path.isEmpty() || !codecProbeFile(QFile::encodeName(path).toStdString(), index, probe))
        return info;
    if (probe.width <= 0 || probe.height <= 0 || !(probe.frameRate > 0.0))
        return info;

    info.width = probe.width;
    info.height = probe.height;
    info.frameRate = probe.frameRate;
    info.fourCC = static_cast<qint32>(probe.codecTag);
    info.frameCount = probe.frameCount;
    info.duration = info.frameCount > 0
        ? static_cast<quint64>(static_cast<double>(info.frameCount) * 1000.0 / info.frameRate)
        : 0;
    info.isVexanFile = probe.makerMarks;
    if (!probe.timecode.empty()) {
        const QString tc = QString::fromStdString(probe.timecode);
        const QStringList parts = tc.split(QRegExp(QStringLiteral("[:;.]")));
        if (parts.size() == 4) {
            info.startTimeCode.hours = static_cast<quint8>(parts[0].toUInt());
            info.startTimeCode.minutes = static_cast<quint8>(parts[1].toUInt());
            info.startTimeCode.seconds = static_cast<quint8>(parts[2].toUInt());
            info.startTimeCode.frames = static_cast<quint8>(parts[3].toUInt());
            info.startTimeCode.name = tc;
            info.startTimeCode.framesPerSecond = static_cast<qint32>(probe.frameRate + 0.5);
            info.startTimeCode.value = tc.contains(QLatin1Char(';')) ? 1 : 0;
        }
    }
    return info;
}

} // namespace

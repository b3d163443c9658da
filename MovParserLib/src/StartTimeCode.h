#pragma once
// The start timecode of a recording, as the container stores it and as the decoder facade, the
// project, the merger and the encoders exchange it.

#include <QString>
#include <QtGlobal>

namespace Vexan {
namespace MovParserLib {

struct StartTimeCode
{
    quint8 hours = 0;
    quint8 minutes = 0;
    quint8 seconds = 0;
    quint8 frames = 0;
    // The timecode track's name, or the timecode text where a probe reads no track.
    QString name;
    qint32 framesPerSecond = 0;
    // Bit 0: drop-frame counting (written so, and set by the reader for such a track).
    qint32 value = 0;
};

} // namespace MovParserLib
} // namespace Vexan

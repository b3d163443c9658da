#pragma once
// The start timecode of a recording, as the container stores it and as the decoder facade, the
// project, the merger and the encoders exchange it.

#include <QString>
#include <QtGlobal>

#include <cstdint>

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

// The labels drop-frame counting leaves out at the start of every minute but each tenth, at a
// nominal rate of framesPerSecond: framesPerSecond / 15 at multiples of 30 (2 at 30, 4 at 60);
// 0 at other rates, which have no drop-frame counting.
uint32_t dropFrameLabels(uint32_t framesPerSecond);

// The frame number of the code's label, counted from 00:00:00:00 at framesPerSecond, by drop-frame
// counting when dropFrame is set and the rate has dropped labels. A label that drop-frame
// counting leaves out gets the number of the one it names in plain counting less the dropped
// ones (00:01:00;00 at 30 that of 00:00:59;28).
uint64_t timeCodeFrameNumber(const StartTimeCode& code, uint32_t framesPerSecond, bool dropFrame);

// Sets the code's hours, minutes, seconds and frames to the label of frame number n at
// framesPerSecond (above 0), counted as timeCodeFrameNumber counts. Hours are not wrapped.
void setTimeCodeLabel(StartTimeCode& code, uint64_t n, uint32_t framesPerSecond, bool dropFrame);

// The frame numbers of a day of labels, 00:00:00:00 to 23:59:59 and its last frame.
uint64_t timeCodeFramesPerDay(uint32_t framesPerSecond, bool dropFrame);

} // namespace MovParserLib
} // namespace Vexan

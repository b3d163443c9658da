/*
 * Converts between clock labels and running frame numbers, in plain or drop-frame counting. The
 * conversions and the day length all take the number of left-out labels from dropFrameLabels, so a
 * rate without any is counted plainly even when dropFrame is set. The two conversions must keep
 * the same arithmetic, or a label would not survive the round trip.
 */
#include "StartTimeCode.h"

namespace Vexan {
namespace MovParserLib {

uint32_t dropFrameLabels(uint32_t framesPerSecond)
{
    return framesPerSecond != 0 && framesPerSecond % 30 == 0 ? framesPerSecond / 15 : 0;
}

uint64_t timeCodeFrameNumber(const StartTimeCode& code, uint32_t framesPerSecond, bool dropFrame)
{
    const uint64_t F = framesPerSecond, h = code.hours, m = code.minutes, s = code.seconds, f = code.frames;
    const uint64_t D = dropFrame ? dropFrameLabels(framesPerSecond) : 0;
    const uint64_t minutes = 60 * h + m;
    // Every tenth minute drops nothing, so minutes / 10 is taken off: at 30, 00:10:00;00 gives
    // 18000 - 2 * 9 = 17982.
    return (3600 * h + 60 * m + s) * F + f - D * (minutes - minutes / 10);
}

void setTimeCodeLabel(StartTimeCode& code, uint64_t n, uint32_t framesPerSecond, bool dropFrame)
{
    const uint64_t F = framesPerSecond;
    const uint64_t D = dropFrame ? dropFrameLabels(framesPerSecond) : 0;
    if (D != 0) {
        // The left-out labels are put back before the number is split: each ten minutes skip
        // 9 D labels, each minute after a ten minutes' first one skips D.
        const uint64_t perMinute = 60 * F - D, perTenMinutes = 600 * F - 9 * D, perHour = 6 * perTenMinutes;
        const uint64_t hours = n / perHour, inHour = n % perHour;
        const uint64_t tens = inHour / perTenMinutes, inTen = inHour % perTenMinutes;
        // The first minute of each ten is D frames longer, hence inTen - D; the test keeps that
        // unsigned subtraction from wrapping. At 30, n = 1800 skips 2 * (1798 / 1798) = 2, giving
        // 00:01:00;02.
        const uint64_t skipped = 9 * D * tens + (inTen > D ? D * ((inTen - D) / perMinute) : 0);
        n = hours * 3600 * F + inHour + skipped;
    }
    const uint64_t hours = n / (3600 * F);
    const uint64_t inHour = n - 3600 * F * hours;
    const uint64_t minutes = inHour / (60 * F);
    const uint64_t inMinute = inHour - 60 * F * minutes;
    code.hours = quint8(hours);
    code.minutes = quint8(minutes);
    code.seconds = quint8(inMinute / F);
    code.frames = quint8(inMinute % F);
}

uint64_t timeCodeFramesPerDay(uint32_t framesPerSecond, bool dropFrame)
{
    const uint64_t F = framesPerSecond;
    const uint64_t D = dropFrame ? dropFrameLabels(framesPerSecond) : 0;
    return 24 * 6 * (600 * F - 9 * D);
}

} // namespace MovParserLib
} // namespace Vexan

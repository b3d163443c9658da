#include "jobs/RenderPlan.h"

#include "ZCodecIndex.h"
#include "tables/SphericalVideo1Atom.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <limits>

int renderDelayFrames(float fps, qint64 delay)
{
    return int(fps * float(delay + 1) / 1000.0f);
}

RenderFrameRange renderFrameRange(qint64 begin, qint64 end, float fps, int minAvailable)
{
    RenderFrameRange r;
    // A video shorter than its offset leaves no frame: the range starts at frame 0, empty.
    minAvailable = qMax(0, minAvailable);
    r.beginFrame = int(float(begin + 1) * fps / 1000.0f);
    r.startFrame = qMin(minAvailable, r.beginFrame);
    r.endFrame = int(float(end + 1) * fps / 1000.0f);
    r.frameCount = qMin(minAvailable, r.endFrame) - r.startFrame;
    return r;
}

namespace {

// The ratio of the source rate to the output rate as a fraction num / den of the rates' exact
// fractions; false when a rate is not positive.
bool rateRatio(double sourceRate, double outputRate, __int128& num, __int128& den)
{
    if (!(sourceRate > 0.0) || !(outputRate > 0.0))
        return false;
    int64_t sourceNum = 0, sourceDen = 1, outputNum = 0, outputDen = 1;
    codecRateFraction(sourceRate, &sourceNum, &sourceDen);
    codecRateFraction(outputRate, &outputNum, &outputDen);
    if (sourceNum <= 0 || sourceDen <= 0 || outputNum <= 0 || outputDen <= 0)
        return false;
    num = __int128(sourceNum) * outputDen;
    den = __int128(sourceDen) * outputNum;
    return true;
}

} // namespace

int renderOutputFrameCount(int frameCount, double sourceRate, double outputRate)
{
    __int128 num = 0, den = 1;
    if (frameCount <= 0 || !rateRatio(sourceRate, outputRate, num, den) || num == den)
        return frameCount;
    // The frames k with k / outputRate < frameCount / sourceRate.
    const __int128 count = (__int128(frameCount) * den + num - 1) / num;
    return int(std::min<__int128>(count, std::numeric_limits<int>::max()));
}

int renderSourceFrame(int k, double sourceRate, double outputRate)
{
    __int128 num = 0, den = 1;
    if (k <= 0 || !rateRatio(sourceRate, outputRate, num, den) || num == den)
        return k;
    return int(std::min<__int128>(__int128(k) * num / den, std::numeric_limits<int>::max()));
}

QString renderCutShortNote(const RenderFrameRange& range, float fps, double outputRate, const QString& videoName)
{
    const int selection = range.endFrame - range.startFrame;
    if (range.frameCount <= 0 || range.frameCount >= selection || !(fps > 0.0f))
        return QString();
    const int written = renderOutputFrameCount(range.frameCount, double(fps), outputRate);
    const int wanted = renderOutputFrameCount(selection, double(fps), outputRate);
    if (written >= wanted)
        return QString();
    const double seconds = double(range.startFrame + range.frameCount) / double(fps);
    return QCoreApplication::translate("PanoVideo", "The video '%1' ends before the selection does: the render ends at "
                                                    "frame %2 of %3, at %4 s.")
        .arg(videoName)
        .arg(written)
        .arg(wanted)
        .arg(seconds, 0, 'f', 3);
}

int renderBlendType(bool gpuEnabled, bool pictureOutput, int fileDepth, int width, int height, bool oneVideo,
                    int blendAlgorithm)
{
    if (!gpuEnabled)
        return 0;
    if (pictureOutput && (fileDepth != 8 || width > 8192 || height > 8192))
        return 0;
    if (oneVideo)
        return 5;
    switch (blendAlgorithm) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return 0;
    }
}

bool renderStartTimeCode(const Vexan::MovParserLib::StartTimeCode& source, qint64 firstFrame, float fps,
                         double outputRate, Vexan::MovParserLib::StartTimeCode& out)
{
    if (source.hours == 0 && source.minutes == 0 && source.seconds == 0)
        return false;
    using namespace Vexan::MovParserLib;
    const uint32_t rate = uint32_t(source.framesPerSecond > 0 ? source.framesPerSecond : qMax(1, qRound(fps)));
    // A drop-frame code moves on by drop-frame counting, stepping over the labels it leaves out.
    const bool drop = (source.value & 1) != 0 && dropFrameLabels(rate) != 0;
    const qint64 day = qint64(timeCodeFramesPerDay(rate, drop));
    qint64 count = (qint64(timeCodeFrameNumber(source, rate, drop)) + firstFrame % day) % day;
    if (count < 0)
        count += day;
    out = StartTimeCode();
    setTimeCodeLabel(out, uint64_t(count), rate, drop);
    out.framesPerSecond = source.framesPerSecond;
    out.value = source.value;
    // The output's track counts its own frames (as its writer rounds the rate): the frames of
    // the label's second at that rate, truncated. The labels drop-frame counting leaves out at
    // 30 (;00 and ;01) are those it leaves out at 60 (;00 to ;03) halved, so a drop-frame label
    // stays one at the other rate.
    const uint32_t outputFrames = outputRate > 0.0 && outputRate < 256.0 ? uint32_t(outputRate + 0.5) : 0;
    if (outputFrames > 0 && outputFrames != rate) {
        out.frames = quint8(uint32_t(out.frames) * outputFrames / rate);
        out.framesPerSecond = qint32(outputFrames);
    }
    return true;
}

QString presetSizeNote(const QString& presetName, int askedWidth, int askedHeight, int writtenWidth, int writtenHeight)
{
    if (askedWidth == writtenWidth && askedHeight == writtenHeight)
        return QString();
    return QCoreApplication::translate("PanoVideo", "The preset \"%1\" limits the size: %2 x %3 pixels are written instead of %4 x %5.")
        .arg(presetName)
        .arg(writtenWidth)
        .arg(writtenHeight)
        .arg(askedWidth)
        .arg(askedHeight);
}

QByteArray sphericalV1Xml(const QString& stitchingSoftware, int sourceCount)
{
    return QByteArray::fromStdString(
        Vexan::MovParserLib::sphericalV1Text(stitchingSoftware.toStdString(), uint32_t(std::max(0, sourceCount))));
}

QString renderPictureName(const QString& prefix, int number, const QString& extension)
{
    return QStringLiteral("%1%2.%3").arg(prefix).arg(number, 6, 10, QLatin1Char('0')).arg(extension);
}

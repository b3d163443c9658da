#pragma once
// The arithmetic of a video render: the source frame range of the timeline's render range, the
// frames the output rate keeps, the device and GPU blend process, the output's start time code
// and the V1 spherical-video text of MP4 outputs. Single-precision where the render computes in
// single precision, so the same frames are chosen on every machine.

#include "StartTimeCode.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Frames of a video delay: (int)(fps * (float)(delay + 1) / 1000).
int renderDelayFrames(float fps, qint64 delay);

struct RenderFrameRange
{
    int beginFrame = 0;
    int startFrame = 0;
    int endFrame = 0;
    int frameCount = 0;
};

// The render range [begin, end] (milliseconds) in source frames at fps; minAvailable, the
// fewest frames any bound video has after its delay, bounds both ends (a negative one, a video
// shorter than its delay, as 0: the start frame is never negative).
RenderFrameRange renderFrameRange(qint64 begin, qint64 end, float fps, int minAvailable);

// The frames of a render whose frameCount source frames at sourceRate are written at outputRate:
// every output frame whose time k / outputRate falls inside the time of the source frames,
// frameCount / sourceRate (the picture and the sound of the output cover that time, ending within
// one output frame of it). Rates are taken as the encoders take them (codecRateFraction, 29.97 as
// 30000 / 1001); at the same rate, or with a rate that is not positive, frameCount.
int renderOutputFrameCount(int frameCount, double sourceRate, double outputRate);

// The source frame, counted from the render's first, that output frame k shows: the last one at
// or before the output frame's time k / outputRate, as ffmpeg's fps filter picks it with
// round=up (its default, round=near, takes the one nearest the time, which may be the one after
// it); k itself at the same rate, or with a rate that is not positive.
int renderSourceFrame(int k, double sourceRate, double outputRate);

// What a render says when a video ends before the selection does, so that it writes fewer frames
// than the selection holds: "The video '<name>' ends before the selection does: the render ends
// at frame <n> of <selection's frames>, at <time> s." (output frames at outputRate; the time on
// the timeline where the video ends, in seconds with three decimals); empty when the render
// writes the whole selection.
QString renderCutShortNote(const RenderFrameRange& range, float fps, double outputRate, const QString& videoName);

// The GPU blend process of a render: 1 no blend, 2 linear, 3 multiband, 5 one source; 0 for
// the CPU (GPU off, a picture output that is not 8-bit or wider or taller than 8192, a blend
// algorithm the GPU has no process for).
int renderBlendType(bool gpuEnabled, bool pictureOutput, int fileDepth, int width, int height, bool oneVideo,
                    int blendAlgorithm);

// The output's start time code: the label of source frame firstFrame, the first one the render
// decodes (the range's start frame plus the video's delay frames), that is the source's code
// moved on by firstFrame frames, with carries into seconds, minutes and hours (hours modulo 24),
// counting frames at the source code's rate (the rounded fps without one), by drop-frame
// counting when the source's code is a drop-frame one (bit 0 of its value) at 30 or 60; then
// its frames are counted at the output's rate (outputRate rounded, the rate of the output's time
// code track; the source code's rate when not positive): the frames of its second at that rate,
// truncated, so that at 25 fps from 10:00:01:27 at 30 it reads 10:00:01:22. False, nothing to
// write, when the source's hours, minutes and seconds are all zero.
bool renderStartTimeCode(const Vexan::MovParserLib::StartTimeCode& source, qint64 firstFrame, float fps,
                         double outputRate, Vexan::MovParserLib::StartTimeCode& out);

// What a render says when an encoder preset's size ceiling makes the output smaller than asked:
// "The preset "<name>" limits the size: <w> x <h> pixels are written instead of <W> x <H>.";
// empty when the written size is the asked one.
QString presetSizeNote(const QString& presetName, int askedWidth, int askedHeight, int writtenWidth, int writtenHeight);

// The V1 spherical-video XML of a rendered video (UTF-8, no line end after the last element):
// the text the MOV writers put into their V1 box.
QByteArray sphericalV1Xml(const QString& stitchingSoftware, int sourceCount);

// prefix + number in 6 digits padded with '0' + "." + extension.
QString renderPictureName(const QString& prefix, int number, const QString& extension);

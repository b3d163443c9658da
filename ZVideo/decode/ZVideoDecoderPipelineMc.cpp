/*
 * Decodes a video through a CodecDecodePipe and hands out its frames either as decoded or
 * converted to BGR3. openPipe creates the pipe, selects the video stream and decodes the first
 * frame; later calls work on decodedFrame, which lies in the pipe, and on outputFrame, which
 * points either to it or to convertedFrame. allocateFrame switches the output to the converted
 * frame. The sound methods share one pipe, so positioning and reading select their stream first.
 * Failures the pipe reports by status pass through emitPipeError, which speaks once for each file
 * opened.
 */
#include "decode/ZVideoDecoderPipelineMc.h"

#include "decode/ZVideoDecoderPipeline.h"

#include "ZCodecProbe.h"

#include "QuotedValue.h"
#include "ZException.h"
#include "ZLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <exception>

namespace {
constexpr uint32_t kBGR3 = codecPixelCode("BGR3");
constexpr uint32_t kI420 = codecPixelCode("I420");
constexpr uint32_t kYV12 = codecPixelCode("YV12");
} // namespace

// The converter's target fixes the layout getFrameRGB counts on: three bytes a pixel, blue first.
ZVideoDecoderPipelineMc::ZVideoDecoderPipelineMc() : colorConverter(kBGR3) {}

ZVideoDecoderPipelineMc::~ZVideoDecoderPipelineMc() = default;

// Takes the reason from the pipe, keeps it in failure and sends it out with the file name. A
// negative frame means that the failure belongs to no particular frame, and the message then names
// none.
void ZVideoDecoderPipelineMc::emitPipeError(int64_t frame)
{
    // One message for the file: what fails at one frame fails its readers at the next ones too.
    if (failureReported)
        return;
    failureReported = true;
    const QString reason = decodePipe ? QString::fromStdString(decodePipe->errorText()) : QString();
    failure = reason;
    const QString name = quotedValue(openedName);
    // An offset of 0 still counts as a chapter; only a negative one selects the plain wording.
    // Frame 10 of a chapter with offset 300 is reported as frame 310.
    if (recordingOffset >= 0) {
        // A chapter's frames are counted from the start of its recording.
        messageConnector()->error(
            frame >= 0 ? QStringLiteral("The chapter '%1' cannot be read at frame %2 of its recording: %3")
                             .arg(name).arg(frame + recordingOffset).arg(reason)
                       : QStringLiteral("The chapter '%1' cannot be read: %2").arg(name, reason));
        return;
    }
    messageConnector()->error(frame >= 0 ? QStringLiteral("The video '%1' cannot be read at frame %2: %3")
                                               .arg(name).arg(frame).arg(reason)
                                         : QStringLiteral("The video '%1' cannot be read: %2").arg(name, reason));
}

// Called after each decode, because the pipe may come upon the damage only as it advances. A
// negative first damaged frame means that none has been found so far.
void ZVideoDecoderPipelineMc::warnOfDamage()
{
    if (damageReported || !decodePipe)
        return;
    const int64_t frame = decodePipe->firstDamagedFrame();
    if (frame < 0)
        return;
    damageReported = true;
    // Players show such a file as its decoder patches it up: so does the render, and the user
    // learns where the damage begins. Told once for the file as it is now, whichever reader
    // (preview, sync, render) meets it first.
    const QString text = QStringLiteral("The video '%1' is damaged from frame %2 on: its decoder fills in the "
                                        "pictures it cannot read")
                             .arg(quotedValue(openedName))
                             .arg(frame);
    const QFileInfo file(openedName);
    // Path, size and modification time form the key, so a file that was replaced or changed is
    // reported anew. The result is not looked at, and each pipeline that meets the damage also
    // logs it through its own connector.
    ZLog::reportOnce(text, QStringLiteral("%1\n%2\n%3")
                               .arg(file.absoluteFilePath())
                               .arg(file.size())
                               .arg(file.lastModified().toMSecsSinceEpoch()));
    messageConnector()->log(text);
}

// Needs an existing pipe; openPipe calls it only after the first frame has decoded. A listed count
// of 0 or less means that there is nothing to tell.
void ZVideoDecoderPipelineMc::warnOfCut(int stream)
{
    const int64_t listed = decodePipe->listedFrameCount(stream);
    if (listed <= 0)
        return;
    // A recording cut off before its end (a flat battery, a full card, a copy cut short) whose
    // tables list frames it no longer holds: it is read up to its last whole frame, and the
    // user learns how far that is. Told once for the file as it is now.
    const QString text = cutOffText(QStringLiteral("The video '%1'").arg(quotedValue(openedName)),
                                    decodePipe->frameCount(stream), listed);
    const QFileInfo file(openedName);
    // The leading word keeps this key apart from the one warnOfDamage builds for the same file.
    // Here the connector gets the text only if reportOnce answers true.
    if (ZLog::reportOnce(text, QStringLiteral("cut\n%1\n%2\n%3")
                                   .arg(file.absoluteFilePath())
                                   .arg(file.size())
                                   .arg(file.lastModified().toMSecsSinceEpoch())))
        messageConnector()->log(text);
}

bool ZVideoDecoderPipelineMc::open(const QString& fileName, int stream)
{
    try {
        return openPipe(fileName, stream);
    } catch (const std::exception& e) { // out of memory in the codec layer's buffers
        failure = QString::fromLocal8Bit(e.what());
        messageConnector()->error(failure);
        return false;
    }
}

bool ZVideoDecoderPipelineMc::openPipe(const QString& fileName, int stream)
{
    // decodedFrame points into the pipe, so both frame pointers are cleared as soon as the old
    // pipe is gone. convertedFrame is kept: a pipeline that converted before goes on converting
    // after it is opened again.
    decodePipe.reset();
    decodedFrame = nullptr;
    outputFrame = nullptr;
    openedName = fileName;
    failure.clear();
    failureReported = false;
    damageReported = false;
    nextFrame = 0;
    // The suffix is compared in lower case, so "CLIP.LRV" asks for the restricted decoder as well.
    const bool restricted = QFileInfo(fileName).suffix().toLower() == QLatin1String("lrv");
    std::string why;
    decodePipe = CodecDecodePipe::create(QFile::encodeName(fileName).toStdString(), restricted, &why);
    if (!decodePipe) {
        // A readable file that starts as no container the codec library knows is no video at
        // all (a text, random bytes): it is named so, not by what the demuxer made of it.
        const QFileInfo file(fileName);
        // failure holds the detailed reason, while the message sent out only names the file that
        // could not be opened.
        failure = file.isFile() && file.isReadable() && !codecFormatKnown(QFile::encodeName(fileName).toStdString())
                      ? notAVideoText()
                      : QString::fromStdString(why);
        messageConnector()->error(QStringLiteral("Can't create decoding pipe for '%1'").arg(quotedValue(fileName)));
        return false;
    }
    if (decodePipe->videoStreamCount() == 0) {
        failure = QStringLiteral("it holds no video stream");
        messageConnector()->error(QStringLiteral("No video stream available into '%1'").arg(quotedValue(fileName)));
        return false;
    }
    if (decodePipe->selectVideoStream(stream) != 0) {
        emitPipeError(-1);
        return false;
    }
    // A file cut before its first whole picture lists frames it holds none of: that is what
    // the user learns, not what its decoder makes of the missing data.
    const int64_t listed = decodePipe->listedFrameCount(stream);
    if (listed > 0 && decodePipe->frameCount(stream) <= 0) {
        failure = cutOffText(QStringLiteral("it"), 0, listed);
        // The user has been told with the message below, so emitPipeError must stay silent for
        // this file from now on.
        failureReported = true;
        messageConnector()->error(cutOffText(QStringLiteral("The video '%1'").arg(quotedValue(fileName)), 0, listed));
        return false;
    }
    // The stream has to be selected before this seek, and the seek has to come before the first
    // decode, which starts from the position it sets.
    if (decodePipe->seek(0, 0) != 0) {
        emitPipeError(-1);
        return false;
    }
    decodedFrame = &decodePipe->frame();
    outputFrame = convertedFrame ? convertedFrame.get() : decodedFrame;
    // A file whose first frame does not decode is no usable input.
    if (decodeNextFrame(0) == 0) {
        warnOfCut(stream);
        return true;
    }
    // An exception or a failed conversion in decodeNextFrame sends a message but leaves failure
    // empty, so a general reason is filled in here.
    if (failure.isEmpty())
        failure = QStringLiteral("its first frame does not decode");
    return false;
}

uint32_t ZVideoDecoderPipelineMc::fourCC()
{
    return outputFrame ? outputFrame->fourCC() : 0;
}

// The text lies in a member that the next call overwrites. Without an output frame the code is 0
// and the text is empty.
const char* ZVideoDecoderPipelineMc::fourCCString()
{
    const uint32_t code = fourCC();
    // The lowest byte is the first character: 0x33524742 gives 0x42, 0x47, 0x52, 0x33, which reads
    // "BGR3".
    for (int i = 0; i < 4; ++i)
        fourCCText[i] = char((code >> (8 * i)) & 0xFF);
    fourCCText[4] = 0;
    return fourCCText;
}

int ZVideoDecoderPipelineMc::frameCount(int stream)
{
    return decodePipe ? int(decodePipe->frameCount(stream)) : 0;
}

int ZVideoDecoderPipelineMc::frameByteSize()
{
    return outputFrame ? int(outputFrame->byteSize()) : 0;
}

int ZVideoDecoderPipelineMc::width()
{
    return outputFrame ? outputFrame->width() : 0;
}

int ZVideoDecoderPipelineMc::height()
{
    return outputFrame ? outputFrame->height() : 0;
}

// The pipe gives the rate as a fraction, for example 30000/1001 for about 29.97. A failure is
// reported at each call, not just once for the file.
double ZVideoDecoderPipelineMc::frameRate(int stream)
{
    int num = 0, den = 1;
    if (!decodePipe || !decodePipe->frameRate(stream, num, den)) {
        messageConnector()->error(QStringLiteral("Can not read video framerate"));
        return 0.0;
    }
    return double(num) / double(den);
}

int ZVideoDecoderPipelineMc::pal(int stream)
{
    return decodePipe ? decodePipe->pal(stream) : 0;
}

// From here on size, format and bytes are those of the converted frame. A second call changes
// nothing. It may come before any frame exists; openPipe then picks the converted frame as output.
void ZVideoDecoderPipelineMc::allocateFrame()
{
    if (convertedFrame)
        return;
    convertedFrame.reset(new CodecFrame);
    outputFrame = convertedFrame.get();
    // The current frame is converted at once, so the new output is not empty until the next
    // decode.
    if (decodedFrame && !decodedFrame->isEmpty() && !colorConverter.convert(*decodedFrame, *convertedFrame))
        messageConnector()->error(QString::fromStdString(colorConverter.errorText()));
}

int ZVideoDecoderPipelineMc::decodeNextFrame(int /*mode*/)
{
    if (!decodePipe)
        return -1;
    int rc = -1;
    // Kept for the message: after a failure the frame that was wanted is the one to name.
    const int64_t asked = nextFrame;
    try {
        rc = decodePipe->decodeNextFrame();
    } catch (const std::exception& e) {
        messageConnector()->error(QString::fromLocal8Bit(e.what()));
        return -1;
    }
    if (rc != 0)
        emitPipeError(asked);
    else
        nextFrame = decodePipe->currentFrame() + 1;
    warnOfDamage();
    // The conversion runs even after a failed decode, so that the converted frame follows whatever
    // the pipe's frame now holds. The decoder's status takes precedence in the result; -1 stands
    // for a conversion that failed after a good decode.
    if (convertedFrame && decodedFrame && !decodedFrame->isEmpty()
        && !colorConverter.convert(*decodedFrame, *convertedFrame)) {
        messageConnector()->error(QString::fromStdString(colorConverter.errorText()));
        return rc != 0 ? rc : -1;
    }
    return rc;
}

int ZVideoDecoderPipelineMc::decodeFrame(int frame, int mode)
{
    if (!decodePipe)
        return -1;
    const int rc = decodePipe->seek(frame, mode);
    if (rc != 0) {
        emitPipeError(frame);
        return rc;
    }
    // Set before decoding so that a failure is reported with this frame number and not with the
    // one that would have followed the previous frame.
    nextFrame = frame;
    return decodeNextFrame(0);
}

ZImage ZVideoDecoderPipelineMc::readFrame(int frame, int mode)
{
    ZImage image;
    if (!decodePipe)
        return image;
    // The pipe's seek only positions; the frame is decoded before it is read.
    decodeFrame(frame, mode);
    getFrameRGB(image);
    return image;
}

// Uses the converted frame if there is one and otherwise converts into a temporary at each call;
// allocateFrame thus saves work for callers that read RGB often. Without a frame, out is left as
// it came.
void ZVideoDecoderPipelineMc::getFrameRGB(ZImage& out)
{
    if (!outputFrame || outputFrame->isEmpty())
        return;
    try {
        // Declared outside the branch because source may point to it until the pixels have been
        // copied.
        CodecFrame temporary;
        const CodecFrame* source = convertedFrame.get();
        if (!source) {
            if (!colorConverter.convert(*decodedFrame, temporary)) {
                messageConnector()->error(QString::fromStdString(colorConverter.errorText()));
                return;
            }
            source = &temporary;
        }
        if (source->isEmpty())
            return;
        const int w = source->width();
        const int h = source->height();
        // Depth and components are checked too, since the caller's image may be a grey one of the
        // same size.
        if (out.isEmpty() || out.width() != w || out.height() != h || out.componentsPerPixel() != 3
            || out.bitsPerComponent() != 8)
            out.allocate(w, h, ZImage::RGB, 8, true);
        for (int y = 0; y < h; ++y) {
            // Rows are found by the stride, which may be larger than three times the width.
            const uint8_t* s = source->plane(0) + size_t(y) * source->stride(0);
            uint8_t* d = out.line(y);
            for (int x = 0; x < w; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
    } catch (const ZException& e) {
        messageConnector()->error(e.message());
    } catch (const std::exception& e) {
        messageConnector()->error(QString::fromLocal8Bit(e.what()));
    }
}

void ZVideoDecoderPipelineMc::getFrameLuma(ZImage& out)
{
    if (!outputFrame || outputFrame->isEmpty())
        return;
    // In I420 and YV12 the first plane is already the full-size grey picture; they differ only in
    // the order of the colour planes. Other formats, including the converted BGR3, take the way
    // through RGB.
    if (outputFrame->fourCC() != kI420 && outputFrame->fourCC() != kYV12) {
        ZVideoDecoderPipelineInterface::getFrameLuma(out);
        return;
    }
    try {
        out.allocate(outputFrame->width(), outputFrame->height(), ZImage::Grey, 8, false, outputFrame->plane(0),
                     outputFrame->stride(0));
    } catch (const ZException& e) {
        messageConnector()->error(e.message());
    }
}

// The memory is attached to whichever frame is the output at this moment. A caller that wants BGR3
// in it has to call allocateFrame first, and without a decoded frame the call does nothing.
void ZVideoDecoderPipelineMc::setFrameBuffer(uint8_t* memory)
{
    if (!outputFrame || outputFrame->isEmpty() || !memory)
        return;
    outputFrame->init(outputFrame->fourCC(), outputFrame->width(), outputFrame->height(), memory);
}

void ZVideoDecoderPipelineMc::copyFrame(void* destination)
{
    if (outputFrame && !outputFrame->isEmpty() && destination)
        std::memcpy(destination, outputFrame->plane(0), outputFrame->byteSize());
}

const uint8_t* ZVideoDecoderPipelineMc::frameData()
{
    return outputFrame ? outputFrame->plane(0) : nullptr;
}

int ZVideoDecoderPipelineMc::audioStreamCount()
{
    return decodePipe ? decodePipe->audioStreamCount() : 0;
}

bool ZVideoDecoderPipelineMc::hasAudio()
{
    return audioStreamCount() != 0;
}

uint32_t ZVideoDecoderPipelineMc::audioFourCC(int /*audioStream*/)
{
    // A fixed answer for whatever stream is asked; nothing is read from the file.
    return codecTagCode("sowt");
}

int ZVideoDecoderPipelineMc::audioSampleRate(int audioStream)
{
    return decodePipe ? decodePipe->audioSampleRate(audioStream) : 0;
}

int ZVideoDecoderPipelineMc::audioChannels(int audioStream)
{
    return decodePipe ? decodePipe->audioChannels(audioStream) : 0;
}

uint64_t ZVideoDecoderPipelineMc::audioChannelMask(int audioStream)
{
    return decodePipe ? decodePipe->audioChannelMask(audioStream) : 0;
}

int ZVideoDecoderPipelineMc::audioBitsPerSample(int audioStream)
{
    return decodePipe ? decodePipe->audioBitsPerSample(audioStream) : 0;
}

int ZVideoDecoderPipelineMc::audioBytesPerSample(int audioStream)
{
    return decodePipe ? decodePipe->audioBytesPerSample(audioStream) : 0;
}

// Makes audioStream the one the pipe's next audio call works on, so callers may alternate between
// streams. Successive reads of one stream pass through here too, so selecting the stream already
// selected must keep its position.
bool ZVideoDecoderPipelineMc::selectAudio(int audioStream)
{
    if (!decodePipe)
        return false;
    if (decodePipe->selectAudioStream(audioStream) != 0) {
        emitPipeError(-1);
        return false;
    }
    return true;
}

void ZVideoDecoderPipelineMc::seekAudioToFrame(int frame, int videoStream, int audioStream)
{
    if (!decodePipe)
        return;
    int num = 0, den = 1;
    decodePipe->frameRate(videoStream, num, den);
    // The rate goes in as a fraction, so 30000/1001 is not rounded before the position is
    // computed.
    const int64_t position = samplesForFrames(frame, num, den, decodePipe->audioSampleRate(audioStream));
    if (!selectAudio(audioStream))
        return;
    if (decodePipe->setAudioPosition(position) != 0)
        emitPipeError(-1);
}

void ZVideoDecoderPipelineMc::setAudioPosition(int64_t samplePosition, int audioStream)
{
    // selectAudio is false without a pipe, so the test also guards the access that follows it.
    if (selectAudio(audioStream) && decodePipe->setAudioPosition(samplePosition) != 0)
        emitPipeError(-1);
}

int ZVideoDecoderPipelineMc::readAudio(int sampleCount, int audioStream)
{
    if (!selectAudio(audioStream))
        return 0;
    return decodePipe->readAudio(sampleCount);
}

PcmBuffer* ZVideoDecoderPipelineMc::audioBuffer(int audioStream)
{
    if (!selectAudio(audioStream))
        return nullptr;
    return decodePipe->pcm(audioStream);
}

bool ZVideoDecoderPipelineMc::usesRestrictedDecoder() const
{
    // The answer is the pipe's own, not the suffix test made in openPipe; without a pipe it is
    // false.
    return decodePipe && decodePipe->restrictedDecoder();
}

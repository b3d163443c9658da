#include "decode/ZVideoDecoderPipeline.h"

#include "QuotedValue.h"

#include "decode/ImageSequenceDescription.h"
#include "decode/ZVideoDecoderPipelineMVQD.h"
#include "decode/ZVideoDecoderPipelineMc.h"
#include "decode/ZVideoDecoderPipelineMc_Multiple.h"
#include "decode/ZVideoDecoderPipelineSequence.h"

#include "MovFileReader.h"
#include "ZCodecProbe.h"
#include "QuotedValue.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <iterator>

using Vexan::MovParserLib::MovFileReader;

namespace {

bool hasMovSuffix(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("mov") || suffix == QLatin1String("mp4") || suffix == QLatin1String("m4v");
}

// Whether the file starts as an MP4 or QuickTime file does: with the header of a box of a type
// such files begin with (ftyp, styp, moov, mdat, free, skip, wide, pnot, uuid, moof, sidx) and a
// size a box can have (0 to the end of the file, 1 for a 64-bit size of at least 16, else at
// least 8). Its end is not looked at: a cut recording's last box runs past it.
bool startsAsMovBoxes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(16);
    if (head.size() < 8)
        return false;
    const auto be32 = [&head](int at) {
        return quint32(uchar(head[at])) << 24 | quint32(uchar(head[at + 1])) << 16 | quint32(uchar(head[at + 2])) << 8
               | quint32(uchar(head[at + 3]));
    };
    static const char* const types[] = {"ftyp", "styp", "moov", "mdat", "free", "skip",
                                        "wide", "pnot", "uuid", "moof", "sidx"};
    const QByteArray type = head.mid(4, 4);
    if (std::none_of(std::begin(types), std::end(types), [&type](const char* t) { return type == t; }))
        return false;
    const quint32 size = be32(0);
    if (size == 1)
        return head.size() == 16 && (quint64(be32(8)) << 32 | be32(12)) >= 16;
    return size == 0 || size >= 8;
}

// frameCount x 1000 / frameRate in 64-bit integers, truncated (no overflow for long clips).
quint64 durationOf(qint64 frameCount, double frameRate)
{
    if (!(frameRate > 0) || frameCount <= 0)
        return 0;
    return quint64(double(frameCount * 1000) / frameRate);
}

// The facts a back-end opened on the file gives; false (and a zero record) when it does not open.
bool backendInfo(ZVideoDecoderPipelineInterface& backend, const QString& path, int stream, int queryStream,
                 VideoFileInfo& info)
{
    info = VideoFileInfo();
    if (!backend.open(path, stream)) {
        info.problem = backend.messageConnector()->lastError();
        return false;
    }
    info.frameRate = backend.frameRate(queryStream);
    info.frameCount = backend.frameCount(queryStream);
    info.width = backend.width();
    info.height = backend.height();
    info.hasAudio = backend.hasAudio();
    return true;
}

} // namespace

ZVideoDecoderPipeline::ZVideoDecoderPipeline() = default;

ZVideoDecoderPipeline::~ZVideoDecoderPipeline() = default;

bool ZVideoDecoderPipeline::open(const QString& fileName, int stream)
{
    backend.reset();
    kind = Backend::None;
    // A ".zvi" file is a sequence description whether or not it reads: one that is refused
    // fails in the sequence back-end (the reason of a refusal before parsing is on the standard
    // error and in the log) instead of going to a codec back-end as a video.
    const bool descriptionFile = isImageSequenceFileName(fileName);
    if (descriptionFile || isImageSequenceFile(fileName)) {
        backend.reset(new ZVideoDecoderPipelineSequence);
        kind = Backend::Sequence;
    } else if (isChapteredFileName(fileName)) {
        backend.reset(new ZVideoDecoderPipelineMc_Multiple);
        kind = Backend::Chaptered;
    } else if (hasMovSuffix(fileName) &&
               uint32_t(readMovVideoInfo(fileName).fourCC) == Vexan::MovParserLib::fourCC('M', 'V', 'Q', 'D')) {
        // Only the container names the intermediate codec: the codec back-end is not asked.
        backend.reset(new ZVideoDecoderPipelineMVQD);
        kind = Backend::Intermediate;
    }
    if (!backend) {
        backend.reset(new ZVideoDecoderPipelineMc);
        kind = Backend::Codec;
    }
    ZMessageConnector::relayError(backend->messageConnector(), messageConnector());
    ZMessageConnector::forwardLog(backend->messageConnector(), messageConnector());
    const bool opened = backend->open(fileName, stream);
    // The sequence back-end says nothing of a description it cannot read (a picture it cannot
    // read it reports itself); the file's user still learns that it failed.
    if (!opened && descriptionFile && backend->frameCount(stream) == 0)
        messageConnector()->error(QStringLiteral("The image sequence %1 can not be read").arg(quotedValue(fileName)));
    return opened;
}

uint32_t ZVideoDecoderPipeline::fourCC() { return backend ? backend->fourCC() : 0; }
const char* ZVideoDecoderPipeline::fourCCString() { return backend ? backend->fourCCString() : ""; }
int ZVideoDecoderPipeline::frameCount(int stream) { return backend ? backend->frameCount(stream) : 0; }
int ZVideoDecoderPipeline::frameByteSize() { return backend ? backend->frameByteSize() : 0; }
int ZVideoDecoderPipeline::width() { return backend ? backend->width() : 0; }
int ZVideoDecoderPipeline::height() { return backend ? backend->height() : 0; }
double ZVideoDecoderPipeline::frameRate(int stream) { return backend ? backend->frameRate(stream) : 0.0; }
int ZVideoDecoderPipeline::pal(int stream) { return backend ? backend->pal(stream) : 0; }
uint32_t ZVideoDecoderPipeline::codecFourCC() { return backend ? backend->codecFourCC() : 0; }

void ZVideoDecoderPipeline::allocateFrame()
{
    if (backend)
        backend->allocateFrame();
}

int ZVideoDecoderPipeline::decodeNextFrame(int mode) { return backend ? backend->decodeNextFrame(mode) : -1; }
int ZVideoDecoderPipeline::decodeFrame(int frame, int mode) { return backend ? backend->decodeFrame(frame, mode) : -1; }
ZImage ZVideoDecoderPipeline::readFrame(int frame, int mode) { return backend ? backend->readFrame(frame, mode) : ZImage(); }

void ZVideoDecoderPipeline::getFrameRGB(ZImage& out)
{
    if (backend)
        backend->getFrameRGB(out);
}

void ZVideoDecoderPipeline::getFrameLuma(ZImage& out)
{
    if (backend)
        backend->getFrameLuma(out);
}

void ZVideoDecoderPipeline::setFrameBuffer(uint8_t* memory)
{
    if (backend)
        backend->setFrameBuffer(memory);
}

void ZVideoDecoderPipeline::copyFrame(void* destination)
{
    if (backend)
        backend->copyFrame(destination);
}

const uint8_t* ZVideoDecoderPipeline::frameData() { return backend ? backend->frameData() : nullptr; }
int ZVideoDecoderPipeline::audioStreamCount() { return backend ? backend->audioStreamCount() : 0; }
bool ZVideoDecoderPipeline::hasAudio() { return backend && backend->hasAudio(); }
uint32_t ZVideoDecoderPipeline::audioFourCC(int s) { return backend ? backend->audioFourCC(s) : 0; }
int ZVideoDecoderPipeline::audioSampleRate(int s) { return backend ? backend->audioSampleRate(s) : 0; }
int ZVideoDecoderPipeline::audioChannels(int s) { return backend ? backend->audioChannels(s) : 0; }
uint64_t ZVideoDecoderPipeline::audioChannelMask(int s) { return backend ? backend->audioChannelMask(s) : 0; }
int ZVideoDecoderPipeline::audioBitsPerSample(int s) { return backend ? backend->audioBitsPerSample(s) : 0; }
int ZVideoDecoderPipeline::audioBytesPerSample(int s) { return backend ? backend->audioBytesPerSample(s) : 0; }

void ZVideoDecoderPipeline::seekAudioToFrame(int frame, int videoStream, int audioStream)
{
    if (backend)
        backend->seekAudioToFrame(frame, videoStream, audioStream);
}

void ZVideoDecoderPipeline::setAudioPosition(int64_t samplePosition, int audioStream)
{
    if (backend)
        backend->setAudioPosition(samplePosition, audioStream);
}

int ZVideoDecoderPipeline::readAudio(int sampleCount, int audioStream)
{
    return backend ? backend->readAudio(sampleCount, audioStream) : 0;
}

PcmBuffer* ZVideoDecoderPipeline::audioBuffer(int audioStream)
{
    return backend ? backend->audioBuffer(audioStream) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Probe

QString cutOffText(const QString& subject, qint64 held, qint64 listed)
{
    if (held <= 0)
        return QStringLiteral("%1 is cut off: it holds none of the %2 frames it lists").arg(subject).arg(listed);
    return QStringLiteral("%1 is cut off: it holds %2 of the %3 frames it lists").arg(subject).arg(held).arg(listed);
}

QString notAVideoText()
{
    return QStringLiteral("it is not a video");
}

VideoFileInfo ZVideoDecoderPipeline::readVideoInfo(const QString& path, int stream)
{
    if (path.isEmpty())
        return VideoFileInfo();
    if (isImageSequenceFileName(path) || isImageSequenceFile(path))
        return readSequenceVideoInfo(path);
    if (isChapteredFileName(path))
        return readChapteredVideoInfo(path, stream);
    if (hasMovSuffix(path)) {
        VideoFileInfo mov = readMovVideoInfo(path);
        if (mov.width != 0 && mov.height != 0 && mov.frameRate != 0.0)
            return mov;
        VideoFileInfo other = readMcVideoInfo(path, stream);
        // The container reader's reason is the one that names what is missing.
        if (other.width == 0 && !mov.problem.isEmpty())
            other.problem = mov.problem;
        return other;
    }
    return readMcVideoInfo(path, stream);
}

VideoFileInfo ZVideoDecoderPipeline::readMovVideoInfo(const QString& path)
{
    VideoFileInfo info;
    MovFileReader reader;
    const uint32_t opened = reader.Open(path);
    if (opened != 0 || !reader.HasVideo()) {
        // A recording whose start is an MP4's and whose movie header is not found was cut off
        // (or damaged); a file that starts as none (a text, random bytes) is left to the codec
        // back-end, which reads other containers or names it as no video.
        if (opened == (Vexan::MovParserLib::MOV_LAYER_PARSER | Vexan::MovParserLib::MovParser::ERROR_MISSING_MOVIE_HEADER)
            && QFileInfo(path).isFile() && startsAsMovBoxes(path))
            info.problem = QStringLiteral("its movie header (the 'moov' atom) is missing or damaged, as in a "
                                          "recording that was cut off before it ended");
        reader.Close();
        return info;
    }
    double rate = 0;
    if (reader.GetVideoFrameRate(&rate) == 0)
        info.frameRate = rate;
    uint32_t count = 0, width = 0, height = 0, codec = 0;
    if (reader.GetVideoSampleCount(&count) == 0)
        info.frameCount = count;
    // A file cut off before its end holds the frames whose data lie inside it; one that holds
    // none of them is no video.
    uint32_t held = 0;
    if (reader.GetVideoSampleCountInFile(&held) == 0 && held < count)
        info.frameCount = held;
    if (count > 0 && info.frameCount == 0) {
        reader.Close();
        VideoFileInfo none;
        none.problem = cutOffText(QStringLiteral("it"), 0, count);
        return none;
    }
    if (reader.GetVideoDimensions(&width, &height) == 0) {
        info.width = qint32(width);
        info.height = qint32(height);
    }
    if (reader.GetVideoCodec(&codec) == 0)
        info.fourCC = qint32(codec);
    // Samples of uneven durations (a -c copy join, dropped frames whose times are kept): the
    // count and rate of the frame timing the decoder reads by, one rule for the project's check,
    // its offsets and the render.
    if (!reader.IsConstantFrameRate()) {
        CodecProbeResult timing;
        if (codecProbeFile(QFile::encodeName(path).toStdString(), 0, timing) && timing.frameRate > 0.0
            && timing.frameCount > 0) {
            info.frameCount = timing.frameCount;
            info.frameRate = std::round(timing.frameRate * 1000.0) / 1000.0;
        }
    }
    info.duration = durationOf(info.frameCount, info.frameRate);
    info.hasAudio = reader.HasSound();
    bool vexan = false;
    reader.IsVexanFile(&vexan);
    info.isVexanFile = vexan;
    if (reader.HasTimeCode())
        reader.ReadStartTimeCode(&info.startTimeCode);
    reader.Close();
    return info;
}

VideoFileInfo ZVideoDecoderPipeline::readMcVideoInfo(const QString& path, int stream)
{
    ZVideoDecoderPipelineMc backend;
    VideoFileInfo info;
    if (backendInfo(backend, path, stream, stream, info)) {
        info.fourCC = qint32(backend.fourCC());
        info.duration = durationOf(info.frameCount, info.frameRate);
    } else {
        info.problem = !QFileInfo(path).isFile() ? QStringLiteral("it does not exist") : backend.openFailure();
    }
    return info;
}

VideoFileInfo ZVideoDecoderPipeline::readChapteredVideoInfo(const QString& path, int stream)
{
    ZVideoDecoderPipelineMc_Multiple backend;
    VideoFileInfo info;
    if (backendInfo(backend, path, stream, 0, info))
        info.duration = durationOf(info.frameCount, info.frameRate);
    else
        info.problem = backend.openFailure();
    return info;
}

VideoFileInfo ZVideoDecoderPipeline::readSequenceVideoInfo(const QString& path)
{
    ZVideoDecoderPipelineSequence backend;
    VideoFileInfo info;
    // One millisecond shorter than the frames' span.
    if (backendInfo(backend, path, 0, 0, info) && info.frameRate > 0 && info.frameCount > 0)
        info.duration = quint64(double(info.frameCount) * 1000.0 / info.frameRate - 1.0);
    return info;
}

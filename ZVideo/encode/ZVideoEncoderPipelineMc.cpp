/*
 * Feeds rendered frames and one sound output to the codec layer's encoder, which writes the
 * container itself. open settles size, rate, bit rates and codecs, either from a chosen preset or
 * as uncompressed video, then adds the streams and starts the encoder. Images are converted into
 * the shared BGR frame buffer, raw rows go in as they are, and both pass through pushFrame, which
 * follows each picture with its sound. The opened and closed flags guard the order: frames are
 * accepted only between a successful open and close, and close finishes the file once.
 */
#include "encode/ZVideoEncoderPipelineMc.h"

#include "MovFastStart.h"
#include "encode/VideoEncoderPreset.h"
#include "ZCodecIndex.h"
#include "ZCodecPresets.h"
#include "ZFileSystem.h"
#include "encode/ZAudioTranscoder.h"
#include "encode/ZVideoEncoderMovSupport.h"

#include <algorithm>

ZVideoEncoderPipelineMc::ZVideoEncoderPipelineMc(bool disable) : disableFastStart(disable) {}

ZVideoEncoderPipelineMc::~ZVideoEncoderPipelineMc() = default;

// Always returns false, so that a caller can report an error and leave in one statement.
bool ZVideoEncoderPipelineMc::fail(const QString& text)
{
    messageConnector()->error(text);
    return false;
}

bool ZVideoEncoderPipelineMc::open(const QString& name, int& w, int& h, float& rate, int /*pal*/, int frameCount,
                                   ZAudioTranscoder* transcoder, VideoOutputRules rules, SphericalMetadataSettings*)
{
    fileName = name;
    const bool presets = !rules.presets.isEmpty();
    QString why;
    int index = -1;
    const CodecPreset* codec = nullptr;
    if (presets) {
        // A negative index means that no preset suits the rules, with the reason left in why. The
        // size goes in as the caller gave it and is fitted to the preset further down.
        index = chooseVideoPreset(rules, w, h, &why);
        if (index < 0)
            return fail(why);
        // The chosen preset only names its base preset; container, profile, level and sound codec
        // come from that entry in the codec layer's list, so a name missing there ends the open.
        const int base = userCodecPresetList().indexOf(videoEncoderPresetList()[index].basePresetName.toStdString());
        if (base < 0)
            return fail(QStringLiteral("The encoder preset '%1' is not known to the encoder.")
                            .arg(videoEncoderPresetList()[index].basePresetName));
        codec = &userCodecPresetList().at(base);
    }
    std::string error;
    containerName = presets ? codec->container : std::string("avi");
    encoder = CodecEncoder::create(name.toStdString(), containerName, &error);
    if (!encoder)
        return fail(QStringLiteral("Can't create encoding pipe for %1").arg(name));
    if (transcoder && transcoder->hasSources()) {
        ZMessageConnector::forwardError(transcoder->messageConnector(), messageConnector());
        audio = transcoder;
    }

    CodecVideoSettings v;
    CodecAudioSettings a;
    double F = double(rate);
    if (presets) {
        const VideoEncoderPreset preset = videoEncoderPresetList()[index];
        fitVideoSizeToPreset(w, h, F, preset, rules);
        // Mode 0 follows the source rate. In other modes the rules' rate wins unless it is 0,
        // which leaves the preset's.
        double encoded = F;
        if (rules.framerateMode != 0)
            encoded = rules.framerate != 0.0f ? double(rules.framerate) : preset.frameRate;
        // A requested rate is capped at the preset's maximum, and 0 takes the preset's usual rate.
        const int64_t average =
            rules.vbitrate != 0 ? std::min<int64_t>(rules.vbitrate, preset.maxVideoBitRate) : int64_t(preset.videoBitRate);
        v.bitRate = average;
        // The peak is 1.2 times the preset's usual rate, held to its maximum but never below the
        // average. With a usual rate of 10M and a maximum of 20M, no request gives 10M with a 12M
        // peak, and a request of 15M gives 15M for both.
        v.maxBitRate = std::max<int64_t>(average, std::min<int64_t>(preset.maxVideoBitRate, int64_t(preset.videoBitRate * 1.2)));
        v.profile = codec->profile;
        // Level numbers from 100 up are not passed on; the encoder gets 0 in their place.
        v.level = codec->levelId < 100 ? codec->levelId : 0;
        v.interlaced = codec->interlaced;
        // Lowers the caller's rate to the stream's and never raises it: 60 against an encoded 30
        // becomes 30, while 24 stays 24.
        if (rules.capFrameRate)
            rate = std::min(rate, float(encoded));
        F = encoded;
        a.codec = codec->aacSound ? codecTagCode("mp4a") : codecTagCode("sowt");
        a.bitRate = preset.audioBitRate;
    } else {
        v.codec = codecTagCode("raw ");
        a.codec = codecTagCode("sowt");
    }
    codecRateFraction(F, &rateNum, &rateDen);
    v.width = w;
    v.height = h;
    v.rateNum = int(rateNum);
    v.rateDen = int(rateDen);
    width = w;
    height = h;
    // Three bytes per pixel, rounded up to a multiple of four: a width of 1918 needs 5754 bytes
    // and gets rows of 5756. Rows given to writeRawFrame must have this padding too.
    stride = (w * 3 + 3) & ~3;
    frame.assign(size_t(stride) * size_t(h), 0);
    (void)frameCount;
    if (encoder->addVideoStream(v) < 0)
        return fail(QString::fromStdString(encoder->errorText()));
    if (audio && audio->outputCount() > 0) {
        // Only the first output is encoded; further ones are left out.
        const AudioOutputStream& out = audio->output(0);
        a.sampleRate = out.sampleRate;
        a.channels = out.channels;
        a.channelMask = out.channelMask;
        const int stream = encoder->addAudioStream(a);
        if (stream < 0)
            return fail(soundRefusedText(out, name, QString::fromStdString(encoder->errorText())));
        // Compares the source's layout with what the encoder settled on, which can be asked only
        // once the stream has been added.
        mixNote = soundMixedText(out, encoder->audioChannels(stream), encoder->audioChannelMask(stream));
    } else {
        // With no output to encode, the pointer is dropped so that pushFrame writes pictures
        // alone.
        audio = nullptr;
    }
    if (!encoder->start())
        return fail(QString::fromStdString(encoder->errorText()));
    framesWritten = 0;
    // Set last, so that after a failed open frames are refused and close does nothing.
    opened = true;
    return true;
}

bool ZVideoEncoderPipelineMc::pushFrame(const uint8_t* rows)
{
    if (!opened || closed)
        return false;
    if (!encoder->writeVideo(rows, stride))
        return fail(QString::fromStdString(encoder->errorText()));
    // Counted before the sound is filled, so the total includes this picture and the sound reaches
    // its end. The count is paired with the stream's rate fraction, not the caller's rate.
    ++framesWritten;
    if (audio) {
        audio->fillForFrames(framesWritten, rateNum, rateDen);
        const PcmBuffer& pcm = audio->output(0).pcm;
        if (!encoder->writeAudio(0, pcm.ptr(), pcm.samples()))
            return fail(QString::fromStdString(encoder->errorText()));
    }
    return true;
}

bool ZVideoEncoderPipelineMc::writeImage(const ZImage& image)
{
    if (!opened || closed)
        return false;
    if (!copyImageToBgrRows(image, frame.data(), width, height, stride))
        return fail(QStringLiteral("The picture to encode is not an 8-bit RGB picture."));
    return pushFrame(frame.data());
}

bool ZVideoEncoderPipelineMc::writeCachedImage(ZImageCached& image, ZImage&)
{
    // Checked before the conversion because the frame buffer has its proper size only after open.
    if (!opened || closed)
        return false;
    QString why;
    if (!copyCachedToBgrRows(image, frame.data(), width, height, stride, &why))
        return fail(why);
    return pushFrame(frame.data());
}

bool ZVideoEncoderPipelineMc::writeRawFrame(const uint8_t* data)
{
    // The rows go to the encoder directly, without passing through the frame buffer; null is
    // refused.
    return data && pushFrame(data);
}

void ZVideoEncoderPipelineMc::close()
{
    if (!opened || closed)
        return;
    // Set before finishing, so a failed finish is not tried again by a second close. open does not
    // clear it, so one object serves one file.
    closed = true;
    // A file that could not be finished is reported and left alone, without the fast-start
    // rewrite.
    if (!encoder->finish()) {
        messageConnector()->error(QString::fromStdString(encoder->errorText()));
        return;
    }
    // Refused (and left as it is) for a file that is not a movie ending in its movie atom.
    if (!disableFastStart)
        Vexan::MovParserLib::rewriteFastStart(fileName, volumeFreeBytes);
}

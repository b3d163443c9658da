/*
 * Encodes 8-bit pictures and PCM sound to H.264 and AAC and stores the resulting packets in an MP4
 * file. open() fixes size, rate and bit rates from a preset, then registers the tracks before it
 * starts the encoder. Every picture then goes through encodeFrame(), which also feeds the sound
 * due so far, and writeEncodedSamples(), which moves finished packets into the file. The flags
 * opened, closed and failed gate these steps. close() must follow, because it fetches the packets
 * the encoder still holds and finishes the file.
 */
#include "encode/ZVideoEncoderPipeline264_MOV.h"

#include "SamplePoolBuffer.h"
#include "encode/VideoEncoderPreset.h"
#include "ZCodecIndex.h"
#include "ZCodecPresets.h"
#include "encode/SphericalMetadataSettings.h"
#include "encode/ZAudioTranscoder.h"
#include "encode/ZVideoEncoderMovSupport.h"

#include <algorithm>
#include <cmath>
#include <deque>

using namespace Vexan::MovParserLib;

namespace {

// Upper limit on the transcoder outputs open() looks at; outputs beyond it get no track.
constexpr int kMaxAudioStreams = 16;

// The next start code (00 00 01, or 00 00 00 01 with its leading zero byte) at or after from:
// where the code begins and where the unit behind it begins.
bool nextStartCode(const uint8_t* d, size_t count, size_t from, size_t* code, size_t* unit)
{
    // The bound keeps all three reads inside the buffer, so fewer than three remaining bytes
    // simply find nothing.
    for (size_t p = from; p + 3 <= count; ++p) {
        // A third byte above 1 can belong to no start code beginning at p, p + 1 or p + 2, so with
        // the loop's own step the search moves on three bytes.
        if (d[p + 2] > 1) {
            p += 2;
            continue;
        }
        // For 00 00 00 01 67 searched from 0, the match is at p = 1; the zero before it moves the
        // code back to 0 and the unit begins at 4. The p > from test keeps the code from starting
        // before the searched range.
        if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1) {
            *code = p > from && d[p - 1] == 0 ? p - 1 : p;
            *unit = p + 3;
            return true;
        }
    }
    return false;
}

} // namespace

// The writer exists from construction on, so close() can ask it IsOpen() even when open() was
// never called.
ZVideoEncoderPipeline264_MOV::ZVideoEncoderPipeline264_MOV() : writer(std::make_unique<MovFileWriter>()) {}

// Does not flush: pictures still inside the encoder reach the file only through close().
ZVideoEncoderPipeline264_MOV::~ZVideoEncoderPipeline264_MOV() = default;

// Returns false so that a caller can report and leave in one statement. It does not set failed;
// callers whose error must stop all later writes set that themselves.
bool ZVideoEncoderPipeline264_MOV::fail(const QString& text)
{
    messageConnector()->error(text);
    return false;
}

void ZVideoEncoderPipeline264_MOV::findNalUnit(const uint8_t* data, size_t count, int type, size_t* offset,
                                               size_t* length)
{
    *offset = 0;
    *length = 0;
    if (!data)
        return;
    // Each unit runs from behind its start code to the next code. In 00 00 00 01 67 64 00 1F 00 00
    // 00 01 68 the first unit begins at 4, the next code at 8, so its length is 4.
    size_t code = 0, unit = 0;
    bool found = nextStartCode(data, count, 0, &code, &unit);
    while (found) {
        size_t nextCode = count, nextUnit = count;
        const bool more = nextStartCode(data, count, unit, &nextCode, &nextUnit);
        size_t end = more ? nextCode : count;
        // Zero bytes after a unit pad the stream; they are not part of it.
        while (end > unit && data[end - 1] == 0)
            --end;
        // The low five bits give the type: 0x67 is 7 (SPS) and 0x68 is 8 (PPS). Testing end > unit
        // first avoids reading a header byte past the end when a start code closes the data.
        if (end > unit && (data[unit] & 0x1F) == type) {
            *offset = unit;
            *length = end - unit;
            return;
        }
        // The search already done for this unit's end also supplies the start of the next unit.
        found = more;
        unit = nextUnit;
    }
}

bool ZVideoEncoderPipeline264_MOV::avcConfiguration(const uint8_t* data, size_t count, AvcConfigurationRecord* record,
                                                    QString* why)
{
    size_t spsAt = 0, spsLength = 0, ppsAt = 0, ppsLength = 0;
    findNalUnit(data, count, 7, &spsAt, &spsLength);
    findNalUnit(data, count, 8, &ppsAt, &ppsLength);
    if (spsLength == 0 || ppsLength == 0) {
        *why = QStringLiteral("the first picture carries no sequence and picture parameter sets");
        return false;
    }
    // The record takes the three bytes behind the header byte, so at least four must be present.
    if (spsLength < 4) {
        *why = QStringLiteral("its sequence parameter set is too short (%1 bytes)").arg(spsLength);
        return false;
    }
    // The record's length fields have 16 bits; a length of 65536 would be stored as 0.
    if (spsLength > 0xFFFF || ppsLength > 0xFFFF) {
        *why = QStringLiteral("a parameter set is longer than 65535 bytes");
        return false;
    }
    *record = AvcConfigurationRecord();
    // An SPS beginning 67 64 00 1F gives profile 0x64 (100), compatibility 0 and level 0x1F (31).
    record->AVCProfileIndication = data[spsAt + 1];
    record->profile_compatibility = data[spsAt + 2];
    record->AVCLevelIndication = data[spsAt + 3];
    record->numOfSequenceParameterSets = 1;
    record->sequenceParameterSetLength = uint16_t(spsLength);
    // The sets are stored with their header byte but without start code; the length field takes
    // the start code's place.
    record->sps.assign(data + spsAt, data + spsAt + spsLength);
    record->numOfPictureParameterSets = 1;
    record->pictureParameterSetLength = uint16_t(ppsLength);
    record->pps.assign(data + ppsAt, data + ppsAt + ppsLength);
    return true;
}

// Setting failed also makes close() skip the encoder's flush, while the file itself is still
// closed.
bool ZVideoEncoderPipeline264_MOV::configurationFailed(const QString& why)
{
    failed = true;
    return fail(QStringLiteral("The H.264 decoder configuration of '%1' cannot be written: %2.").arg(path, why));
}

// The order matters: the preset settles size and rate, the tracks need both, and the encoder
// starts only when all its streams are added. The caller's w, h and rate may come back changed.
bool ZVideoEncoderPipeline264_MOV::open(const QString& fileName, int& w, int& h, float& rate, int /*pal*/, int frameCount,
                                        ZAudioTranscoder* transcoder, VideoOutputRules rules,
                                        SphericalMetadataSettings* spherical)
{
    if (frameCount < 1)
        return false;
    path = fileName;
    if (writer->Open(fileName, 1) != 0)
        return fail(QStringLiteral("Cannot create MOV file for '%1'").arg(fileName));
    std::string error;
    encoder = CodecEncoder::create(std::string(), std::string(), &error);
    if (!encoder)
        return fail(QStringLiteral("Can't create encoding pipe for %1").arg(fileName));

    QString why;
    // The choice uses the size as the caller gave it; fitting that size comes later because it
    // needs the chosen preset.
    const int index = chooseVideoPreset(rules, w, h, &why);
    if (index < 0)
        return fail(why);
    const VideoEncoderPreset preset = videoEncoderPresetList()[index];
    const int base = userCodecPresetList().indexOf(preset.basePresetName.toStdString());
    if (base < 0)
        return fail(QStringLiteral("The encoder preset '%1' is not known to the encoder.").arg(preset.basePresetName));
    const CodecPreset& codec = userCodecPresetList().at(base);

    double F = double(rate);
    fitVideoSizeToPreset(w, h, F, preset, rules);
    // A non-zero mode drops the source's rate for the rules' own rate, or for the preset's when
    // the rules give 0.
    if (rules.framerateMode != 0)
        F = rules.framerate != 0.0f ? double(rules.framerate) : preset.frameRate;
    // A bit rate from the rules is cut to the preset's maximum; 0 means the preset's normal rate.
    const int64_t average =
        rules.vbitrate != 0 ? std::min<int64_t>(rules.vbitrate, preset.maxVideoBitRate) : int64_t(preset.videoBitRate);
    const int64_t maximum = std::min<int64_t>(preset.maxVideoBitRate, int64_t(preset.videoBitRate * 1.5));
    // Only ever lowers the caller's rate: 60 with F = 30 becomes 30, while 24 stays 24.
    if (rules.capFrameRate)
        rate = std::min(rate, float(F));

    // Pictures that are not exactly 2:1 keep their display shape through the pixel aspect.
    uint32_t aspectH = 1000;
    // 3840 x 2160 gives 2160 / 1920 * 1000 = 1125, so pixels 1.125 wide show 4320 x 2160, which is
    // 2:1.
    if (rules.aspectRatio == 0 && double(w) / double(h) != 2.0)
        aspectH = uint32_t(double(h) / (double(w) * 0.5) * 1000.0);

    codecRateFraction(F, &rateNum, &rateDen);
    CodecVideoSettings v;
    v.width = w;
    v.height = h;
    v.rateNum = int(rateNum);
    v.rateDen = int(rateDen);
    v.bitRate = average;
    // The peak may not lie below the average. With a preset of 40 Mbit/s, maximum 100, and rules
    // asking for 80, the 1.5-fold limit is 60 and is raised to 80 here.
    v.maxBitRate = std::max(maximum, average);
    v.profile = codec.profile;
    v.sampleAspectNum = int(aspectH);
    v.sampleAspectDen = 1000;
    width = w;
    height = h;
    frameRate = rate;
    // Rounds a row up to a multiple of 4 bytes, as raw frame format 0 requires: 1918 pixels take
    // 5754 bytes and get 5756.
    stride = (w * 3 + 3) & ~3;
    // Starts as zeros, since the copy functions fill only the area that picture and frame share.
    frame.assign(size_t(stride) * size_t(h), 0);
    if (encoder->addVideoStream(v) >= 0) {
        const std::string compressor = "H.264";
        // Timed at the exact rate (30000 / 1001 for 29.97), so every picture lasts one tick count.
        if (writer->AddVideoTrack(uint32_t(w), uint32_t(h), uint32_t(rateDen), uint32_t(rateNum), aspectH, 1000, 24,
                                  fourCC('a', 'v', 'c', '1'), fourCC('a', 'v', 'c', '1'), nullptr, &compressor) != 0)
            return false;
        if (!writeSphericalTags(*writer, spherical))
            return false;
    }

    if (transcoder && transcoder->hasSources()) {
        ZMessageConnector::forwardError(transcoder->messageConnector(), messageConnector());
        // The transcoder is borrowed, not owned, and close() still reads from it, so it must live
        // until then.
        audio = transcoder;
        for (int i = 0; i < std::min(transcoder->outputCount(), kMaxAudioStreams); ++i) {
            const AudioOutputStream& out = transcoder->output(i);
            const int bytesPerFrame = out.channels * (out.bitsPerSample / 8);
            int track = -1;
            if (out.channels && out.bitsPerSample && out.bytesPerSample && out.sampleRate && bytesPerFrame) {
                CodecAudioSettings a;
                a.sampleRate = out.sampleRate;
                a.channels = out.channels;
                a.channelMask = out.channelMask;
                a.bitRate = preset.audioBitRate;
                const int stream = encoder->addAudioStream(a);
                // Sound the encoder cannot take ends the render before its first frame: a video
                // without the sound it was asked for is no success.
                if (stream < 0) {
                    failed = true;
                    return fail(soundRefusedText(out, path, QString::fromStdString(encoder->errorText())));
                }
                // Only the first mixed sound is noted; later ones leave the note as it is.
                if (mixNote.isEmpty())
                    mixNote = soundMixedText(out, encoder->audioChannels(stream), encoder->audioChannelMask(stream));
                uint32_t soundIndex = 0;
                if (writer->AddSoundTrack(&soundIndex, uint32_t(encoder->audioChannels(stream)),
                                          uint32_t(encoder->audioSampleRate(stream)), fourCC('m', 'p', '4', 'a'),
                                          nullptr) != 0) {
                    failed = true;
                    return fail(QStringLiteral("The sound track of '%1' cannot be written.").arg(path));
                }
                track = stream;
                // Entries added by the resize are -1, so a stream without a sound track is skipped
                // later.
                trackOfStream.resize(size_t(stream) + 1, -1);
                trackOfStream[size_t(stream)] = int(soundIndex);
            }
            // Pushed for skipped outputs too, as -1, so that index i always means transcoder
            // output i.
            soundOf.push_back(track);
        }
    }
    if (!encoder->start())
        return fail(QString::fromStdString(encoder->errorText()));
    // Each sound track is described by its encoder's own configuration: the channel count alone
    // names no layout that needs a program configuration element (2.1, 3.0 back, 6.1, ...), and
    // a file without it cannot be decoded.
    for (size_t stream = 0; stream < trackOfStream.size(); ++stream) {
        if (trackOfStream[stream] < 0)
            continue;
        const std::vector<uint8_t> config = encoder->audioConfig(int(stream));
        if (config.empty() || writer->SetSoundDecoderConfig(uint32_t(trackOfStream[stream]), config) != 0) {
            failed = true;
            return fail(QStringLiteral("The AAC decoder configuration of '%1' cannot be written.").arg(path));
        }
    }
    framesWritten = 0;
    // Set last: after any failure above, frames are refused and close() does not flush the
    // encoder.
    opened = true;
    return true;
}

bool ZVideoEncoderPipeline264_MOV::writeFailed()
{
    failed = true;
    return fail(QStringLiteral("Cannot write to the video file '%1'.").arg(path));
}

bool ZVideoEncoderPipeline264_MOV::encodeFrame(const uint8_t* rows, int rowStride)
{
    if (!opened || closed || failed)
        return false;
    if (!encoder->writeVideo(rows, rowStride))
        return fail(QString::fromStdString(encoder->errorText()));
    // Counted before the sound is filled, so the sound asked for includes this picture's time. The
    // rate is the same fraction the video track uses, which keeps the two from drifting apart.
    ++framesWritten;
    if (audio) {
        audio->fillForFrames(framesWritten, rateNum, rateDen);
        for (size_t i = 0; i < soundOf.size(); ++i) {
            if (soundOf[i] < 0)
                continue;
            const PcmBuffer& pcm = audio->output(int(i)).pcm;
            if (!encoder->writeAudio(soundOf[i], pcm.ptr(), pcm.samples()))
                return fail(QString::fromStdString(encoder->errorText()));
        }
    }
    return true;
}

bool ZVideoEncoderPipeline264_MOV::writeEncodedSamples()
{
    // May find no packets, which counts as success.
    for (CodecPacket& packet : encoder->takePackets()) {
        // Stream 0 is the video; the encoder's audio stream n arrives as packet stream n + 1.
        if (packet.stream == 0) {
            // Without its decoder configuration the file cannot be played: that ends the render.
            if (!avcConfigWritten) {
                AvcConfigurationRecord record;
                QString why;
                if (!avcConfiguration(packet.data.data(), packet.data.size(), &record, &why))
                    return configurationFailed(why);
                // Handed over before the first picture is written, and once per file.
                if (writer->SetVideoAVCC(&record) != 0)
                    return configurationFailed(QStringLiteral("the file writer refused it"));
                avcConfigWritten = true;
            }
            SamplePoolBuffer pool;
            if (pool.Init(packet.data.size(), nullptr) != GenericBuffer::ERROR_OKAY ||
                pool.Write(packet.data.data(), packet.data.size()) != GenericBuffer::ERROR_OKAY)
                return writeFailed();
            pool.Seek(0, 0);
            const uint64_t k = pool.GetSampleCount();
            if (k == 0)
                continue;
            // A picture without times takes its nominal place in decode order.
            if (!packet.timed)
                packet.pts = packet.dts = int64_t(samplesWritten) * 1000000 * rateDen / rateNum;
            // One packet is one picture; should it hold more, they share its times.
            const std::deque<int64_t> pts(k, packet.pts), dts(k, packet.dts);
            const std::deque<uint8_t> keys(k, packet.key ? 1 : 0);
            pool.SetSampleTimes(pts, dts, keys);
            if (writer->WriteVideoSamplesTimed(pool) != 0)
                return writeFailed();
            // Also the clock for untimed pictures, in microseconds: after 30 samples at 30000/1001
            // the next gets 30 * 1000000 * 1001 / 30000 = 1001000.
            samplesWritten += int(k);
        } else {
            const size_t stream = size_t(packet.stream - 1);
            if (stream >= trackOfStream.size() || trackOfStream[stream] < 0 || packet.data.empty())
                continue;
            SampleBuffer sample;
            if (sample.Init(packet.data.size(), nullptr) != GenericBuffer::ERROR_OKAY ||
                sample.Write(packet.data.data(), packet.data.size()) != GenericBuffer::ERROR_OKAY)
                return writeFailed();
            sample.Seek(0, 0);
            if (writer->WriteSoundPacket(uint32_t(trackOfStream[stream]), sample,
                                         uint32_t(encoder->audioFrameSize(int(stream)))) != 0)
                return writeFailed();
        }
    }
    return true;
}

bool ZVideoEncoderPipeline264_MOV::writeImage(const ZImage& image)
{
    if (!opened || closed || failed)
        return false;
    if (!copyImageToBgrRows(image, frame.data(), width, height, stride))
        return fail(QStringLiteral("The picture to encode is not an 8-bit RGB picture."));
    return encodeFrame(frame.data(), stride) && writeEncodedSamples();
}

// The spare picture stays unused, because the lines are converted directly into the frame buffer.
bool ZVideoEncoderPipeline264_MOV::writeCachedImage(ZImageCached& image, ZImage&)
{
    if (!opened || closed || failed)
        return false;
    QString why;
    if (!copyCachedToBgrRows(image, frame.data(), width, height, stride, &why))
        return fail(why);
    return encodeFrame(frame.data(), stride) && writeEncodedSamples();
}

// The data must hold height rows of stride bytes, padding included; it goes to the encoder without
// passing through the frame buffer.
bool ZVideoEncoderPipeline264_MOV::writeRawFrame(const uint8_t* data)
{
    if (!data)
        return false;
    return encodeFrame(data, stride) && writeEncodedSamples();
}

bool ZVideoEncoderPipeline264_MOV::writeTimeCode(const StartTimeCode* timeCode)
{
    if (!opened)
        return false;
    // Uses the stream's own rate, which is known only after open() and may differ from the
    // caller's.
    return writeStartTimeCode(*writer, timeCode, double(rateNum) / double(rateDen));
}

void ZVideoEncoderPipeline264_MOV::close()
{
    // A second call, or one without an open file, does nothing.
    if (closed || !writer->IsOpen())
        return;
    closed = true;
    if (encoder && opened && !failed) {
        // A failed finish is reported, but the packets already available are still written.
        if (!encoder->finish())
            messageConnector()->error(QString::fromStdString(encoder->errorText()));
        // The result can be ignored: a failed write has reported itself and set failed, which also
        // silences a second message below.
        writeEncodedSamples();
    }
    // The sound plays from its first input sample (the AAC priming is skipped) for as long as the
    // pictures last, not into the padding of its last frame.
    double soundStart = 0.0;
    for (size_t i = 0; audio && i < soundOf.size(); ++i) {
        if (soundOf[i] < 0)
            continue;
        const AudioOutputStream& out = audio->output(int(i));
        if (out.sampleRate > 0) {
            // With a priming of 1024 samples at 48000 Hz playback starts 0.0213 s in; 480000
            // delivered samples give a played duration of 10 s.
            soundStart = double(encoder->audioPriming(soundOf[i])) / out.sampleRate;
            writer->SetSoundPlayedDuration(double(out.samplesDelivered) / out.sampleRate);
        }
        // The first output that has an encoder stream sets both values for the file.
        break;
    }
    // A file whose pictures did not all reach the disk was reported already.
    if (writer->Close(true, 0.0, soundStart) != 0 && !failed)
        writeFailed();
}

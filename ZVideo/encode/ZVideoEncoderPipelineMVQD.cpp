/*
 * Turns rendered frames into independently encoded pictures and, in the MOV variant, stores them
 * with PCM sound in a QuickTime file. Both ways in, a ZImage or raw rows, fill the shared picture
 * buffer bottom row first and meet in encodeSample, which stamps the metadata, encodes, and hands
 * the bytes to the virtual writeEncodedSample. open must succeed first, since it sets the size,
 * stride, rate and handles that the frame methods rely on. The MOV open runs the base open before
 * adding its tracks, and its writer then receives video and sound in turn, frame by frame.
 */
#include "encode/ZVideoEncoderPipelineMVQD.h"

#include "MvqdCodec.h"
#include "ZCodecEncoder.h"
#include "ZCodecIndex.h"
#include "encode/VideoOutputRules.h"
#include "encode/ZAudioTranscoder.h"
#include "encode/ZVideoEncoderMovSupport.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace Vexan::MovParserLib;

namespace {

// Packs four characters with the first in the highest byte: "TIMC" gives 0x54494D43. The array
// type admits only a four-letter literal with its terminator, and the casts through uint8_t keep a
// negative char from spreading its sign bits over the other letters.
constexpr uint32_t tag(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

struct Quality
{
    uint32_t format, quality;
};

// Maps the rules' quality number to an encoded format and the codec's own quality value, which do
// not run in step: 1 gives 4, 2 gives 1. Any number outside 0 to 2, negative ones included, takes
// the default row.
Quality qualityFor(int rulesQuality)
{
    switch (rulesQuality) {
    case 0:
        return {MVQD_ENCODED_FORMAT_RGBA_4444, 3};
    case 1:
        return {MVQD_ENCODED_FORMAT_YUV_422, 4};
    case 2:
        return {MVQD_ENCODED_FORMAT_YUV_422, 1};
    default:
        return {MVQD_ENCODED_FORMAT_YUV_422, 0};
    }
}

} // namespace

ZVideoEncoderPipelineMVQD::~ZVideoEncoderPipelineMVQD()
{
    // open can fail between creating the two handles, so each is tested on its own. They live
    // until here because the base close() does nothing.
    if (metadata)
        MVQD_MetadataClose(metadata);
    if (encoder)
        MVQD_CloseEncoder(encoder);
}

void ZVideoEncoderPipelineMVQD::updateTimecode(bool withBase)
{
    // A rate below one frame a second counts one frame a second.
    const uint64_t f = std::max<uint64_t>(1, uint64_t(frameRate > 0.0f ? frameRate : 0.0f));
    // Takes the number of this frame and moves the counter on, so after the call frameCounter is
    // one past the frame described. At 29.97 the rate f is 29, and frame 100 reads 00:00:03:13
    // (100 / 29 = 3, remainder 13). Hours wrap at 24.
    const uint64_t k = frameCounter++;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", int((k / (f * 3600)) % 24), int((k / (f * 60)) % 60),
                  int((k / f) % 60), int(k % f));
    // The length 11 counts the characters of HH:MM:SS:FF without the terminator.
    MVQD_MetadataAdd(metadata, tag("TIMC"), 1, 11, text, 0);
    if (withBase) {
        const uint8_t base = uint8_t(f);
        MVQD_MetadataAdd(metadata, tag("TIMB"), 4, 1, &base, 0);
    }
    const uint32_t unique = uint32_t(uniqueFrameCounter++);
    MVQD_MetadataAdd(metadata, tag("UFRM"), 2, 4, &unique, 0);
}

bool ZVideoEncoderPipelineMVQD::open(const QString&, int& w, int& h, float& rate, int, int, ZAudioTranscoder* transcoder,
                                     VideoOutputRules rules, SphericalMetadataSettings*)
{
    // Without sound sources the member stays null, which is how the MOV variant knows to add no
    // sound tracks.
    if (transcoder && transcoder->hasSources()) {
        ZMessageConnector::forwardError(transcoder->messageConnector(), messageConnector());
        audio = transcoder;
    }
    // Works on the caller's own variables, so the caller sees the adjusted size. It has to come
    // before the size is stored, because stride, picture buffer and encoder setup all derive from
    // it.
    alignVideoSize(w, h);
    width = w;
    height = h;
    frameRate = rate;
    const Quality q = qualityFor(rules.quality);
    if (MVQD_OpenEncoder(&encoder, nullptr) != MVQD_OKAY) {
        messageConnector()->error(QStringLiteral("Cannot initialize Morvane encoder"));
        return false;
    }
    if (MVQD_MetadataOpen(&metadata) != MVQD_OKAY)
        return false;
    // Puts the first timecode and the whole-frame rate into the metadata before encoding is
    // prepared. The call advances both counters, so they are set back to 0 afterwards; otherwise
    // the first real frame would be stamped as frame 1.
    updateTimecode(true);
    frameCounter = 0;
    uniqueFrameCounter = 0;
    const uint32_t channels = 1;
    MVQD_MetadataAdd(metadata, tag("VCHN"), 2, 4, &channels, 0);
    uint32_t formats[256] = {};
    uint32_t count = 0;
    if (MVQD_GetInputFormats(encoder, formats, 256, &count) != MVQD_OKAY)
        return false;
    // Four bytes per pixel without padding: a width of 1920 gives rows of 7680 bytes.
    stride = width * 4;
    if (MVQD_PrepareToEncode(encoder, uint32_t(width), uint32_t(height), MVQD_PIXEL_BGRA, q.format, 0, q.quality) != MVQD_OKAY)
        return false;
    return true;
}

bool ZVideoEncoderPipelineMVQD::encodeSample(const uint8_t* data)
{
    // Must precede the attach below, so that the metadata handed to the encoder describes this
    // frame and not the one before.
    updateTimecode(false);
    const uint8_t* sample = nullptr;
    size_t size = 0;
    if (MVQD_MetadataAttach(encoder, metadata) != MVQD_OKAY || MVQD_EncodeSample(encoder, data, size_t(stride)) != MVQD_OKAY ||
        MVQD_GetSampleData(encoder, &sample, &size) != MVQD_OKAY)
        return false;
    // updateTimecode has already moved the counter past this frame, hence the minus one: the first
    // frame is written with index 0. The subclass reports 0 for success, which becomes true here.
    return writeEncodedSample(uint32_t(frameCounter - 1), sample, size) == 0;
}

bool ZVideoEncoderPipelineMVQD::writeImage(const ZImage& image)
{
    if (!encoder || image.isEmpty() || image.bitsPerComponent() != 8 || image.componentsPerPixel() < 3)
        return false;
    // Clears the whole buffer for each frame, because an image smaller than the output leaves
    // pixels unwritten that would otherwise still show the previous frame.
    picture.assign(size_t(height) * size_t(stride), 0);
    // Copies only the area both have in common: a larger image is cropped at its right and bottom,
    // a smaller one sits in the top left corner. Nothing is scaled.
    const int w = std::min<int>(int(width), image.width()), h = std::min<int>(int(height), image.height());
    const int step = image.bytesPerPixel();
    const bool alpha = image.componentsPerPixel() >= 4;
    for (int y = 0; y < h; ++y) {
        // Bottom-up: the picture's last row comes first.
        const uint8_t* in = image.line(y);
        uint8_t* out = picture.data() + size_t(height - 1 - y) * size_t(stride);
        for (int x = 0; x < w; ++x, in += step, out += 4) {
            // Swaps red and blue on the way from RGB to BGR order. An image of three components
            // gets an opaque alpha of 255.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = alpha ? in[3] : 255;
        }
    }
    return encodeSample(picture.data());
}

bool ZVideoEncoderPipelineMVQD::writeRawFrame(const uint8_t* data)
{
    if (!encoder || !data)
        return false;
    // No clearing is needed here, since the loop overwrites every row. The caller's data must hold
    // height times stride bytes; with a height of 1080, its row 0 lands in row 1079.
    picture.resize(size_t(height) * size_t(stride));
    for (int64_t y = 0; y < height; ++y)
        std::memcpy(picture.data() + size_t(height - 1 - y) * size_t(stride), data + size_t(y) * size_t(stride), size_t(stride));
    return encodeSample(picture.data());
}

// ---------------------------------------------------------------------------------------------

ZVideoEncoderPipelineMVQD_MOV::~ZVideoEncoderPipelineMVQD_MOV() = default;

bool ZVideoEncoderPipelineMVQD_MOV::open(const QString& fileName, int& w, int& h, float& rate, int pal, int frameCount,
                                         ZAudioTranscoder* transcoder, VideoOutputRules rules,
                                         SphericalMetadataSettings* spherical)
{
    // Comes first because the track set up below uses the aligned width and height and the frame
    // rate that the base stores.
    if (!ZVideoEncoderPipelineMVQD::open(fileName, w, h, rate, pal, frameCount, transcoder, rules, spherical))
        return false;
    if (writer.Open(fileName, 0) != 0) {
        messageConnector()->error(QStringLiteral("Cannot create MOV file for '%1'").arg(fileName));
        return false;
    }
    const std::string compressor = "Vexan Morvane HD SDK";
    // The time scale is the rate times 1000 and a frame lasts 1000 ticks, so 29.97 becomes 29970
    // ticks a second and keeps its fraction.
    const uint32_t scale = uint32_t(std::round(frameRate * 1000.0f));
    if (writer.AddVideoTrack(uint32_t(width), uint32_t(height), 1000, scale, 1, 1, 24, fourCC('M', 'V', 'Q', 'D'),
                             fourCC('m', 'o', 'r', 'v'), nullptr, &compressor) != 0)
        return false;
    if (!writeSphericalTags(writer, spherical))
        return false;
    if (audio) {
        uint32_t fourcc = 0;
        int channels = 0, bits = 0, bytes = 0, sampleRate = 0;
        bool consistent = audio->outputCount() > 0;
        // Collects one value shared by all outputs. Zero means unknown and is passed over, the
        // first other value is kept, and a later different one clears the flag: 0, 2, 2 passes
        // with 2, while 2, 6 fails.
        auto keep = [&consistent](auto& kept, auto value) {
            if (value == 0)
                return;
            if (kept == 0)
                kept = value;
            else if (kept != value)
                consistent = false;
        };
        for (int i = 0; i < audio->outputCount(); ++i) {
            const AudioOutputStream& o = audio->output(i);
            keep(fourcc, o.fourCC);
            keep(channels, o.channels);
            keep(bits, o.bitsPerSample);
            keep(bytes, o.bytesPerSample);
            keep(sampleRate, o.sampleRate);
        }
        // A value that is still zero was given by no output, and a track cannot be described
        // without it. A transcoder with no outputs also ends here, as the flag then starts out
        // false.
        if (!consistent || !fourcc || !channels || !bits || !bytes || !sampleRate) {
            messageConnector()->error(QStringLiteral("Inconsistent output audio channels.\nStream must have same codec, "
                                                     "number of channels, same sample sizes, and same sample rates"));
            return false;
        }
        // Tracks are added in the order of the outputs, because writeEncodedSample later uses the
        // output's number as the track's.
        for (int i = 0; i < audio->outputCount(); ++i) {
            uint32_t index = 0;
            if (writer.AddSoundTrack(&index, uint32_t(channels), uint32_t(sampleRate), fourCC('s', 'o', 'w', 't'), nullptr) != 0)
                return false;
            // The speakers of the channels, those of the usual layout of their count when the
            // source names none.
            uint64_t mask = audio->output(i).channelMask;
            // A mask is also replaced when it names the wrong number of speakers, such as two bits
            // set for six channels.
            if (__builtin_popcountll(mask) != channels)
                mask = codecUsualChannelMask(channels);
            if (writer.SetSoundChannelMask(index, mask) != 0)
                return false;
        }
    }
    return true;
}

int ZVideoEncoderPipelineMVQD_MOV::writeEncodedSample(uint32_t frameIndex, const uint8_t* data, size_t size)
{
    SampleBuffer sample;
    // The sample is only read: the buffer borrows the encoder's bytes.
    if (sample.Init(size, const_cast<uint8_t*>(data)) != GenericBuffer::ERROR_OKAY)
        return int(MOV_LAYER_BUFFER);
    // Every picture is encoded on its own, so each can be a starting point for seeking.
    sample.syncSample = true;
    if (const uint32_t e = writer.WriteVideoSamples(sample, 0))
        return int(e);
    if (audio) {
        int64_t num = 0, den = 1;
        codecRateFraction(double(frameRate), &num, &den);
        // Asks for sound up to the end of this picture, counted from the start of the file: frame
        // index 0 asks for one frame's worth in total, index 9 for ten.
        audio->fillForFrames(int64_t(frameIndex) + 1, num, den);
        for (int i = 0; i < audio->outputCount(); ++i) {
            PcmBuffer& pcm = audio->output(i).pcm;
            // An output with nothing ready for this frame gets no block, and the remaining outputs
            // are still served.
            if (pcm.samples() <= 0)
                continue;
            SampleBuffer block;
            if (block.Init(uint64_t(pcm.samplesToBytes(pcm.samples())), pcm.ptr()) != GenericBuffer::ERROR_OKAY)
                return int(MOV_LAYER_BUFFER);
            if (const uint32_t e = writer.WriteSoundSamples(uint32_t(i), block, uint32_t(pcm.samples())))
                return int(e);
        }
    }
    return 0;
}

void ZVideoEncoderPipelineMVQD_MOV::close()
{
    ZVideoEncoderPipelineMVQD::close();
    // The file may never have been opened, as when the base open failed, and then there is nothing
    // to close.
    if (writer.IsOpen())
        writer.Close(false, 0.0, 0.0);
}

bool ZVideoEncoderPipelineMVQD_MOV::writeTimeCode(const StartTimeCode* timeCode)
{
    // Relies on the frame rate stored by open, so it has to be called after it.
    return writeStartTimeCode(writer, timeCode, double(frameRate));
}

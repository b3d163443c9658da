/*
 * Reads pictures and PCM sound from one MOV file along two paths that share the reader and are
 * torn down together by release. For pictures, open prepares the decoder and lays out outBuffer,
 * decodeFrame fills that buffer and getFrameRGB turns it into RGB pixels. For sound, open sets up
 * the tracks it can read, and readAudio turns a position counted in audio frames into a range of
 * packets, loads them into the scratch vector and copies the wanted part into the track's PCM
 * buffer. A track whose format is 0 was not set up, and whatever goes through setUp treats it as
 * absent.
 */
#include "decode/ZVideoDecoderPipelineMVQD.h"

#include "QuotedValue.h"

#include <QObject>

#include <cmath>
#include <cstdlib>
#include <cstring>

using Vexan::MovParserLib::fourCC;
using Vexan::MovParserLib::MovFileReader;
using Vexan::MovParserLib::SampleBuffer;

namespace {

constexpr uint32_t MVQD = fourCC('M', 'V', 'Q', 'D');

} // namespace

// Decides which tracks open sets up. A format added here must have audio frames of one fixed size,
// because readAudio finds its starting byte by multiplying frames by bytesPerFrame.
bool ZVideoDecoderPipelineMVQD::isPcmFormat(uint32_t format)
{
    for (uint32_t f : {Vexan::MovParserLib::fourCC('f', 'l', '6', '4'), Vexan::MovParserLib::fourCC('i', 'n', '1', '6'), Vexan::MovParserLib::fourCC('i', 'n', '2', '4'),
                       Vexan::MovParserLib::fourCC('i', 'n', '3', '2'), Vexan::MovParserLib::fourCC('s', '1', '6', 'l'), Vexan::MovParserLib::fourCC('s', '2', '4', 'l'),
                       Vexan::MovParserLib::fourCC('s', '3', '2', 'l'), Vexan::MovParserLib::fourCC('s', 'o', 'w', 't'), Vexan::MovParserLib::fourCC('t', 'w', 'o', 's')})
        if (format == f)
            return true;
    return false;
}

namespace {

QString fourCCText(uint32_t code)
{
    // The first character sits in the top byte, so the code is taken apart from the top down. The
    // explicit length 4 keeps a zero byte inside a damaged code from cutting the text short.
    const char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    return QString::fromLatin1(text, 4);
}

} // namespace

ZVideoDecoderPipelineMVQD::ZVideoDecoderPipelineMVQD() = default;

ZVideoDecoderPipelineMVQD::~ZVideoDecoderPipelineMVQD()
{
    release();
}

// Runs both before an open and at destruction, so it has to work on a half-opened or already
// released object: each handle is tested or may be null, and is cleared once closed. Assigning a
// fresh SoundTrack sets format back to 0, which makes the track absent for setUp.
void ZVideoDecoderPipelineMVQD::release()
{
    if (reader)
        reader->Close();
    reader.reset();
    if (decoder)
        MVQD_CloseDecoder(decoder);
    decoder = nullptr;
    if (metadata)
        MVQD_CloseMetadata(metadata);
    metadata = nullptr;
    for (SoundTrack& t : sound)
        t = SoundTrack();
    // The buffer comes from std::aligned_alloc, so it must go back through std::free and not
    // through delete.
    std::free(outBuffer);
    outBuffer = nullptr;
    outSize = 0;
    packets.clear();
    packets.shrink_to_fit();
}

bool ZVideoDecoderPipelineMVQD::open(const QString& fileName, int /*stream*/)
{
    release();
    currentFrame = 0;
    openedName = fileName;
    failureReported = false;
    reader.reset(new MovFileReader);
    if (reader->Open(fileName) != 0) {
        messageConnector()->error(QObject::tr("Cannot open (input) MOV file '%1'").arg(quotedValue(fileName)));
        reader.reset();
        return false;
    }

    // A video part that fails does not end the function: the sound tracks are still set up and
    // reported on, and only the returned value tells that the pictures are unusable.
    bool result = false;
    uint32_t codec = 0;
    // The order matters: the codec is asked for only when there is video, and a decoder is created
    // only for the one codec it can read.
    if (reader->HasVideo() && reader->GetVideoCodec(&codec) == 0 && codec == MVQD &&
        MVQD_OpenDecoder(&decoder, nullptr) == MVQD_OKAY) {
        const int32_t metadataStatus = MVQD_OpenMetadata(&metadata);
        SampleBuffer sample;
        if (reader->ReadVideoSample(1, sample) == 0) {
            const int32_t prepared = prepareDecoder(sample.GetData(), size_t(sample.GetDataSize()));
            result = prepared == 0 && decoder && metadataStatus == MVQD_OKAY;
        }
    }

    if (reader->HasSound()) {
        // The array sound has MaxSoundTracks places, so tracks beyond that number are not looked
        // at.
        const int tracks = std::min<int>(int(reader->GetSoundTrackCount()), MaxSoundTracks);
        for (int i = 0; i < tracks; ++i) {
            uint32_t channels = 0, rate = 0, format = 0;
            if (reader->GetSoundChannels(uint32_t(i), &channels, &rate, &format) != 0)
                continue;
            if (isPcmFormat(format))
                setUpSoundTrack(i, channels, rate, format);
            else
                messageConnector()->error(QObject::tr("Audio codec '") + fourCCText(format) +
                                          QStringLiteral("' is not supported for track #") + QString::number(i));
        }
    }
    return result;
}

// Learns the picture sizes from one sample, prepares the decoder for BGRa output and allocates the
// buffer that decodeFrame writes into. Any non-zero result makes open fail.
int32_t ZVideoDecoderPipelineMVQD::prepareDecoder(const uint8_t* data, size_t size)
{
    uint32_t value = 0;
    MVQD_GetSampleInfo(data, size, 6, &value);
    MVQD_GetSampleInfo(data, size, 7, &value);
    uint32_t shown[6] = {};
    // The answers are stored at the index of their tag, which is why the array has six places for
    // four questions. The first failure returns before the decoder is touched.
    for (uint32_t tag : {0u, 1u, 2u, 5u})
        if (const int32_t e = MVQD_GetSampleInfo(data, size, tag, &shown[tag]))
            return e;
    uint32_t w = 0, h = 0, format = 0;
    if (const int32_t e = MVQD_PrepareToDecode(decoder, 0, 0, MVQD_PIXEL_BGRa, 1, 0, data, size, &w, &h, &format))
        return e;
    preparedWidth = int(w);
    preparedHeight = int(h);
    outputFormat = format;
    // A size of 0 in the sample means that it names none, and the prepared size stands in for it.
    displayWidth = shown[1] ? int(shown[1]) : preparedWidth;
    displayHeight = shown[2] ? int(shown[2]) : preparedHeight;
    if (const int32_t e = MVQD_GetPixelSize(format, &bytesPerPixel))
        return e;
    // The buffer is laid out in rows whose byte length is a multiple of 16. With 4 bytes a pixel,
    // 1920 x 1080 fits as it is: pitch 7680, 1080 rows. 1922 x 1082 is widened to 1936 x 1088,
    // giving a pitch of 7744 and 8425472 bytes.
    if (w % 16 == 0 && h % 8 == 0) {
        outAlignedWidth = int(w);
        outPitch = int((w * bytesPerPixel + 15) / 16 * 16);
        outAlignedHeight = int(h);
    } else {
        outAlignedWidth = int((w + 15) / 16 * 16);
        outPitch = int(uint32_t(outAlignedWidth) * bytesPerPixel);
        outAlignedHeight = int((h + 7) / 8 * 8);
    }
    outSize = size_t(outPitch) * size_t(outAlignedHeight);
    std::free(outBuffer);
    // The requested size is rounded up to a multiple of the alignment, as aligned_alloc expects;
    // outSize keeps the unrounded number.
    outBuffer = static_cast<uint8_t*>(std::aligned_alloc(16, (outSize + 15) / 16 * 16));
    if (!outBuffer) {
        outSize = 0;
        return 2;
    }
    return 0;
}

// Gathers what readAudio needs to turn audio frames into packets and bytes. It expects i to be
// below MaxSoundTracks and the reader to be open.
void ZVideoDecoderPipelineMVQD::setUpSoundTrack(int i, uint32_t channels, uint32_t sampleRate, uint32_t format)
{
    SoundTrack& t = sound[size_t(i)];
    int16_t bits = 0;
    reader->GetSoundBitsPerSample(uint32_t(i), &bits);
    t.bitsPerSample = bits;
    t.channels = channels;
    t.sampleRate = sampleRate;
    t.bytesPerFrame = uint32_t(bits / 8) * channels;
    // readAudio divides by this value, so it must not be 0, as it would be for a depth below 8
    // bits or a track without channels.
    if (t.bytesPerFrame == 0)
        t.bytesPerFrame = 4;
    SampleBuffer first;
    uint32_t read = 0;
    t.framesPerPacket = 1;
    // The size of the first packet tells how many audio frames a packet holds. For 16-bit stereo a
    // frame is 4 bytes, so a first packet of 4096 bytes means 1024 frames, while one of 4 bytes
    // leaves the value at 1.
    if (reader->ReadSoundSamples(uint32_t(i), 0, 1, &read, first) == 0 && first.GetDataSize() > 0 &&
        uint64_t(first.GetDataSize()) != t.bytesPerFrame)
        t.framesPerPacket = std::max<uint32_t>(1, uint32_t(uint64_t(first.GetDataSize()) / t.bytesPerFrame));
    uint32_t bytesPerPacket = 0;
    // This nominal packet size only serves to size the scratch memory in readAudio. Without an
    // answer from the file it is computed, for example 2 channels x 1024 frames x 2 bytes = 4096.
    if (reader->GetSoundBytesPerFrame(uint32_t(i), &bytesPerPacket) == 0 && bytesPerPacket > 0)
        t.bytesPerPacket = bytesPerPacket;
    else
        t.bytesPerPacket = channels * t.framesPerPacket * uint32_t(bits / 8);
    t.pcm.reset(new PcmBuffer);
    t.pcm->init(1000, int(channels), bits / 8);
    // Set last, because a non-zero format is what makes setUp accept the track.
    t.format = format;
}

// The common gate of the sound methods that need a prepared track: null for an index out of range
// and for a track that open left out. Its result is const, so methods that move the position index
// sound again after this check.
const ZVideoDecoderPipelineMVQD::SoundTrack* ZVideoDecoderPipelineMVQD::setUp(int audioStream) const
{
    if (audioStream < 0 || audioStream >= MaxSoundTracks || sound[size_t(audioStream)].format == 0)
        return nullptr;
    return &sound[size_t(audioStream)];
}

uint32_t ZVideoDecoderPipelineMVQD::fourCC()
{
    return codecPixelCode("RGB3");
}

const char* ZVideoDecoderPipelineMVQD::fourCCString()
{
    return "RGB3";
}

// For a sound track the count is in packets, not in audio frames; seekAudioToFrame multiplies it
// by framesPerPacket for that reason. A stream that does not exist gives 0.
int ZVideoDecoderPipelineMVQD::frameCount(int stream)
{
    if (!reader || stream < 0)
        return 0;
    uint32_t count = 0;
    if (stream == 0) {
        if (reader->HasVideo())
            reader->GetVideoSampleCount(&count);
    } else if (reader->HasSound() && uint32_t(stream - 1) < reader->GetSoundTrackCount()) {
        reader->GetSoundSampleCount(uint32_t(stream - 1), &count);
    }
    return int(count);
}

int ZVideoDecoderPipelineMVQD::frameByteSize()
{
    return width() * height() * int(bytesPerPixel);
}

int ZVideoDecoderPipelineMVQD::width()
{
    return displayWidth;
}

int ZVideoDecoderPipelineMVQD::height()
{
    return displayHeight;
}

// 0 stands for an unknown rate; seekAudioToFrame tests for it before dividing.
double ZVideoDecoderPipelineMVQD::frameRate(int /*stream*/)
{
    double rate = 0;
    if (!reader || !reader->HasVideo() || reader->GetVideoFrameRate(&rate) != 0)
        return 0;
    return rate;
}

int ZVideoDecoderPipelineMVQD::pal(int stream)
{
    const double rate = frameRate(stream);
    return rate == 25.0 || rate == 50.0 ? 1 : 0;
}

uint32_t ZVideoDecoderPipelineMVQD::codecFourCC()
{
    uint32_t codec = 0;
    if (!reader || !reader->HasVideo() || reader->GetVideoCodec(&codec) != 0)
        return 0;
    return codec;
}

// Reads the compressed sample and decodes it straight into outBuffer; RGB pixels are made only
// when somebody asks for them or when the caller supplied its own memory. The mode has no effect
// here.
int ZVideoDecoderPipelineMVQD::decodeFrame(int frame, int /*mode*/)
{
    if (!reader || !decoder || !outBuffer)
        return 5;
    if (frame < 0)
        return 5;
    SampleBuffer sample;
    if (reader->ReadVideoSample(uint32_t(frame), sample) != 0) {
        reportFrameFailure(frame, QStringLiteral("its sample cannot be read"));
        return 5;
    }
    const int32_t status =
        MVQD_DecodeSample(decoder, sample.GetData(), size_t(sample.GetDataSize()), outBuffer, size_t(outPitch));
    if (status != MVQD_OKAY)
        reportFrameFailure(frame, status == MVQD_ERROR_BAD_SAMPLE ? QStringLiteral("its sample is damaged")
                                                                  : QStringLiteral("decoder status %1").arg(status));
    // The position moves on even when the decoder refuses the sample, so decodeNextFrame gets past
    // a damaged frame. A sample that could not be read returned earlier and is asked for again.
    currentFrame = frame;
    // After setFrameBuffer, picture is laid out in the caller's memory, so converting here
    // delivers the frame without a further call.
    if (outsideBufferMode)
        getFrameRGB(picture);
    return status;
}

void ZVideoDecoderPipelineMVQD::reportFrameFailure(int frame, const QString& reason)
{
    if (failureReported)
        return;
    failureReported = true;
    messageConnector()->error(
        QStringLiteral("The video '%1' cannot be read at frame %2: %3").arg(quotedValue(openedName)).arg(frame).arg(reason));
}

int ZVideoDecoderPipelineMVQD::decodeNextFrame(int mode)
{
    // currentFrame has 64 bits, so one more than INT32_MAX is 2147483648 and not a wrapped
    // negative number; the test catches it before the conversion to int.
    if (currentFrame + 1 > INT32_MAX)
        return 5;
    return decodeFrame(int(currentFrame + 1), mode);
}

ZImage ZVideoDecoderPipelineMVQD::readFrame(int frame, int mode)
{
    // After a non-zero status nothing is converted here, and the caller gets whatever picture
    // already holds.
    if (decodeFrame(frame, mode) == 0)
        getFrameRGB(picture);
    return picture;
}

void ZVideoDecoderPipelineMVQD::getFrameRGB(ZImage& out)
{
    const int w = width(), h = height();
    if (w <= 0 || h <= 0)
        return;
    // An image that already has the right size keeps its memory. This is what leaves picture in
    // the caller's buffer once setFrameBuffer has put it there.
    if (out.isEmpty() || out.width() != w || out.height() != h)
        out.allocate(w, h, ZImage::RGB, 8, true);
    if (out.isEmpty() || !outBuffer)
        return;
    // The display size never exceeds the prepared size the buffer was laid out for.
    const int rows = std::min(h, preparedHeight), columns = std::min(w, preparedWidth);
    for (int r = 0; r < rows; ++r) {
        // Rows are found by the pitch, not by the width: at 1922 pixels a row has 7688 bytes of
        // picture but starts 7744 bytes after the one before.
        const uint8_t* s = outBuffer + size_t(r) * size_t(outPitch);
        uint8_t* d = out.line(r);
        // The source has four bytes a pixel in the order blue, green, red, alpha; the target takes
        // three in the order red, green, blue, and alpha is dropped.
        for (int x = 0; x < columns; ++x, s += 4, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
}

void ZVideoDecoderPipelineMVQD::setFrameBuffer(uint8_t* memory)
{
    outsideBufferMode = memory != nullptr;
    if (!memory)
        return;
    // picture is first allocated normally to obtain its geometry, then allocated again over the
    // given memory with the same line length. The frame size must therefore be known, which takes
    // a successful open.
    if (picture.isEmpty())
        picture.allocate(width(), height(), ZImage::RGB, 8);
    if (picture.isEmpty())
        return;
    const int w = picture.width(), h = picture.height(), bits = picture.bitsPerComponent();
    const int stride = int(picture.bytesPerLine());
    picture.release();
    picture.allocate(w, h, ZImage::RGB, bits, false, memory, stride);
}

const uint8_t* ZVideoDecoderPipelineMVQD::frameData()
{
    // The conversion runs at each call, so the bytes belong to the frame decoded last.
    getFrameRGB(picture);
    return picture.isEmpty() ? nullptr : picture.data();
}

void ZVideoDecoderPipelineMVQD::copyFrame(void* destination)
{
    const uint8_t* data = frameData();
    if (!data || !destination)
        return;
    std::memcpy(destination, data, size_t(picture.width()) * size_t(picture.height()) * size_t(picture.bytesPerPixel()));
}

// ---------------------------------------------------------------------------------------------
// Sound

int ZVideoDecoderPipelineMVQD::audioStreamCount()
{
    // Counts the file's tracks, including those open left out; for these audioFourCC gives 0 and
    // readAudio reads nothing.
    return reader && reader->HasSound() ? int(reader->GetSoundTrackCount()) : 0;
}

bool ZVideoDecoderPipelineMVQD::hasAudio()
{
    return reader && reader->HasSound();
}

uint32_t ZVideoDecoderPipelineMVQD::audioFourCC(int audioStream)
{
    const SoundTrack* t = setUp(audioStream);
    return t ? t->format : 0;
}

// Asks the reader and not the prepared track, so it also answers for a track whose format is not
// supported.
int ZVideoDecoderPipelineMVQD::audioSampleRate(int audioStream)
{
    uint32_t rate = 0;
    if (reader && audioStream >= 0)
        reader->GetSoundSampleRate(uint32_t(audioStream), &rate);
    return int(rate);
}

int ZVideoDecoderPipelineMVQD::audioChannels(int audioStream)
{
    int32_t channels = 0;
    if (reader && audioStream >= 0)
        reader->GetSoundChannelCount(uint32_t(audioStream), &channels);
    return channels;
}

// Mask 0x3F has six bits: it is kept for a track of six channels and replaced by 0 for a stereo
// one.
uint64_t ZVideoDecoderPipelineMVQD::audioChannelMask(int audioStream)
{
    uint64_t mask = 0;
    if (reader && audioStream >= 0 && reader->GetSoundChannelMask(uint32_t(audioStream), &mask) != 0)
        mask = 0;
    // A mask of another count than the channels read would misplace them.
    return __builtin_popcountll(mask) == audioChannels(audioStream) ? mask : 0;
}

int ZVideoDecoderPipelineMVQD::audioBitsPerSample(int audioStream)
{
    int16_t bits = 0;
    if (reader && audioStream >= 0)
        reader->GetSoundBitsPerSample(uint32_t(audioStream), &bits);
    return bits;
}

int ZVideoDecoderPipelineMVQD::audioBytesPerSample(int audioStream)
{
    return audioBitsPerSample(audioStream) / 8;
}

// Goes from frame to whole milliseconds and from there to audio frames, rounding down twice. Frame
// 1 at 30 frames per second starts at 33 ms, which at 8000 Hz is position 264.
void ZVideoDecoderPipelineMVQD::seekAudioToFrame(int frame, int /*videoStream*/, int audioStream)
{
    const SoundTrack* t = setUp(audioStream);
    const double rate = frameRate(0);
    // Written as a negated comparison so that a rate that is not a number is turned away along
    // with 0 and negative ones.
    if (!t || !(rate > 0) || t->sampleRate == 0 || frame < 0)
        return;
    // A damaged frame rate (a frame lasting hours) can put the frame beyond any sample count:
    // such a seek goes to the track's end instead of converting a value no 64-bit count holds.
    const double ms = std::floor(double(frame) * (1000.0 / rate));
    uint64_t position = 0;
    if (!Vexan::MovParserLib::wholeTimeToUint64(std::floor(ms / (1000.0 / double(t->sampleRate))), &position)) {
        // frameCount numbers sound tracks from 1, hence the added one. The cast to uint32_t undoes
        // its conversion to int, so a very large packet count does not turn negative before it is
        // widened.
        sound[size_t(audioStream)].position = uint64_t(uint32_t(frameCount(audioStream + 1))) * t->framesPerPacket;
        return;
    }
    sound[size_t(audioStream)].position = position;
}

// A negative position is ignored. One beyond the end is accepted, and readAudio then returns 0.
void ZVideoDecoderPipelineMVQD::setAudioPosition(int64_t samplePosition, int audioStream)
{
    if (setUp(audioStream) && samplePosition >= 0)
        sound[size_t(audioStream)].position = uint64_t(samplePosition);
}

// Reads whole packets and cuts the wanted frames out of them. With 1024 frames of 4 bytes to a
// packet, 1000 frames from position 1500 need packets 1 and 2; the copy starts 476 frames, or 1904
// bytes, into them, and the position ends at 2500. Where it returns 0 the position has not moved.
int ZVideoDecoderPipelineMVQD::readAudio(int sampleCount, int audioStream)
{
    const SoundTrack* found = setUp(audioStream);
    if (!reader || !found || !found->pcm || sampleCount <= 0)
        return 0;
    SoundTrack& t = sound[size_t(audioStream)];
    const uint64_t p = t.position, k = t.framesPerPacket;
    const uint64_t firstPacket = p / k;
    uint64_t count = (p + uint64_t(sampleCount)) / k - p / k;
    // A start inside a packet needs that packet as well, and a request shorter than a packet needs
    // at least one. With one frame per packet neither case arises and count equals sampleCount.
    if (p % k != 0 || count == 0)
        ++count;
    // The count above can reach one packet past the track's end; the track's own packets bound it.
    uint32_t available = 0;
    reader->GetSoundSampleCount(uint32_t(audioStream), &available);
    // This test also keeps the subtraction below from wrapping around.
    if (firstPacket >= available)
        return 0;
    count = std::min<uint64_t>(count, available - firstPacket);
    const uint64_t nominal = count * t.bytesPerPacket;
    // The scratch memory is shared by the tracks and only grows. It is replaced, not resized,
    // because its old contents are not needed.
    if (packets.size() < nominal) {
        try {
            packets = std::vector<uint8_t>(size_t(nominal));
        } catch (const std::bad_alloc&) {
            packets = std::vector<uint8_t>();
            return 0;
        }
    }
    // Packets of differing sizes lie back to back: the bytes read, not count packets of the
    // nominal size, are what the frames come from.
    uint32_t done = 0;
    uint64_t bytes = 0;
    if (reader->ReadSoundSampleRange(uint32_t(audioStream), uint32_t(firstPacket), uint32_t(count), packets.data(),
                                     packets.size(), &done, &bytes) != 0 ||
        done < count)
        return 0;
    const uint64_t offset = (p % k) * t.bytesPerFrame;
    // The inner minimum keeps the unsigned difference from wrapping when fewer bytes were read
    // than the offset skips: 1000 bytes with an offset of 1904 give 0 frames.
    const uint64_t frames = std::min<uint64_t>(uint64_t(sampleCount), (bytes - std::min(bytes, offset)) / t.bytesPerFrame);
    t.pcm->init(int(frames), int(t.channels), t.bitsPerSample / 8);
    if (frames)
        std::memcpy(t.pcm->ptr(), packets.data() + offset, size_t(t.pcm->samplesToBytes(int64_t(frames))));
    // The position advances by the frames delivered, not by those asked for, so the next read
    // continues without a gap after a short one.
    t.position += uint64_t(t.pcm->samples());
    return t.pcm->samples();
}

// The buffer belongs to the track: each readAudio overwrites it, and the next open or the
// destructor deletes it.
PcmBuffer* ZVideoDecoderPipelineMVQD::audioBuffer(int audioStream)
{
    const SoundTrack* t = setUp(audioStream);
    return t ? t->pcm.get() : nullptr;
}

uint32_t ZVideoDecoderPipelineMVQD::framesPerPacket(int audioStream) const
{
    const SoundTrack* t = setUp(audioStream);
    return t ? t->framesPerPacket : 0;
}

uint64_t ZVideoDecoderPipelineMVQD::audioPosition(int audioStream) const
{
    const SoundTrack* t = setUp(audioStream);
    return t ? t->position : 0;
}

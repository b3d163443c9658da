#pragma once
// The decoder object the system creates: at every open it chooses the back-end that suits the
// file name (image sequence, chaptered recording, intermediate-codec MOV, else the general codec
// back-end) and forwards every other operation to it. Beside it stands the probe, which reports
// the basic facts of a video file without keeping a decoder.

#include "decode/ChapteredFileName.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "StartTimeCode.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

// Start timecode of a recording as the container stores it.
using VideoStartTimeCode = Vexan::MovParserLib::StartTimeCode;

// What a file cut off before its end (a flat battery, a full card, a copy cut short) is told
// by, with what it holds of the frames its tables list: "<subject> is cut off: it holds 12 of the
// 90 frames it lists", "... it holds none of the 90 frames it lists" for one cut before its first
// whole picture; subject "it" in a reason, "The video '<name>'" in a message of its own.
QString cutOffText(const QString& subject, qint64 held, qint64 listed);

// The reason a file is refused that is no video at all (a text, random bytes, an empty file:
// its start is that of no container the decoders read): "it is not a video".
QString notAVideoText();

struct VideoFileInfo
{
    quint64 duration = 0;      // ms: frameCount x 1000 / frameRate
    qint64 frameCount = 0;
    // The video codec as the MOV sample description names it (first character in the most
    // significant byte) for MOV/MP4 files; the pixel code of the decoded frames (characters in
    // memory order) from the codec back-end; 0 for chaptered and image-sequence inputs.
    qint32 fourCC = 0;
    qint32 width = 0;
    qint32 height = 0;
    double frameRate = 0.0;
    bool isVexanFile = false;  // the file carries the camera maker's marks
    bool hasAudio = false;     // the file has sound its decoder reads
    VideoStartTimeCode startTimeCode;
    // Why the file cannot be read, in words (a chaptered recording's names the chapter); empty
    // when it can.
    QString problem;
};

class ZVideoDecoderPipeline : public ZVideoDecoderPipelineInterface
{
public:
    // Which back-end an open chose.
    enum class Backend { None, Sequence, Chaptered, Intermediate, Codec };

    ZVideoDecoderPipeline();
    ~ZVideoDecoderPipeline() override;

    // Chooses the back-end afresh, forwards its messages to this object's connector and opens
    // it; the back-end stays attached when its open fails.
    bool open(const QString& fileName, int stream) override;
    Backend backendKind() const { return kind; }

    // Forwarded to the back-end; before the first open they return their failure values.
    uint32_t fourCC() override;
    const char* fourCCString() override;
    int frameCount(int stream) override;
    int frameByteSize() override;
    int width() override;
    int height() override;
    double frameRate(int stream) override;
    int pal(int stream) override;
    uint32_t codecFourCC() override;
    void allocateFrame() override;
    int decodeNextFrame(int mode) override;
    int decodeFrame(int frame, int mode) override;
    ZImage readFrame(int frame, int mode) override;
    void getFrameRGB(ZImage& out) override;
    void getFrameLuma(ZImage& out) override;
    void setFrameBuffer(uint8_t* memory) override;
    void copyFrame(void* destination) override;
    const uint8_t* frameData() override;
    int audioStreamCount() override;
    bool hasAudio() override;
    uint32_t audioFourCC(int audioStream) override;
    int audioSampleRate(int audioStream) override;
    int audioChannels(int audioStream) override;
    uint64_t audioChannelMask(int audioStream) override;
    int audioBitsPerSample(int audioStream) override;
    int audioBytesPerSample(int audioStream) override;
    void seekAudioToFrame(int frame, int videoStream, int audioStream) override;
    void setAudioPosition(int64_t samplePosition, int audioStream) override;
    int readAudio(int sampleCount, int audioStream) override;
    PcmBuffer* audioBuffer(int audioStream) override;

    // Probes the file; every field 0 when it cannot be read or holds no usable video. MOV, MP4
    // and M4V files are read through the container (the stream is not used there) and fall back
    // to the codec back-end when the container gives no width, height or frame rate; one whose
    // samples do not all last one step takes the codec back-end's frame count and rate (its
    // frame slots, see CodecDecodePipe), the rate rounded to 1/1000 as the container's is. A
    // chaptered name gives zeros when a chapter differs from the first or cannot be read.
    static VideoFileInfo readVideoInfo(const QString& path, int stream = 0);
    static VideoFileInfo readMovVideoInfo(const QString& path);
    static VideoFileInfo readMcVideoInfo(const QString& path, int stream);
    static VideoFileInfo readChapteredVideoInfo(const QString& path, int stream);
    static VideoFileInfo readSequenceVideoInfo(const QString& path);

private:
    std::unique_ptr<ZVideoDecoderPipelineInterface> backend;
    Backend kind = Backend::None;
};

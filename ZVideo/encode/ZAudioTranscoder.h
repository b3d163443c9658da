#pragma once
// Carries the sound of an input video into a rendered output without mixing or resampling:
// every audio stream of an added decoder becomes one output stream of the same format whose
// channels are copied one by one. The encoders ask it frame by frame for exactly the samples
// due up to the frames written so far; each output counts its own delivered samples at its own
// rate, and what a source cannot deliver is silence.

#include "ZCodecFrame.h"
#include "ZMessageConnector.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class ZVideoDecoderPipelineInterface;

// One audio stream of an added decoder, its format read when the record is made.
struct AudioSourceStream
{
    ZVideoDecoderPipelineInterface* decoder = nullptr;
    // The file the decoder reads, as the messages name it (empty when not given).
    QString name;
    int stream = 0;
    uint32_t fourCC = 0;
    int channels = 0;
    // The speakers of the channels (the decoder's channel mask; 0 when unknown).
    uint64_t channelMask = 0;
    int bitsPerSample = 0;
    int bytesPerSample = 0;
    int sampleRate = 0;
};

struct AudioOutputStream
{
    // The file whose sound this is, as the messages name it (empty when not given).
    QString source;
    uint32_t fourCC = 0;
    int channels = 0;
    // The speakers of the channels, those of the source (0 when unknown): the encoders keep them.
    uint64_t channelMask = 0;
    int bitsPerSample = 0;
    int bytesPerSample = 0;
    int sampleRate = 0;
    // Source stream -> (source channel, output channel).
    std::multimap<const AudioSourceStream*, std::pair<int, int>> channelMap;
    // The samples of the last fill.
    PcmBuffer pcm;
    int64_t samplesDelivered = 0;
};

class ZAudioTranscoder : public ZMessageProvider
{
public:
    ZAudioTranscoder() = default;
    ~ZAudioTranscoder();
    ZAudioTranscoder(const ZAudioTranscoder&) = delete;
    ZAudioTranscoder& operator=(const ZAudioTranscoder&) = delete;

    // A decoder without audio adds nothing; the same decoder added again while no other was
    // added reuses its group (but still adds its outputs). name: the file it reads, for the
    // messages of the encoders.
    void addSource(ZVideoDecoderPipelineInterface* decoder, const QString& name = QString());
    bool hasSources() const { return !groups.empty(); }
    int outputCount() const { return int(outputs.size()); }
    const AudioOutputStream& output(int i) const { return *outputs[size_t(i)]; }
    AudioOutputStream& output(int i) { return *outputs[size_t(i)]; }

    // Fills every output with the samples due up to frameCount frames at rateNum / rateDen
    // frames per second.
    void fillForFrames(int64_t frameCount, int64_t rateNum, int64_t rateDen);
    // The same with a fixed count for every output.
    void fillSamples(int64_t count);

    using SourceGroup = std::vector<std::unique_ptr<AudioSourceStream>>;
    SourceGroup* findOrAddSourceGroup(ZVideoDecoderPipelineInterface* decoder, const QString& name = QString());
    void addOutputs(SourceGroup* group);
    int groupCount() const { return int(groups.size()); }

private:
    // counts[i]: the samples output i is due.
    void fill(const std::vector<int64_t>& counts);

    std::vector<std::unique_ptr<SourceGroup>> groups;
    std::vector<std::unique_ptr<AudioOutputStream>> outputs;
};

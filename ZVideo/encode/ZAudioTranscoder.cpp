/*
 * Copies sound from decoders into one PCM buffer per output and counts what each output has
 * received. addSource records a decoder's streams as a group and gives each stream an output whose
 * channel map points back to the stream record. fillForFrames and fillSamples turn a request into
 * a count per output, and fill does the reading and copying. Decoders are held as plain pointers
 * and must outlive the fills. Each fill replaces the previous samples, so they have to be taken
 * before the next one.
 */
#include "encode/ZAudioTranscoder.h"

#include "decode/ZVideoDecoderPipelineInterface.h"

#include <algorithm>
#include <cstring>
#include <set>

ZAudioTranscoder::~ZAudioTranscoder() = default;

ZAudioTranscoder::SourceGroup* ZAudioTranscoder::findOrAddSourceGroup(ZVideoDecoderPipelineInterface* decoder,
                                                                      const QString& name)
{
    // The null result is passed on to addOutputs, which then adds nothing.
    if (!decoder || !decoder->hasAudio())
        return nullptr;
    const int n = decoder->audioStreamCount();
    // The last group is reused only while every group so far holds exactly this decoder's streams.
    bool same = true;
    for (const std::unique_ptr<SourceGroup>& group : groups) {
        // After decoders A and B, adding A again makes a new group, because B's group fails this
        // test.
        same = same && int(group->size()) == n &&
               std::all_of(group->begin(), group->end(),
                           [decoder](const std::unique_ptr<AudioSourceStream>& s) { return s->decoder == decoder; });
    }
    // The message forwarding below is left out here, as it was set up when the group was made. A
    // name passed this time is not taken over.
    if (same && !groups.empty())
        return groups.back().get();
    ZMessageConnector::forwardError(decoder->messageConnector(), messageConnector());
    ZMessageConnector::forwardLog(decoder->messageConnector(), messageConnector());
    auto group = std::make_unique<SourceGroup>();
    for (int i = 0; i < n; ++i) {
        // Each record has its own allocation, so its address, which is the key in the channel
        // maps, stays valid while the vectors grow.
        auto s = std::make_unique<AudioSourceStream>();
        s->decoder = decoder;
        s->name = name;
        s->stream = i;
        s->fourCC = decoder->audioFourCC(i);
        s->channels = decoder->audioChannels(i);
        s->channelMask = decoder->audioChannelMask(i);
        s->bitsPerSample = decoder->audioBitsPerSample(i);
        s->bytesPerSample = decoder->audioBytesPerSample(i);
        s->sampleRate = decoder->audioSampleRate(i);
        group->push_back(std::move(s));
    }
    groups.push_back(std::move(group));
    return groups.back().get();
}

void ZAudioTranscoder::addOutputs(SourceGroup* group)
{
    if (!group)
        return;
    for (const std::unique_ptr<AudioSourceStream>& s : *group) {
        auto out = std::make_unique<AudioOutputStream>();
        out->source = s->name;
        out->fourCC = s->fourCC;
        out->channels = s->channels;
        out->channelMask = s->channelMask;
        out->bitsPerSample = s->bitsPerSample;
        out->bytesPerSample = s->bytesPerSample;
        out->sampleRate = s->sampleRate;
        // Stereo gives the pairs (0, 0) and (1, 1). One stream has several pairs, hence the
        // multimap.
        for (int c = 0; c < s->channels; ++c)
            out->channelMap.emplace(s.get(), std::make_pair(c, c));
        outputs.push_back(std::move(out));
    }
}

void ZAudioTranscoder::addSource(ZVideoDecoderPipelineInterface* decoder, const QString& name)
{
    addOutputs(findOrAddSourceGroup(decoder, name));
}

void ZAudioTranscoder::fillForFrames(int64_t frameCount, int64_t rateNum, int64_t rateDen)
{
    std::vector<int64_t> counts;
    // The count due is the total up to frameCount less what was delivered, so rounding does not
    // add up over the frames. At 48000 Hz and 30000/1001 frames per second a frame lasts 1601.6
    // samples, but five frames last exactly 8008.
    for (const std::unique_ptr<AudioOutputStream>& out : outputs)
        counts.push_back(std::max<int64_t>(0, samplesForFrames(frameCount, rateNum, rateDen, out->sampleRate) - out->samplesDelivered));
    fill(counts);
}

void ZAudioTranscoder::fillSamples(int64_t count)
{
    // These samples also count as delivered, so a later fillForFrames asks for that many fewer.
    fill(std::vector<int64_t>(outputs.size(), std::max<int64_t>(0, count)));
}

void ZAudioTranscoder::fill(const std::vector<int64_t>& counts)
{
    // Silence first: whatever a source does not deliver stays zero.
    for (size_t i = 0; i < outputs.size(); ++i) {
        AudioOutputStream& out = *outputs[i];
        out.pcm.init(int(std::min<int64_t>(counts[i], INT32_MAX)), out.channels, out.bytesPerSample);
        if (out.pcm.samples() > 0)
            std::memset(out.pcm.ptr(), 0, size_t(out.pcm.samplesToBytes(out.pcm.samples())));
    }
    // Each source is read once, for the largest count an output of it is due, in the order the
    // outputs name them (never in the order of their addresses).
    std::vector<std::pair<const AudioSourceStream*, int64_t>> wanted;
    for (size_t i = 0; i < outputs.size(); ++i)
        for (const auto& entry : outputs[i]->channelMap) {
            auto known = std::find_if(wanted.begin(), wanted.end(),
                                      [&](const std::pair<const AudioSourceStream*, int64_t>& w) { return w.first == entry.first; });
            if (known == wanted.end())
                wanted.emplace_back(entry.first, counts[i]);
            else
                known->second = std::max(known->second, counts[i]);
        }
    for (const auto& source : wanted) {
        const AudioSourceStream& s = *source.first;
        if (source.second <= 0)
            continue;
        // A negative result also ends the loop for the sources after this one; samples already
        // copied from earlier sources stay.
        const int read = s.decoder->readAudio(int(std::min<int64_t>(source.second, INT32_MAX)), s.stream);
        if (read < 0)
            break; // a failed source stops the fill; the outputs stay silent
        const PcmBuffer* in = s.decoder->audioBuffer(s.stream);
        if (!in || read == 0)
            continue;
        const int inBytes = in->bytesPerSample();
        const int64_t inFrame = int64_t(in->channels()) * inBytes;
        // The smaller of the reported and the buffered count keeps the copy inside the source
        // buffer.
        const int64_t available = std::min<int64_t>(read, in->samples());
        for (size_t i = 0; i < outputs.size(); ++i) {
            AudioOutputStream& out = *outputs[i];
            const int outBytes = out.pcm.bytesPerSample();
            const int64_t outFrame = int64_t(out.pcm.channels()) * outBytes;
            // Each output takes at most what its own buffer holds. With 1600 samples available for
            // a buffer of 1602, the last two stay silent.
            const int64_t frames = std::min<int64_t>(available, out.pcm.samples());
            const int width = std::min(inBytes, outBytes);
            auto range = out.channelMap.equal_range(source.first);
            for (auto it = range.first; it != range.second; ++it) {
                // d is the source channel and e the output channel. A pair outside either buffer
                // is skipped, which leaves that output channel silent.
                const int d = it->second.first, e = it->second.second;
                if (d >= in->channels() || e >= out.pcm.channels())
                    continue;
                // Samples are interleaved: in 16-bit stereo a frame has 4 bytes, so channel 1 of
                // sample 10 starts at byte 42.
                for (int64_t j = 0; j < frames; ++j)
                    std::memcpy(out.pcm.ptr() + j * outFrame + e * outBytes, in->ptr() + j * inFrame + d * inBytes, size_t(width));
            }
        }
    }
    // The whole buffer counts, silence included. What a source failed to deliver is therefore not
    // asked for again, and later sound stays in step with the frames.
    for (size_t i = 0; i < outputs.size(); ++i)
        outputs[i]->samplesDelivered += outputs[i]->pcm.samples();
}

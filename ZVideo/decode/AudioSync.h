#pragma once
// Synchronisation of clips by their sound. Around one point of the timeline a window of sound is
// read from every clip (matchDuration + 2 searchDuration long, placed by the clip's current
// offset), turned into a zero-mean loudness envelope and cross-correlated with every other
// clip's envelope over the lags -searchDuration ... searchDuration (by FFT); the pairwise lags
// are merged into one new offset per clip, with a flag telling whether they agree.
//
// Offsets are milliseconds, one per clip: clip time = timeline time + offset. A clip whose sound
// is silent in its window takes no part and keeps its offset (the result is then false).

#include "ZMessageConnector.h"
#include "decode/ZVideoSyncDatas.h"

#include <QList>

#include <cstdint>
#include <vector>

class ZVideoDecoderPipelineInterface;

class AudioSync : public ZMessageProvider, public ZVideoSyncDatas
{
public:
    // Copies the process-wide settings.
    AudioSync();

    // True when every clip's pairwise estimates agree within 0.1 frame. On an early failure
    // (no clip, a missing pipeline, a clip without sound or PCM buffer, another sample rate than
    // the first clip's, a sample width other than 1, 2 or 4 bytes, an empty search range, fewer
    // offsets than clips) the offsets are left as they were and nothing is read.
    bool synchronize(int position, QList<int>& offsets);

    // Zero-mean envelopes of the signals of the given length, in place.
    static void prepareSignals(std::vector<std::vector<float>>& envelopes, int length);
    // output[d] = (sum of |input[k]|, k = d - radius + 1 ... d + radius) / radius.
    static void computeEnvelope(const float* input, float* output, int length, int radius);
    static void removeMean(float* signal, int length);
    // values[k] /= the overlap count of lag k - count / 2 (base + k up to the centre, one less
    // than the overlap above it).
    static void normalizeCorrelation(float* values, int count, int base);
    // The mono mix (channel sum / channels) of frames of little-endian signed samples.
    static void mixToMono(const uint8_t* data, int64_t frames, int channels, int bytesPerSample, float* out);
    // corr[k] = sum_m a[m] b[m + k - S], k = 0 ... 2S - 1, of two length-W signals by direct
    // summation in double precision, each lag rounded to float: the reference of the FFT.
    static void correlateDirect(const std::vector<float>& a, const std::vector<float>& b, int S, std::vector<float>& corr);
    // For every ordered pair (i, j) of envelopes (all of length M + 2S) not skipped: the index
    // k* of the first maximum of the normalised correlation over the lags -S ... S - 1, at
    // bestLags[i n + j] (-1 for skipped pairs). fftValues, when given, receives every pair's
    // normalised values as the transform gives them.
    static void correlateEnvelopes(const std::vector<std::vector<float>>& envelopes, const std::vector<bool>& skip,
                                   int64_t S, int64_t M, std::vector<int>& bestLags,
                                   std::vector<std::vector<float>>* fftValues);
    // The first index of the largest value.
    static int firstMaximum(const std::vector<float>& values);

    std::vector<ZVideoDecoderPipelineInterface*> pipelines;
};

/*
 * Lines clips up by the loudness of their sound. synchronize checks the pipelines, reads one
 * window per clip, mixes it to mono and has prepareSignals turn the signals into envelopes in
 * place. correlateEnvelopes then finds the best lag of each ordered pair, and synchronize converts
 * the lags to frames, averages them per clip and adds the result to the offsets. Index k stands
 * for lag k - S throughout. The divisor of a lag is written out in normalizeValue,
 * normalizeCorrelation and correlateEnvelopes, and the three must stay equal.
 */
#include "decode/AudioSync.h"

#include "ZCodecFrame.h"
#include "decode/ZVideoDecoderPipelineInterface.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

constexpr int kEnvelopeRadius = 10;
constexpr std::size_t kMaxRefinedLags = 4096;

// One lag's normalisation, as normalizeCorrelation does it.
void normalizeValue(float& value, int64_t k, int64_t S, int64_t M)
{
    // S = 4 and M = 8 give windows of 16 samples: k = 0 (lag -4) divides by 12, k = 4 by 16 and k
    // = 5 by 14. normalizeCorrelation gives the same divisors when its base is M + S.
    const int64_t divisor = k <= S ? M + S + k : 2 * S + M + S - k - 1;
    value = divisor > 0 ? value / float(divisor) : 0.0f;
}

// Owns one kiss_fftr plan for a fixed length and direction. Copying is off because two owners
// would free the same plan twice.
struct FftConfig
{
    explicit FftConfig(int n, bool inverse) : cfg(kiss_fftr_alloc(n, inverse ? 1 : 0, nullptr, nullptr))
    {
        if (!cfg)
            throw std::bad_alloc();
    }
    ~FftConfig() { kiss_fftr_free(cfg); }
    FftConfig(const FftConfig&) = delete;
    FftConfig& operator=(const FftConfig&) = delete;
    kiss_fftr_cfg cfg;
};

int32_t readSample(const uint8_t* p, int bytes)
{
    // The sign is kept: bytes 00 80 of a 2-byte sample give -32768. Widths other than 1 and 2 read
    // four bytes, so callers must pass 1, 2 or 4, as synchronize makes sure.
    switch (bytes) {
    case 1:
        return int32_t(int8_t(p[0]));
    case 2:
        return int32_t(int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8));
    default:
        return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
}

} // namespace

AudioSync::AudioSync() : ZVideoSyncDatas(globalAudioSyncSettings) {}

// input and output must be separate arrays, since samples behind d are read again when they leave
// the window; prepareSignals passes a copy for this reason. Near the ends the sum has fewer terms
// but the same divisor, so the envelope falls off there.
void AudioSync::computeEnvelope(const float* input, float* output, int length, int radius)
{
    // One running sum over the window d - radius + 1 ... d + radius.
    double sum = 0.0;
    // The window of d = 0 without its negative part. With radius 10 that is samples 0 to 10;
    // sample 0 leaves after d = 9, making the window of d = 10 samples 1 to 20.
    for (int k = 0; k <= radius && k < length; ++k)
        sum += std::fabs(double(input[k]));
    for (int d = 0; d < length; ++d) {
        output[d] = float(sum / double(radius));
        const int add = d + radius + 1, drop = d - radius + 1;
        if (add < length)
            sum += std::fabs(double(input[add]));
        if (drop >= 0)
            sum -= std::fabs(double(input[drop]));
    }
}

// A loudness envelope is never negative, so its mean would add to the products at every lag and
// blur the peak the correlation looks for.
void AudioSync::removeMean(float* signal, int length)
{
    if (length <= 0)
        return;
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += signal[i];
    const float mean = float(sum / double(length));
    for (int i = 0; i < length; ++i)
        signal[i] -= mean;
}

void AudioSync::prepareSignals(std::vector<std::vector<float>>& envelopes, int length)
{
    std::vector<float> scratch(std::size_t(std::max(length, 0)));
    for (std::vector<float>& s : envelopes) {
        std::copy(s.begin(), s.begin() + length, scratch.begin());
        computeEnvelope(scratch.data(), s.data(), length, kEnvelopeRadius);
        removeMean(s.data(), length);
    }
}

void AudioSync::normalizeCorrelation(float* values, int count, int base)
{
    const int S = count / 2;
    for (int k = 0; k < count; ++k) {
        const int64_t divisor = k <= S ? int64_t(base) + k : int64_t(2) * S + base - k - 1;
        values[k] = divisor > 0 ? values[k] / float(divisor) : 0.0f;
    }
}

void AudioSync::mixToMono(const uint8_t* data, int64_t frames, int channels, int bytesPerSample, float* out)
{
    const int64_t stride = int64_t(channels) * bytesPerSample;
    for (int64_t f = 0; f < frames; ++f) {
        const uint8_t* p = data + f * stride;
        // 64 bits, so adding up several 32-bit samples does not overflow; stereo samples 100 and
        // -50 give 25.
        int64_t sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += readSample(p + c * bytesPerSample, bytesPerSample);
        out[f] = float(sum) / float(channels);
    }
}

// If b is a delayed by one sample, the peak is at k = S + 1. Terms whose partner falls outside the
// window are left out.
void AudioSync::correlateDirect(const std::vector<float>& a, const std::vector<float>& b, int S, std::vector<float>& corr)
{
    const int64_t W = int64_t(std::min(a.size(), b.size()));
    corr.assign(std::size_t(2) * std::size_t(S), 0.0f);
    for (int k = 0; k < 2 * S; ++k) {
        double sum = 0.0;
        for (int64_t m = 0; m < W; ++m) {
            const int64_t j = m + k - S;
            if (j >= 0 && j < W)
                sum += double(a[std::size_t(m)]) * double(b[std::size_t(j)]);
        }
        corr[std::size_t(k)] = float(sum);
    }
}

int AudioSync::firstMaximum(const std::vector<float>& values)
{
    int best = 0;
    // The strict comparison keeps the earliest of equal values; an empty vector gives 0.
    for (int k = 1; k < int(values.size()); ++k)
        if (values[std::size_t(k)] > values[std::size_t(best)])
            best = k;
    return best;
}

void AudioSync::correlateEnvelopes(const std::vector<std::vector<float>>& envelopes, const std::vector<bool>& skip,
                                   int64_t S, int64_t M, std::vector<int>& bestLags,
                                   std::vector<std::vector<float>>* fftValues)
{
    const int n = int(envelopes.size());
    const std::size_t clipCount = envelopes.size();
    const int64_t W = M + 2 * S;
    // Each envelope transformed once, one product and one inverse per pair, into one correlation
    // buffer.
    const int N = kiss_fftr_next_fast_size_real(int(W + S));
    const std::size_t bins = std::size_t(N / 2 + 1);
    // Lags up to S either way need N >= W + S; in a shorter transform the ends of the signals
    // would wrap round and add to the wrong lags.
    FftConfig forward(N, false), backward(N, true);
    std::vector<std::vector<kiss_fft_cpx>> spectra(clipCount);
    {
        std::vector<float> padded(static_cast<std::size_t>(N), 0.0f);
        for (int i = 0; i < n; ++i) {
            if (skip[std::size_t(i)])
                continue;
            std::copy(envelopes[std::size_t(i)].begin(), envelopes[std::size_t(i)].end(), padded.begin());
            spectra[std::size_t(i)].resize(bins);
            kiss_fftr(forward.cfg, padded.data(), spectra[std::size_t(i)].data());
        }
    }
    // Float transforms leave an error of about eps log2(N) |e_i| |e_j| on every lag. The lags
    // that may hold the largest value within that bound are summed again directly in double
    // precision, so the first maximum is the one of the exact correlation (ties included).
    std::vector<double> norms(clipCount, 0.0);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (float v : envelopes[std::size_t(i)])
            sum += double(v) * double(v);
        norms[std::size_t(i)] = std::sqrt(sum);
    }
    const double relativeBound = 64.0 * double(std::numeric_limits<float>::epsilon()) * std::log2(double(N));
    std::vector<kiss_fft_cpx> product(bins);
    std::vector<float> circular(static_cast<std::size_t>(N));
    std::vector<float> corr(std::size_t(2 * S));
    std::vector<int64_t> candidates;
    bestLags.assign(clipCount * clipCount, -1);
    if (fftValues)
        fftValues->assign(clipCount * clipCount, std::vector<float>());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (skip[std::size_t(i)] || skip[std::size_t(j)])
                continue;
            // conj(E_i) E_j gives sum_m e_i[m] e_j[m + l] at index l mod N.
            const kiss_fft_cpx* a = spectra[std::size_t(i)].data();
            const kiss_fft_cpx* b = spectra[std::size_t(j)].data();
            for (std::size_t q = 0; q < bins; ++q) {
                product[q].r = a[q].r * b[q].r + a[q].i * b[q].i;
                product[q].i = a[q].r * b[q].i - a[q].i * b[q].r;
            }
            kiss_fftri(backward.cfg, product.data(), circular.data());
            const double scale = 1.0 / double(N);
            for (int64_t k = 0; k < 2 * S; ++k) {
                const int64_t lag = k - S;
                // Negative lags sit at the end of the circular result: with S = 4 and N = 24, k =
                // 0 is lag -4 at index 20.
                const int64_t index = lag >= 0 ? lag : lag + N;
                corr[std::size_t(k)] = float(double(circular[std::size_t(index)]) * scale);
            }
            normalizeCorrelation(corr.data(), int(2 * S), int(M + S));
            if (fftValues)
                (*fftValues)[std::size_t(i) * clipCount + std::size_t(j)] = corr;
            int best = firstMaximum(corr);

            const double bound = relativeBound * norms[std::size_t(i)] * norms[std::size_t(j)];
            // No guard is needed: for k from 0 to 2S - 1 the smallest divisor is M + S, which
            // synchronize keeps above zero.
            auto divisor = [&](int64_t k) { return double(k <= S ? M + S + k : 2 * S + M + S - k - 1); };
            candidates.clear();
            // The lowest value the leading lag may truly have. A lag stays a candidate if its own
            // value plus its error bound reaches this.
            const double top = double(corr[std::size_t(best)]) - bound / divisor(best);
            for (int64_t k = 0; k < 2 * S && candidates.size() <= kMaxRefinedLags; ++k)
                if (double(corr[std::size_t(k)]) + bound / divisor(k) >= top)
                    candidates.push_back(k);
            // Past 4096 candidates the direct sums are left out and the transform's own first
            // maximum stands.
            if (candidates.size() <= kMaxRefinedLags) {
                const std::vector<float>& ei = envelopes[std::size_t(i)];
                const std::vector<float>& ej = envelopes[std::size_t(j)];
                float bestValue = 0.0f;
                for (std::size_t c = 0; c < candidates.size(); ++c) {
                    const int64_t k = candidates[c];
                    const int64_t lag = k - S;
                    // Keeps both m and m + lag inside 0 ... W - 1: with W = 16, lag -4 runs m from
                    // 4 to 15 and lag 3 from 0 to 12.
                    const int64_t from = std::max<int64_t>(0, -lag), to = std::min<int64_t>(W, W - lag);
                    double sum = 0.0;
                    for (int64_t m = from; m < to; ++m)
                        sum += double(ei[std::size_t(m)]) * double(ej[std::size_t(m + lag)]);
                    float value = float(sum);
                    normalizeValue(value, k, S, M);
                    // Candidates come in rising k, so the strict comparison lets the smallest k
                    // win a tie.
                    if (c == 0 || value > bestValue) {
                        bestValue = value;
                        best = int(k);
                    }
                }
            }
            bestLags[std::size_t(i) * clipCount + std::size_t(j)] = best;
        }

}

bool AudioSync::synchronize(int position, QList<int>& offsets)
{
    // 1. Checks: nothing is read unless every clip can be.
    const int n = int(pipelines.size());
    if (n == 0 || offsets.size() < n)
        return false;
    for (ZVideoDecoderPipelineInterface* p : pipelines)
        if (!p || !p->hasAudio())
            return false;
    PcmBuffer* reference = pipelines[0]->audioBuffer(0);
    if (!reference)
        return false;
    const int64_t R = pipelines[0]->audioSampleRate(0);
    // A buffer that has not been read into yet gives its format through the pipeline.
    std::vector<int> channelCounts, sampleWidths;
    for (ZVideoDecoderPipelineInterface* p : pipelines) {
        PcmBuffer* pcm = p->audioBuffer(0);
        if (!pcm || p->audioSampleRate(0) != R)
            return false;
        const int C = pcm->channels() > 0 ? pcm->channels() : p->audioChannels(0);
        const int B = pcm->bytesPerSample() > 0 ? pcm->bytesPerSample() : p->audioBytesPerSample(0);
        if (C < 1 || (B != 1 && B != 2 && B != 4))
            return false;
        channelCounts.push_back(C);
        sampleWidths.push_back(B);
    }
    // 2. Sizes from the first clip.
    const float F = float(pipelines[0]->frameRate(0));
    const int64_t M = PcmBuffer::ms2samples(matchDuration, R);
    const int64_t S = PcmBuffer::ms2samples(searchDuration, R);
    const int64_t W = M + 2 * S;
    // The limit of 2^30 lets W and W + S fit the int values used later, S > 0 protects the
    // division by S, and the negated test refuses a NaN frame rate too.
    if (S <= 0 || M < 0 || R <= 0 || W > int64_t(1) << 30 || !(F > 0.0f))
        return false;
    const int64_t H = W / 2;
    const float G = float(searchDuration) * F / 1000.0f;
    int64_t c = PcmBuffer::ms2samples(position, R);

    // 3. Every window starts at sample 0 or later.
    const std::size_t clipCount = std::size_t(n);
    std::vector<int64_t> shifts(clipCount);
    for (int i = 0; i < n; ++i) {
        shifts[std::size_t(i)] = PcmBuffer::ms2samples(offsets[i], R);
        // c only moves forward, so clips already checked stay in range. With H = 1000, c = 400 and
        // a shift of -100 the window would start at -700; c becomes 1100 and it starts at 0.
        if (c - H + shifts[std::size_t(i)] < 0)
            c = H - shifts[std::size_t(i)];
    }

    // 4.-5. Reading, each clip in its own channel count and width, and the mono mix.
    std::vector<std::vector<float>> monoSignals(clipCount, std::vector<float>(std::size_t(W), 0.0f));
    std::vector<bool> silent(clipCount, true);
    for (int i = 0; i < n; ++i) {
        ZVideoDecoderPipelineInterface* p = pipelines[std::size_t(i)];
        PcmBuffer* pcm = nullptr;
        const int C = channelCounts[std::size_t(i)], B = sampleWidths[std::size_t(i)];
        const int64_t frameBytes = int64_t(C) * B;
        // Zero-filled, so a clip that ends inside the window has silence for the rest and its
        // signal still has length W.
        std::vector<uint8_t> raw(std::size_t(W * frameBytes), 0);
        p->setAudioPosition(c - H + shifts[std::size_t(i)], 0);
        int64_t r = 0;
        while (r < W) {
            const int64_t want = std::min<int64_t>(W - r, INT32_MAX);
            const int64_t got = p->readAudio(int(want), 0);
            if (got < 1)
                break;
            pcm = p->audioBuffer(0);
            // raw is laid out for C channels of B bytes; frames of another format would not fit
            // it, so reading stops and what came before is kept.
            if (!pcm || pcm->channels() != C || pcm->bytesPerSample() != B)
                break;
            // Never past what was asked for or what the buffer holds.
            const int64_t count = std::min({got, want, int64_t(pcm->samples())});
            if (count < 1)
                break;
            std::memcpy(raw.data() + r * frameBytes, pcm->ptr(), std::size_t(count * frameBytes));
            r += count;
        }
        mixToMono(raw.data(), W, C, B, monoSignals[std::size_t(i)].data());
        // Tested on the mix, so channels that cancel out exactly count as silent, while a single
        // non-zero value counts as sound.
        for (float v : monoSignals[std::size_t(i)])
            if (v != 0.0f) {
                silent[std::size_t(i)] = false;
                break;
            }
    }

    // 6. Envelopes.
    prepareSignals(monoSignals, int(W));

    // 7. Every ordered pair.
    std::vector<int> best;
    correlateEnvelopes(monoSignals, silent, S, M, best, nullptr);
    std::vector<float> delay(clipCount * clipCount, 0.0f);
    // A lag of S samples is G frames. With G = 150 and S = 240000, lag 1600 (clip j's sound comes
    // later than clip i's) gives -1 frame. Skipped pairs stay at 0.
    for (std::size_t q = 0; q < best.size(); ++q)
        if (best[q] >= 0)
            delay[q] = -(G * float(best[q] - S)) / float(S);

    // 8. Consensus over the clips that have sound.
    std::vector<float> colMin(clipCount, 0.0f), mean(clipCount, 0.0f), sd(clipCount, 0.0f);
    int voters = 0;
    for (int i = 0; i < n; ++i)
        voters += silent[std::size_t(i)] ? 0 : 1;
    // For each clip j the smallest delay belongs to the clip whose sound comes earliest, and
    // subtracting it makes a row's delays comparable. Sounds at frames 0, 2 and 5 of three windows
    // give rows of 0s, 2s and 5s.
    for (int j = 0; j < n; ++j) {
        bool first = true;
        for (int i = 0; i < n; ++i) {
            if (silent[std::size_t(i)] || silent[std::size_t(j)])
                continue;
            const float d = delay[std::size_t(i) * clipCount + std::size_t(j)];
            if (first || d < colMin[std::size_t(j)])
                colMin[std::size_t(j)] = d;
            first = false;
        }
    }
    bool reliable = voters == n;
    for (int i = 0; i < n; ++i) {
        if (silent[std::size_t(i)])
            continue;
        float sum = 0.0f, squares = 0.0f;
        for (int j = 0; j < n; ++j) {
            if (silent[std::size_t(j)])
                continue;
            const float d = delay[std::size_t(i) * clipCount + std::size_t(j)] - colMin[std::size_t(j)];
            sum += d;
            squares += d * d;
        }
        mean[std::size_t(i)] = sum / float(voters);
        // Rounding can push this just below zero, hence the clamp before the root.
        const float var = squares / float(voters) - mean[std::size_t(i)] * mean[std::size_t(i)];
        sd[std::size_t(i)] = var < 0.0f ? 0.0f : std::sqrt(var);
        // Written as a negation so that NaN counts as disagreement. Differences of 2, 2 and 5
        // frames deviate by about 1.41 and make the result unreliable.
        if (!(double(sd[std::size_t(i)]) <= 0.1))
            reliable = false;
    }

    // 9. New offsets; a silent clip keeps its own.
    const QList<int> old = offsets;
    offsets.clear();
    for (int i = 0; i < n; ++i) {
        // The mean is not negative, because the column minimum was subtracted, so adding 0.5
        // before the cut rounds to the nearest millisecond: 2 frames at 30 per second are 66.67
        // ms, added as 67.
        if (silent[std::size_t(i)])
            offsets.append(old[i]);
        else
            offsets.append(old[i] + int(mean[std::size_t(i)] * 1000.0f / F + 0.5f));
    }
    // offsets has been rewritten by now even when this is false, unlike after the early returns.
    return reliable;
}

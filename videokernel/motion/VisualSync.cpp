/*
 * Aligns video clips in time by comparing how strongly each camera turns from frame to frame.
 * synchronize has the motion engine analyse a stretch of every clip, searchShifts turns the stored
 * rotations into one row of angles per clip, searchPairShifts finds the best shift for every pair
 * of rows, and combinePairShifts lets the pairs vote on one shift per clip. The engine's rotation
 * stores are the shared state, so computeMotion has to run before searchShifts. The caller's
 * offsets change only when the result is reliable.
 */
#include "motion/VisualSync.h"

#include "decode/ZVideoDecoderPipelineInterface.h"
#include "motion/VisualMotion.h"

#include <Wm5Math.h>

#include <algorithm>
#include <climits>
#include <cmath>

// engine may be null; synchronize then returns false.
VisualSync::VisualSync(VisualMotion* engine)
    : QObject(nullptr), ZVideoSyncDatas(globalAudioSyncSettings), motion(engine)
{
}

VisualSync::~VisualSync() = default;

// Angle in radians of a rotation quaternion, 2 acos(w): w = 0.9998 gives about 0.04. It does not
// depend on the axis, so cameras mounted in different directions yield comparable values.
double VisualSync::rotationAngle(double w, double x, double y, double z)
{
    // Covers the zero quaternion of a missing estimate; written as a negation so that NaN
    // components also give 0.
    if (!(x * x + y * y + z * z > Wm5::Math<double>::ZERO_TOLERANCE))
        return 0.0;
    // Rounding can push w slightly outside -1 to 1, where acos returns NaN.
    if (w <= -1.0)
        return 2.0 * M_PI;
    if (w >= 1.0)
        return 0.0;
    return std::fabs(2.0 * std::acos(w));
}

// Rewards strong turns that coincide and punishes differences: angles 3 and 3 add 9, 3 and 1 add 3
// - 4 = -1, two still frames add 0. pairScore in searchPairShifts must keep the same formula,
// since it slides this sum along.
double VisualSync::windowScore(const double* a, const double* b, int count)
{
    double score = 0.0;
    for (int t = 0; t < count; ++t) {
        const double d = a[t] - b[t];
        score += a[t] * b[t] - d * d;
    }
    return score;
}

bool VisualSync::synchronize(qint64 position, const QStringList& names, QList<int>& offsets, const std::atomic<bool>* abort)
{
    // 1.
    const int n = names.size();
    if (!motion || n == 0 || offsets.size() < n)
        return false;
    const float F = motion->frameRate();
    if (!(F > 0.0f))
        return false;
    // Every clip is counted in the first clip's frames: another frame rate cannot be placed.
    for (const QString& name : names) {
        ZVideoDecoderPipelineInterface* decoder = motion->decoders.value(name, nullptr);
        if (!decoder || float(decoder->frameRate(0)) != F)
            return false;
    }

    // 2. Start frames, lifted so that the smallest is 0.
    std::vector<int> starts(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Milliseconds, summed in 64 bits. Offset 200, position 10000 and search duration 5000
        // give 5200 ms, which is frame 130 at 25 frames per second.
        const qint64 sum = qint64(offsets[i]) + position - qint64(searchDuration);
        starts[std::size_t(i)] = int(float(sum) * F / 1000.0f);
    }
    // All clips move by the same amount, so their relative offsets survive: starts -25 and 10
    // become 0 and 35.
    const int lowest = *std::min_element(starts.begin(), starts.end());
    if (lowest < 0)
        for (int& s : starts)
            s -= lowest;

    // 3.-4.
    const int K = int(float(2 * qint64(searchDuration)) * F / 1000.0f);
    // K spans the search duration on both sides of the position, 250 frames for 5000 ms at 25
    // frames per second. Interval 1 switches the key-point estimator off, as only the per-frame
    // rotations are read here.
    motion->computeMotion(names, starts, K, abort, nullptr, 1, {});
    // 5.
    if (abort && *abort)
        return false;

    // 6.
    std::vector<float> shifts(std::size_t(n), 0.0f);
    // K frames have K - 1 rotations between them.
    const bool result = searchShifts(names, starts, K - 1, shifts);

    // An unreliable result says nothing about the offsets: they stay as they were.
    if (!result)
        return false;
    // 7. Rounded half up, then re-based.
    QList<int> fresh;
    // Start 130 with shift 2.5 gives 132.5 frames, or 5300 ms at 25 frames per second.
    for (int i = 0; i < n; ++i)
        fresh.append(int(std::floor((float(starts[std::size_t(i)]) + shifts[std::size_t(i)]) * 1000.0f / F + 0.5f)));
    const int smallest = *std::min_element(fresh.begin(), fresh.end());
    for (int& o : fresh)
        o -= smallest;
    // Assigned in one go at the end, so no earlier return leaves half-updated offsets. The new
    // list has exactly one entry per name.
    offsets = fresh;
    return result;
}

bool VisualSync::searchShifts(const QStringList& names, const std::vector<int>& startFrames, int lengthBound,
                              std::vector<float>& shifts)
{
    const int n = names.size();
    shifts.assign(std::size_t(n), 0.0f);
    // 1.
    long L = lengthBound;
    // All rows need one common length. A name without a store gets an empty one from operator[],
    // which pushes L to 0 or below; the window test then returns before L is used as an unsigned
    // size.
    for (int i = 0; i < n; ++i)
        L = std::min<long>(L, long(motion->perFrameRotations[names[i]].size()) - startFrames[std::size_t(i)]);
    // 2.
    if (L < kWindow)
        return false;
    // 3. One block of n x L angles.
    std::vector<double> block(std::size_t(n) * std::size_t(L), 0.0);
    std::vector<const double*> rows(static_cast<std::size_t>(n));
    bool everyClipMoves = true;
    for (int i = 0; i < n; ++i) {
        const std::vector<ZQuaternion>& rotations = motion->perFrameRotations[names[i]];
        const std::vector<bool>& flags = motion->estimatedFrames[names[i]];
        double* row = block.data() + std::size_t(i) * std::size_t(L);
        bool moves = false;
        for (long t = 0; t < L; ++t) {
            const std::size_t k = std::size_t(startFrames[std::size_t(i)] + t);
            // Frames without an estimate keep the angle 0, as if the camera stood still.
            if (k < flags.size() && flags[k]) {
                const ZQuaternion& q = rotations[k];
                row[t] = rotationAngle(q[0], q[1], q[2], q[3]);
                moves = moves || row[t] != 0.0;
            }
        }
        rows[std::size_t(i)] = row;
        everyClipMoves = everyClipMoves && moves;
    }
    // 4.-5.
    std::vector<int> M;
    std::vector<char> clear;
    searchPairShifts(M, n, int(L), kWindow, rows, &clear);
    bool result = combinePairShifts(M, n, shifts, 1, &clear);
    // A signal that is 0 everywhere matches every shift equally: that clip cannot be placed.
    if (!everyClipMoves)
        result = false;
    // 6.
    for (float& s : shifts)
        s = -s;
    return result;
}

// Correlation of the two windows after removing their means, from -1 to 1. Unlike windowScore it
// ignores the size of the turns, so one threshold fits weak and strong motion.
double VisualSync::windowCorrelation(const double* a, const double* b, int count)
{
    if (count < 2)
        return 0.0;
    double ma = 0.0, mb = 0.0;
    for (int t = 0; t < count; ++t) {
        ma += a[t];
        mb += b[t];
    }
    ma /= count;
    mb /= count;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int t = 0; t < count; ++t) {
        const double da = a[t] - ma, db = b[t] - mb;
        ab += da * db;
        aa += da * da;
        bb += db * db;
    }
    // A window without variation (a still camera, or one turning at a steady rate measured
    // exactly) matches every shift equally well.
    const double scale = std::max(std::fabs(ma), std::fabs(mb));
    // The limit grows with the mean because rounding noise does too: mean 0.04 over 250 frames
    // gives about 4.1e-19.
    const double floor = 1e-20 + 1e-18 * scale * scale * count;
    if (!(aa > floor) || !(bb > floor))
        return 0.0;
    return ab / std::sqrt(aa * bb);
}

// For correlations 0.2, 0.5, 0.9, 0.6, 0.1 with best = 2, half the peak is 0.45, so the lobe
// covers indices 1 to 3. Both neighbours were searched, and the strongest value outside is 0.2,
// which must lie below kMaxSideLobe times 0.9.
bool VisualSync::peakIsClear(const std::vector<double>& correlations, const std::vector<char>& hasWindow, int best)
{
    const int count = int(correlations.size());
    if (best < 0 || best >= count || !hasWindow[std::size_t(best)])
        return false;
    const double peak = correlations[std::size_t(best)];
    if (!(peak >= kMinPeakCorrelation))
        return false;
    // The main lobe: the shifts around the best one whose correlation stays above half the peak.
    int low = best, high = best;
    while (low > 0 && hasWindow[std::size_t(low - 1)] && correlations[std::size_t(low - 1)] > 0.5 * peak)
        --low;
    while (high + 1 < count && hasWindow[std::size_t(high + 1)] && correlations[std::size_t(high + 1)] > 0.5 * peak)
        ++high;
    // A lobe that runs to the end of the searched shifts has no location.
    const auto searched = [&](int s) { return s >= 0 && s < count && hasWindow[std::size_t(s)]; };
    if (!searched(low - 1) || !searched(high + 1))
        return false;
    // -1 is the lowest possible correlation, so any shift outside the lobe replaces it.
    double second = -1.0;
    for (int s = 0; s < count; ++s)
        if (hasWindow[std::size_t(s)] && (s < low || s > high))
            second = std::max(second, correlations[std::size_t(s)]);
    return second < kMaxSideLobe * peak;
}

// Fills the n x n matrix M, row i and column j, with the negated best shift of clip j against clip
// i. The diagonal is searched as well, because combinePairShifts reads it.
void VisualSync::searchPairShifts(std::vector<int>& M, int n, int L, int window, const std::vector<const double*>& rows,
                                  std::vector<char>* clear)
{
    emit startProgress(n);
    emit progressMessage(tr("Searching optimal synchronization"));
    M.assign(std::size_t(n) * std::size_t(n), 0);
    if (clear)
        clear->assign(std::size_t(n) * std::size_t(n), 0);
    auto pairScore = [](double a, double b) {
        const double d = a - b;
        return a * b - d * d;
    };
    // Per shift (index s + L - 1): the window start of its best score.
    const std::size_t shiftCount = L > 0 ? std::size_t(2 * L - 1) : 0;
    std::vector<int> bestStart(shiftCount, 0);
    std::vector<char> hasWindow(shiftCount, 0);
    std::vector<double> correlations(shiftCount, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double* a = rows[std::size_t(i)];
            const double* b = rows[std::size_t(j)];
            bool found = false;
            double best = 0.0;
            int bestShift = 0;
            // Only these flags need resetting: correlations and bestStart are read just where a
            // flag is set.
            std::fill(hasWindow.begin(), hasWindow.end(), 0);
            for (int s = -(L - 1); s <= L - 1; ++s) {
                // Window starts in row a, with to excluded. For L = 100, window = 40 and s = 10, k
                // runs from 10 to 59 and row b starts at 0 to 49; shifts of 60 or more either way
                // have no window.
                const int from = std::max(0, s), to = std::min(0, s) + L - window;
                if (from >= to)
                    continue;
                const std::size_t slot = std::size_t(s + L - 1);
                // a from k, b from k - s, over window frames.
                double score = windowScore(a + from, b + (from - s), window);
                double shiftBest = score;
                int shiftStart = from;
                for (int k = from;;) {
                    // Strictly greater, so on a tie the shift met first, the more negative one,
                    // stays.
                    if (!found || score > best) {
                        found = true;
                        best = score;
                        bestShift = s;
                    }
                    if (score > shiftBest) {
                        shiftBest = score;
                        shiftStart = k;
                    }
                    if (++k >= to)
                        break;
                    // Adds the pair entering the window and removes the one leaving it, so each
                    // step costs the same for any window length. k is tested before this line,
                    // which keeps the reads inside the rows.
                    score += pairScore(a[k + window - 1], b[k + window - 1 - s]) - pairScore(a[k - 1], b[k - 1 - s]);
                }
                hasWindow[slot] = 1;
                bestStart[slot] = shiftStart;
            }
            M[std::size_t(i) * std::size_t(n) + std::size_t(j)] = -bestShift;
            if (clear && found) {
                // The shift was chosen by score, but its clarity is judged by correlation, taken
                // for each shift at its best-scoring window.
                for (std::size_t slot = 0; slot < shiftCount; ++slot)
                    if (hasWindow[slot]) {
                        const int s = int(slot) - (L - 1), k = bestStart[slot];
                        correlations[slot] = windowCorrelation(a + k, b + (k - s), window);
                    }
                (*clear)[std::size_t(i) * std::size_t(n) + std::size_t(j)] =
                    peakIsClear(correlations, hasWindow, bestShift + L - 1) ? 1 : 0;
            }
        }
        emit progress(1);
    }
    emit endProgress();
}

bool VisualSync::combinePairShifts(const std::vector<int>& M, int n, std::vector<float>& shifts, int tolerance,
                                   const std::vector<char>* clear)
{
    // 1.
    shifts.assign(std::size_t(n), 0.0f);
    bool reliable = true;
    if (n <= 0)
        return false;
    auto at = [&](int a, int j) { return M[std::size_t(a) * std::size_t(n) + std::size_t(j)]; };
    // 2.
    std::vector<int> D(std::size_t(n) * std::size_t(n));
    // The step from clip j to the next should be the same in every row a, whichever clip served as
    // reference; this makes the rows comparable as votes. The last column wraps round to clip 0.
    for (int a = 0; a < n; ++a)
        for (int j = 0; j < n; ++j)
            D[std::size_t(a) * std::size_t(n) + std::size_t(j)] = at(a, j) - at(a, (j + 1) % n);
    auto d = [&](int a, int j) { return D[std::size_t(a) * std::size_t(n) + std::size_t(j)]; };
    // Row a speaks on column j only when both of its pair shifts came from a clear peak.
    auto voter = [&](int a, int j) {
        if (!clear)
            return true;
        const std::size_t row = std::size_t(a) * std::size_t(n);
        return (*clear)[row + std::size_t(j)] != 0 && (*clear)[row + std::size_t((j + 1) % n)] != 0;
    };
    // 3.
    const int minVotes = std::max(n / 2, 2);
    // 4.
    for (int j = 0; j < n; ++j) {
        int best = 0, bestVotes = -1;
        for (int a = 0; a < n; ++a) {
            if (!voter(a, j))
                continue;
            int votes = 0;
            // A row also votes for itself, so one clip alone reaches 1 vote, below the minimum of
            // 2, and is reported as unreliable.
            for (int b = 0; b < n; ++b)
                votes += voter(b, j) && std::abs(d(a, j) - d(b, j)) <= tolerance ? 1 : 0;
            if (votes > bestVotes) {
                bestVotes = votes;
                best = a;
            }
        }
        // The step stays 0 and the other columns are still computed. The wrap-around column counts
        // here too, although the chain does not use it.
        if (bestVotes < minVotes) {
            reliable = false;
            continue;
        }
        float sum = 0.0f;
        int count = 0;
        // Mean of the rows agreeing with the winner: steps 10, 11, 10 and 35 with tolerance 1 give
        // 31 / 3, about 10.33, and the 35 is ignored.
        for (int a = 0; a < n; ++a)
            if (voter(a, j) && std::abs(d(a, j) - d(best, j)) <= tolerance) {
                sum += float(d(a, j));
                ++count;
            }
        shifts[std::size_t(j)] = sum / float(count);
    }
    // 5. The chain leaves out the wrap-around column.
    std::vector<float> P(std::size_t(n), 0.0f);
    // Until here shifts holds steps between neighbours; P adds them up to positions. Steps -4 and
    // 10 give 0, -4, 6, and after subtracting the smallest 4, 0, 10.
    for (int j = 1; j < n; ++j)
        P[std::size_t(j)] = P[std::size_t(j - 1)] + shifts[std::size_t(j - 1)];
    const float smallest = *std::min_element(P.begin(), P.end());
    for (int j = 0; j < n; ++j)
        shifts[std::size_t(j)] = P[std::size_t(j)] - smallest;
    return reliable;
}

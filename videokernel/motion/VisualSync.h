#pragma once
// Synchronisation of clips by their motion. The cameras of a rig turn together, so the angle by
// which each clip's camera turns between consecutive frames is one signal shifted by each clip's
// offset. The motion analysis measures that signal over 2 searchDuration around the position;
// every ordered pair of signals is slid against each other to find the best-aligning frame
// shift; the pairwise shifts are merged into one offset per clip by a vote, with a flag telling
// whether the pairs agreed.
//
// Offsets are milliseconds, one per clip in the order of the names: clip time = timeline time +
// offset. On return the smallest offset is 0.

#include "ZMessageConnector.h"
#include "decode/ZVideoSyncDatas.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <vector>

class VisualMotion;

class VisualSync : public QObject, public ZMessageProvider, public ZVideoSyncDatas
{
    Q_OBJECT

public:
    static constexpr int kWindow = 200;
    // A pair shift counts only when the two motion signals, over the best window of that shift
    // and with their means removed, correlate at least this much...
    static constexpr double kMinPeakCorrelation = 0.5;
    // ... and no shift outside the best one's main lobe comes within this fraction of it.
    static constexpr double kMaxSideLobe = 0.75;

    // Copies the process-wide settings; the engine stays the caller's.
    explicit VisualSync(VisualMotion* motion);
    ~VisualSync() override;

    // True when every vote of the pair shifts succeeded, every vote among pair shifts whose best
    // shift stands clearly above the others (a steady rotation, a still camera or a periodic
    // motion gives none). When false (also: an abort, fewer than 200 analysable frames, a clip
    // whose frame rate differs from the first clip's) the offsets stay as they were.
    bool synchronize(qint64 position, const QStringList& names, QList<int>& offsets, const std::atomic<bool>* abort);

    // Builds the motion signals from the engine's stores, searches and votes; shifts (frames)
    // are negated. False below 200 frames (shifts left 0).
    bool searchShifts(const QStringList& names, const std::vector<int>& startFrames, int lengthBound,
                      std::vector<float>& shifts);
    // M[i n + j] = minus the best shift aligning row j with row i (rows of L values).
    // With clear, clear[i n + j] tells whether that best shift is a clear peak (peakIsClear over
    // the correlations of the best window of every shift).
    void searchPairShifts(std::vector<int>& M, int n, int L, int window, const std::vector<const double*>& rows,
                          std::vector<char>* clear = nullptr);
    // The vote over D[a][j] = M[a][j] - M[a][(j + 1) mod n] and the chain of the winning shifts.
    // With clear, row a votes on column j only when M[a][j] and M[a][(j + 1) mod n] are clear.
    static bool combinePairShifts(const std::vector<int>& M, int n, std::vector<float>& shifts, int tolerance,
                                  const std::vector<char>* clear = nullptr);
    // Pearson correlation of two windows of count values; 0 when either has no variation.
    static double windowCorrelation(const double* a, const double* b, int count);
    // Whether the shift at index best stands clearly above the others: its correlation reaches
    // kMinPeakCorrelation, and every shift outside its main lobe (the neighbours whose
    // correlation stays above half the peak, and which must end inside the searched shifts) stays
    // below kMaxSideLobe times the peak.
    static bool peakIsClear(const std::vector<double>& correlations, const std::vector<char>& hasWindow, int best);
    // Sum of a[t] b[t] - (a[t] - b[t])^2 over count values.
    static double windowScore(const double* a, const double* b, int count);
    // |2 acos w|: 2 pi for w <= -1, 0 for w >= 1 or a vanishing vector part.
    static double rotationAngle(double w, double x, double y, double z);

    VisualMotion* motion;

signals:
    void startProgress(int total);
    void endProgress();
    void progress(int steps);
    void progressMessage(QString message);
};

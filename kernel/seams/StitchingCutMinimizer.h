#pragma once
// Label minimisation of the graph-cut seams: expansion moves over the labels of a StitchingCut,
// each solved as one min cut, either on one max-flow graph (minimize) or in horizontal bands,
// one graph per thread, that a dual iteration brings to agreement on their shared rows
// (minimizeMT).
//
// The minimisers see the labelling problem through StitchingCutAccess: the sizes, the label
// rectangles and overlap lists, the weights and the per-pixel accessors of the owner object.
// Points are cut-grid points; every accessor is valid between lockLabel and unlockLabel of the
// labels it touches.

#include "seams/MaxFlowGraph.h"
#include "ZOmp.h"

#include <QPoint>
#include <QRect>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class StitchingCutAccess
{
public:
    virtual ~StitchingCutAccess() = default;

    virtual int labelCount() const = 0;
    virtual int cycleCount() const = 0;
    virtual QRect labelRect(int label) const = 0; // inclusive corners
    virtual const QVector<int>& overlapList(int label) const = 0;
    virtual float labelPriority(int label) const = 0;
    virtual int maxLabelWidth() const = 0;
    virtual int maxLabelHeight() const = 0;
    virtual int wrapWidth() const = 0;
    virtual int splitMax() const = 0;
    virtual int bitsPerComponent() const = 0; // 8, 16 or 32 (float)
    virtual int sampleRange() const = 0;      // 255, 65535 or 1
    virtual float edgeDistanceCap() const = 0;
    virtual float colourWeight() const = 0;
    virtual float edgeWeight() const = 0;
    virtual float dataWeight() const = 0;
    virtual const QVector<QPoint>& neighbourOffsets() const = 0;

    virtual bool isInvalid(int label, QPoint p) = 0;
    virtual const uint8_t* colourAt(int label, QPoint p) = 0; // RGBA pixel of the run's sample type
    virtual uint8_t ownerAt(int label, QPoint p) = 0;          // 0 outside the label's rectangle
    virtual uint8_t edgeAt(int label, QPoint p) = 0;           // 0 outside the label's rectangle
    virtual void setOwner(int label, QPoint p, uint8_t value) = 0;

    // The label's colour image for reading, owner map for writing and edge map for reading.
    virtual void lockLabel(int label) = 0;
    virtual void unlockLabel(int label) = 0;

    // One progress step; false when the render was aborted.
    virtual bool progress() = 0;

    // Thread counts of the single-graph regions and of the bands.
    virtual int coreThreadCount() const = 0;
    virtual int threadCount() const = 0;
};

// Max-flow graphs of the banded minimiser, one per band, kept from move to move.
class GraphPool
{
public:
    GraphPool(int count, int nodeHint, int edgeHint);
    int size() const { return int(m_graphs.size()); }
    MaxFlowGraph& graph(int i) { return *m_graphs.at(std::size_t(i)); }

private:
    std::vector<std::unique_ptr<MaxFlowGraph>> m_graphs;
};

// Dual state of one shared-row column. update() takes the disagreement diff (segment in the
// upper band minus segment in the lower band, sink = 1) and returns the residual change delta:
// the step doubles while the disagreement keeps its sign, and only halves once it has flipped.
struct DualColumn
{
    int8_t lastSign = 0;
    float step = 0.5f;
    uint8_t frozen = 0;

    float update(int diff);
};

// The dual iteration of a banded move over bands - 1 shared rows: at most 100 passes of two
// half-steps (even shared rows, then odd ones; the rows of one half-step touch disjoint pairs of
// graphs). For every interior column 1 .. columns of shared row s whose copies disagree, the
// upper copy's residual moves by the column's delta, the lower copy's by -delta, and only the
// two graphs of a disagreeing row are re-solved, with reuse. The rows that disagree are found
// first; they are mended in a parallel region with one thread per such row, or on the calling
// thread when there is only one (most passes near agreement), so that no thread is woken for a
// row that has nothing to do. graphOf(t) is the graph of band t, nodeOf(t, s, c) the node of
// column c of shared row s in band t (-1 for none), columnsOf(s) the dual state of shared row s.
// Returns the passes made.
template <class GraphOf, class NodeOf, class ColumnsOf>
int runDualIteration(int bands, int columns, GraphOf&& graphOf, NodeOf&& nodeOf, ColumnsOf&& columnsOf)
{
    constexpr int maxIterations = 100;
    auto disagrees = [&](int s) {
        auto& upper = graphOf(s);
        auto& lower = graphOf(s + 1);
        for (int c = 1; c <= columns; ++c) {
            const int nu = nodeOf(s, s, c);
            const int nl = nodeOf(s + 1, s, c);
            if (nu >= 0 && nl >= 0 && upper.segment(nu) != lower.segment(nl))
                return true;
        }
        return false;
    };
    auto mend = [&](int s) {
        auto& upper = graphOf(s);
        auto& lower = graphOf(s + 1);
        DualColumn* cols = columnsOf(s);
        for (int c = 1; c <= columns; ++c) {
            const int nu = nodeOf(s, s, c);
            const int nl = nodeOf(s + 1, s, c);
            if (nu < 0 || nl < 0)
                continue;
            const int diff = int(upper.segment(nu)) - int(lower.segment(nl));
            if (diff == 0)
                continue;
            const float delta = cols[c].update(diff);
            upper.setResidual(nu, upper.residual(nu) + delta);
            lower.setResidual(nl, lower.residual(nl) - delta);
            upper.markNode(nu);
            lower.markNode(nl);
        }
        upper.maxFlow(true);
        lower.maxFlow(true);
    };
    std::vector<int> rows;
    rows.reserve(std::size_t(std::max(0, bands)));
    int iterations = 0;
    while (iterations < maxIterations) {
        ++iterations;
        bool converged = true;
        for (int parity = 0; parity < 2; ++parity) {
            rows.clear();
            for (int s = parity; s + 1 < bands; s += 2)
                if (disagrees(s))
                    rows.push_back(s);
            if (rows.empty())
                continue;
            converged = false;
            const int count = int(rows.size());
            if (count == 1) {
                mend(rows[0]);
                continue;
            }
            ZOmpErrorCapture errors("minimizeMT");
#pragma omp parallel for num_threads(count) schedule(static)
            for (int i = 0; i < count; ++i)
                errors.run([&] { mend(rows[std::size_t(i)]); });
            errors.rethrow();
        }
        if (converged)
            break;
    }
    return iterations;
}

// Bands of a move over R grid rows: band t covers rows start[t] .. end[t] (the last band to
// R - 1); neighbouring bands share their boundary row.
struct BandLayout
{
    std::vector<int> start;
    std::vector<int> end;

    BandLayout(int rows, int bands);
    int count() const { return int(start.size()); }
    int lastRow(int t, int rows) const { return t == count() - 1 ? rows - 1 : end[std::size_t(t)]; }
};

class StitchingCutMinimizer
{
public:
    explicit StitchingCutMinimizer(StitchingCutAccess& cut) : m_cut(cut) {}

    // Cost of giving the neighbouring points p and q the labels a and b (a at p, b at q).
    float pairEnergy(const int& a, const int& b, const QPoint& p, const QPoint& q);
    // Cost of giving p the label L in a move whose normaliser is k.
    float dataTerm(int label, QPoint p, float k);

    // Two passes of expansion moves on one graph.
    void minimize();
    // The same moves split into min(splitMax, threadCount) horizontal bands.
    void minimizeMT();

    // The label alpha keeps at p when it owns it, else the first label of alpha's overlap list
    // that owns p, else -1.
    int currentLabel(int alpha, QPoint p);

    // Dual iterations of the last banded move (tests and benchmarks).
    int lastDualIterations() const { return m_lastIterations; }
    // Shared-row points whose band copies still disagreed when the last banded move ended.
    const std::vector<QPoint>& lastDisputedPoints() const { return m_lastDisputed; }

private:
    void lockMove(int alpha);
    void unlockMove(int alpha);

    StitchingCutAccess& m_cut;
    int m_lastIterations = 0;
    std::vector<QPoint> m_lastDisputed;
};

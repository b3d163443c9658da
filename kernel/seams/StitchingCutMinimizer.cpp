#include "seams/StitchingCutMinimizer.h"

#include "ZException.h"
#include "ZOmp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <condition_variable>
#include <mutex>

namespace {

constexpr float kPenalty = 100000.0f;

[[noreturn]] void outOfMemory(const char* where)
{
    throw ZException(QStringLiteral("Not enough memory"), QString::fromLatin1(where));
}

template <typename V>
void allocate(V& v, std::size_t n, const char* where)
{
    try {
        v.assign(n, typename V::value_type());
    } catch (const std::bad_alloc&) {
        outOfMemory(where);
    } catch (const std::length_error&) {
        outOfMemory(where);
    }
}

// Geometry of the move grid of one label: the rectangle plus a one-pixel ring.
struct MoveGrid
{
    int alpha = 0;
    int left = 0;
    int top = 0;
    int w = 0;
    int h = 0;
    int W = 0; // w + 2
    int H = 0; // h + 2
    float k = 0.0f;
    bool wraps = false;

    MoveGrid(StitchingCutAccess& cut, int label) : alpha(label)
    {
        const QRect r = cut.labelRect(label);
        left = r.left();
        top = r.top();
        w = r.width();
        h = r.height();
        W = w + 2;
        H = h + 2;
        k = float(w + h + 4) / float(W * H);
        wraps = cut.wrapWidth() != 0 && w == cut.wrapWidth();
    }
    QPoint point(int c, int r) const { return QPoint(left - 1 + c, top - 1 + r); }
};

// The data terms of one cell, or valid = 0 when the cell stays out of the graph.
struct CellTerms
{
    int valid;
    float dAlpha;
    float dCur;
};

// The terms of one visited pair (p interior, q = p + offset).
struct PairTerms
{
    enum Kind : int { Skip = 0, OnlyQ = 1, OnlyP = 2, Both = 3 };
    int kind;
    float a; // OnlyQ: V(alpha, curq); OnlyP: V(curp, alpha); Both: A
    float b; // Both: B
    float c; // Both: C
};

// Sum over R, G and B of the absolute differences of two pixels of sample type T, in Sum
// (integers for 8 and 16 bits, float for float samples).
template <typename T, typename Sum>
Sum channelSum(const uint8_t* xb, const uint8_t* yb)
{
    const auto* x = reinterpret_cast<const T*>(xb);
    const auto* y = reinterpret_cast<const T*>(yb);
    Sum s = 0;
    for (int i = 0; i < 3; ++i)
        s += std::abs(Sum(x[i]) - Sum(y[i]));
    return s;
}

// Enters the data terms of a cell into its node; scale < 1 on rows held by several bands.
void enterCell(MaxFlowGraph& g, int node, const CellTerms& t, float scale)
{
    if (scale == 1.0f)
        g.addTerminalCapacities(node, t.dAlpha, t.dCur);
    else
        g.addTerminalCapacities(node, scale * t.dAlpha, scale * t.dCur);
}

// Enters one visited pair. The four energies are E(keep, keep) = min(A + B, C), E(alpha, keep)
// = A, E(keep, alpha) = B and E(alpha, alpha) = 0; f scales every term of the pair.
void enterPair(MaxFlowGraph& g, int np, int nq, const PairTerms& t, float f)
{
    switch (t.kind) {
    case PairTerms::OnlyQ:
        g.addTerminalCapacities(nq, 0.0f, f * t.a);
        break;
    case PairTerms::OnlyP:
        g.addTerminalCapacities(np, 0.0f, f * t.a);
        break;
    case PairTerms::Both: {
        const float A = t.a;
        const float B = t.b;
        const float m = std::min(A + B, t.c);
        g.addTerminalCapacities(np, 0.0f, f * m);
        const float d = B - m;
        if (d < 0.0f) {
            g.addTerminalCapacities(np, 0.0f, f * d);
            g.addTerminalCapacities(nq, 0.0f, -(f * d));
            g.addEdge(np, nq, 0.0f, f * std::max(0.0f, A + d));
        } else {
            g.addEdge(np, nq, f * d, f * A);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// ----------------------------------------------------------------------------------------------

GraphPool::GraphPool(int count, int nodeHint, int edgeHint)
{
    if (count < 0)
        throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
    try {
        m_graphs.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i)
            m_graphs.emplace_back(new MaxFlowGraph(nodeHint, edgeHint));
    } catch (const std::bad_alloc&) {
        outOfMemory("GraphPool");
    }
}

float DualColumn::update(int diff)
{
    if (diff == 0)
        return 0.0f;
    const int s = diff * lastSign;
    if (s < 0) {
        step *= 0.5f;
        frozen = 1;
    } else if (s > 0 && !frozen) {
        step *= 2.0f;
    }
    lastSign = int8_t(diff);
    return float(diff) * step;
}

BandLayout::BandLayout(int rows, int bands)
{
    const int n = std::max(1, bands);
    start.assign(std::size_t(n), 0);
    end.assign(std::size_t(n), 0);
    const float q = float(rows) / float(n);
    for (int t = 0; t + 1 < n; ++t) {
        int b = int(float(t + 1) * q);
        b = std::min(std::max(b, 0), rows - 1);
        end[std::size_t(t)] = b;
        start[std::size_t(t + 1)] = b;
    }
    end[std::size_t(n - 1)] = rows;
}

// ----------------------------------------------------------------------------------------------

int StitchingCutMinimizer::currentLabel(int alpha, QPoint p)
{
    if (m_cut.ownerAt(alpha, p) == 255)
        return alpha;
    for (int other : m_cut.overlapList(alpha))
        if (other != alpha && m_cut.ownerAt(other, p) != 0)
            return other;
    return -1;
}

float StitchingCutMinimizer::dataTerm(int label, QPoint p, float k)
{
    if (m_cut.isInvalid(label, p))
        return kPenalty;
    // One form for both minimisers: k * dataWeight * (1 - F), safe for a priority of 0.
    const float kd = k * m_cut.dataWeight();
    return kd - kd * m_cut.labelPriority(label);
}

namespace {

// What the seam cost of two labels at a pair of points reads of each label at each point.
struct PointFacts
{
    const uint8_t* colour; // the label's pixel there (valid points only)
    uint8_t invalid;
    uint8_t edge;
};

// The cost of a at p and b at q (a != b) from the facts of a and b at p and q.
inline float seamCost(StitchingCutAccess& cut, const PointFacts& ap, const PointFacts& bp, const PointFacts& aq,
                      const PointFacts& bq)
{
    const bool ia = ap.invalid != 0;
    const bool ib = bq.invalid != 0;
    if (ia && ib)
        return 0.0f;
    if (ia || ib)
        return kPenalty;
    if (aq.invalid || bp.invalid)
        return kPenalty;

    const int range = cut.sampleRange();
    const float norm = float(3 * range);
    float cp;
    float cq;
    switch (cut.bitsPerComponent()) {
    case 8:
        cp = float(channelSum<uint8_t, int>(ap.colour, bp.colour)) / norm;
        cq = float(channelSum<uint8_t, int>(aq.colour, bq.colour)) / norm;
        break;
    case 16:
        cp = float(channelSum<uint16_t, int>(ap.colour, bp.colour)) / norm;
        cq = float(channelSum<uint16_t, int>(aq.colour, bq.colour)) / norm;
        break;
    default:
        cp = channelSum<float, float>(ap.colour, bp.colour) / norm;
        cq = channelSum<float, float>(aq.colour, bq.colour) / norm;
        break;
    }
    const float mean = (cp + cq) * 0.5f;
    float c = float(double(mean) - 0.05);
    if (double(c) < 0.001)
        c = 0.001f;

    const float cap = cut.edgeDistanceCap();
    const float wa = float(ap.edge);
    const float wb = float(bq.edge);
    const float e = (2.0f - wa / cap - wb / cap) * 0.5f * cut.edgeWeight() / 15.0f;
    return c * cut.colourWeight() + e;
}

// The facts of label l at p, read through the accessors (colour and edge of valid points only).
PointFacts factsAt(StitchingCutAccess& cut, int l, const QPoint& p)
{
    PointFacts f{nullptr, 1, 0};
    if (cut.isInvalid(l, p))
        return f;
    f.invalid = 0;
    f.colour = cut.colourAt(l, p);
    f.edge = cut.edgeAt(l, p);
    return f;
}

} // namespace

// Built for AVX2 and for any x86-64, chosen at load time by the processor's features; both
// compute the same single-precision formulas (no contraction into fused operations).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
float StitchingCutMinimizer::pairEnergy(const int& a, const int& b, const QPoint& p, const QPoint& q)
{
    if (a == b)
        return 0.0f;
    // The accessors are read lazily, in the order the cost needs them.
    const PointFacts none{nullptr, 1, 0};
    PointFacts ap = none, bq = none, aq = none, bp = none;
    ap.invalid = m_cut.isInvalid(a, p);
    bq.invalid = m_cut.isInvalid(b, q);
    if (!ap.invalid && !bq.invalid) {
        aq.invalid = m_cut.isInvalid(a, q);
        bp.invalid = !aq.invalid && m_cut.isInvalid(b, p);
        if (!aq.invalid && !bp.invalid) {
            ap = {m_cut.colourAt(a, p), 0, m_cut.edgeAt(a, p)};
            bp = {m_cut.colourAt(b, p), 0, 0};
            aq = {m_cut.colourAt(a, q), 0, 0};
            bq = {m_cut.colourAt(b, q), 0, m_cut.edgeAt(b, q)};
        }
    }
    return seamCost(m_cut, ap, bp, aq, bq);
}

void StitchingCutMinimizer::lockMove(int alpha)
{
    m_cut.lockLabel(alpha);
    for (int other : m_cut.overlapList(alpha))
        m_cut.lockLabel(other);
}

void StitchingCutMinimizer::unlockMove(int alpha)
{
    m_cut.unlockLabel(alpha);
    for (int other : m_cut.overlapList(alpha))
        m_cut.unlockLabel(other);
}

namespace {

// Per-move computations shared by both minimisers; they only read the owner object.
struct MoveTerms
{
    StitchingCutAccess& cut;
    StitchingCutMinimizer& min;
    const MoveGrid& g;

    void cellRow(int r, CellTerms* out)
    {
        for (int c = 0; c < g.W; ++c) {
            CellTerms& t = out[c];
            const QPoint p = g.point(c, r);
            t.valid = 0;
            if (cut.ownerAt(g.alpha, p) == 255)
                continue;
            const int cur = min.currentLabel(g.alpha, p);
            if (cur < 0)
                continue;
            t.valid = 1;
            t.dCur = min.dataTerm(cur, p, g.k);
            t.dAlpha = min.dataTerm(g.alpha, p, g.k);
        }
    }

    // The labels of row r before the move (alpha where alpha owns the cell).
    void labelsOfRow(int r, int* out)
    {
        for (int c = 0; c < g.W; ++c)
            out[c] = min.currentLabel(g.alpha, g.point(c, r));
    }

    // The data terms of cell (c, r) whose label before the move is cur; the same terms as
    // cellRow: the cell stays out when alpha owns it (cur == alpha) or no label does.
    void cellOf(int c, int r, int cur, CellTerms& t)
    {
        t.valid = 0;
        if (cur < 0 || cur == g.alpha)
            return;
        const QPoint p = g.point(c, r);
        t.valid = 1;
        t.dCur = min.dataTerm(cur, p, g.k);
        t.dAlpha = min.dataTerm(g.alpha, p, g.k);
    }

    // Pairs of the interior cells of row r whose neighbour row lies within [qLo, qHi]; exists(c,
    // r) says whether a cell has a node. out holds 4 records per interior column.
    template <class Exists>
    void pairRow(int r, int qLo, int qHi, Exists&& exists, PairTerms* out)
    {
        auto labelOf = [&](int c, int row) { return min.currentLabel(g.alpha, g.point(c, row)); };
        auto energy = [&](int a, int b, int pc, int pr, int qc, int qr) {
            return min.pairEnergy(a, b, g.point(pc, pr), g.point(qc, qr));
        };
        const int no = cut.neighbourOffsets().size();
        for (int c = 1; c <= g.w; ++c)
            pairCell(c, r, qLo, qHi, labelOf, exists, energy, out + std::size_t(c - 1) * std::size_t(no));
    }

    // The pair records of interior cell (c, r); labelOf(c, r) is the label of a cell before
    // the move (currentLabel), exists(c, r) whether it has a node, energy(a, b, pc, pr, qc, qr)
    // the pairEnergy of a at cell (pc, pr) and b at cell (qc, qr).
    template <class LabelOf, class Exists, class Energy>
    void pairCell(int c, int r, int qLo, int qHi, LabelOf&& labelOf, Exists&& exists, Energy&& energy, PairTerms* rec)
    {
        const QVector<QPoint>& offsets = cut.neighbourOffsets();
        const int no = offsets.size();
        for (int o = 0; o < no; ++o)
            rec[o].kind = PairTerms::Skip;
        const int curp = labelOf(c, r);
        if (curp < 0)
            return;
        const bool hp = exists(c, r);
        for (int o = 0; o < no; ++o) {
            const int qc = c + offsets[o].x();
            const int qr = r + offsets[o].y();
            if (qr < qLo || qr > qHi || qc < 0 || qc >= g.W)
                continue;
            const int curq = labelOf(qc, qr);
            if (curq < 0)
                continue;
            const bool hq = exists(qc, qr);
            PairTerms& t = rec[o];
            if (!hp && !hq)
                continue;
            if (!hp) {
                t.kind = PairTerms::OnlyQ;
                t.a = energy(g.alpha, curq, c, r, qc, qr);
            } else if (!hq) {
                t.kind = PairTerms::OnlyP;
                t.a = energy(curp, g.alpha, c, r, qc, qr);
            } else {
                t.kind = PairTerms::Both;
                t.a = energy(g.alpha, curq, c, r, qc, qr);
                t.b = energy(curp, g.alpha, c, r, qc, qr);
                t.c = energy(curp, curq, c, r, qc, qr);
            }
        }
    }

    // Nodes of row r in grid row gridRow (row-major, stride W), data terms scaled.
    void enterCellRow(MaxFlowGraph& graph, int* gridRow, const CellTerms* in, float scale)
    {
        for (int c = 0; c < g.W; ++c) {
            if (!in[c].valid) {
                gridRow[c] = -1;
                continue;
            }
            int node;
            if (g.wraps && c >= g.w)
                node = gridRow[c - g.w];
            else
                node = graph.addNode();
            gridRow[c] = node;
            if (node >= 0)
                enterCell(graph, node, in[c], scale);
        }
    }

    // Pairs of row r; node(c, r) gives the node of a cell; rowScale(r) the share of a pair
    // lying along row r.
    template <class Node>
    void enterPairRow(MaxFlowGraph& graph, int r, const PairTerms* in, Node&& node, float alongScale)
    {
        const QVector<QPoint>& offsets = cut.neighbourOffsets();
        const int no = offsets.size();
        for (int c = 1; c <= g.w; ++c) {
            const PairTerms* rec = in + std::size_t(c - 1) * std::size_t(no);
            for (int o = 0; o < no; ++o) {
                if (rec[o].kind == PairTerms::Skip)
                    continue;
                const int qc = c + offsets[o].x();
                const int qr = r + offsets[o].y();
                const float f = qr == r ? alongScale : 1.0f;
                const int np = node(c, r);
                const int nq = node(qc, qr);
                if (np >= 0 && nq >= 0 && np == nq)
                    continue; // both cells are one node of a wrapped column pair
                enterPair(graph, np, nq, rec[o], f);
            }
        }
    }

    // Labels of row r from the sides of the cut.
    template <class Sink>
    void labelRow(int r, Sink&& sink)
    {
        for (int c = 1; c <= g.w; ++c) {
            if (!sink(c))
                continue;
            const QPoint p = g.point(c, r);
            const int cur = min.currentLabel(g.alpha, p);
            if (cur >= 0)
                cut.setOwner(cur, p, 0);
            cut.setOwner(g.alpha, p, 255);
        }
    }
};

} // namespace

namespace {

// The pair records of a move are made in chunks of this many interior rows, at most this many
// chunks at a time.
constexpr int kChunkRows = 8;
constexpr int kRingSlots = 8;
// Facts windows larger than this (all chunks together) are not kept; the pair energies then
// read the accessors.
constexpr std::size_t kFactsBytesMax = std::size_t(256) << 20;

// The energies of one move of the single graph: the label of every cell of the move grid before
// the move (kept for the whole minimisation at the largest move's size) and the cells' data
// terms (held while the graph is built, at the move's own size), functions of those labels
// only, so that every row is computed on its own by any thread; and the move's label slots.
struct MoveEnergies
{
    std::vector<int> labels;
    std::vector<CellTerms> cells;
    std::vector<int> slotOf;     // slot of a label in this move, -1 for none
    std::vector<int> slotLabels; // label of each slot
    int slots = 0;

    void allocate(std::size_t cellCount, int labelCount)
    {
        ::allocate(labels, cellCount, "minimize");
        ::allocate(slotOf, std::size_t(labelCount), "minimize");
    }
    void allocateCells(std::size_t cellCount) { ::allocate(cells, cellCount, "minimize"); }
    void releaseCells() { std::vector<CellTerms>().swap(cells); }
};

// What the pair energies read of the move's labels (alpha and the labels it overlaps, one slot
// each) at every cell of the grid rows first, first + 1, ..., read once per chunk of rows.
struct FactsWindow
{
    PointFacts* data = nullptr;
    int first = 0;
};

// The computations of one move over its MoveEnergies, by rows.
struct MoveWork
{
    MoveTerms& terms;
    MoveEnergies& e;
    int no;

    const MoveGrid& g() const { return terms.g; }
    int W() const { return terms.g.W; }

    int label(int c, int r) const { return e.labels[std::size_t(r) * std::size_t(W()) + std::size_t(c)]; }
    bool valid(int c, int r) const
    {
        const int l = label(c, r);
        return l >= 0 && l != g().alpha;
    }
    // Whether cell (c, r) gets a node: a wrapped column shares the node of its twin column.
    bool exists(int c, int r) const
    {
        if (!valid(c, r))
            return false;
        return !(g().wraps && c >= g().w) || valid(c - g().w, r);
    }
    CellTerms* cellRow(int r) { return e.cells.data() + std::size_t(r) * std::size_t(W()); }

    // The move's label slots (alpha first).
    void beginMove(StitchingCutAccess& cut)
    {
        const int labelCount = int(e.slotOf.size());
        std::fill(e.slotOf.begin(), e.slotOf.end(), -1);
        e.slotLabels.assign(1, g().alpha);
        e.slotOf[std::size_t(g().alpha)] = 0;
        for (int other : cut.overlapList(g().alpha))
            if (other >= 0 && other < labelCount && e.slotOf[std::size_t(other)] < 0) {
                e.slotOf[std::size_t(other)] = int(e.slotLabels.size());
                e.slotLabels.push_back(other);
            }
        e.slots = int(e.slotLabels.size());
    }
    const PointFacts& facts(const FactsWindow& win, int label, int c, int r) const
    {
        return win.data[(std::size_t(r - win.first) * std::size_t(W()) + std::size_t(c)) * std::size_t(e.slots)
                        + std::size_t(e.slotOf[std::size_t(label)])];
    }

    // Labels and data terms of row r.
    void labelRow(int r)
    {
        int* out = e.labels.data() + std::size_t(r) * std::size_t(W());
        terms.labelsOfRow(r, out);
        CellTerms* cells = cellRow(r);
        for (int c = 0; c < W(); ++c)
            terms.cellOf(c, r, out[c], cells[c]);
    }

    // Calls use(a, b) for every pair energy of labels a != b that the pair of interior cell
    // (pc, pr) and cell (qc, qr) takes (the cases of MoveTerms::pairCell).
    template <class Use>
    void energiesOfPair(int pc, int pr, int qc, int qr, Use&& use) const
    {
        const int curp = label(pc, pr);
        const int curq = label(qc, qr);
        if (curp < 0 || curq < 0)
            return;
        const bool hp = exists(pc, pr);
        const bool hq = exists(qc, qr);
        const int alpha = g().alpha;
        auto energy = [&](int a, int b) {
            if (a != b)
                use(a, b);
        };
        if (hp && hq) {
            energy(alpha, curq);
            energy(curp, alpha);
            energy(curp, curq);
        } else if (hq) {
            energy(alpha, curq);
        } else if (hp) {
            energy(curp, alpha);
        }
    }

    // The facts of row r into the window: at every cell, those of the labels that the pair
    // energies touching the cell read, and no others (the pictures are read where the energies
    // need them only).
    void factsRow(int r, std::vector<uint8_t>& need, const FactsWindow& win)
    {
        const QVector<QPoint>& offsets = terms.cut.neighbourOffsets();
        PointFacts* f = win.data + std::size_t(r - win.first) * std::size_t(W()) * std::size_t(e.slots);
        const PointFacts none{nullptr, 1, 0};
        auto interior = [&](int c, int row) { return c >= 1 && c <= g().w && row >= 1 && row <= g().h; };
        auto inGrid = [&](int c, int row) { return c >= 0 && c < W() && row >= 0 && row < g().H; };
        for (int c = 0; c < W(); ++c, f += e.slots) {
            std::fill(need.begin(), need.begin() + e.slots, uint8_t(0));
            auto mark = [&](int a, int b) {
                need[std::size_t(e.slotOf[std::size_t(a)])] = 1;
                need[std::size_t(e.slotOf[std::size_t(b)])] = 1;
            };
            for (const QPoint& o : offsets) {
                if (interior(c, r) && inGrid(c + o.x(), r + o.y()))
                    energiesOfPair(c, r, c + o.x(), r + o.y(), mark);
                if (interior(c - o.x(), r - o.y()))
                    energiesOfPair(c - o.x(), r - o.y(), c, r, mark);
            }
            const QPoint p = g().point(c, r);
            for (int slot = 0; slot < e.slots; ++slot)
                f[slot] = need[std::size_t(slot)] ? factsAt(terms.cut, e.slotLabels[std::size_t(slot)], p) : none;
        }
    }
    // The pair records of interior cell (c, r), from the facts in win (null: through the
    // accessors).
    void pairCell(int c, int r, const FactsWindow* win, PairTerms* rec)
    {
        auto labelOf = [this](int qc, int qr) { return label(qc, qr); };
        auto existsAt = [this](int qc, int qr) { return exists(qc, qr); };
        if (win) {
            auto energy = [this, win](int a, int b, int pc, int pr, int qc, int qr) {
                if (a == b)
                    return 0.0f;
                return seamCost(terms.cut, facts(*win, a, pc, pr), facts(*win, b, pc, pr), facts(*win, a, qc, qr),
                                facts(*win, b, qc, qr));
            };
            terms.pairCell(c, r, 0, g().H - 1, labelOf, existsAt, energy, rec);
        } else {
            auto energy = [this](int a, int b, int pc, int pr, int qc, int qr) {
                return terms.min.pairEnergy(a, b, g().point(pc, pr), g().point(qc, qr));
            };
            terms.pairCell(c, r, 0, g().H - 1, labelOf, existsAt, energy, rec);
        }
    }
    // Pair records of interior rows r0 .. r1 into out, row after row (w * no records each);
    // win (null: none) receives the facts of rows r0 - 1 .. r1 + 1 first. Needs the labels of
    // rows r0 - 2 .. r1 + 2.
    void pairRows(int r0, int r1, std::vector<uint8_t>& need, FactsWindow* win, PairTerms* out)
    {
        if (win) {
            win->first = r0 - 1;
            for (int r = r0 - 1; r <= r1 + 1; ++r)
                factsRow(r, need, *win);
        }
        const std::size_t rowRecords = std::size_t(g().w) * std::size_t(no);
        for (int r = r0; r <= r1; ++r)
            for (int c = 1; c <= g().w; ++c)
                pairCell(c, r, win, out + std::size_t(r - r0) * rowRecords + std::size_t(c - 1) * std::size_t(no));
    }
};

// The labels and data terms of a move on a team of threads.
void computeLabels(MoveWork& work, int threads)
{
    const MoveGrid& g = work.g();
    ZOmpErrorCapture errors("minimize");
#pragma omp parallel for num_threads(threads) schedule(dynamic, 4)
    for (int r = 0; r < g.H; ++r)
        errors.run([&] { work.labelRow(r); });
    errors.rethrow();
}

// Upper bounds of the nodes and edge pairs of a move's graph (exact but where a wrapped label
// one cell wide joins a node to itself), from its labels.
void countGraph(const MoveWork& work, int threads, long long& nodes, long long& edges)
{
    const MoveGrid& g = work.g();
    const QVector<QPoint>& offsets = work.terms.cut.neighbourOffsets();
    long long n = 0;
    long long e = 0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : n, e)
    for (int r = 0; r < g.H; ++r)
        for (int c = 0; c < g.W; ++c) {
            if (work.valid(c, r) && !(g.wraps && c >= g.w))
                ++n;
            if (r < 1 || r > g.h || c < 1 || c > g.w || !work.exists(c, r))
                continue;
            for (const QPoint& o : offsets) {
                const int qc = c + o.x();
                const int qr = r + o.y();
                if (qc >= 0 && qc < g.W && qr >= 0 && qr < g.H && work.exists(qc, qr))
                    ++e;
            }
        }
    nodes = n;
    edges = e;
}

// Where the threads of a move's graph build wait for one another: a spin of at most spinFor,
// then asleep until a thread reports a change. A change is stored (sequentially consistent)
// before it is reported, and a waiting thread counts itself before it looks, so no report is
// missed.
class BuildGate
{
public:
    template <class Ready>
    void wait(Ready&& ready, std::chrono::microseconds spinFor)
    {
        const auto until = std::chrono::steady_clock::now() + spinFor;
        for (int i = 0;; ++i) {
            if (ready())
                return;
            if (i % 64 == 63 && std::chrono::steady_clock::now() >= until)
                break;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        m_waiters.fetch_add(1);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, ready);
        }
        m_waiters.fetch_sub(1);
    }

    void report()
    {
        if (m_waiters.load() == 0)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
        }
        m_changed.notify_all();
    }

private:
    std::atomic<int> m_waiters{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The pair records of a move, made by a team of threads in chunks of rows into a ring of chunk
// buffers while one thread enters the finished chunks into the graph in row order, so that
// only a few chunks are held at a time (at most kRingSlots), each with the facts window it is
// made from. Sized for a move w cells wide with the given label slots.
class PairStream
{
public:
    PairStream(int w, int no, int slots, int threads)
        : m_threads(std::max(1, threads)), m_ringSlots(std::min(m_threads + 2, kRingSlots)),
          m_chunkRecords(std::size_t(kChunkRows) * std::size_t(w) * std::size_t(no)),
          m_ready(new std::atomic<int>[std::size_t(m_ringSlots)])
    {
        allocate(m_ring, m_chunkRecords * std::size_t(m_ringSlots), "minimize");
        m_windowFacts = std::size_t(kChunkRows + 2) * std::size_t(w + 2) * std::size_t(std::max(1, slots));
        if (m_windowFacts * std::size_t(m_ringSlots) * sizeof(PointFacts) <= kFactsBytesMax)
            allocate(m_facts, m_windowFacts * std::size_t(m_ringSlots), "minimize");
    }

    // Builds the graph of the move: the cells' nodes and data terms of every row, then the pair
    // terms of the interior rows in order, every graph call on one thread at a time in
    // row-major order, so that the graph never depends on thread timing. Thread 0 enters; it
    // makes the next chunk itself while the chunk it waits for is not ready.
    void build(MoveWork& work, MaxFlowGraph& graph, int* grid)
    {
        const MoveGrid& g = work.g();
        const int chunks = (g.h + kChunkRows - 1) / kChunkRows;
        const std::size_t rowRecords = std::size_t(g.w) * std::size_t(work.no);
        const bool useFacts = !m_facts.empty();
        for (int k = 0; k < m_ringSlots; ++k)
            m_ready[std::size_t(k)].store(-1, std::memory_order_relaxed);
        std::atomic<int> next{0};
        std::atomic<int> entered{0};
        std::atomic<bool> stop{false};
        BuildGate gate;
        auto slot = [&](int k) { return m_ring.data() + std::size_t(k % m_ringSlots) * m_chunkRecords; };
        auto rows = [&](int k, int& r0, int& r1) {
            r0 = 1 + k * kChunkRows;
            r1 = std::min(g.h, r0 + kChunkRows - 1);
        };
        auto produce = [&](int k, std::vector<uint8_t>& need) {
            int r0, r1;
            rows(k, r0, r1);
            FactsWindow win{useFacts ? m_facts.data() + std::size_t(k % m_ringSlots) * m_windowFacts : nullptr, 0};
            work.pairRows(r0, r1, need, useFacts ? &win : nullptr, slot(k));
            m_ready[std::size_t(k % m_ringSlots)].store(k);
            gate.report();
        };
        auto node = [&](int c, int r) { return grid[std::size_t(r) * std::size_t(g.W) + std::size_t(c)]; };
        auto enter = [&](int k) {
            int r0, r1;
            rows(k, r0, r1);
            const PairTerms* in = slot(k);
            for (int r = r0; r <= r1; ++r)
                work.terms.enterPairRow(graph, r, in + std::size_t(r - r0) * rowRecords, node, 1.0f);
            entered.store(k + 1);
            gate.report();
        };

        ZOmpErrorCapture errors("minimize");
        auto guarded = [&](auto&& body) {
            errors.run([&] {
                try {
                    body();
                } catch (...) {
                    stop.store(true);
                    gate.report();
                    throw;
                }
            });
        };
#pragma omp parallel num_threads(m_threads)
        {
            const int tid = omp_get_thread_num();
            std::vector<uint8_t> need;
            guarded([&] { need.resize(std::size_t(work.e.slots)); });
            if (tid == 0) {
                guarded([&] {
                    graph.reset();
                    for (int r = 0; r < g.H; ++r)
                        work.terms.enterCellRow(graph, grid + std::size_t(r) * std::size_t(g.W), work.cellRow(r), 1.0f);
                    for (int k = 0; k < chunks && !stop.load();) {
                        if (m_ready[std::size_t(k % m_ringSlots)].load() == k) {
                            enter(k++);
                            continue;
                        }
                        // A chunk whose ring slot the entered chunks have freed; else chunk k
                        // is being made by another thread.
                        int n = next.load();
                        if (n < chunks && n < k + m_ringSlots) {
                            if (next.compare_exchange_weak(n, n + 1))
                                produce(n, need);
                            continue;
                        }
                        // The chunks take well under a millisecond each: the entering thread
                        // stays awake for them.
                        gate.wait([&] { return m_ready[std::size_t(k % m_ringSlots)].load() == k || stop.load(); },
                                  std::chrono::microseconds(2000));
                    }
                });
            } else {
                guarded([&] {
                    while (!stop.load()) {
                        const int n = next.fetch_add(1);
                        if (n >= chunks)
                            break;
                        // The chunk's ring slot is free once the chunk before it there is entered.
                        gate.wait([&] { return entered.load() > n - m_ringSlots || stop.load(); },
                                  std::chrono::microseconds(20));
                        if (stop.load())
                            break;
                        produce(n, need);
                    }
                });
            }
        }
        errors.rethrow();
    }

private:
    int m_threads;
    int m_ringSlots;
    std::size_t m_chunkRecords;
    std::size_t m_windowFacts = 0;
    std::vector<PairTerms> m_ring;
    std::vector<PointFacts> m_facts;
    std::unique_ptr<std::atomic<int>[]> m_ready;
};

} // namespace

void StitchingCutMinimizer::minimize()
{
    const int labels = m_cut.labelCount();
    if (labels <= 0)
        return;
    const int maxW = m_cut.maxLabelWidth();
    const int maxH = m_cut.maxLabelHeight();
    if (maxW <= 0 || maxH <= 0)
        return;
    const int threads = std::max(1, m_cut.coreThreadCount());
    const int no = m_cut.neighbourOffsets().size();

    const std::size_t cellCount = std::size_t(maxW + 2) * std::size_t(maxH + 2);
    std::vector<int> grid;
    allocate(grid, cellCount, "minimize");
    // Overlap lists may name labels beyond those moved.
    int labelRange = labels;
    for (int l = 0; l < labels; ++l)
        for (int other : m_cut.overlapList(l))
            if (other < 0)
                throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
            else
                labelRange = std::max(labelRange, other + 1);
    MoveEnergies energies;
    energies.allocate(cellCount, labelRange);
    // The graph holds what the largest move so far needed: it is made anew, at the size the
    // move needs, only when a move needs more.
    std::unique_ptr<MaxFlowGraph> graph;
    long long graphNodes = 0;
    long long graphEdges = 0;

    for (int cycle = 0; cycle < m_cut.cycleCount(); ++cycle) {
        for (int alpha = 0; alpha < labels; ++alpha) {
            const MoveGrid g(m_cut, alpha);
            if (g.w <= 0 || g.h <= 0 || g.w > maxW || g.h > maxH)
                throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
            MoveTerms terms{m_cut, *this, g};
            MoveWork work{terms, energies, no};
            work.beginMove(m_cut);
            lockMove(alpha);
            try {
                energies.allocateCells(std::size_t(g.W) * std::size_t(g.H));
                computeLabels(work, threads);
                long long nodes = 0;
                long long edges = 0;
                countGraph(work, threads, nodes, edges);
                if (!graph || nodes > graphNodes || edges > graphEdges) {
                    graph.reset();
                    graphNodes = std::max(graphNodes, nodes);
                    graphEdges = std::max(graphEdges, edges);
                    if (graphNodes > INT_MAX || graphEdges > INT_MAX)
                        outOfMemory("minimize");
                    try {
                        graph.reset(new MaxFlowGraph(int(graphNodes), int(graphEdges)));
                    } catch (const std::bad_alloc&) {
                        outOfMemory("minimize");
                    }
                }
                // What the build needs goes before the solve, which needs the most.
                {
                    std::unique_ptr<PairStream> stream;
                    try {
                        stream.reset(new PairStream(g.w, no, energies.slots, threads));
                    } catch (const std::bad_alloc&) {
                        outOfMemory("minimize");
                    }
                    stream->build(work, *graph, grid.data());
                }
                energies.releaseCells();

                if (graph->nodeCount() > 0) {
                    graph->maxFlow(false);
                    auto node = [&](int c, int r) { return grid[std::size_t(r) * std::size_t(g.W) + std::size_t(c)]; };
                    ZOmpErrorCapture errors("minimize");
#pragma omp parallel for num_threads(threads) schedule(static)
                    for (int r = 1; r <= g.h; ++r)
                        errors.run([&] {
                            for (int c = 1; c <= g.w; ++c) {
                                const int n = node(c, r);
                                if (n < 0 || graph->segment(n) != MaxFlowGraph::Sink)
                                    continue;
                                const QPoint p = g.point(c, r);
                                const int cur = work.label(c, r);
                                if (cur >= 0)
                                    m_cut.setOwner(cur, p, 0);
                                m_cut.setOwner(g.alpha, p, 255);
                            }
                        });
                    errors.rethrow();
                }
            } catch (...) {
                unlockMove(alpha);
                throw;
            }
            unlockMove(alpha);
            if (!m_cut.progress())
                return;
        }
    }
}

void StitchingCutMinimizer::minimizeMT()
{
    const int labels = m_cut.labelCount();
    if (labels <= 0)
        return;
    const int maxW = m_cut.maxLabelWidth();
    const int maxH = m_cut.maxLabelHeight();
    if (maxW <= 0 || maxH <= 0)
        return;
    const int N = std::max(1, std::min(m_cut.splitMax(), m_cut.threadCount()));
    const int no = m_cut.neighbourOffsets().size();

    GraphPool pool(N, 100, 100);
    // A band holds at most ceil(maxH / N) + 2 rows; one more row covers the single-precision
    // rounding of the boundaries.
    const int bandRowsMax = (maxH + N - 1) / N + 3;
    const int gridCount = (maxW + 2) * bandRowsMax;
    ThreadBuffers grids(gridCount, N);
    // Per band: one row of cell terms and one row of pair terms.
    const int cellFloats = int((std::size_t(maxW + 2) * sizeof(CellTerms) + sizeof(float) - 1) / sizeof(float));
    const int pairFloats = int((std::size_t(maxW) * std::size_t(no) * sizeof(PairTerms) + sizeof(float) - 1) / sizeof(float));
    ThreadBuffers cellRows(cellFloats, N);
    ThreadBuffers pairRows(pairFloats, N);
    const int dualFloats = int((std::size_t(maxW + 2) * sizeof(DualColumn) + sizeof(float) - 1) / sizeof(float));
    ThreadBuffers dual(dualFloats, N - 1);
    grids.allocate();
    cellRows.allocate();
    pairRows.allocate();
    dual.allocate();

    for (int cycle = 0; cycle < m_cut.cycleCount(); ++cycle) {
        for (int alpha = 0; alpha < labels; ++alpha) {
            const MoveGrid g(m_cut, alpha);
            if (g.w <= 0 || g.h <= 0 || g.w > maxW || g.h > maxH)
                throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
            MoveTerms terms{m_cut, *this, g};
            const BandLayout bands(g.H, N);
            std::vector<int> copies(std::size_t(g.H), 0);
            for (int t = 0; t < N; ++t) {
                const int first = bands.start[std::size_t(t)];
                const int last = bands.lastRow(t, g.H);
                if (last - first + 1 > bandRowsMax)
                    throw ZException(QStringLiteral("Invalid Parameter"), Z_LOCATION);
                for (int r = first; r <= last; ++r)
                    ++copies[std::size_t(r)];
            }
            for (int s = 0; s + 1 < N; ++s) {
                auto* cols = reinterpret_cast<DualColumn*>(dual.buffer(s));
                for (int c = 0; c < g.W; ++c)
                    new (cols + c) DualColumn();
            }
            auto gridOf = [&](int t) { return reinterpret_cast<int*>(grids.buffer(t)); };
            auto nodeIn = [&](int t, int c, int r) {
                return gridOf(t)[std::size_t(r - bands.start[std::size_t(t)]) * std::size_t(g.W) + std::size_t(c)];
            };

            lockMove(alpha);
            try {
                // Build and solve, one band per thread.
                {
                    ZOmpErrorCapture errors("minimizeMT");
#pragma omp parallel for num_threads(N) schedule(static)
                    for (int t = 0; t < N; ++t)
                        errors.run([&] {
                            MaxFlowGraph& graph = pool.graph(t);
                            graph.reset();
                            const int first = bands.start[std::size_t(t)];
                            const int last = bands.lastRow(t, g.H);
                            auto* cellRow = reinterpret_cast<CellTerms*>(cellRows.buffer(t));
                            auto* pairRow = reinterpret_cast<PairTerms*>(pairRows.buffer(t));
                            int* grid = gridOf(t);
                            for (int r = first; r <= last; ++r) {
                                terms.cellRow(r, cellRow);
                                terms.enterCellRow(graph, grid + std::size_t(r - first) * std::size_t(g.W), cellRow,
                                                   1.0f / float(copies[std::size_t(r)]));
                            }
                            auto node = [&](int c, int r) { return nodeIn(t, c, r); };
                            auto exists = [&](int c, int r) { return node(c, r) >= 0; };
                            for (int r = std::max(first, 1); r <= std::min(last, g.h); ++r) {
                                terms.pairRow(r, first, last, exists, pairRow);
                                terms.enterPairRow(graph, r, pairRow, node, 1.0f / float(copies[std::size_t(r)]));
                            }
                            if (graph.nodeCount() > 0)
                                graph.maxFlow(false);
                        });
                    errors.rethrow();
                }

                const int iterations = runDualIteration(
                    N, g.w, [&](int t) -> MaxFlowGraph& { return pool.graph(t); },
                    [&](int t, int s, int c) { return nodeIn(t, c, bands.end[std::size_t(s)]); },
                    [&](int s) { return reinterpret_cast<DualColumn*>(dual.buffer(s)); });
                m_lastIterations = iterations;
                m_lastDisputed.clear();
                for (int s = 0; s + 1 < N; ++s) {
                    const int r = bands.end[std::size_t(s)];
                    for (int c = 1; c <= g.w; ++c) {
                        const int nu = nodeIn(s, c, r);
                        const int nl = nodeIn(s + 1, c, r);
                        if (nu >= 0 && nl >= 0 && pool.graph(s).segment(nu) != pool.graph(s + 1).segment(nl))
                            m_lastDisputed.push_back(g.point(c, r));
                    }
                }

                // Labels: every row written once; a pixel held by several bands takes alpha
                // when any of its copies ended on the sink side.
                {
                    ZOmpErrorCapture errors("minimizeMT");
#pragma omp parallel for num_threads(N) schedule(static)
                    for (int r = 1; r <= g.h; ++r)
                        errors.run([&] {
                            terms.labelRow(r, [&](int c) {
                                for (int t = 0; t < N; ++t) {
                                    if (r < bands.start[std::size_t(t)] || r > bands.lastRow(t, g.H))
                                        continue;
                                    const int n = nodeIn(t, c, r);
                                    if (n >= 0 && pool.graph(t).segment(n) == MaxFlowGraph::Sink)
                                        return true;
                                }
                                return false;
                            });
                        });
                    errors.rethrow();
                }
            } catch (...) {
                unlockMove(alpha);
                throw;
            }
            unlockMove(alpha);
            if (!m_cut.progress())
                return;
        }
    }
}

#include "kernel/tests/seams/CutTestDouble.h"
#include "seams/StitchingCutMinimizer.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include "TestSupport.h"

namespace {

using Rgba = std::array<uint8_t, 4>;

Rgba grey(uint8_t v) { return {v, v, v, 255}; }

// Smooth picture shared by every label, so seams cost the floor wherever no label differs.
Rgba gradient(int x, int y) { return {uint8_t(x * 3), uint8_t(y * 2), uint8_t((x + y) & 255), 255}; }

// Energy of the whole labelling: every neighbouring pair of owned pixels once, plus the data
// terms with the normaliser k = 1.
double labellingEnergy(CutTestDouble& cut, const QRect& area)
{
    StitchingCutMinimizer m(cut);
    double e = 0.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint p(x, y);
            const int a = cut.ownerOf(p);
            if (a < 0)
                continue;
            e += m.dataTerm(a, p, 1.0f);
            for (const QPoint o : {QPoint(1, 0), QPoint(0, 1)}) {
                QPoint q = p + o;
                if (!area.contains(q)) {
                    if (cut.wrap == 0 || o.x() == 0)
                        continue;
                    q.setX(q.x() - cut.wrap);
                }
                const int b = cut.ownerOf(q);
                if (b >= 0)
                    e += m.pairEnergy(a, b, p, q);
            }
        }
    return e;
}

// Every pixel of the area owned by exactly one label (or none where no label is valid).
void expectOneOwner(CutTestDouble& cut, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            int owners = 0;
            for (int a = 0; a < int(cut.labels.size()); ++a)
                owners += cut.ownerAt(a, QPoint(x, y)) == 255;
            EXPECT_LE(owners, 1) << x << "," << y;
        }
}

// Two pictures over a common strip; the left one carries a bright square in the strip.
void twoWithSquare(CutTestDouble& cut)
{
    cut.addLabel(QRect(0, 0, 40, 30), [](int x, int y) {
        return (x >= 26 && x <= 33 && y >= 8 && y <= 21) ? grey(250) : gradient(x, y);
    });
    cut.addLabel(QRect(20, 0, 40, 30), gradient);
    cut.finish();
}

// The same with edge maps: seams are drawn to the middle of the strip, where the square is.
void twoWithSquareAndEdges(CutTestDouble& cut)
{
    twoWithSquare(cut);
    cut.borderEdgeMaps();
}

} // namespace

TEST(StitchingCutEnergyTest, PairEnergyCases)
{
    CutTestDouble cut;
    // Label 0 on x 0..3, label 1 on x 2..5; label 1 has a hole at (4, 0), label 2 differs.
    cut.addLabel(QRect(0, 0, 4, 1), [](int, int) { return grey(100); });
    cut.addLabel(QRect(2, 0, 4, 1), [](int x, int) { return x == 4 ? Rgba{0, 0, 0, 0} : grey(100); });
    cut.addLabel(QRect(0, 0, 6, 1), [](int x, int) { return grey(uint8_t(100 + 51 * (x == 3))); });
    cut.finish();
    StitchingCutMinimizer m(cut);
    const QPoint p2(2, 0), p3(3, 0), p4(4, 0), p5(5, 0);
    struct Case
    {
        const char* name;
        int a, b;
        QPoint p, q;
        float expected;
    };
    const std::vector<Case> cases = {
        {"same label", 1, 1, p4, p5, 0.0f},
        {"both invalid at their own points", 0, 1, p4, p4, 0.0f},
        {"exactly one invalid", 0, 1, p3, p4, 100000.0f},
        {"cross invalid", 0, 1, p3, p2, 0.001f}, // both valid at both points: the floor
        {"cross invalid at q", 1, 0, p3, p4, 100000.0f},
        {"equal colours, edges at the cap", 0, 1, p2, p3, 0.001f},
        // |151 - 100| x 3 / 765 = 0.2 at (3,0), 0 at (2,0): mean 0.1 - 0.05 = 0.05
        {"colour difference", 0, 2, p2, p3, float(double((0.0f + 0.2f) * 0.5f) - 0.05)},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(m.pairEnergy(c.a, c.b, c.p, c.q), c.expected) << c.name;

    // Edge bytes below the cap add (2 - Wa/cap - Wb/cap) x 0.5 x edgeWeight / 15.
    cut.labels[0].edge[2] = 0;
    EXPECT_FLOAT_EQ(m.pairEnergy(0, 1, p2, p3), 0.001f + 0.5f / 15.0f);

    // G = 100: no colour or edge cost, only the penalties.
    cut.colourW = cut.edgeW = 0.0f;
    cut.dataW = 1.0f;
    EXPECT_FLOAT_EQ(m.pairEnergy(0, 2, p2, p3), 0.0f);
    EXPECT_FLOAT_EQ(m.pairEnergy(0, 1, p3, p4), 100000.0f);
}

TEST(StitchingCutEnergyTest, DataTermIsPenaltyOrScaledPriority)
{
    CutTestDouble cut;
    cut.addLabel(QRect(0, 0, 2, 1), [](int x, int) { return x == 1 ? Rgba{0, 0, 0, 0} : grey(9); }, 0.25f);
    cut.addLabel(QRect(0, 0, 2, 1), [](int, int) { return grey(9); }, 0.0f);
    cut.finish();
    StitchingCutMinimizer m(cut);
    cut.dataW = 0.0f; // G = 0: only the penalty
    EXPECT_EQ(m.dataTerm(0, QPoint(0, 0), 0.5f), 0.0f);
    EXPECT_EQ(m.dataTerm(0, QPoint(1, 0), 0.5f), 100000.0f);
    EXPECT_EQ(m.dataTerm(0, QPoint(5, 0), 0.5f), 100000.0f);
    cut.dataW = 0.4f;
    const float kd = 0.5f * 0.4f;
    EXPECT_EQ(m.dataTerm(0, QPoint(0, 0), 0.5f), kd - kd * 0.25f);
    EXPECT_EQ(m.dataTerm(1, QPoint(0, 0), 0.5f), kd); // priority 0 stays finite
}

// One expansion move against brute force over all keep/alpha choices of its interior cells.
TEST(StitchingCutMinimizeTest, MoveReachesTheBruteForceMinimum)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(trial);
        const int w = 1 + trial % 4;
        const int h = 1 + (trial / 4) % 4;
        CutTestDouble cut;
        std::uniform_int_distribution<int> v(0, 255);
        std::vector<Rgba> pics[3];
        for (auto& pic : pics)
            for (int i = 0; i < 64; ++i)
                pic.push_back({uint8_t(v(rng)), uint8_t(v(rng)), uint8_t(v(rng)), uint8_t(v(rng) < 20 ? 0 : 255)});
        for (int l = 0; l < 3; ++l) {
            const QRect r = l == 0 ? QRect(1, 1, w, h) : QRect(0, 0, 6, 6);
            cut.addLabel(r, [&, l](int x, int y) { return pics[l][std::size_t(y * 8 + x)]; }, 0.5f + 0.25f * l);
        }
        cut.dataW = 0.3f;
        cut.colourW = cut.edgeW = 0.7f;
        cut.finish();
        for (auto& l : cut.labels)
            for (auto& e : l.edge)
                e = uint8_t(v(rng) % 11);
        // A random starting labelling among the valid labels.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                for (int l = 0; l < 3; ++l)
                    cut.setOwner(l, QPoint(x, y), 0);
                const int l = v(rng) % 3;
                if (!cut.isInvalid(l, QPoint(x, y)))
                    cut.setOwner(l, QPoint(x, y), 255);
            }

        StitchingCutMinimizer m(cut);
        const float k = float(w + h + 4) / float((w + 2) * (h + 2));
        // The move's cells: interior cells that alpha does not own and that have a label.
        std::vector<QPoint> cells;
        std::vector<int> cur(64, -1);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                cur[std::size_t(y * 8 + x)] = m.currentLabel(0, QPoint(x, y));
        for (int y = 1; y <= h; ++y)
            for (int x = 1; x <= w; ++x)
                if (cut.ownerAt(0, QPoint(x, y)) != 255 && cur[std::size_t(y * 8 + x)] >= 0)
                    cells.push_back(QPoint(x, y));
        // Energy of the move's graph for a choice (bit set = alpha): data terms of every cell
        // with a node (ring ones keep), pairs from every interior cell, E(keep, keep) truncated.
        auto energy = [&](const std::vector<uint8_t>& alphaAt) {
            auto takes = [&](QPoint p) {
                if (cut.ownerAt(0, p) == 255)
                    return true;
                return bool(alphaAt[std::size_t(p.y() * 8 + p.x())]);
            };
            double e = 0.0;
            for (int y = 0; y <= h + 1; ++y)
                for (int x = 0; x <= w + 1; ++x) {
                    const QPoint p(x, y);
                    const int c = cur[std::size_t(y * 8 + x)];
                    if (cut.ownerAt(0, p) == 255 || c < 0)
                        continue;
                    e += takes(p) ? m.dataTerm(0, p, k) : m.dataTerm(c, p, k);
                }
            for (int y = 1; y <= h; ++y)
                for (int x = 1; x <= w; ++x)
                    for (const QPoint& o : cut.offsets) {
                        const QPoint p(x, y), q = p + o;
                        const int cp = cur[std::size_t(p.y() * 8 + p.x())];
                        const int cq = cur[std::size_t(q.y() * 8 + q.x())];
                        if (cp < 0 || cq < 0)
                            continue;
                        const bool ownP = cut.ownerAt(0, p) == 255, ownQ = cut.ownerAt(0, q) == 255;
                        if (ownP && ownQ)
                            continue;
                        const bool ap = takes(p), aq = takes(q);
                        if (ap && aq)
                            continue;
                        if (ap && !aq)
                            e += m.pairEnergy(0, cq, p, q);
                        else if (!ap && aq)
                            e += m.pairEnergy(cp, 0, p, q);
                        else
                            e += std::min(m.pairEnergy(0, cq, p, q) + m.pairEnergy(cp, 0, p, q),
                                          m.pairEnergy(cp, cq, p, q));
                    }
            return e;
        };
        double best = 1e300;
        std::vector<uint8_t> choice(64, 0);
        for (unsigned mask = 0; mask < (1u << cells.size()); ++mask) {
            for (std::size_t i = 0; i < cells.size(); ++i)
                choice[std::size_t(cells[i].y() * 8 + cells[i].x())] = (mask >> i) & 1;
            best = std::min(best, energy(choice));
        }

        cut.abortAfter = 1; // exactly the move of label 0
        m.minimize();
        EXPECT_EQ(cut.progressCalls, 1);
        EXPECT_EQ(cut.locks, 0);
        std::vector<uint8_t> result(64, 0);
        for (const QPoint& p : cells)
            result[std::size_t(p.y() * 8 + p.x())] = cut.ownerAt(0, p) == 255;
        // Recompute with the starting labels: owner maps now hold the result.
        double got = 0.0;
        {
            // The energy function reads alpha's owner map for cells alpha owned before the
            // move; the move's cells are exactly those it did not, so mask them out.
            std::vector<uint8_t> saved = cut.labels[0].owner;
            for (const QPoint& p : cells)
                cut.setOwner(0, p, 0);
            got = energy(result);
            cut.labels[0].owner = saved;
        }
        EXPECT_NEAR(got, best, 1e-3 * std::max(1.0, best));
        expectOneOwner(cut, QRect(0, 0, 6, 6));
    }
}

TEST(StitchingCutMinimizeTest, SeamGoesRoundTheSquare)
{
    CutTestDouble cut;
    twoWithSquareAndEdges(cut);
    const double before = labellingEnergy(cut, QRect(0, 0, 60, 30));
    StitchingCutMinimizer(cut).minimize();
    EXPECT_EQ(cut.progressCalls, 4); // 2 cycles x 2 labels
    const double after = labellingEnergy(cut, QRect(0, 0, 60, 30));
    EXPECT_GE(before, 100000.0); // the first-come seam lies on the left picture's border
    EXPECT_LT(after, 10.0);
    expectOneOwner(cut, QRect(0, 0, 60, 30));
    // The square is shown whole by one picture: no seam runs through it.
    const int o = cut.ownerOf(QPoint(26, 8));
    for (int y = 7; y <= 22; ++y)
        for (int x = 25; x <= 34; ++x)
            EXPECT_EQ(cut.ownerOf(QPoint(x, y)), o) << x << "," << y;
    // The edge term keeps the seam off both pictures' borders, inside the strip.
    for (int y = 0; y < 30; ++y) {
        EXPECT_EQ(cut.ownerOf(QPoint(20, y)), 0) << y;
        EXPECT_EQ(cut.ownerOf(QPoint(38, y)), 1) << y;
    }

    QImage img(60, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) {
            const int l = cut.ownerOf(QPoint(x, y));
            const bool sq = x >= 26 && x <= 33 && y >= 8 && y <= 21;
            img.setPixel(x, y, qRgb(l == 0 ? 200 : 40, sq ? 200 : 40, l == 1 ? 200 : 40));
        }
    EXPECT_TRUE(img.scaled(600, 300).save(ztest::reviewPath(QStringLiteral("StitchingCutSeamRoundSquare.png"))));
}

TEST(StitchingCutMinimizeTest, NoMoveChangesASingleLabel)
{
    CutTestDouble cut;
    cut.addLabel(QRect(0, 0, 5, 4), [](int x, int) { return x == 2 ? Rgba{0, 0, 0, 0} : grey(7); });
    cut.finish();
    const auto before = cut.owners();
    StitchingCutMinimizer(cut).minimize();
    EXPECT_EQ(cut.owners(), before);
    EXPECT_EQ(cut.progressCalls, 2);

    CutTestDouble none;
    none.finish();
    StitchingCutMinimizer(none).minimize();
    StitchingCutMinimizer(none).minimizeMT();
    EXPECT_EQ(none.progressCalls, 0);
}

TEST(StitchingCutMinimizeTest, OnePixelHighRectangleChangesOnlyItsRow)
{
    // Label 0 is one row high; label 2 differs from the others on that row and starts owning
    // its right half, so the move of label 0 takes that half over. The rows next to it have
    // no picture (a seam across the thin label's border would cost the penalty).
    CutTestDouble cut;
    auto hole = [](int y, Rgba c) { return (y == 1 || y == 3) ? Rgba{0, 0, 0, 0} : c; };
    cut.addLabel(QRect(0, 2, 12, 1), [](int, int) { return grey(10); });
    cut.addLabel(QRect(0, 0, 12, 5), [&](int, int y) { return hole(y, grey(10)); });
    cut.addLabel(QRect(0, 0, 12, 5), [&](int, int y) { return hole(y, grey(y == 2 ? 200 : 10)); });
    cut.finish();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 12; ++x) {
            const QPoint p(x, y);
            cut.setOwner(0, p, 0);
            const bool right = y == 2 && x > 6;
            const bool none = y == 1 || y == 3;
            cut.setOwner(1, p, right || none ? 0 : 255);
            cut.setOwner(2, p, right && !none ? 255 : 0);
        }
    const auto before = cut.owners();
    cut.abortAfter = 1;
    StitchingCutMinimizer(cut).minimize();
    for (int l = 1; l < 3; ++l)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 12; ++x)
                if (y != 2) {
                    EXPECT_EQ(cut.labels[std::size_t(l)].owner[std::size_t(y * 12 + x)], before[std::size_t(l)][std::size_t(y * 12 + x)]);
                }
    for (int x = 7; x < 12; ++x)
        EXPECT_EQ(cut.ownerOf(QPoint(x, 2)), 0) << x;
    expectOneOwner(cut, QRect(0, 0, 12, 5));
}

// A label a full turn wide: the last grid columns reuse the first ones' nodes, and the other
// label's region may continue across the left and right edges.
TEST(StitchingCutMinimizeTest, FullTurnLabelCutsAcrossTheEdge)
{
    for (int split : {1, 3}) {
        SCOPED_TRACE(split);
        CutTestDouble cut;
        cut.wrap = 20;
        cut.split = split;
        cut.threads = 3;
        cut.addLabel(QRect(0, 0, 20, 6), [](int x, int) { return (x == 19 || x == 0) ? Rgba{0, 0, 0, 0} : gradient(x, 0); });
        cut.addLabel(QRect(15, 0, 10, 6), [](int x, int) { return gradient(x % 20, 0); });
        cut.finish();
        const double before = labellingEnergy(cut, QRect(0, 0, 20, 6));
        StitchingCutMinimizer m(cut);
        if (split > 1)
            m.minimizeMT();
        else
            m.minimize();
        const double after = labellingEnergy(cut, QRect(0, 0, 20, 6));
        EXPECT_LE(after, before);
        EXPECT_LT(after, 100000.0);
        expectOneOwner(cut, QRect(0, 0, 20, 6));
        for (int y = 0; y < 6; ++y) {
            EXPECT_EQ(cut.ownerOf(QPoint(19, y)), 1);
            EXPECT_EQ(cut.ownerOf(QPoint(0, y)), 1);
        }
    }
}

TEST(StitchingCutMinimizeTest, AbortAfterTheFirstMoveKeepsThatMove)
{
    // The right picture starts owning the common strip but differs from the left one near the
    // left picture's side, so the first move (label 0) takes part of the strip.
    auto setup = [](CutTestDouble& cut) {
        cut.addLabel(QRect(0, 0, 40, 30), gradient);
        cut.addLabel(QRect(20, 0, 40, 30), [](int x, int y) { return x < 27 ? grey(uint8_t(x * 37 + y * 11)) : gradient(x, y); });
        cut.finish();
        for (int y = 0; y < 30; ++y)
            for (int x = 20; x < 40; ++x) {
                cut.setOwner(0, QPoint(x, y), 0);
                cut.setOwner(1, QPoint(x, y), 255);
            }
    };
    CutTestDouble ref;
    setup(ref);
    ref.labelCountOverride = 1;
    ref.cycles = 1;
    StitchingCutMinimizer(ref).minimize();

    CutTestDouble cut;
    setup(cut);
    const auto initial = cut.owners();
    cut.abortAfter = 1;
    StitchingCutMinimizer(cut).minimize();
    EXPECT_EQ(cut.progressCalls, 1);
    EXPECT_NE(cut.owners(), initial);
    EXPECT_EQ(cut.owners(), ref.owners());
    EXPECT_EQ(cut.locks, 0);
}

TEST(StitchingCutMinimizeTest, FailureInsideARegionEndsTheRunWithItsMessage)
{
    for (int split : {1, 4}) {
        CutTestDouble cut;
        twoWithSquare(cut);
        cut.split = split;
        cut.coreThreads = cut.threads = 4;
        cut.failAt = QPoint(30, 12);
        StitchingCutMinimizer m(cut);
        try {
            split > 1 ? m.minimizeMT() : m.minimize();
            ADD_FAILURE() << "no exception";
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Picture unreadable"));
            EXPECT_EQ(e.location(), QStringLiteral("CutTestDouble"));
        }
        EXPECT_EQ(cut.locks, 0) << split;
        EXPECT_EQ(cut.progressCalls, 1) << split; // the move of label 0, then the failing one
    }
}

TEST(StitchingCutMinimizeTest, ThreadCountDoesNotChangeTheSeams)
{
    std::vector<std::vector<uint8_t>> first;
    for (int threads : {1, 4, 15}) {
        CutTestDouble cut;
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> v(0, 255);
        std::vector<Rgba> noise;
        for (int i = 0; i < 80 * 60; ++i)
            noise.push_back({uint8_t(v(rng)), uint8_t(v(rng)), uint8_t(v(rng)), 255});
        cut.addLabel(QRect(0, 0, 50, 40), gradient);
        cut.addLabel(QRect(30, 10, 50, 40), [&](int x, int y) { return x < 45 ? noise[std::size_t(y * 80 + x)] : gradient(x, y); });
        cut.addLabel(QRect(10, 20, 40, 40), [&](int x, int y) { return y < 30 ? gradient(x, y) : noise[std::size_t(y * 80 + x)]; });
        cut.finish();
        cut.coreThreads = threads;
        StitchingCutMinimizer(cut).minimize();
        std::vector<uint8_t> all;
        for (const auto& o : cut.owners())
            all.insert(all.end(), o.begin(), o.end());
        if (first.empty())
            first.push_back(all);
        else
            EXPECT_EQ(all, first[0]) << threads;
    }
}

namespace {

// Every graph the single-graph minimiser solves, in order: terminal differences and edges.
struct SolvedGraph
{
    std::vector<float> terminals;
    std::vector<std::array<float, 4>> edges;
    bool operator==(const SolvedGraph& o) const { return terminals == o.terminals && edges == o.edges; }
};
std::vector<SolvedGraph> solvedGraphs;

void recordGraph(const MaxFlowGraph& g)
{
    SolvedGraph s;
    for (int i = 0; i < g.nodeCount(); ++i)
        s.terminals.push_back(g.terminalDifference(i));
    for (int e = 0; e < g.edgeCount(); ++e) {
        const MaxFlowGraph::Edge& x = g.edge(e);
        s.edges.push_back({float(x.from), float(x.to), x.cap, x.reverseCap});
    }
    solvedGraphs.push_back(std::move(s));
}

} // namespace

// The single graph computes the energies of a move row by row, on any thread, from the
// pictures read once per chunk of rows, while its graph is built: every graph it solves must be
// bit for bit the graph of one band built through pairEnergy itself (the reference, first),
// whatever the thread count (on 1 and 2 threads a move has more chunks of rows than the threads
// hold at once), with and without wrap.
TEST(StitchingCutMinimizeTest, EveryThreadCountSolvesTheGraphsOfPairEnergy)
{
    for (int wrap : {0, 60}) {
        SCOPED_TRACE(wrap);
        std::vector<SolvedGraph> reference;
        std::vector<std::vector<uint8_t>> referenceOwners;
        for (int threads : {0, 1, 2, 4, 15}) {
            SCOPED_TRACE(threads);
            CutTestDouble cut;
            cut.wrap = wrap;
            // Every label differs from every other one everywhere, so that any energy taken
            // with a wrong label shows in the graph.
            std::mt19937 rng(11);
            std::uniform_int_distribution<int> v(0, 63);
            std::vector<uint8_t> noise;
            for (int i = 0; i < 3 * 60 * 40; ++i)
                noise.push_back(uint8_t(v(rng)));
            auto colour = [&](int label) {
                return [&, label](int x, int y) -> Rgba {
                    if (label == 0 && wrap && x > 20 && x < 26 && y > 10 && y < 30)
                        return {0, 0, 0, 0}; // a hole in the full turn
                    const Rgba base = gradient(x % 60, y);
                    const int n = noise[std::size_t((label * 40 + y) * 60 + x % 60)];
                    return {uint8_t(base[0] / 2 + 40 * label + n), uint8_t(base[1] / 2 + n), base[2], 255};
                };
            };
            if (wrap) // a full turn, and a picture across the wrap seam
                cut.addLabel(QRect(0, 0, 60, 40), colour(0));
            else
                cut.addLabel(QRect(0, 0, 40, 40), colour(0));
            cut.addLabel(QRect(wrap ? 45 : 15, 5, 30, 30), colour(1));
            cut.addLabel(QRect(10, 0, 35, 40), colour(2));
            cut.finish();
            const auto initial = cut.owners();
            cut.coreThreads = std::max(1, threads);
            cut.split = 1;
            cut.threads = 1;
            solvedGraphs.clear();
            MaxFlowGraph::setSolveObserver(recordGraph);
            if (threads == 0)
                StitchingCutMinimizer(cut).minimizeMT();
            else
                StitchingCutMinimizer(cut).minimize();
            MaxFlowGraph::setSolveObserver(nullptr);
            EXPECT_EQ(cut.locks, 0);
            EXPECT_NE(cut.owners(), initial);
            EXPECT_EQ(solvedGraphs.size(), 6u);
            if (reference.empty()) {
                reference = solvedGraphs;
                referenceOwners = cut.owners();
                continue;
            }
            ASSERT_EQ(solvedGraphs.size(), reference.size());
            for (std::size_t i = 0; i < reference.size(); ++i)
                EXPECT_TRUE(solvedGraphs[i] == reference[i]) << "move " << i;
            EXPECT_EQ(cut.owners(), referenceOwners);
        }
    }
}

// ----------------------------------------------------------------------------------------------

TEST(StitchingCutBandsTest, BandLayout)
{
    struct Case
    {
        int rows, bands;
        std::vector<int> start, end;
    };
    const std::vector<Case> cases = {
        {10, 1, {0}, {10}},
        {10, 3, {0, 3, 6}, {3, 6, 10}},
        {3, 5, {0, 0, 1, 1, 2}, {0, 1, 1, 2, 3}}, // more bands than rows: boundaries coincide
    };
    for (const Case& c : cases) {
        const BandLayout b(c.rows, c.bands);
        EXPECT_EQ(b.start, c.start) << c.rows << "/" << c.bands;
        EXPECT_EQ(b.end, c.end) << c.rows << "/" << c.bands;
    }
}

TEST(StitchingCutBandsTest, DualStepGrowsUntilTheFirstFlipThenOnlyHalves)
{
    DualColumn col;
    const std::vector<int> diffs = {1, 1, 1, 1, -1, -1, 1, 0, 1, -1};
    const std::vector<float> deltas = {0.5f, 1, 2, 4, -2, -2, 1, 0, 1, -0.5f};
    for (std::size_t i = 0; i < diffs.size(); ++i)
        EXPECT_EQ(col.update(diffs[i]), deltas[i]) << i;
    EXPECT_EQ(col.frozen, 1);
}

namespace {

void threeLabels(CutTestDouble& cut, int height)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> v(0, 255);
    std::vector<Rgba> noise;
    for (int i = 0; i < 80 * (height + 20); ++i)
        noise.push_back({uint8_t(v(rng)), uint8_t(v(rng)), uint8_t(v(rng)), 255});
    cut.addLabel(QRect(0, 0, 50, height), gradient);
    cut.addLabel(QRect(25, 5, 50, height), [&](int x, int y) { return (x + y) % 37 < 6 ? noise[std::size_t(y * 80 + x)] : gradient(x, y); });
    cut.addLabel(QRect(10, 15, 40, height), [&](int x, int y) { return (x * y) % 23 < 4 ? noise[std::size_t(y * 80 + x)] : gradient(x, y); });
    cut.finish();
}

} // namespace

TEST(StitchingCutBandsTest, OneBandEqualsTheSingleGraph)
{
    CutTestDouble single;
    threeLabels(single, 40);
    StitchingCutMinimizer(single).minimize();
    for (int split : {2, 8}) {
        CutTestDouble banded;
        threeLabels(banded, 40);
        banded.split = split;
        banded.threads = 1;
        StitchingCutMinimizer m(banded);
        m.minimizeMT();
        EXPECT_EQ(banded.owners(), single.owners()) << split;
        EXPECT_EQ(banded.progressCalls, 6);
    }
}

TEST(StitchingCutBandsTest, BandsAgreeAndMatchTheSingleGraphEnergy)
{
    const QRect area(0, 0, 75, 215);
    CutTestDouble single;
    threeLabels(single, 200);
    const double start = labellingEnergy(single, area);
    StitchingCutMinimizer(single).minimize();
    const double ref = labellingEnergy(single, area);
    ASSERT_LT(ref, start);
    for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE(n);
        CutTestDouble banded;
        threeLabels(banded, 200);
        banded.split = n;
        banded.threads = n;
        StitchingCutMinimizer m(banded);
        m.minimizeMT();
        EXPECT_LT(m.lastDualIterations(), 100);
        expectOneOwner(banded, area);
        EXPECT_NEAR(labellingEnergy(banded, area), ref, 0.01 * ref);
    }
}

TEST(StitchingCutBandsTest, MoreBandsThanRowsAndSplitAboveThreads)
{
    // Rows of three grid rows split in 8 bands; the result is a minimum of the same moves.
    CutTestDouble single;
    single.addLabel(QRect(0, 0, 12, 5), [](int x, int y) { return x > 6 ? grey(uint8_t(x * 20 + y)) : grey(10); });
    single.addLabel(QRect(0, 2, 12, 1), [](int, int) { return grey(10); });
    single.finish();
    CutTestDouble banded = single;
    StitchingCutMinimizer(single).minimize();
    banded.split = 8;
    banded.threads = 8;
    StitchingCutMinimizer(banded).minimizeMT();
    EXPECT_NEAR(labellingEnergy(banded, QRect(0, 0, 12, 5)), labellingEnergy(single, QRect(0, 0, 12, 5)), 1e-4);

    // splitMax above the thread count bands by the thread count.
    CutTestDouble a, b;
    threeLabels(a, 60);
    threeLabels(b, 60);
    a.split = 8;
    a.threads = 3;
    b.split = 3;
    b.threads = 3;
    StitchingCutMinimizer(a).minimizeMT();
    StitchingCutMinimizer(b).minimizeMT();
    EXPECT_EQ(a.owners(), b.owners());
}

namespace {

// A graph whose sides are fixed: it records the residual changes and the solves.
struct MockGraph
{
    std::vector<MaxFlowGraph::Segment> sides;
    std::vector<float> residuals;
    std::vector<float> deltas; // residual changes of node 0, in order
    int solves = 0;
    int marks = 0;

    MaxFlowGraph::Segment segment(int n) const { return sides[std::size_t(n)]; }
    float residual(int n) const { return residuals[std::size_t(n)]; }
    void setResidual(int n, float v)
    {
        if (n == 0)
            deltas.push_back(v - residuals[std::size_t(n)]);
        residuals[std::size_t(n)] = v;
    }
    void markNode(int) { ++marks; }
    double maxFlow(bool reuse)
    {
        EXPECT_TRUE(reuse);
        ++solves;
        return 0.0;
    }
};

} // namespace

TEST(StitchingCutBandsTest, DualIterationStopsOnAgreementOrAfterAHundredPasses)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<MaxFlowGraph::Segment>> sides; // per band, per column 1..2
        int iterations;
        int solvesPerGraph0;
    };
    using S = MaxFlowGraph::Segment;
    const std::vector<Case> cases = {
        {"copies agree", {{S::Sink, S::Source}, {S::Sink, S::Source}, {S::Sink, S::Source}}, 1, 0},
        {"never agree", {{S::Sink, S::Source}, {S::Source, S::Source}, {S::Source, S::Source}}, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bands = int(c.sides.size());
        std::vector<MockGraph> graphs(static_cast<std::size_t>(bands));
        for (int t = 0; t < bands; ++t) {
            graphs[std::size_t(t)].sides = c.sides[std::size_t(t)];
            graphs[std::size_t(t)].residuals.assign(2, 0.0f);
        }
        std::vector<std::vector<DualColumn>> cols(std::size_t(bands - 1), std::vector<DualColumn>(3));
        const int it = runDualIteration(
            bands, 2, [&](int t) -> MockGraph& { return graphs[std::size_t(t)]; },
            [&](int, int, int col) { return col - 1; }, [&](int s) { return cols[std::size_t(s)].data(); });
        EXPECT_EQ(it, c.iterations);
        EXPECT_EQ(graphs[0].solves, c.solvesPerGraph0);
        if (c.iterations == 100) {
            // Band 0 keeps choosing the sink: its copy is pushed ever harder towards keeping.
            ASSERT_EQ(graphs[0].deltas.size(), 100u);
            EXPECT_EQ(graphs[0].deltas[0], 0.5f);
            EXPECT_EQ(graphs[0].deltas[3], 4.0f);
            EXPECT_EQ(graphs[1].residuals[0], -graphs[0].residuals[0]);
            EXPECT_EQ(graphs[2].solves, 0); // its shared row with band 1 agrees
        }
    }
}

TEST(StitchingCutBandsTest, NeverAgreeingBandsStopAtAHundredPassesWithAlphaOnTheDisputedPoints)
{
    // Two 6 x 2 labels in two bands sharing the lower row. Exact dyadic energies (edge costs in
    // eighths, data terms of a quarter) tie the copies of the shared row so that no residual
    // shift makes both bands choose alike.
    CutTestDouble cut;
    cut.addLabel(QRect(0, 0, 6, 2), [](int, int) { return grey(100); }, 0.0f);
    cut.addLabel(QRect(0, 0, 6, 2), [](int x, int y) { return x == 5 && y == 1 ? Rgba{0, 0, 0, 0} : grey(200); }, 1.0f);
    cut.finish();
    cut.labels[0].edge = {4, 0, 8, 4, 12, 8, 16, 8, 16, 12, 0, 16};
    cut.labels[1].edge = {16, 12, 8, 8, 4, 0, 8, 0, 12, 12, 8, 12};
    cut.cap = 16.0f;
    cut.edgeW = 15.0f;
    cut.colourW = 0.0f;
    const float k = 12.0f / 32.0f;
    cut.dataW = 0.25f / k;
    cut.cycles = 1;
    cut.split = 2;
    cut.threads = 2;

    StitchingCutMinimizer m(cut);
    m.minimizeMT();
    ASSERT_EQ(m.lastDualIterations(), 100);
    ASSERT_FALSE(m.lastDisputedPoints().empty());
    for (const QPoint& p : m.lastDisputedPoints()) {
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        EXPECT_EQ(p.y(), 1);
        EXPECT_EQ(cut.ownerOf(p), 1);
    }
    expectOneOwner(cut, QRect(0, 0, 6, 2));
}

// ----------------------------------------------------------------------------------------------

namespace {

// Five pictures of one textured scene, each with its own exposure and noise, one carrying a
// moving object and another a hole: seams with long paths around the penalties, many cuts of
// nearly equal cost.
void fillPinnedScene(CutTestDouble& cut, int size, int wrap)
{
    auto scene = [](int piece, int x, int y) -> Rgba {
        if (piece == 3 && std::abs(x - 40) + std::abs(y - 30) < 7)
            return {0, 0, 0, 0};
        const double v = 128 + 60 * std::sin(x * 0.13) * std::cos(y * 0.17) + 30 * std::sin((x + 2 * y) * 0.5);
        uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(piece) * 83492791u;
        h ^= h >> 13;
        const bool object = piece == 2 && ((x / 6 + y / 6) % 5 == 0);
        const double base = object ? 255 - v : v + 6 * piece + int(h % 7) - 3;
        auto clamp = [](double c) { return uint8_t(std::min(255.0, std::max(0.0, c))); };
        return {clamp(base), clamp(base * 0.9 + 10), clamp(base * 0.8 + 20), 255};
    };
    const int s = size;
    cut.wrap = wrap;
    const QRect rects[] = {QRect(0, 0, s, s), QRect(s * 6 / 10, 0, s, s), QRect(s * 12 / 10, 0, s, s),
                           QRect(s * 3 / 10, s * 5 / 10, s, s), QRect(s * 9 / 10, s * 5 / 10, s, s)};
    for (int i = 0; i < 5; ++i)
        cut.addLabel(rects[i], [&scene, i, wrap](int x, int y) { return scene(i, wrap ? x % wrap : x, y); },
                     1.0f - 0.1f * float(i));
    cut.finish();
    cut.borderEdgeMaps();
}

} // namespace

// The seams of one problem, pinned: a change of the solver or of how the graphs are built that
// moves any label shows here (the minimum cut of a move may not be unique, and the cut taken
// among equal ones must stay the one taken so far). One graph on 1 and 8 threads, plain and
// wrapped, and bands.
TEST(StitchingCutMinimizeTest, PinnedSeamsOfAFivePictureScene)
{
    struct Case
    {
        int wrap;
        int split;
        uint64_t digest;
    };
    const Case cases[] = {
        {0, 1, 1234014795435040595ull},
        {96, 1, 7538005908667266747ull},
        {0, 3, 1234014795435040595ull},
    };
    for (const Case& c : cases)
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << "wrap " << c.wrap << " split " << c.split << " threads " << threads);
            CutTestDouble cut;
            fillPinnedScene(cut, 60, c.wrap);
            cut.dataW = 0.3f;
            cut.coreThreads = cut.threads = threads;
            cut.split = c.split;
            const auto before = cut.owners();
            StitchingCutMinimizer m(cut);
            if (c.split > 1)
                m.minimizeMT();
            else
                m.minimize();
            EXPECT_NE(cut.owners(), before);
            EXPECT_EQ(ownersDigest(cut), c.digest);
        }
}

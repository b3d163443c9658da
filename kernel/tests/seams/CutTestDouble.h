/*
 * Serves labels from plain vectors so that a cut can be run and its owner maps read back without
 * image files. A test sets the public fields, adds labels, and calls finish() to derive the
 * overlap lists, the largest label size and the starting ownership. The overrides then answer from
 * that state, and setOwner() changes the owner maps in place. Pixel lookups go through locate(),
 * which turns a grid point into a buffer index and applies the wrap. Counters and switches among
 * the fields let a test check lock balance, stop a run or make a read throw.
 */
#pragma once
// An in-memory labelling problem for the graph-cut minimisers: 8-bit RGBA labels on a cut grid,
// owner maps first come first served, flat edge maps, optional horizontal wrap.

#include "seams/StitchingCutMinimizer.h"
#include "ZException.h"

#include <QPoint>
#include <QRect>
#include <QVector>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class CutTestDouble : public StitchingCutAccess
{
public:
    // The three buffers are row-major over rect: four bytes per pixel in rgba, one in owner and in
    // edge.
    struct Label
    {
        QRect rect;
        std::vector<uint8_t> rgba;
        std::vector<uint8_t> owner;
        std::vector<uint8_t> edge;
        float priority = 1.0f;
    };

    // Right, down, left, up: entries i and i + 2 are opposite directions.
    CutTestDouble() { offsets = {QPoint(1, 0), QPoint(0, 1), QPoint(-1, 0), QPoint(0, -1)}; }

    // A label whose colour comes from colour(x, y) (RGBA, alpha 0 = no picture there).
    int addLabel(const QRect& rect, const std::function<std::array<uint8_t, 4>(int, int)>& colour, float priority = 1.0f)
    {
        Label l;
        l.rect = rect;
        l.priority = priority;
        const std::size_t n = std::size_t(rect.width()) * std::size_t(rect.height());
        l.rgba.resize(n * 4);
        l.owner.assign(n, 0);
        // Takes cap as it is now, so set cap before adding labels; a later change leaves this map
        // as it was.
        l.edge.assign(n, uint8_t(cap));
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const auto c = colour(x, y);
                std::copy(c.begin(), c.end(), l.rgba.begin() + std::ptrdiff_t(index(l, x, y) * 4));
            }
        labels.push_back(std::move(l));
        // The returned index is also the rank in finish(): where labels overlap, the lower index
        // gets the pixel, whatever its priority.
        return int(labels.size()) - 1;
    }

    // Overlap lists, buffer sizes and the first-come owner maps.
    void finish()
    {
        // Needs the final wrap and all labels. Owner bytes are only ever raised to 255 here, so
        // the maps should still be zero from addLabel().
        lists.clear();
        maxW = maxH = 0;
        for (int a = 0; a < int(labels.size()); ++a) {
            QVector<int> list;
            for (int b = 0; b < int(labels.size()); ++b) {
                if (a == b)
                    continue;
                const QRect& ra = labels[std::size_t(a)].rect;
                const QRect& rb = labels[std::size_t(b)].rect;
                bool hit = ra.intersects(rb);
                // Tries both directions because either label may be the one past the edge: with
                // wrap 100, columns 0..9 meet columns 95..104 once those shift to -5..4.
                if (wrap != 0)
                    hit = hit || ra.intersects(rb.translated(wrap, 0)) || ra.intersects(rb.translated(-wrap, 0));
                if (hit)
                    list.append(b);
            }
            lists.append(list);
            maxW = std::max(maxW, labels[std::size_t(a)].rect.width());
            maxH = std::max(maxH, labels[std::size_t(a)].rect.height());
        }
        for (int a = 0; a < int(labels.size()); ++a) {
            Label& l = labels[std::size_t(a)];
            for (int y = l.rect.top(); y <= l.rect.bottom(); ++y)
                for (int x = l.rect.left(); x <= l.rect.right(); ++x) {
                    // A transparent pixel stays unowned here, which leaves it free for a later
                    // label.
                    if (l.rgba[index(l, x, y) * 4 + 3] == 0)
                        continue;
                    bool taken = false;
                    // Labels before a already have their final maps, so checking those is enough.
                    // ownerAt() wraps, so a pixel owned one period away counts as taken too.
                    for (int b = 0; b < a && !taken; ++b)
                        taken = ownerAt(b, QPoint(x, y)) != 0;
                    if (!taken)
                        l.owner[index(l, x, y)] = 255;
                }
        }
    }

    // Edge maps from the distance to the label's rectangle border, capped.
    void borderEdgeMaps()
    {
        for (Label& l : labels)
            for (int y = l.rect.top(); y <= l.rect.bottom(); ++y)
                for (int x = l.rect.left(); x <= l.rect.right(); ++x) {
                    // Border pixels get 0: a row across the middle of a 5 x 5 label reads 0, 1, 2,
                    // 1, 0.
                    const int d = std::min(std::min(x - l.rect.left(), l.rect.right() - x),
                                           std::min(y - l.rect.top(), l.rect.bottom() - y));
                    l.edge[index(l, x, y)] = uint8_t(std::min(float(d), cap));
                }
    }

    // The label owning p on the panorama grid, -1 for none (x taken modulo the wrap).
    int ownerOf(QPoint p)
    {
        for (int a = 0; a < int(labels.size()); ++a)
            if (ownerAt(a, p) == 255)
                return a;
        return -1;
    }

    std::vector<std::vector<uint8_t>> owners() const
    {
        std::vector<std::vector<uint8_t>> o;
        for (const Label& l : labels)
            o.push_back(l.owner);
        return o;
    }

    // Any override from 0 up replaces the reported count without touching the labels themselves.
    int labelCount() const override { return labelCountOverride >= 0 ? labelCountOverride : int(labels.size()); }
    int cycleCount() const override { return cycles; }
    QRect labelRect(int label) const override { return labels.at(std::size_t(label)).rect; }
    // Valid only after finish(), which rebuilds the lists.
    const QVector<int>& overlapList(int label) const override { return lists.at(label); }
    float labelPriority(int label) const override { return labels.at(std::size_t(label)).priority; }
    int maxLabelWidth() const override { return maxW; }
    int maxLabelHeight() const override { return maxH; }
    int wrapWidth() const override { return wrap; }
    int splitMax() const override { return split; }
    int bitsPerComponent() const override { return 8; }
    int sampleRange() const override { return 255; }
    float edgeDistanceCap() const override { return cap; }
    float colourWeight() const override { return colourW; }
    float edgeWeight() const override { return edgeW; }
    float dataWeight() const override { return dataW; }
    const QVector<QPoint>& neighbourOffsets() const override { return offsets; }

    bool isInvalid(int label, QPoint p) override
    {
        // Compared before the lookup and without wrapping, so it throws for whichever label is
        // asked, even one that does not cover the point.
        if (p == failAt)
            throw ZException(QStringLiteral("Picture unreadable"), QStringLiteral("CutTestDouble"));
        std::size_t i;
        if (!locate(label, p, i))
            return true;
        return labels[std::size_t(label)].rgba[i * 4 + 3] == 0;
    }
    const uint8_t* colourAt(int label, QPoint p) override
    {
        std::size_t i;
        // Static, so the pointer returned for a point outside the label outlives the call; it
        // reads as transparent black.
        static const uint8_t none[4] = {0, 0, 0, 0};
        return locate(label, p, i) ? &labels[std::size_t(label)].rgba[i * 4] : none;
    }
    uint8_t ownerAt(int label, QPoint p) override
    {
        std::size_t i;
        return locate(label, p, i) ? labels[std::size_t(label)].owner[i] : 0;
    }
    uint8_t edgeAt(int label, QPoint p) override
    {
        std::size_t i;
        return locate(label, p, i) ? labels[std::size_t(label)].edge[i] : 0;
    }
    void setOwner(int label, QPoint p, uint8_t value) override
    {
        std::size_t i;
        if (locate(label, p, i))
            labels[std::size_t(label)].owner[i] = value;
    }
    // Only the balance is kept, not which label: locks is back at 0 once every lock has been
    // matched.
    void lockLabel(int) override { ++locks; }
    void unlockLabel(int) override { --locks; }
    bool progress() override
    {
        ++progressCalls;
        // With abortAfter 3, calls one and two return true and the third and later ones false; a
        // negative value never aborts.
        return abortAfter < 0 || progressCalls < abortAfter;
    }
    int coreThreadCount() const override { return coreThreads; }
    int threadCount() const override { return threads; }

    std::vector<Label> labels;
    QVector<QVector<int>> lists;
    QVector<QPoint> offsets;
    int maxW = 0;
    int maxH = 0;
    int wrap = 0;
    int split = 1;
    int cycles = 2;
    float cap = 10.0f;
    float colourW = 1.0f;
    float edgeW = 1.0f;
    float dataW = 0.0f;
    int coreThreads = 1;
    int threads = 1;
    int locks = 0;
    int progressCalls = 0;
    int abortAfter = -1;
    int labelCountOverride = -1;
    QPoint failAt{-1000000, -1000000}; // isInvalid throws there

private:
    static std::size_t index(const Label& l, int x, int y)
    {
        return std::size_t(y - l.rect.top()) * std::size_t(l.rect.width()) + std::size_t(x - l.rect.left());
    }
    // On false, i is left unset, so callers must test the result first.
    bool locate(int label, QPoint p, std::size_t& i) const
    {
        if (label < 0 || label >= int(labels.size()))
            return false;
        const Label& l = labels[std::size_t(label)];
        // A direct hit wins, and only one period is tried each way: with wrap 100 and a label on
        // columns 95..104, x = 2 becomes 102, the label's column 7.
        if (!l.rect.contains(p) && wrap != 0) {
            if (l.rect.contains(p + QPoint(wrap, 0)))
                p += QPoint(wrap, 0);
            else if (l.rect.contains(p - QPoint(wrap, 0)))
                p -= QPoint(wrap, 0);
        }
        if (!l.rect.contains(p))
            return false;
        i = index(l, p.x(), p.y());
        return true;
    }
};

// FNV-1a of every owner map, in label order.
inline uint64_t ownersDigest(const CutTestDouble& cut)
{
    uint64_t h = 1469598103934665603ull;
    // Map sizes are not mixed in, so digests are comparable only between problems with the same
    // label rectangles.
    for (const auto& owner : cut.owners())
        for (uint8_t b : owner) {
            h ^= b;
            h *= 1099511628211ull;
        }
    return h;
}

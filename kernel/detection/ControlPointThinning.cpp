/*
 * Reduces the control points of a picture pair to a spread-out selection, and merges the matches
 * found in the two directions of a pair into one mirrored set. Thinning first drops points that
 * lie too close together, then lays a grid over the rest and takes the best-scored points of each
 * cell. Merging rewrites both the link table and the count matrix, so that afterwards (i, j) and
 * (j, i) describe the same matches in the same order.
 */
#include "detection/ControlPointThinning.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <queue>
#include <random>
#include <utility>

namespace {

struct CellEntry
{
    int position;  // in the spaced list
    float value;
};

struct LowerValue
{
    bool operator()(const CellEntry& a, const CellEntry& b) const { return a.value < b.value; }
};

} // namespace

void thinControlPoints(const PanoLink& link, std::vector<int>& indices, int limit)
{
    if (indices.empty())
        return;
    const ZMatrix& p = link.points1;
    const int columns = p.cols;
    auto y = [&](int t) { return float(p.at(0, t)); };
    auto x = [&](int t) { return float(p.at(1, t)); };
    for (int t : indices)
        if (t < 0 || t >= columns)
            return;  // an index outside the link names no point: nothing to thin

    // Spacing: only the first picture's points are compared.
    std::vector<int> kept;
    kept.reserve(indices.size());
    kept.push_back(indices[0]);
    // Greedy: a point is dropped when its row and column distances to a kept point add up to less
    // than 4, so the earlier index wins and the order of the input matters. Offsets of 2 and 1
    // give 3 and drop the point; 2 and 2 give 4 and keep it.
    for (size_t c = 1; c < indices.size(); ++c) {
        const int t = indices[c];
        const float yc = y(t), xc = x(t);
        bool close = false;
        for (int f : kept) {
            if (std::fabs(y(f) - yc) + std::fabs(x(f) - xc) < 4.0f) {
                close = true;
                break;
            }
        }
        if (!close)
            kept.push_back(t);
    }
    const int n = int(kept.size());
    if (n <= limit) {
        indices = kept;
        return;
    }

    float minY = y(kept[0]), maxY = minY, minX = x(kept[0]), maxX = minX;
    for (int t : kept) {
        minY = std::min(minY, y(t));
        maxY = std::max(maxY, y(t));
        minX = std::min(minX, x(t));
        maxX = std::max(maxX, x(t));
    }
    // The added 1 keeps the spans, and so the cell sizes, above zero when all points share a row
    // or column.
    const float spanY = maxY - minY + 1.0f;
    const float spanX = maxX - minX + 1.0f;
    int nx = 1, ny = 1;
    // Finds the first grid with at least limit cells of roughly square shape. Spans of 100 high by
    // 200 wide with limit 50: nx 9 gives ny 4, 36 cells; nx 10 gives ny 5, 50 cells of 20 by 20.
    // For a limit of 1 or less the single cell stays, as the loop could otherwise stop at ny 0 and
    // divide by it.
    if (limit > 1) {
        for (nx = 2;; ++nx) {
            ny = int(spanY * float(nx) / spanX);
            if (int64_t(nx) * ny >= limit)
                break;
        }
    }
    const float cellX = spanX / float(nx);
    const float cellY = spanY / float(ny);
    const int cells = nx * ny;

    using CellQueue = std::priority_queue<CellEntry, std::vector<CellEntry>, LowerValue>;
    std::vector<CellQueue> grid(static_cast<size_t>(cells));
    const ZMatrix& values = link.scores;
    for (int position = 0; position < n; ++position) {
        const int t = kept[size_t(position)];
        int cx = int(std::floor((x(t) - minX) / cellX));
        int cy = int(std::floor((y(t) - minY) / cellY));
        // Rounding can push a point at the far edge one cell too far, hence the clamp.
        cx = std::min(std::max(cx, 0), nx - 1);
        cy = std::min(std::max(cy, 0), ny - 1);
        // A point without a stored score counts as 0 and is taken after the positively scored ones
        // of its cell.
        const float value = t < values.rows * values.cols ? float(values.item(t)) : 0.0f;
        grid[size_t(cy * nx + cx)].push(CellEntry{position, value});
    }

    // The fixed seed makes the same input give the same selection on every run.
    std::mt19937 generator(0u);
    const float cap = std::sqrt(cellX * cellX + cellY * cellY) / 5.0f;
    std::vector<int> output;
    output.reserve(size_t(n));
    for (auto& queue : grid) {
        const int c = int(queue.size());
        if (c == 0)
            continue;
        // The cell's share relative to the average cell. With 200 points in 50 cells, 12 points
        // give 3, so the 3 best are taken; 2 points give 0.5, so the best one is taken with a
        // chance of 50 percent. The limit thus shapes the grid and is not a strict bound on the
        // result.
        const float w = float(int64_t(c) * cells) / float(n);
        if (w > 1.0f) {
            // The cap is a fifth of the cell diagonal: for 20 by 20 cells it is about 5.66, so a
            // cell with 30 of those 200 points asks for 8 and gets 5.
            int B = int(w + 0.5f);
            // Cells less than 5 pixels across (points on one line) would otherwise give nothing.
            if (float(B) > cap)
                B = std::max(int(cap), 1);
            for (int k = 0; k < B && !queue.empty(); ++k) {
                output.push_back(kept[size_t(queue.top().position)]);
                queue.pop();
            }
        } else if (float(generator() % 100u) < w * 100.0f) {
            output.push_back(kept[size_t(queue.top().position)]);
        }
    }
    // The result is ordered by cell and falling score, no longer by the order of the input.
    indices = output;
}

void collectPairMatches(int pictureCount, SpinLockedHash<PanoLink>& links, int** counts)
{
    for (int i = 0; i < pictureCount; ++i) {
        for (int j = i + 1; j < pictureCount; ++j) {
            if (counts[i][j] + counts[j][i] <= 0)
                continue;
            const PanoLink ij = links.findOrInsert(i, j);
            const PanoLink ji = links.findOrInsert(j, i);
            // The sum covers both directions as first counted, before duplicates are removed.
            const int total = ij.initialNbPoints + ji.initialNbPoints;

            std::vector<float> yi, xi, yj, xj, v;
            const int c1 = ij.pointCount();
            const int c2 = ji.pointCount();
            const size_t reserve = size_t(c1) + size_t(c2);
            yi.reserve(reserve);
            xi.reserve(reserve);
            yj.reserve(reserve);
            xj.reserve(reserve);
            v.reserve(reserve);
            auto valueOf = [](const PanoLink& l, int k) {
                return k < l.scores.rows * l.scores.cols ? float(l.scores.item(k)) : 0.0f;
            };
            for (int k = 0; k < c1; ++k) {
                yi.push_back(float(ij.points1.at(0, k)));
                xi.push_back(float(ij.points1.at(1, k)));
                yj.push_back(float(ij.points2.at(0, k)));
                xj.push_back(float(ij.points2.at(1, k)));
                v.push_back(valueOf(ij, k));
            }
            for (int k = 0; k < c2; ++k) {
                // The reverse link starts from picture j, so its second points are the ones in
                // picture i and the roles are swapped here.
                const float pyi = float(ji.points2.at(0, k)), pxi = float(ji.points2.at(1, k));
                const float pyj = float(ji.points1.at(0, k)), pxj = float(ji.points1.at(1, k));
                bool duplicate = false;
                // Looks for the first forward match within 2 pixels in picture i and lets its
                // partner in picture j decide. Forward (10, 10) to (50, 50) and reverse (11, 10)
                // to (50, 51) are 1 pixel apart in both pictures, so the reverse one is dropped.
                for (int e = 0; e < c1; ++e) {
                    const float dy = yi[size_t(e)] - pyi, dx = xi[size_t(e)] - pxi;
                    if (std::sqrt(dy * dy + dx * dx) < 2.0f) {
                        const float ey = yj[size_t(e)] - pyj, ex = xj[size_t(e)] - pxj;
                        duplicate = std::sqrt(ey * ey + ex * ex) < 2.0f;
                        break;
                    }
                }
                if (duplicate)
                    continue;
                yi.push_back(pyi);
                xi.push_back(pxi);
                yj.push_back(pyj);
                xj.push_back(pxj);
                v.push_back(valueOf(ji, k));
            }
            const int N = int(v.size());
            PanoLink L(N), M(N);
            // M is L with the two pictures exchanged; match k is the same in both, so an index
            // list for one direction also fits the other.
            for (int k = 0; k < N; ++k) {
                L.points1.at(0, k) = yi[size_t(k)];
                L.points1.at(1, k) = xi[size_t(k)];
                L.points2.at(0, k) = yj[size_t(k)];
                L.points2.at(1, k) = xj[size_t(k)];
                M.points1.at(0, k) = yj[size_t(k)];
                M.points1.at(1, k) = xj[size_t(k)];
                M.points2.at(0, k) = yi[size_t(k)];
                M.points2.at(1, k) = xi[size_t(k)];
                L.scores.item(k) = v[size_t(k)];
                M.scores.item(k) = v[size_t(k)];
            }
            L.initialNbPoints = total;
            M.initialNbPoints = total;
            counts[i][j] = N;
            counts[j][i] = N;
            links.insert(i, j, L);
            links.insert(j, i, M);
        }
    }
}

void collectLinkedPairs(SpinLockedHash<PanoLink>& links, int** counts, const std::vector<int>& pictures)
{
    // Each ordered pair is tested by its own count, so (a, b) and (b, a) are handled separately.
    for (int a : pictures)
        for (int b : pictures)
            if (counts[a][b] > 0)
                links.findOrInsert(a, b);
}

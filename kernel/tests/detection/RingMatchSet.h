#pragma once
// Generated match tables of a set of pinhole views of the sphere, for the pair-validation tests
// and benchmarks: every pair of views seeing common directions gets its true matches (from the
// cameras) with 30 % wrong ones, and some pairs that see nothing in common get random matches
// only. Fixed seeds: equal calls give equal tables.

#include "camera/Camera.h"
#include "detection/FindPanorama.h"
#include "kernel/tests/SceneSupport.h"

#include <random>
#include <utility>
#include <vector>

namespace ringset {

// Two rows of 20 views, 18 degrees apart (the second row turned by half a step), 50 degrees
// wide, at pitch 15 and -20 degrees.
inline std::vector<Camera> cameras(int W, int H)
{
    std::vector<Camera> list;
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 20; ++k)
            list.push_back(scenetest::rectilinear(W, H, 50, -180 + 18 * k + 9 * row, row ? -20 : 15));
    return list;
}

// Fills links and matchCounts of the finder (matchCounts allocated for the cameras' count);
// overlapping receives the pairs a < b that got true matches.
inline void fill(FindPanorama& finder, const std::vector<Camera>& cameras, int W, int H,
                 std::vector<std::pair<int, int>>& overlapping)
{
    const int n = int(cameras.size());
    std::mt19937 rng(40u);
    std::uniform_real_distribution<double> ux(0, W), uy(0, H), unit(0, 1), score(0.2, 0.8);
    auto store = [&](int a, int b, const std::vector<double>& pts) {
        const int m = int(pts.size()) / 4;
        PanoLink link(m);
        for (int k = 0; k < m; ++k) {
            link.points1.at(0, k) = pts[std::size_t(4 * k)];
            link.points1.at(1, k) = pts[std::size_t(4 * k + 1)];
            link.points2.at(0, k) = pts[std::size_t(4 * k + 2)];
            link.points2.at(1, k) = pts[std::size_t(4 * k + 3)];
            link.scores.item(k) = score(rng);
        }
        finder.links.insert(a, b, link);
        finder.matchCounts[a][b] = m;
    };
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            if (a == b)
                continue;
            std::vector<double> pts;
            for (int k = 0; k < 400 && int(pts.size()) < 4 * 120; ++k) {
                const double x = ux(rng), y = uy(rng);
                double lon, lat, u, v;
                cameras[std::size_t(a)].imageToSphere(x, y, lon, lat);
                cameras[std::size_t(b)].sphereToImage(lon, lat, u, v, true);
                if (u < 0 || v < 0 || u >= W || v >= H)
                    continue;
                if (unit(rng) < 0.3) {
                    u = ux(rng);
                    v = uy(rng);
                }
                pts.insert(pts.end(), {y, x, v, u});
            }
            if (int(pts.size()) / 4 < 60)
                continue;
            if (a < b)
                overlapping.push_back({a, b});
            store(a, b, pts);
        }
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int r = 0; r < 40; ++r) {
        const int a = pick(rng), b = pick(rng);
        if (a == b || finder.matchCounts[a][b] != 0)
            continue;
        std::vector<double> pts;
        for (int k = 0; k < 50; ++k)
            pts.insert(pts.end(), {uy(rng), ux(rng), uy(rng), ux(rng)});
        store(a, b, pts);
    }
}

} // namespace ringset

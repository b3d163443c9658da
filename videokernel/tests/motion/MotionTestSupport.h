#pragma once
// Helpers of the motion tests: a detector that hands out prepared key points and remembers the
// picture it was given, and a blurred-noise texture that can be drawn at exact quarter-pixel shifts.

#include "ZImage.h"
#include "detectors/ZFeatureDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace motiontest {

class ScriptedDetector : public ZFeatureDetector
{
public:
    explicit ScriptedDetector(int descriptorBytes = 0) : bytes(descriptorBytes) {}

    // n points on a grid of the detection picture (or the given positions), each with a
    // descriptor of value i % 256 when the detector has descriptors.
    void setPoints(const std::vector<std::pair<double, double>>& yx, int flag = 1)
    {
        points.assign(yx.size(), FeaturePoint{});
        storage.assign(yx.size() * std::size_t(std::max(bytes, 1)), 0);
        for (std::size_t i = 0; i < yx.size(); ++i) {
            points[i].y = yx[i].first;
            points[i].x = yx[i].second;
            points[i].descriptorSize = bytes > 0 ? flag : 0;
            points[i].descriptor = bytes > 0 ? storage.data() + i * std::size_t(bytes) : nullptr;
            for (int j = 0; j < bytes; ++j)
                storage[i * std::size_t(bytes) + std::size_t(j)] = uint8_t((i + std::size_t(j)) % 256);
            points[i].next = i + 1 < yx.size() ? &points[i + 1] : nullptr;
        }
    }
    void setCount(int n)
    {
        std::vector<std::pair<double, double>> yx;
        for (int i = 0; i < n; ++i)
            yx.push_back({double(i % 50), double(i / 50)});
        setPoints(yx);
    }

    FeaturePoint* detect(const ZImage&, int) override { return points.empty() ? nullptr : &points[0]; }
    FeaturePoint* detect(PyramidImage& image, int maxKeypoints) override
    {
        lastWidth = image.width;
        lastHeight = image.height;
        lastMax = maxKeypoints;
        lastFirstSample = image.height > 0 && image.width > 0 ? image.lines[0][0] : -1.0f;
        ++calls;
        return points.empty() ? nullptr : &points[0];
    }
    int descriptorSize() override { return bytes; }
    int descriptorKind() override { return 0; }

    int bytes;
    std::vector<FeaturePoint> points;
    std::vector<uint8_t> storage;
    int lastWidth = -1, lastHeight = -1, lastMax = 0, calls = 0;
    float lastFirstSample = -1.0f;
};

// Blurred noise drawn at four times the resolution and averaged over 4 x 4 blocks, so that a
// shift by a multiple of a quarter pixel is exact.
struct NoiseTexture
{
    NoiseTexture(unsigned seed, int width, int height, int margin = 16)
        : w((width + 2 * margin) * 4), h((height + 2 * margin) * 4), margin(margin)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        v.resize(std::size_t(w) * std::size_t(h));
        for (auto& x : v)
            x = u(rng);
        std::vector<float> t(v.size());
        for (int pass = 0; pass < 3; ++pass) {
            const int r = 4;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    float s = 0;
                    for (int k = -r; k <= r; ++k)
                        s += v[std::size_t(y) * std::size_t(w) + std::size_t(std::clamp(x + k, 0, w - 1))];
                    t[std::size_t(y) * std::size_t(w) + std::size_t(x)] = s / float(2 * r + 1);
                }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    float s = 0;
                    for (int k = -r; k <= r; ++k)
                        s += t[std::size_t(std::clamp(y + k, 0, h - 1)) * std::size_t(w) + std::size_t(x)];
                    v[std::size_t(y) * std::size_t(w) + std::size_t(x)] = s / float(2 * r + 1);
                }
        }
        float lo = 1e9f, hi = -1e9f;
        for (float x : v) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        for (auto& x : v)
            x = 10.0f + 235.0f * (x - lo) / (hi - lo);
    }
    // The texture moved by (qx, qy) quarter pixels.
    ZImage render(int width, int height, int qx, int qy) const
    {
        ZImage image(width, height, ZImage::Grey, 8, true);
        for (int y = 0; y < height; ++y) {
            uint8_t* line = image.line(y);
            for (int x = 0; x < width; ++x) {
                float s = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        const int X = (x + margin) * 4 + i - qx, Y = (y + margin) * 4 + j - qy;
                        s += v[std::size_t(Y) * std::size_t(w) + std::size_t(X)];
                    }
                line[x] = uint8_t(std::lround(s / 16.0f));
            }
        }
        return image;
    }
    int w, h, margin;
    std::vector<float> v;
};

} // namespace motiontest

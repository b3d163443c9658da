// The feature stage on pictures rendered from a known scene: six pinhole cameras around the
// horizon 50 degrees apart (300 degrees in all), consecutive ones overlapping by 20 degrees.

#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "KernelContext.h"
#include "records/ImageDef.h"
#include "kernel/tests/SceneSupport.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kTexW = 4096, kTexH = 2048;

// An equirectangular texture of random discs and boxes on grey (fixed seed).
std::vector<uint8_t> texture()
{
    std::vector<uint8_t> t(std::size_t(kTexW) * kTexH, 128);
    std::mt19937 generator(67u);
    std::uniform_int_distribution<int> px(0, kTexW - 1), py(0, kTexH - 1), size(3, 28), grey(0, 255), kind(0, 1);
    for (int n = 0; n < 40000; ++n) {
        const int cx = px(generator), cy = py(generator), r = size(generator), g = grey(generator);
        const bool disc = kind(generator) == 0;
        for (int y = std::max(0, cy - r); y <= std::min(kTexH - 1, cy + r); ++y)
            for (int dx = -r; dx <= r; ++dx) {
                const int dy = y - cy;
                if (disc && dx * dx + dy * dy > r * r)
                    continue;
                t[std::size_t(y) * kTexW + std::size_t((cx + dx + kTexW) % kTexW)] = uint8_t(g);
            }
    }
    return t;
}

double sample(const std::vector<uint8_t>& t, double lon, double lat)
{
    const double u = (lon + M_PI) / (2 * M_PI) * kTexW - 0.5;
    const double v = (M_PI / 2 - lat) / M_PI * kTexH - 0.5;
    const int x0 = int(std::floor(u)), y0 = std::max(0, std::min(kTexH - 2, int(std::floor(v))));
    const double fx = u - x0, fy = std::max(0.0, std::min(1.0, v - y0));
    auto at = [&](int x, int y) { return double(t[std::size_t(y) * kTexW + std::size_t((x % kTexW + kTexW) % kTexW)]); };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

struct RecordReleaser
{
    void operator()(ImageDef* p) const { ImageDef::Release(p); }
};

} // namespace

TEST(RenderedSetTest, PinholeRingMatchesOverlappingPairsAtTheTruePositions)
{
    const std::vector<uint8_t> tex = texture();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int W = 480, H = 360, n = 6;
    std::vector<Camera> cameras;
    std::vector<std::unique_ptr<ImageDef, RecordReleaser>> records;
    GroupDef group;
    group.datas.detection_quality = 2;
    FindPanorama finder(&group);
    FindPanorama::TemplateGroup all;
    for (int k = 0; k < n; ++k) {
        Camera c = scenetest::rectilinear(W, H, 70.0, -180.0 + 50.0 * k, 0.0);
        c.doKX = false;
        c.updateFullResolution();
        cameras.push_back(c);
        QImage picture(W, H, QImage::Format_RGB888);
        for (int y = 0; y < H; ++y) {
            uchar* line = picture.scanLine(y);
            for (int x = 0; x < W; ++x) {
                double lon, lat;
                c.imageToSphere(x, y, lon, lat);
                const int g = int(std::lround(sample(tex, lon, lat)));
                line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = uchar(g);
            }
        }
        const QString path = dir.filePath(QStringLiteral("view%1.png").arg(k));
        ASSERT_TRUE(picture.save(path));
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(path, record, false) && record);
        records.emplace_back(record);
        finder.pictures.push_back(record);
        all.pictures << k;
    }
    finder.templateGroups.push_back(all);
    const int saved = parallelThreads;
    parallelThreads = 4;
    const int status = finder.siftExtraction();
    parallelThreads = saved;
    ASSERT_EQ(status, 0);

    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            if (a == b)
                continue;
            const PanoLink link = finder.links.valueCopy(a, b);
            int fit = 0;
            for (int k = 0; k < link.pointCount(); ++k) {
                double lon, lat, x, y;
                cameras[a].imageToSphere(link.points1.at(1, k), link.points1.at(0, k), lon, lat);
                cameras[b].sphereToImage(lon, lat, x, y, false);
                fit += std::hypot(x - link.points2.at(1, k), y - link.points2.at(0, k)) < 2.0;
            }
            const bool overlapping = std::abs(a - b) == 1;
            if (overlapping)
                EXPECT_GE(fit, 20) << a << "->" << b << ": " << fit << " of " << link.pointCount();
            else
                EXPECT_EQ(fit, 0) << a << "->" << b;
        }
    }
}

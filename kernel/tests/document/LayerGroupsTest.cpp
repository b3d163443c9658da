// Layers and optimisation groups of a definition: preview flags of the layer entries, the
// visible pictures, regrouping by picture metadata and by stack position, the exposure-time
// key, and the compaction of group numbers with the ranks inside the groups.

#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

PanoFixture withPictures(int n)
{
    PanoFixture f;
    for (int i = 0; i < n; ++i)
        f.addPicture({QStringLiteral("/lg%1.jpg").arg(i), 100, 100});
    return f;
}

BlendedLayer layerOf(std::initializer_list<int> pictures)
{
    BlendedLayer layer;
    for (int i : pictures)
        layer.images.append(LayerImageEntry(i, 1, 1, 1));
    return layer;
}

QVector<int> previewFlags(const BlendedLayer& layer)
{
    QVector<int> v;
    for (const LayerImageEntry& e : layer.images)
        v.append(e.preview);
    return v;
}

QVector<int> indexes(const BlendedLayer& layer)
{
    QVector<int> v;
    for (const LayerImageEntry& e : layer.images)
        v.append(e.index);
    return v;
}

const BlendedLayer* named(const QVector<BlendedLayer>& layers, const QString& name)
{
    for (const BlendedLayer& l : layers)
        if (l.name == name)
            return &l;
    return nullptr;
}

} // namespace

// Picture 1 is named by both layers, picture 3 by none; 9 names no picture.
TEST(LayerVisibility, FlagsOfEveryEntryAndTheVisibleSet)
{
    PanoFixture f = withPictures(4);
    PanoDef& p = *f.pano;
    p.layers = {layerOf({0, 1}), layerOf({1, 2})};
    p.layers[1].images[0].output = 0;

    EXPECT_FALSE(p.SetImagesVisible({0, 1, 2}, true)); // already so
    // A later duplicate wins; the output flags stay; unknown pictures are skipped.
    EXPECT_TRUE(p.SetImagesVisible({1, 9, -4, 2, 1}, false));
    EXPECT_EQ(previewFlags(p.layers[0]), QVector<int>({1, 0}));
    EXPECT_EQ(previewFlags(p.layers[1]), QVector<int>({0, 0}));
    EXPECT_EQ(p.layers[1].images[0].output, 0);
    EXPECT_EQ(p.layers[0].images[1].output, 1);
    EXPECT_TRUE(p.SetImagesVisible({2, 2, 0}, true));
    EXPECT_EQ(previewFlags(p.layers[1]), QVector<int>({0, 1}));
    EXPECT_FALSE(p.SetImagesVisible({3}, true)); // no entry names it

    // The first entry decides IsImageVisible; any shown entry makes a picture visible.
    p.layers[1].images[0].preview = 1;
    EXPECT_FALSE(p.IsImageVisible(1));
    QVector<bool> visible;
    p.GetVisibleImages(visible);
    EXPECT_EQ(visible, QVector<bool>({true, true, true, false}));

    // Nothing visible: every picture named by an entry becomes visible.
    p.SetImagesVisible({0, 1, 2}, false);
    p.EnsureSomeImageVisible();
    p.GetVisibleImages(visible);
    EXPECT_EQ(visible, QVector<bool>({true, true, true, false}));
    p.SetImagesVisible({1}, false);
    p.EnsureSomeImageVisible();
    EXPECT_FALSE(p.IsImageVisible(1));
}

// Regrouping by aperture, exposure time and stack position; modes 6 and 7 fill the group
// layers and keep the layers.
TEST(LayerRegroup, KeysOfTheModes)
{
    PanoFixture f = withPictures(6);
    PanoDef& p = *f.pano;
    const double apertures[6] = {5.6, 8.0, 5.6, 11.0, 8.0, 5.6};
    const double speeds[6] = {2.0, 0.008, 0.0, 2.0, 0.3, -0.5};
    for (int i = 0; i < 6; ++i) {
        f.records[std::size_t(i)]->info.aperture = apertures[i];
        f.records[std::size_t(i)]->info.speed = speeds[i];
    }
    p.layers = {layerOf({0, 1, 2}), layerOf({3, 4, 5})};
    p.layers[0].images[2].preview = 0;

    p.RegroupLayersBy(3);
    ASSERT_EQ(p.layers.size(), 3);
    ASSERT_TRUE(named(p.layers, "F5.6"));
    EXPECT_EQ(indexes(*named(p.layers, "F5.6")), QVector<int>({0, 2, 5}));
    EXPECT_EQ(previewFlags(*named(p.layers, "F5.6")), QVector<int>({1, 0, 1})); // flags travel
    ASSERT_TRUE(named(p.layers, "F8.0"));
    EXPECT_EQ(indexes(*named(p.layers, "F8.0")), QVector<int>({1, 4}));
    EXPECT_TRUE(named(p.layers, "F11.0"));

    p.RegroupLayersBy(2);
    QStringList keys;
    for (const BlendedLayer& l : p.layers)
        keys << l.name;
    keys.sort();
    EXPECT_EQ(keys, QStringList({"-1/2", "0", "1/125", "1/3.33333", "2"}));

    p.stacks = {{0, 1, 2}, {3, 4, 5}};
    p.RegroupLayersBy(5);
    ASSERT_EQ(p.layers.size(), 3);
    for (int j = 0; j < 3; ++j) {
        const BlendedLayer* l = named(p.layers, QStringLiteral("N_%1").arg(j));
        ASSERT_TRUE(l) << j;
        EXPECT_EQ(indexes(*l), QVector<int>({j, j + 3}));
        EXPECT_EQ(previewFlags(*l), QVector<int>({1, 1}));
    }

    const QVector<BlendedLayer> kept = p.layers;
    p.cameras[4].optimizationGroup = 2;
    p.RegroupLayersBy(6);
    EXPECT_EQ(p.layers.size(), kept.size());
    EXPECT_TRUE(named(p.regroupedLayers, "Optimization group #1"));
    EXPECT_TRUE(named(p.regroupedLayers, "Optimization group #3"));
}

TEST(ExposureTimeKey, GeneralNotationAndFractions)
{
    const struct
    {
        double t;
        const char* key;
    } cases[] = {{2.0, "2"}, {1.5, "1.5"}, {0.0, "0"}, {0.008, "1/125"}, {0.3, "1/3.33333"}, {-0.25, "-1/4"}};
    for (const auto& c : cases)
        EXPECT_EQ(PanoDef::formatExposureTime(c.t), QString::fromLatin1(c.key)) << c.t;
}

TEST(OptimizationGroups, CompactionAndRanks)
{
    const struct
    {
        QVector<int> groups;
        QVector<int> compacted;
        QVector<int> ranks;
    } cases[] = {
        {{0, 0, 2, 2, 5}, {0, 0, 1, 1, 2}, {0, 1, 0, 1, 0}},
        {{3, 3}, {0, 0}, {0, 1}},
        {{1, 0, 1, 1, 0}, {1, 0, 1, 1, 0}, {0, 0, 1, 2, 1}},
        // Numbers below 0 join group 0 (the count would never reach every picture otherwise).
        {{-2, 4, -1}, {0, 1, 0}, {0, 0, 1}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        PanoFixture f = withPictures(c.groups.size());
        for (int i = 0; i < c.groups.size(); ++i)
            f.pano->cameras[i].optimizationGroup = c.groups[i];
        f.pano->MinimizeNumberOfOptimizationGroups();
        f.pano->UpdateRankInOptimizationGroup();
        QVector<int> groups, ranks;
        for (const Camera& cam : f.pano->cameras) {
            groups.append(cam.optimizationGroup);
            ranks.append(cam.secondaryGroup);
        }
        EXPECT_EQ(groups, c.compacted);
        EXPECT_EQ(ranks, c.ranks);
    }
    EXPECT_EQ(withPictures(0).pano->LargestOptimizationGroup(), 0);
}

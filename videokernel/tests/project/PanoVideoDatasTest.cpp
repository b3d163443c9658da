/*
 * Pins down how the video settings record behaves in three respects: its defaults, its way through
 * a key-value store, and its equality. A writer that gathers values in a hash stands in for the
 * real store, and the same hash is fed back to the reader. Several fields deliberately do not
 * survive the trip or do not count in comparisons, and the tests fix which ones.
 */
#include "KernelSettingsWriter.h"
#include "project/PanoVideoDatas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Collects what a record saves.
class HashWriter : public KernelSettingsWriter
{
public:
    // A key saved twice would replace its earlier value, so the size of the hash counts distinct
    // keys.
    void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
    QHash<QString, QVariant> values;
};

} // namespace

TEST(PanoVideoDatas, DefaultsAndEmptyStore)
{
    PanoVideoDatas fresh;
    // A fresh record starts with preset 5 alone, whereas the rules by themselves start with 0 to
    // 3. Loading an empty store gives the latter, so it is not the same as making a new record.
    EXPECT_EQ(fresh.outputRules.presets, QVector<int>{5});
    EXPECT_EQ(VideoOutputRules().presets, (QVector<int>{0, 1, 2, 3}));
    EXPECT_EQ(fresh.sigma, 30.0);
    EXPECT_EQ(fresh.colorInterval, 5000);
    EXPECT_EQ(fresh.lens.focal, 15.0f);
    EXPECT_EQ(fresh.lens.model, 1);

    PanoVideoDatas d;
    // Set away from the defaults first, so the checks after loading prove that absent keys reset a
    // field and do not leave it alone.
    d.outputType = 3;
    d.sigma = 0.0;
    d.enableStereoMode = true;
    d.loadFromHash({});
    EXPECT_EQ(d.outputType, 1);
    EXPECT_EQ(d.motionEstimationQuality, 1);
    EXPECT_EQ(d.nbSamplesRangeStitching, 5);
    EXPECT_FALSE(d.enableOneVideoMode);
    EXPECT_EQ(d.outputRules.presets, (QVector<int>{0, 1, 2, 3}));
    EXPECT_EQ(d.sigma, 30.0);
    EXPECT_FALSE(d.enableStereoMode);
}

TEST(PanoVideoDatas, SaveThenRead)
{
    PanoVideoDatas d;
    d.outputType = 2;
    d.outputFrameNumbering = true;
    d.motionEstimationQuality = 3;
    d.rangeStitching = true;
    d.nbSamplesRangeStitching = 9;
    d.enableOneVideoMode = true;
    d.sigma = 0.0;
    d.outputRules.presets = {4, 12};
    d.outputRules.quality = 2;
    d.outputRules.profile = 0;
    d.outputRules.framerateMode = 3;
    d.outputRules.aspectRatio = 2;
    d.outputRules.vbitrate = 9000;   // not stored
    HashWriter w;
    d.saveSettings(w);
    // Five values of the record itself and five of its output rules. Sigma, the bit rate and the
    // one-video mode were changed too but are not written, so they come back as defaults.
    EXPECT_EQ(w.values.size(), 10);
    EXPECT_FALSE(w.values.contains(QStringLiteral("video/enableOneVideoMode")));
    EXPECT_EQ(w.values.value(QStringLiteral("video/rules/presets")).toString(), QStringLiteral("4;12;"));

    PanoVideoDatas back;
    back.loadFromHash(w.values);
    EXPECT_EQ(back.outputType, 2);
    EXPECT_TRUE(back.outputFrameNumbering);
    EXPECT_EQ(back.motionEstimationQuality, 3);
    EXPECT_TRUE(back.rangeStitching);
    EXPECT_EQ(back.nbSamplesRangeStitching, 9);
    EXPECT_EQ(back.outputRules.presets, (QVector<int>{4, 12}));
    EXPECT_EQ(back.outputRules.quality, 2);
    EXPECT_EQ(back.outputRules.profile, 0);
    EXPECT_EQ(back.outputRules.framerateMode, 3);
    EXPECT_EQ(back.outputRules.aspectRatio, 2);
    EXPECT_EQ(back.outputRules.vbitrate, 0);
    EXPECT_EQ(back.sigma, 30.0);
    EXPECT_FALSE(back.enableOneVideoMode);

    // The one-video mode set by hand in the store is read.
    QHash<QString, QVariant> byHand{{QStringLiteral("video/enableOneVideoMode"), true},
                                    {QStringLiteral("video/rules/presets"), QStringLiteral(";7;;8;")}};
    // Empty pieces between semicolons are skipped, so ";7;;8;" reads as 7 and 8. The one-video
    // mode is thus read from a store although saving leaves it out.
    back.loadFromHash(byHand);
    EXPECT_TRUE(back.enableOneVideoMode);
    EXPECT_EQ(back.outputRules.presets, (QVector<int>{7, 8}));
}

TEST(PanoVideoDatas, Equality)
{
    const PanoVideoDatas base;
    PanoVideoDatas other;
    // None of the fields changed here takes part in the comparison, so two records can be equal
    // and still differ in them.
    other.colorInterval = 0;
    other.lens.focal = 8.0f;
    other.outputFrameNumbering = true;
    other.directorsCutEnabled = true;
    other.motionEstimationQuality = 3;
    other.rangeStitching = true;
    other.nbSamplesRangeStitching = 2;
    other.enableOneVideoMode = true;
    EXPECT_TRUE(base == other);

    // Changes one field of a new record at a time, so a failure points to the single field that
    // the comparison missed.
    auto differs = [&base](auto change) {
        PanoVideoDatas d;
        change(d);
        return base != d;
    };
    EXPECT_TRUE(differs([](PanoVideoDatas& d) { d.sigma = 0.0; }));
    EXPECT_TRUE(differs([](PanoVideoDatas& d) { d.outputType = 2; }));
    EXPECT_TRUE(differs([](PanoVideoDatas& d) { d.resync = true; }));
    EXPECT_TRUE(differs([](PanoVideoDatas& d) { d.stereoRenderMode = 3; }));
    // Numbers are compared exactly, with no tolerance: even 1e-300 counts as a change.
    EXPECT_TRUE(differs([](PanoVideoDatas& d) { d.stereoConvergenceDegree = 1e-300; }));
    EXPECT_TRUE(differs([](PanoVideoDatas& d) { d.directorsCutSizeRatio = 2.0 + 1e-15; }));
    // Presets are compared as a list, so a repeated 5 differs from a single one.
    EXPECT_TRUE(differs([](PanoVideoDatas& d) { d.outputRules.presets = {5, 5}; }));
    EXPECT_TRUE(differs([](PanoVideoDatas& d) { d.outputRules.framerate = 1e-30f; }));
    EXPECT_TRUE(differs([](PanoVideoDatas& d) { d.outputRules.capFrameRate = true; }));
    // NaN is unequal to itself, so a record holding one does not even equal itself.
    PanoVideoDatas nan;
    nan.sigma = std::nan("");
    EXPECT_FALSE(nan == nan);
}

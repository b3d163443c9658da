// Output rules: the preset list's text form, and the three size routines (fitting to a preset
// with its frame-rate, evenness and aspect rules, aligning for the intermediate codec, clamping).

#include "encode/VideoEncoderPreset.h"
#include "encode/VideoOutputRules.h"

#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"

#include <QHash>

#include <gtest/gtest.h>

namespace {

// Holds what write() stores so that a ZSRFromQHash can read the same keys back.
class HashWriter : public KernelSettingsWriter
{
public:
    void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
    QHash<QString, QVariant> values;
};

// Both rate lists are filled whatever the standard. The NTSC rates are rounded decimals, so a rate
// snapped to the list comes out as 29.97 and not as 30000/1001.
VideoEncoderPreset preset(const char* name, int width, int height, double rate, int standard)
{
    VideoEncoderPreset p;
    p.name = p.basePresetName = name;
    p.width = width;
    p.height = height;
    p.frameRate = rate;
    p.standard = standard;
    p.palFrameRates = {25, 50};
    p.ntscFrameRates = {23.976, 24, 29.97, 30, 59.94, 60};
    return p;
}

} // namespace

TEST(VideoOutputRules, PresetListText)
{
    struct Case
    {
        const char* text;
        // Empty items are skipped, so "2;5;;7" gives three numbers and a closing semicolon adds
        // none. An item that is not a number counts as 0: "4;x;1;" gives 4, 0, 1.
        QVector<int> presets;
    } cases[] = {{"2;5;;7", {2, 5, 7}}, {"", {}}, {"4;x;1;", {4, 0, 1}}};
    for (const Case& c : cases) {
        QHash<QString, QVariant> hash{{"video/rules/presets", QString(c.text)}, {"video/rules/aspectRatio", 2}};
        ZSRFromQHash reader(hash);
        VideoOutputRules r;
        r.read(reader);
        EXPECT_EQ(r.presets, c.presets) << c.text;
        EXPECT_EQ(r.aspectRatio, 2);
    }
    QHash<QString, QVariant> none;
    ZSRFromQHash reader(none);
    VideoOutputRules r;
    // A value outside the defaults shows that a missing key resets the list to 0 to 3, whereas a
    // key stored with empty text gives an empty list.
    r.presets = {9};
    r.read(reader);
    EXPECT_EQ(r.presets, (QVector<int>{0, 1, 2, 3}));

    HashWriter w;
    VideoOutputRules().write(w);
    EXPECT_EQ(w.values.value("video/rules/presets").toString(), "0;1;2;3;");
    // The total counts the keys of all the stored rules, so a new stored rule changes it.
    EXPECT_EQ(w.values.size(), 5);
    ZSRFromQHash back(w.values);
    VideoOutputRules again;
    again.read(back);
    EXPECT_EQ(again, VideoOutputRules());
}

TEST(VideoOutputRules, FittingToAPreset)
{
    const VideoEncoderPreset high = preset("H.264 High", 1920, 1080, 25, 1);
    const VideoEncoderPreset bluRay = preset("BD H.264 High Resolution", 1920, 1080, 25, 0);
    struct Case
    {
        const char* what;
        int width, height;
        double rate;
        const VideoEncoderPreset& p;
        // With framerateMode 0 the source rate stays. With 1 the High preset gives its own 25,
        // while the Blu-ray one turns 29.5 into 29.97, which is 0.47 away where 30 is 0.5 away.
        int framerateMode, aspect;
        // For a 3840x1920 source, aspect 1 keeps the 2:1 shape as 1920x960, and 0 or 2 fill
        // 1920x1080. Aspect 3 only rounds odd sides up to even: 1921x1081 becomes 1922x1082,
        // beyond the preset's size.
        int outWidth, outHeight;
        double outRate;
        int outAspect;
    } cases[] = {
        {"keep the pixel ratio", 3840, 1920, 30, high, 1, 1, 1920, 960, 25, 1},
        {"keep in display info", 3840, 1920, 30, high, 1, 0, 1920, 1080, 25, 0},
        {"do not keep", 3840, 1920, 30, high, 1, 2, 1920, 1080, 25, 2},
        {"odd sides, wide", 1921, 1081, 25, high, 1, 3, 1922, 1082, 25, 3},
        {"odd sides, tall", 1081, 1921, 25, high, 1, 3, 1082, 1922, 25, 3},
        {"small enough", 1280, 640, 25, high, 1, 1, 1280, 640, 25, 1},
        {"source rate kept (PAL preset)", 1280, 640, 30, high, 0, 1, 1280, 640, 30, 1},
        {"source rate kept, NTSC", 1280, 640, 30000.0 / 1001.0, high, 0, 1, 1280, 640, 30000.0 / 1001.0, 1},
        {"source rate kept, 59.94", 1280, 640, 60000.0 / 1001.0, high, 0, 1, 1280, 640, 60000.0 / 1001.0, 1},
        {"source rate kept, odd", 1280, 640, 37.5, high, 0, 1, 1280, 640, 37.5, 1},
        {"Blu-ray keeps the source rate too", 1280, 640, 29.5, bluRay, 0, 1, 1280, 640, 29.5, 0},
        {"Blu-ray snaps in any mode", 1280, 640, 29.5, bluRay, 1, 1, 1280, 640, 29.97, 0},
        {"Blu-ray forces aspect 0", 3840, 1920, 30, bluRay, 1, 1, 1920, 1080, 30, 0},
    };
    for (const Case& c : cases) {
        // The routine changes the size, the rate and the rules in place, so each case starts from
        // fresh copies.
        int w = c.width, h = c.height;
        double rate = c.rate;
        VideoOutputRules rules;
        rules.framerateMode = c.framerateMode;
        rules.aspectRatio = c.aspect;
        fitVideoSizeToPreset(w, h, rate, c.p, rules);
        EXPECT_EQ(w, c.outWidth) << c.what;
        EXPECT_EQ(h, c.outHeight) << c.what;
        EXPECT_EQ(rate, c.outRate) << c.what;
        EXPECT_EQ(rules.aspectRatio, c.outAspect) << c.what;
    }
    // A zero side or rate changes nothing.
    int w = 0, h = 1080;
    double rate = 30;
    VideoOutputRules rules;
    // The Blu-ray preset would otherwise force aspect 0; the aspect staying at 1 shows that a zero
    // side skips that rule too.
    fitVideoSizeToPreset(w, h, rate, bluRay, rules);
    EXPECT_EQ(rate, 30);
    EXPECT_EQ(rules.aspectRatio, 1);
}

TEST(VideoOutputRules, AligningAndClamping)
{
    struct Case
    {
        // Aligning takes the width 1000 up to 1008, a multiple of 16. The height 750 becomes 760,
        // not 752: scaled with the width it is 756, then raised to a multiple of 8. A width over
        // 16384 is cut to that with the height left alone, and a zero side leaves both unchanged.
        int w, h, alignedW, alignedH, clampedW, clampedH;
    } cases[] = {{1000, 500, 1008, 504, 1000, 500},
                 {20000, 10000, 16384, 10000, 16384, 10000},
                 {1920, 1080, 1920, 1080, 1920, 1080},
                 {1000, 750, 1008, 760, 1000, 750},
                 {0, 500, 0, 500, 0, 500}};
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        alignVideoSize(w, h);
        EXPECT_EQ(w, c.alignedW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.alignedH) << c.w << "x" << c.h;
        // Aligning has changed both sides, so they are set back before clamping, which must leave
        // unaligned sizes such as 1000x750 as they are.
        w = c.w, h = c.h;
        clampVideoSize(w, h);
        EXPECT_EQ(w, c.clampedW);
        EXPECT_EQ(h, c.clampedH);
    }
}

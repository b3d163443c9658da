// Relative exposures of the pictures from their EXIF values and the colour models they feed.

#include "kernel/tests/PanoDefFixture.h"

#include <gtest/gtest.h>

namespace {

struct Exif
{
    double time;
    double aperture;
    int iso;
};

// Builds a panorama that has nothing but its picture list, one picture per EXIF entry, so no
// cameras, links or files take part in the exposure results.
struct Definition
{
    explicit Definition(const std::vector<Exif>& exif)
    {
        for (const Exif& e : exif) {
            records.push_back(makePicture(QStringLiteral("/p%1.jpg").arg(records.size())));
            records.back()->info.speed = e.time;
            records.back()->info.aperture = e.aperture;
            records.back()->info.iso = e.iso;
            pano.pictures.append(records.back().get());
        }
    }
    // Owns the pictures; the panorama holds raw pointers to them. Growing the vector moves only
    // the unique_ptrs, so those pointers stay valid, and being declared first it outlives pano.
    std::vector<std::unique_ptr<ImageDef>> records;
    PanoDef pano;
};

} // namespace

TEST(ColourDataTest, ExposuresFromExif)
{
    struct Case
    {
        const char* name;
        std::vector<Exif> exif;
        std::vector<float> expected;
        bool known;
    };
    // The factors follow time x ISO / aperture squared, divided by the geometric mean over the
    // pictures: ISO 100 and 400 have the mean 200 and give 0.5 and 2. In the third row 0.01 / 16
    // equals 0.04 / 64, so both are 1. A single picture lacking time or aperture sets the whole
    // list to 1 and clears hdrAvailable.
    const Case cases[] = {
        {"bracket of three", {{0.01, 8, 100}, {0.02, 8, 100}, {0.04, 8, 100}}, {0.5f, 1.0f, 2.0f}, true},
        {"ISO 0 counts as 100", {{0.01, 8, 0}, {0.01, 8, 400}}, {0.5f, 2.0f}, true},
        {"aperture and time", {{0.01, 4, 100}, {0.04, 8, 100}}, {1.0f, 1.0f}, true},
        {"one without exposure time", {{0.01, 8, 100}, {0.0, 8, 100}, {0.04, 8, 100}}, {1.0f, 1.0f, 1.0f}, false},
        {"one without aperture", {{0.01, 0, 100}, {0.04, 8, 100}}, {1.0f, 1.0f}, false},
        {"no pictures", {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Definition d(c.exif);
        // In mode 2 dTExif takes the picture's exposure factor; the mode has to be set before the
        // update that reads it.
        d.pano.colorEqMode = 2;
        d.pano.UpdateColorData();
        ASSERT_EQ(d.pano.exposureFactors.size(), int(c.expected.size()));
        ASSERT_EQ(d.pano.colors.size(), int(c.expected.size()));
        EXPECT_EQ(d.pano.hdrAvailable, c.known);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(d.pano.exposureFactors[int(i)], c.expected[i]) << i;
            EXPECT_FLOAT_EQ(d.pano.colors[int(i)].dTExif, c.expected[i]) << i;
        }
    }
}

TEST(ColourDataTest, ColourModelsOutsideHdrModeTakeOne)
{
    Definition d({{0.01, 8, 100}, {0.04, 8, 100}});
    d.pano.autoSteps = PanoDatas::AutoColor;
    d.pano.colorEqMode = 0;
    d.pano.initialAnchors = ColorTrf::ModelExposure | ColorTrf::OptionVignetting;
    d.pano.UpdateColorData();
    // New models take the initial anchors, and the automatic colour step turns LDR correction on.
    EXPECT_EQ(d.pano.colorEqMode, 1);
    ASSERT_EQ(d.pano.colors.size(), 2);
    for (const ColorTrf& model : d.pano.colors) {
        EXPECT_EQ(model.type(), ColorTrf::ModelExposure | ColorTrf::OptionVignetting);
        EXPECT_FLOAT_EQ(model.dTExif, 1.0f);
    }
    // The factors are still worked out in this mode: 0.04 over the mean 0.02 gives 2, though
    // dTExif stays 1.
    EXPECT_FLOAT_EQ(d.pano.exposureFactors[1], 2.0f);

    // Existing models are kept; without the automatic step the mode stays off.
    Definition e({{0.01, 8, 100}});
    e.pano.autoSteps = 0;
    // One model for one picture: the array already fits, so the update leaves its type alone.
    e.pano.colors.resize(1);
    e.pano.colors[0].setType(ColorTrf::ModelResponse);
    e.pano.UpdateColorData();
    EXPECT_EQ(e.pano.colorEqMode, 0);
    EXPECT_EQ(e.pano.colors[0].type(), ColorTrf::ModelResponse);
}

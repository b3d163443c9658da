// The preview's colour and exposure equalisation: sample points, colour pairs between pictures
// of a synthetic scene, the problem's groups, layers and bounds, and the recovered models.

#include "preview/ColorEqualization.h"
#include "kernel/tests/preview/LightSceneSupport.h"

#include "colour/ColorTrf.h"
#include "KernelContext.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "ZImage.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The tests build small panoramas in memory, paint their preview pictures with known colours and
// check what the preview's colour steps make of them. ColourRig holds the pictures and fills a
// PanoDef with matching cameras, models and layers; a CRenderPreview made on that PanoDef then
// works on it. Either cameraConstraints() samples the previews into colour pairs, or a test writes
// the pairs by hand with pair(). ColorEqualization() takes those pairs and writes its results into
// the PanoDef, while the problem tests build the ceres problem themselves and inspect its blocks
// without solving it.
constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = 400;
constexpr int kHeight = 300;

// Linear scene light of a direction: smooth, coloured, mid-tone once exposed.
// A definition over rectilinear pictures whose previews are rendered from the scene through
// their own colour model; the definition's models stay neutral.
class ColourRig
{
public:
    // The default projection is swapped for an equirectangular one; the raw pointer belongs to
    // pano, so the old object is deleted and the new one released from its smart pointer. The
    // thread count is a global of the process, so it is saved here, set to one for the life of the
    // rig and put back by the destructor.
    ColourRig()
    {
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.colorEqMode = 0;
        pano.colorEqPerLayer = 0;
        savedThreads = processingThreadCount;
        processingThreadCount = 1;
    }
    // Members are destroyed in reverse order, so the pictures in owned go before pano does.
    // Emptying the list first means that pano is never left with pointers to deleted pictures.
    ~ColourRig()
    {
        pano.pictures.clear();
        processingThreadCount = savedThreads;
    }

    // Pictures, cameras, colour models and exposure factors are parallel lists, so each call
    // appends one entry to each and returns the common index. With focal 140 and width 400 a
    // picture spans 2 atan(200 / 140) = 110 degrees, which decides which yaw steps in the tests
    // overlap.
    int add(double yawDegrees, double focal, const QString& maker = "Maker", int type = 30)
    {
        owned.push_back(makePicture(QString("c%1.jpg").arg(owned.size()), kWidth, kHeight));
        ImageDef& picture = *owned.back();
        picture.info.maker = maker;
        picture.info.model = "Model";
        picture.preview = std::make_unique<ZImage>(kWidth, kHeight, ZImage::RGB, 8, true);
        picture.previewReady = true;
        pano.pictures.append(&picture);
        Camera c;
        c.model = LensModel_standard;
        c.doKX = false;
        c.f = focal;
        c.cx = kWidth / 2.0;
        c.cy = kHeight / 2.0;
        c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
        c.rotation = rotationFromYawPitchRoll(yawDegrees * kPi / 180.0, 0.0, 0.0);
        c.updateGeometry(0);
        pano.cameras.append(c);
        ColorTrf model;
        model.setType(type);
        pano.colors.append(model);
        pano.exposureFactors.append(1.0f);
        return pano.pictures.size() - 1;
    }

    // Every preview pixel is the scene seen through the true model: the value that the model's
    // gain and linearisation take back to the scene light.
    void render(int i, const ColorTrf& truth)
    {
        lightscene::recordScene(pano.cameras[i], truth, kWidth, kHeight, *owned[std::size_t(i)]->preview);
    }

    // Writes three bytes per pixel, which relies on the 8-bit RGB preview that add() creates. The
    // row pointer is fetched anew for every row, so no assumption is made about how rows are
    // spaced in memory.
    void fill(int i, uint8_t r, uint8_t g, uint8_t b)
    {
        ZImage& image = *owned[std::size_t(i)]->preview;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                uint8_t* p = image.line(y) + 3 * x;
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    }

    // Members are indices as returned by add(). The order of the calls numbers the layers, and a
    // picture may be listed in several of them or in none.
    void addLayer(const QVector<int>& members)
    {
        BlendedLayer layer;
        for (int m : members)
            layer.images.append(LayerImageEntry(m));
        pano.layers.append(layer);
    }

    PanoDef pano{0};
    std::vector<std::unique_ptr<ImageDef>> owned;
    int savedThreads = 1;
};

// Collects the log text of a preview in one string, so a test can search across message borders.
// The connected lambda keeps the address of the recorder, so the recorder must not be moved and
// has to be alive whenever the preview logs.
struct LogRecorder
{
    explicit LogRecorder(CRenderPreview& preview)
    {
        QObject::connect(preview.messageConnector(), &ZMessageConnector::logMessage,
                         [this](QString text, QVariant) { log += text; });
    }
    QString log;
};

// A grey pair: each picture has the same value in its three channels, so white balance has nothing
// to correct and a test can reason with one number. Positions and radii are not set here.
ColorConstraint pair(int a, int b, float ca, float cb, float weight = 1.0f)
{
    ColorConstraint c;
    c.pictureA = a;
    c.pictureB = b;
    for (int k = 0; k < 3; ++k) {
        c.colourA[k] = ca;
        c.colourB[k] = cb;
    }
    c.weight = weight;
    return c;
}

// The exposure priors of a built problem: the parameter blocks of each 3-residual block.
std::vector<std::vector<double*>> priors(ceres::Problem& problem)
{
    std::vector<ceres::ResidualBlockId> ids;
    problem.GetResidualBlocks(&ids);
    std::vector<std::vector<double*>> out;
    for (ceres::ResidualBlockId id : ids) {
        // Priors are told from colour pairs by their size alone, three residuals against six. The
        // result keeps the order in which ceres lists the blocks, and the layer test relies on it
        // when it expects the prior of layer 0 first.
        if (problem.GetCostFunctionForResidualBlock(id)->num_residuals() != 3)
            continue;
        std::vector<double*> blocks;
        problem.GetParameterBlocksForResidualBlock(id, &blocks);
        out.push_back(blocks);
    }
    return out;
}

} // namespace

TEST(ColorSamples, StandardPicturePointsRunFromTheCentreTowardsCornersAndSides)
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = 200.5; // truncated to 200
    c.cy = 150.0;
    const auto s = colorSamplePoints(c, kWidth, kHeight);
    EXPECT_EQ(s[0].x, 200);
    EXPECT_EQ(s[0].y, 150);
    // Towards (0, 0): -150, -112.5 goes up to -112; then -196, -147.
    EXPECT_EQ(s[1].x, 50);
    EXPECT_EQ(s[1].y, 38);
    EXPECT_EQ(s[2].x, 4);
    EXPECT_EQ(s[2].y, 3);
    // Towards (w - 1, h - 1) = (399, 299): 0.75 * 199 = 149.25, 0.75 * 149 = 111.75.
    EXPECT_EQ(s[15].x, 349);
    // 111.75 is rounded to 112, giving 262; truncation would give 261.
    EXPECT_EQ(s[15].y, 262);
    EXPECT_EQ(s[16].x, 200 + 195); // 0.98 * 199 = 195.02
    EXPECT_EQ(s[16].y, 150 + 146); // 0.98 * 149 = 146.02
}

TEST(ColorSamples, FisheyeBorderPointsAreClampedOntoThePicture)
{
    Camera c;
    c.model = LensModel_fisheye;
    c.cx = 200.0;
    c.cy = 150.0;
    c.fisheye_radius = 300.7; // R = 300, F = trunc(300.7 / sqrt 2) = 212
    // The diagonal border point lies at (200 - 212, 150 - 212) = (-12, -62) and is clamped to (0,
    // 0); the opposite one at (412, 362) ends on (399, 299). The samples are then taken at 0.75
    // and 0.98 of the way from the centre to the clamped point.
    const auto s = colorSamplePoints(c, kWidth, kHeight);
    // Border points clamped: (0,0) (0,150) (0,299) (200,0) (200,299) (399,0) (399,150) (399,299).
    const int expected[16][2] = {{50, 38},   {4, 3},     {50, 150},  {4, 150},   {50, 262},  {4, 296},
                                 {200, 38},  {200, 3},   {200, 262}, {200, 296}, {349, 38},  {395, 3},
                                 {349, 150}, {395, 150}, {349, 262}, {395, 296}};
    // Sample 0 is the centre, so the sixteen border samples start at index 1, two for each border
    // point.
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(s[std::size_t(k + 1)].x, expected[k][0]) << k;
        EXPECT_EQ(s[std::size_t(k + 1)].y, expected[k][1]) << k;
    }

    // A small circle inside the picture is not clamped.
    c.fisheye_radius = 100.0; // F = 70
    const auto inner = colorSamplePoints(c, kWidth, kHeight);
    // floor(-52.5 + 0.5) = -52 gives x = 148. Rounding halves away from zero would give 147, so
    // this case fixes the direction.
    EXPECT_EQ(inner[1].x, 200 + int(std::floor(0.75f * -70.0f + 0.5f)));
    EXPECT_EQ(inner[3].x, 200 - 75);
    EXPECT_EQ(inner[3].y, 150);
}

TEST(ColorSamples, LuminanceWeights)
{
    // The weight is 1 between 0.15 and 0.85 and falls off towards both ends. At the middle of the
    // ramp, 0.1, it is 0.5 and not 0.5005, so 0.001 acts as a floor under a ramp from 0 to 1 and
    // not as its starting value.
    const struct { float l, w; } cases[] = {{0.0f, 0.001f}, {0.05f, 0.001f}, {0.1f, 0.5f},  {0.15f, 1.0f},
                                            {0.5f, 1.0f},   {0.85f, 1.0f},   {0.9f, 0.5f},  {0.95f, 0.001f},
                                            {1.0f, 0.001f}};
    for (const auto& c : cases)
        EXPECT_NEAR(colorLuminanceWeight(c.l), c.w, 1e-5f) << c.l;
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    const float red[3] = {1.0f, 0.0f, 0.0f};
    // Grey has to keep its value, which holds when the three channel coefficients add up to one;
    // pure red then shows the red coefficient by itself.
    EXPECT_NEAR(colorLuminance(grey), 0.5f, 1e-6f);
    EXPECT_NEAR(colorLuminance(red), 0.2125f, 1e-7f);
}

TEST(ColorConstraints, OverlappingPicturesPairInBothDirectionsAndOthersNot)
{
    ColourRig rig;
    rig.add(0.0, 140.0);
    rig.add(50.0, 140.0);
    rig.add(180.0, 140.0); // sees nothing of the other two
    ColorTrf neutral;
    for (int i = 0; i < 3; ++i)
        rig.render(i, neutral);
    // Picture 1 dark, so that the weights of its pairs come out small.
    rig.fill(1, 10, 10, 10);
    CRenderPreview preview(&rig.pano);
    LogRecorder rec(preview);
    preview.colorConstraints.resize(5); // stale pairs are dropped
    preview.cameraConstraints();
    EXPECT_FALSE(rig.pano.colorConstraintsDirty);
    ASSERT_FALSE(preview.colorConstraints.empty());
    // At most 17 samples in each of three pictures, each paired with the two others: 102. Picture
    // 2 spans yaw 125 to 235 degrees while picture 1 ends at 105, so the real number is far lower.
    EXPECT_LE(preview.colorConstraints.size(), std::size_t(17 * 3 * 2));
    EXPECT_TRUE(rec.log.contains(QString("   Number of constraints %1 \n").arg(preview.colorConstraints.size())));
    int forward = 0, backward = 0;
    const Camera& c0 = rig.pano.cameras[0];
    const Camera& c1 = rig.pano.cameras[1];
    for (const ColorConstraint& c : preview.colorConstraints) {
        EXPECT_TRUE(c.active);
        // The camera choice below knows just pictures 0 and 1. Stopping the test here keeps a pair
        // with picture 2 from being checked against the wrong cameras.
        ASSERT_NE(c.pictureA, 2);
        ASSERT_NE(c.pictureB, 2);
        forward += c.pictureA == 0;
        backward += c.pictureA == 1;
        const Camera& ca = c.pictureA == 0 ? c0 : c1;
        const Camera& cb = c.pictureA == 0 ? c1 : c0;
        // Both points show one direction.
        const double xa = std::round((c.xA + 0.5) * kWidth), ya = std::round((c.yA + 0.5) * kHeight);
        // Positions are stored as a share of the picture size minus 0.5, so x = 100 of 400 is
        // stored as -0.25. Point A was sampled on a whole pixel, hence the rounding above; point B
        // is a projected position and keeps its fraction.
        const double xb = (c.xB + 0.5) * kWidth, yb = (c.yB + 0.5) * kHeight;
        double lon, lat, u, v;
        ca.imageToSphere(xa, ya, lon, lat);
        cb.sphereToImage(lon, lat, u, v, true);
        EXPECT_NEAR(u, xb, 1e-3);
        EXPECT_NEAR(v, yb, 1e-3);
        // Radii are squared and relative to the half diagonal: 200² + 150² = 62500, or 250 pixels.
        // The centre gives 0 and a corner gives 1.
        const double rn2 = 200.0 * 200.0 + 150.0 * 150.0;
        EXPECT_NEAR(c.radiusA2, ((xa - 200) * (xa - 200) + (ya - 150) * (ya - 150)) / rn2, 1e-5);
        EXPECT_NEAR(c.radiusB2, ((xb - 200) * (xb - 200) + (yb - 150) * (yb - 150)) / rn2, 1e-4);
        // The colours are the preview bytes at the truncated positions.
        const ZImage& pa = *rig.owned[std::size_t(c.pictureA)]->preview;
        const ZImage& pb = *rig.owned[std::size_t(c.pictureB)]->preview;
        const uint8_t* bytesA = pa.line(int(ya)) + 3 * int(xa);
        // Uses the freshly projected u and v. The values xb and yb are rebuilt from the stored
        // shares and may differ by up to 1e-3, enough to truncate to a neighbouring pixel.
        const uint8_t* bytesB = pb.line(int(v)) + 3 * int(u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(c.colourA[k], float(bytesA[k]) / 255.0f);
            EXPECT_EQ(c.colourB[k], float(bytesB[k]) / 255.0f);
        }
        EXPECT_FLOAT_EQ(c.weight, colorLuminanceWeight(colorLuminance(c.colourA))
                                      * colorLuminanceWeight(colorLuminance(c.colourB)));
        // Picture 1 has luminance 10 / 255 = 0.039, below the 0.05 where the floor begins. Its
        // factor is 0.001, so the product stays tiny even where picture 0 has the full weight of
        // 1.
        EXPECT_LT(c.weight, 0.05f);
    }
    EXPECT_GT(forward, 0);
    EXPECT_GT(backward, 0);
}

TEST(ColorConstraints, WeightsOfDarkAndMidTonePairs)
{
    // Level 5 is 0.02 and level 250 is 0.98, both on the floor, so the pair gets 0.001 x 0.001 =
    // 1e-6. Level 128 is 0.502, on the plateau, and gives 1. The tolerance below is relative
    // because the expected weights differ by a factor of a million.
    const struct { uint8_t level; float weight; } cases[] = {{5, 1e-6f}, {250, 1e-6f}, {128, 1.0f}};
    for (const auto& k : cases) {
        ColourRig rig;
        rig.add(0.0, 140.0);
        rig.add(30.0, 140.0);
        rig.fill(0, k.level, k.level, k.level);
        rig.fill(1, k.level, k.level, k.level);
        CRenderPreview preview(&rig.pano);
        preview.cameraConstraints();
        ASSERT_FALSE(preview.colorConstraints.empty());
        for (const ColorConstraint& c : preview.colorConstraints)
            EXPECT_NEAR(c.weight, k.weight, k.weight * 1e-4f) << int(k.level);
    }
}

TEST(ColorProblem, CameraGroupsShareOneOffsetAndOneVignettingBlock)
{
    ColourRig rig;
    rig.add(0.0, 140.0, "Maker", ColorTrf::ModelExposure | ColorTrf::OptionVignetting);
    rig.add(40.0, 140.0, "Maker", ColorTrf::ModelExposure | ColorTrf::OptionVignetting);
    rig.add(80.0, 140.0, "Other", ColorTrf::ModelExposure | ColorTrf::OptionVignetting);
    EXPECT_EQ(colorCameraGroupKey(rig.pano, 0), "0-Maker-Model-400x300");
    // A maker name may itself contain a place marker. Chained QString::arg calls would put a later
    // value into it, so the key must carry the name through literally.
    rig.owned[2]->info.maker = "Other %1";
    EXPECT_EQ(colorCameraGroupKey(rig.pano, 2), "0-Other %1-Model-400x300");
    std::vector<ColorConstraint> list = {pair(0, 1, 0.5f, 0.5f), pair(0, 2, 0.5f, 0.5f)};
    CRenderPreview preview(&rig.pano);
    ColorEqualizationContext context(&rig.pano, &preview, list);
    ColorProblemData data(context);
    // Pictures 0 and 1 agree in maker, model and size and form one group; the different maker puts
    // picture 2 in a second one.
    ASSERT_EQ(data.groupKeys.size(), 2);
    EXPECT_EQ(data.pictureGroup, (std::vector<int>{0, 0, 1}));
    // Offsets of both groups, vignetting of both groups, then one exposure per picture.
    EXPECT_EQ(data.parameters.size(), std::size_t(2 + 6 + 3));
    ceres::Problem problem;
    buildColorProblem(data, problem);
    EXPECT_EQ(data.blocks[0][ColorProblemData::Offset], data.blocks[1][ColorProblemData::Offset]);
    EXPECT_EQ(data.blocks[0][ColorProblemData::Vignetting], data.blocks[1][ColorProblemData::Vignetting]);
    EXPECT_NE(data.blocks[0][ColorProblemData::Offset], data.blocks[2][ColorProblemData::Offset]);
    EXPECT_EQ(data.blocks[0][ColorProblemData::Offset], data.parameters.data());
    // Two offsets and two vignetting blocks of three values come first, so the exposure of picture
    // 0 starts at index 2 + 6 = 8.
    EXPECT_EQ(data.blocks[0][ColorProblemData::Exposure], data.parameters.data() + 8);

    std::vector<ceres::ResidualBlockId> ids;
    problem.GetResidualBlocks(&ids);
    ASSERT_EQ(ids.size(), 3u); // one prior, two pairs
    std::vector<std::size_t> pairBlocks;
    for (ceres::ResidualBlockId id : ids) {
        if (problem.GetCostFunctionForResidualBlock(id)->num_residuals() != 6)
            continue;
        // ceres does not accept the same parameter block twice in one residual block. A pair
        // inside one group must therefore name the shared offset and vignetting once, which is why
        // the number of blocks differs between the two pairs.
        std::vector<double*> blocks;
        problem.GetParameterBlocksForResidualBlock(id, &blocks);
        pairBlocks.push_back(blocks.size());
    }
    // Within the group: two exposures, the shared offset and vignetting; across groups: six.
    EXPECT_EQ(pairBlocks, (std::vector<std::size_t>{4, 6}));
}

TEST(ColorProblem, BoundsOfTheBlocks)
{
    ColourRig rig;
    rig.add(0.0, 140.0);
    rig.add(40.0, 140.0);
    std::vector<ColorConstraint> list = {pair(0, 1, 0.5f, 0.5f)};
    CRenderPreview preview(&rig.pano);
    ColorEqualizationContext context(&rig.pano, &preview, list);
    ColorProblemData data(context);
    ceres::Problem problem;
    buildColorProblem(data, problem);
    double* exposure = data.blocks[1][ColorProblemData::Exposure];
    // The exposure limits are float constants widened to double. The comparisons below are exact,
    // so a double literal with the same digits would not match.
    const double lower[3] = {double(-13.815511f), 0.5, 0.5}, upper[3] = {double(13.815511f), 2.0, 2.0};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(problem.GetParameterLowerBound(exposure, k), lower[k]);
        EXPECT_EQ(problem.GetParameterUpperBound(exposure, k), upper[k]);
    }
    double* gradient = data.blocks[0][ColorProblemData::Gradient];
    const double gradientBound[6] = {0.1, 0.1, 0.2, 0.2, 0.1, 0.1};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(problem.GetParameterLowerBound(gradient, k), -gradientBound[k]);
        EXPECT_EQ(problem.GetParameterUpperBound(gradient, k), gradientBound[k]);
    }
    EXPECT_EQ(problem.GetParameterLowerBound(data.blocks[0][ColorProblemData::Offset], 0), -0.7);
    EXPECT_EQ(problem.GetParameterUpperBound(data.blocks[0][ColorProblemData::Offset], 0), 0.7);
    double* vignetting = data.blocks[0][ColorProblemData::Vignetting];
    // ceres reports the largest finite double, with either sign, for a parameter without a bound,
    // so these values mean that vignetting is left free.
    EXPECT_EQ(problem.GetParameterLowerBound(vignetting, 0), -std::numeric_limits<double>::max());
    EXPECT_EQ(problem.GetParameterUpperBound(vignetting, 0), std::numeric_limits<double>::max());
}

TEST(ColorProblem, LayersGetTheirOwnExposurePrior)
{
    ColourRig rig;
    for (int i = 0; i < 3; ++i)
        rig.add(30.0 * i, 140.0, "Maker", ColorTrf::ModelExposure);
    rig.pano.colorEqPerLayer = 1;
    CRenderPreview preview(&rig.pano);
    preview.steps.ColorEq = true;

    // Layers {0, 1} and {2}: pairs across layers are inactive, one prior per layer.
    rig.addLayer({0, 1});
    rig.addLayer({2});
    preview.colorConstraints = {pair(0, 1, 0.5f, 0.5f), pair(1, 0, 0.5f, 0.5f), pair(0, 2, 0.5f, 0.5f),
                                pair(2, 1, 0.5f, 0.5f)};
    // Has to run before the contexts below are built: it sets the active flags of the stored
    // pairs, and the context is given those same pairs.
    preview.ColorEqualization();
    const bool activeExpected[4] = {true, true, false, false};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(preview.colorConstraints[std::size_t(k)].active, activeExpected[k]) << k;
    {
        ColorEqualizationContext context(&rig.pano, &preview, preview.colorConstraints);
        ColorProblemData data(context);
        EXPECT_EQ(data.layerSize, (std::vector<int>{2, 1}));
        ceres::Problem problem;
        buildColorProblem(data, problem);
        const auto p = priors(problem);
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[0], (std::vector<double*>{data.blocks[0][0], data.blocks[1][0]}));
        // A layer with one picture still gets a prior, which then holds that picture's exposure
        // alone. No active pair links it to the other layer.
        EXPECT_EQ(p[1], (std::vector<double*>{data.blocks[2][0]}));
    }

    // A later listing wins.
    rig.pano.layers.clear();
    rig.addLayer({0, 1});
    rig.addLayer({1});
    {
        ColorEqualizationContext context(&rig.pano, &preview, preview.colorConstraints);
        ColorProblemData data(context);
        // Picture 1 is in both lists and ends up in layer 1; picture 2 is in neither and falls
        // back to layer 0.
        EXPECT_EQ(data.pictureLayer, (std::vector<int>{0, 1, 0}));
        EXPECT_EQ(data.layerSize, (std::vector<int>{2, 1}));
    }

    // Picture 2 listed nowhere falls into layer 0, whose prior then goes; its pairs with layer 0
    // stay active.
    rig.pano.layers.clear();
    rig.addLayer({0});
    rig.addLayer({1});
    preview.ColorEqualization();
    // Pair (0, 2) was switched off by the first run and is on again here, so a run sets the flags
    // afresh in both directions and does not just clear them.
    const bool activeThen[4] = {false, false, true, false};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(preview.colorConstraints[std::size_t(k)].active, activeThen[k]) << k;
    {
        ColorEqualizationContext context(&rig.pano, &preview, preview.colorConstraints);
        ColorProblemData data(context);
        EXPECT_EQ(data.pictureLayer, (std::vector<int>{0, 1, 0}));
        ceres::Problem problem;
        buildColorProblem(data, problem);
        const auto p = priors(problem);
        // The prior that remains belongs to layer 1, with picture 1 as its one member.
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0], (std::vector<double*>{data.blocks[1][0]}));
    }

    // Without any layer, one prior holds all pictures.
    rig.pano.layers.clear();
    {
        ColorEqualizationContext context(&rig.pano, &preview, preview.colorConstraints);
        ColorProblemData data(context);
        ceres::Problem problem;
        buildColorProblem(data, problem);
        const auto p = priors(problem);
        // The per-layer option is still on; with an empty layer list the three exposures share a
        // single prior.
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].size(), 3u);
    }
}

TEST(ColorEqualization, ExposurePriorFollowsTheModeAndTheExifFactors)
{
    // The two pairs have equal colours, so both pictures need the same dT, and the prior settles
    // its size through the product. In mode 0 the factors are ignored and each dT is 1; in mode 2
    // the product is 2 x 1 = 2, so each becomes sqrt 2 = 1.414.
    const struct { int mode; float exif0, exif1; double product; } cases[] = {{0, 1.0f, 1.0f, 1.0}, {2, 2.0f, 1.0f, 2.0}};
    for (const auto& k : cases) {
        ColourRig rig;
        rig.add(0.0, 140.0, "Maker", ColorTrf::ModelExposure);
        rig.add(30.0, 140.0, "Maker", ColorTrf::ModelExposure);
        rig.pano.colorEqMode = k.mode;
        // Set in both cases, so that mode 0 is shown to leave dTExif at 1 although a factor of 2
        // is present.
        rig.pano.exposureFactors = {2.0f, 1.0f};
        rig.pano.colors[0].dT = 7.0f; // reset before the solve
        CRenderPreview preview(&rig.pano);
        preview.steps.ColorEq = true;
        preview.colorConstraints = {pair(0, 1, 0.4f, 0.4f), pair(1, 0, 0.6f, 0.6f)};
        preview.ColorEqualization();
        EXPECT_FALSE(rig.pano.colorEqDirty);
        EXPECT_EQ(rig.pano.colors[0].dTExif, k.exif0) << k.mode;
        EXPECT_EQ(rig.pano.colors[1].dTExif, k.exif1) << k.mode;
        EXPECT_NEAR(double(rig.pano.colors[0].dT) * rig.pano.colors[1].dT, k.product, 1e-4) << k.mode;
        EXPECT_NEAR(rig.pano.colors[0].dT, rig.pano.colors[1].dT, 1e-3) << k.mode;
        EXPECT_NEAR(rig.pano.colorEqError, 0.0, 1e-3) << k.mode;
    }
}

TEST(ColorEqualization, ErrorIsTheRootMeanSquareResidualInLevels)
{
    // Two pictures of one camera group with the same model: a pair's colours cannot be brought
    // together, so every residual stays at 0.04 and the Huber loss is in its quadratic range.
    ColourRig rig;
    rig.add(0.0, 140.0, "Maker", 0);
    rig.add(30.0, 140.0, "Maker", 0);
    CRenderPreview preview(&rig.pano);
    LogRecorder rec(preview);
    preview.steps.ColorEq = true;
    preview.colorConstraints = {pair(0, 1, 0.5f, 0.54f)};
    preview.ColorEqualization();
    // ceres puts a factor of 1/2 in front of the squared residuals, and the error is computed from
    // that cost as it stands: 0.0048 / 6 = 0.0008, the root is 0.0283, times 255 gives 7.21
    // levels.
    const double cost = 0.5 * 6 * 0.04 * 0.04;
    EXPECT_NEAR(rig.pano.colorEqError, std::sqrt(cost / 6.0) * 255.0, 2e-3);
    EXPECT_FALSE(rig.pano.colorEqDirty);
    // A successful solve marks the model with version 2; the failed solve further down leaves the
    // number as it was.
    EXPECT_EQ(rig.pano.colors[0].version, 2);

    // The dump line of each picture.
    const QString line0 = QString("      0 :  0 | dT exif 1.000 | ") + rig.pano.colors[0].dumpParameters()
                          + " | GammaIO 2.2 2.2\n";
    EXPECT_TRUE(rec.log.contains(line0)) << rec.log.toStdString();
    EXPECT_TRUE(rec.log.contains("HISTOGRAM EQUALIZATION\n   Number of constraints 1\n   Mode 0\n"));
}

TEST(ColorEqualization, NothingHappensWithoutConstraintsOrWithoutTheStep)
{
    ColourRig rig;
    rig.add(0.0, 140.0);
    rig.pano.colors[0].dT = 3.0f;
    CRenderPreview preview(&rig.pano);
    // The signature in the text is looked up at run time. A spy that matches no signal also counts
    // zero, so this text has to follow any change to the signal's declaration.
    QSignalSpy stages(&preview, SIGNAL(ProgressNextStage(int, int, QString)));
    preview.steps.ColorEq = true;
    // The step is on but there are no pairs. dT keeps its 3, so the call ends before the models
    // are reset, and the dirty flag stays set.
    preview.ColorEqualization();
    EXPECT_TRUE(rig.pano.colorEqDirty);
    EXPECT_EQ(rig.pano.colors[0].dT, 3.0f);

    preview.steps.ColorEq = false;
    // Now the other way round: the list is not empty, but the step is off. What the pair contains
    // plays no part.
    preview.colorConstraints = {pair(0, 0, 0.5f, 0.5f)};
    preview.ColorEqualization();
    EXPECT_TRUE(rig.pano.colorEqDirty);
    EXPECT_EQ(rig.pano.colors[0].dT, 3.0f);
    EXPECT_EQ(stages.count(), 0);
}

TEST(ColorEqualization, AFailedSolveLeavesTheResetModels)
{
    ColourRig rig;
    rig.add(0.0, 140.0);
    rig.add(30.0, 140.0);
    rig.pano.colors[0].dT = 3.0f;
    rig.pano.colors[1].version = 1;
    CRenderPreview preview(&rig.pano);
    LogRecorder rec(preview);
    preview.steps.ColorEq = true;
    ColorConstraint bad = pair(0, 1, 0.5f, 0.5f);
    // A single NaN channel is enough: ceres refuses residuals that are not finite, so the solve
    // cannot start.
    bad.colourA[1] = std::numeric_limits<float>::quiet_NaN();
    preview.colorConstraints = {bad};
    preview.ColorEqualization();
    // Minus one marks a failed solve and cannot be confused with a result, since a root mean
    // square is never negative.
    EXPECT_EQ(rig.pano.colorEqError, -1.0);
    EXPECT_TRUE(rig.pano.colorEqDirty);
    EXPECT_TRUE(rec.log.contains("Color equalization failed")) << rec.log.toStdString();
    // The models were reset before the solve and nothing was written back after it, so dT is 1 and
    // not the earlier 3, and no NaN has reached them.
    for (const ColorTrf& m : rig.pano.colors) {
        EXPECT_EQ(m.dT, 1.0f);
        EXPECT_EQ(m.wbR, 1.0f);
        EXPECT_EQ(m.oeG, 0.0f);
        EXPECT_TRUE(std::isfinite(m.v2));
    }
    EXPECT_EQ(rig.pano.colors[1].version, 1);
}

// Four pictures of one scene, each seen with its own exposure, white balance and gradient and a
// common vignetting; the solve finds them back from the 17 samples of every picture.
TEST(ColorEqualization, RecoversExposureRatioAndVignettingOfASyntheticScene)
{
    ColourRig rig;
    // Each picture spans 110 degrees, so neighbours 50 degrees apart share about 60 degrees of yaw
    // and pictures two steps apart still share about 10. That links the four exposures into one
    // chain.
    const double yaw[4] = {0.0, 50.0, 100.0, 150.0};
    for (double y : yaw)
        rig.add(y, 140.0);
    // Pairs fix only ratios between pictures, and the prior pins the overall level. The true
    // values are chosen to multiply to 1, as 0.7071 x 1.4142 x 0.8 x 1.25 does, and the white
    // balance factors below do the same.
    const float dT[4] = {0.70710678f, 1.41421356f, 0.8f, 1.25f};
    const float wbR[4] = {1.1f, 0.95f, 1.0f, 1.0f / (1.1f * 0.95f)};
    const float wbB[4] = {0.9f, 1.05f, 1.0f, 1.0f / (0.9f * 1.05f)};
    for (int i = 0; i < 4; ++i) {
        ColorTrf truth;
        truth.setType(30);
        truth.dT = dT[i];
        truth.wbR = wbR[i];
        truth.wbB = wbB[i];
        // The same for the four pictures, because they share maker, model and size and so have one
        // vignetting block between them. The gradients below differ per picture and lie within the
        // 0.1 bound of the solver.
        truth.v2 = -0.3f;
        truth.gradX = i == 1 ? 0.04f : 0.0f;
        truth.gradY = i == 2 ? -0.03f : 0.0f;
        rig.render(i, truth);
    }
    CRenderPreview preview(&rig.pano);
    QSignalSpy stages(&preview, SIGNAL(ProgressNextStage(int, int, QString)));
    QSignalSpy steps(&preview, SIGNAL(ProgressStep()));
    preview.steps.ColorEq = true;
    // Must come after render(), whose pixels it samples, and before ColorEqualization(), which
    // does nothing without pairs.
    preview.cameraConstraints();
    ASSERT_GT(preview.colorConstraints.size(), 40u);
    preview.ColorEqualization();
    ASSERT_EQ(stages.count(), 1);
    EXPECT_EQ(stages.at(0).at(2).toString(), "Color equalization");
    EXPECT_GT(steps.count(), 0);
    EXPECT_FALSE(rig.pano.colorEqDirty);
    const QVector<ColorTrf>& m = rig.pano.colors;
    // Ratios to picture 0 are compared, so a common shift of the overall level does not matter.
    // Here 1.4142 / 0.7071 = 2, with two percent of play.
    EXPECT_NEAR(m[1].dT / m[0].dT, 2.0f, 0.04f);
    EXPECT_NEAR(m[2].dT / m[0].dT, dT[2] / dT[0], 0.02f * dT[2] / dT[0]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(m[i].v2, -0.3f, 0.05f) << i;
        EXPECT_NEAR(m[i].wbR / m[0].wbR, wbR[i] / wbR[0], 0.03f) << i;
        EXPECT_EQ(m[i].version, 2);
        // These three limits repeat the bounds given to the solver for the gradient and offset
        // blocks; they check that results stay inside, not that the true gradients are found.
        EXPECT_LE(std::abs(m[i].gradX), 0.1f);
        EXPECT_LE(std::abs(m[i].redY), 0.2f);
        EXPECT_LE(std::abs(m[i].oeG), 0.7f);
    }
    EXPECT_GE(rig.pano.colorEqError, 0.0);
    EXPECT_LT(rig.pano.colorEqError, 2.0); // within two 8-bit levels
}

// The blending stage of the preview over cells built by hand: alpha-weighted blending, the
// picture selection, colour models, filter and levels with their picks, layer pictures, the
// display picture and thumbnail, and the 8/16-bit layer writer.

#include "preview/RenderPreview.h"

#include "KernelContext.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "preview/ToneMapping.h"
#include "ZException.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include "TestSupport.h"

namespace {

// The members stand in the channel order of a 32-bit RGBA pixel. Colour is not premultiplied:
// alpha is only the blending weight, so a cell of alpha 0.25 carries its full colour.
struct Rgba
{
    float r, g, b, a;
};

// A definition with `count` rectilinear pictures side by side, an equirectangular preview of
// width x height pixels and one layer showing every picture.
class Scene
{
public:
    // The panorama must be complete before the preview is built on its address: the projection
    // first, then pictures, cameras and colour models in equal numbers, then the layer that refers
    // to the pictures by index.
    Scene(int count, int width, int height)
    {
        // The definition holds its projection as a raw pointer, so the old object is freed here
        // and release() hands over the new one. Without release() the temporary would destroy the
        // projection at the end of the statement.
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = width;
        pano.panoHeight = height;
        pano.colorEqMode = 0;
        for (int i = 0; i < count; ++i) {
            owned.push_back(makePicture(QString("p%1.jpg").arg(i), 400, 300));
            // The list takes only the raw pointer; ownership stays in `owned`, which has to
            // outlive every use of the list.
            pano.pictures.append(owned.back().get());
            Camera c;
            c.model = LensModel_standard;
            c.f = 400.0;
            c.cx = 200.0;
            c.cy = 150.0;
            c.radius = 250.0;
            // Yaw steps by 0.6 from -0.6, so picture 1 looks straight ahead. Each picture has its
            // own direction, which gives the layer centres different positions to check.
            c.rotation = rotationFromYawPitchRoll(0.6 * i - 0.6, 0.1 * i, 0.0);
            c.updateGeometry(0);
            pano.cameras.append(c);
        }
        pano.colors.resize(count);
        BlendedLayer layer;
        for (int i = 0; i < count; ++i)
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
        pano.layers = {layer};
        preview = std::make_unique<CRenderPreview>(&pano);
        // All steps are cleared and only blending is switched on, so a test turns on just the flag
        // it is about.
        preview->steps.reset();
        preview->steps.Blend = true;
        // The limit is 16 cells a scene: a seventeenth push_back would reallocate the vector and
        // leave earlier references dangling.
        preview->cells.reserve(16);   // cells() hands out references into the vector
    }
    // The preview goes first, while the definition it points to is still alive. The picture list
    // is emptied because `owned` is destroyed before `pano`, which would otherwise be left holding
    // pointers to freed pictures.
    ~Scene()
    {
        preview.reset();
        pano.pictures.clear();
    }

    // A cell of one picture over the inclusive rectangle, of one colour, or of a colour per
    // pixel when `shade` is given.
    RenderPiece& cell(int picture, int x0, int y0, int x1, int y1, Rgba colour,
                      Rgba (*shade)(int x, int y) = nullptr)
    {
        // The cell enters the preview in the state a finished render step would leave: valid, with
        // `image` filled and `image2` empty. The empty `image2` is what makes Blending() treat it
        // as new.
        RenderPiece p;
        p.id_image = picture;
        p.x0 = x0;
        p.y0 = y0;
        p.x1 = x1;
        p.y1 = y1;
        p.valid = true;
        // Both corners belong to the cell, hence the + 1: columns 4 to 23 make a picture 20 wide.
        p.image.allocate(x1 - x0 + 1, y1 - y0 + 1, ZImage::RGBA, 32, true);
        for (int y = y0; y <= y1; ++y) {
            // Rows are stored from the cell's own top, while `shade` below is given preview
            // coordinates, so one function can run on across several cells.
            float* q = reinterpret_cast<float*>(p.image.line(y - y0));
            for (int x = x0; x <= x1; ++x, q += 4) {
                // `shade` is a plain function pointer and a lambda passed for it cannot capture.
                // When it is given, `colour` is ignored, so callers pass {}.
                const Rgba c = shade ? shade(x, y) : colour;
                q[0] = c.r;
                q[1] = c.g;
                q[2] = c.b;
                q[3] = c.a;
            }
        }
        preview->cells.push_back(std::move(p));
        return preview->cells.back();
    }

    // Members are destroyed in reverse order, so the definition goes last, after the preview and
    // the pictures that refer to it or are listed in it.
    PanoDef pano{0};
    std::vector<std::unique_ptr<ImageDef>> owned;
    std::unique_ptr<CRenderPreview> preview;
};

// The step is four floats a pixel, so the image must be 32-bit RGBA. Coordinates are not checked.
const float* px(const ZImage& image, int x, int y)
{
    return reinterpret_cast<const float*>(image.line(y)) + std::size_t(x) * 4;
}

// The 8-bit counterpart of px(): four bytes a pixel, equally unchecked.
const uint8_t* px8(const ZImage& image, int x, int y)
{
    return image.line(y) + std::size_t(x) * 4;
}

// Two empty images count as equal, and an empty one never equals a filled one. The emptiness test
// comes first so that memcmp is not reached without data.
bool sameBytes(const ZImage& a, const ZImage& b)
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty();
    // The row length must agree too, since the comparison runs over whole rows in one block,
    // including any padding.
    if (a.width() != b.width() || a.height() != b.height() || a.bytesPerLine() != b.bytesPerLine())
        return false;
    return std::memcmp(a.data(), b.data(), std::size_t(a.bytesPerLine()) * a.height()) == 0;
}

// Looks at every byte of every row, so it works for any pixel format; an image without rows gives
// true.
bool allZero(const ZImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (uint32_t i = 0; i < image.bytesPerLine(); ++i)
            if (image.line(y)[i] != 0)
                return false;
    return true;
}

// Channel levels of the definition's histogram.
struct Levels
{
    // The three minima come first and the three maxima after them. The point-pick test relies on
    // this, reading the old white level of channel k at v[3 + k].
    float v[6];
    explicit Levels(const ColorHistogram& h)
        : v{h.rusermin, h.gusermin, h.busermin, h.rusermax, h.gusermax, h.busermax} {}
    // Compares bits, not values within a tolerance, so even a rewrite that differs by rounding
    // shows up as a change.
    bool operator==(const Levels& o) const { return std::memcmp(v, o.v, sizeof(v)) == 0; }
};

// Over a 40 x 20 picture red runs from 0.05 to 0.44, green from 0.1 to 0.48 and blue from 0.6 down
// to 0.305. Being linear, it has a 3 x 3 mean equal to its centre value, and full alpha lets a
// single cell pass the blend unchanged.
Rgba gradient(int x, int y)
{
    return {0.05f + 0.01f * float(x), 0.1f + 0.02f * float(y), 0.6f - 0.005f * float(x + y), 1.0f};
}

} // namespace

// Two cells overlap in columns 14 to 23 and rows 6 to 13, with weights 0.25 and 0.75. The third
// cell, apart from both, belongs to picture 1 again, so that one layer has to unite two
// rectangles.
TEST(PreviewBlending, OverlappingCellsGiveTheirAlphaWeightedMean)
{
    // Colours whose 8-bit forms sit half-way between two steps, so that the near-identity
    // levels tables cannot move their truncation.
    Scene s(2, 64, 32);
    s.cell(0, 4, 2, 23, 13, {0.3f, 0.5f, 0.7f, 0.25f});
    s.cell(1, 14, 6, 33, 19, {0.9f, 0.1f, 0.5f, 0.75f});
    s.cell(1, 40, 20, 45, 25, {0.1f, 0.9f, 0.3f, 0.4f});
    QString log;
    // The signal is emitted in this thread, so the lambda runs at once and the log is complete
    // when Blending() returns.
    QObject::connect(s.preview->messageConnector(), &ZMessageConnector::logMessage,
                     [&](QString text, QVariant) { log += text; });
    QSignalSpy stages(s.preview.get(), SIGNAL(ProgressNextStage(int, int, QString)));
    QSignalSpy steps(s.preview.get(), SIGNAL(ProgressStep()));
    s.preview->Blending();

    EXPECT_EQ(log, "BLEND PIECES\n   Cell 0, image 0 \n   Cell 1, image 1 \n   Cell 2, image 1 \n");
    ASSERT_EQ(stages.count(), 1);
    // The announced number of steps has to match the ProgressStep signals counted below, or a
    // progress bar would stop short or overrun.
    EXPECT_EQ(stages.at(0).at(1).toInt(), 5);
    EXPECT_EQ(stages.at(0).at(2).toString(), "Blending");
    EXPECT_EQ(steps.count(), 5);

    const ZImage& b = s.preview->blendedImage;
    ASSERT_EQ(b.width(), 64);
    ASSERT_EQ(b.height(), 32);
    // The weights add up to 1, so no division is needed: red is 0.075 + 0.675 = 0.75, green 0.2
    // and blue 0.55.
    const float mean[3] = {0.25f * 0.3f + 0.75f * 0.9f, 0.25f * 0.5f + 0.75f * 0.1f, 0.25f * 0.7f + 0.75f * 0.5f};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(px(b, 18, 10)[c], mean[c], 1e-6f) << c;
    EXPECT_EQ(px(b, 18, 10)[3], 1.0f);
    // Where one cell lies alone its weight cancels out: alpha 0.25 or 0.4 still gives the full
    // colour, and the blended alpha becomes 1.
    const float single[2][5] = {{5, 3, 0.3f, 0.5f, 0.7f}, {42, 22, 0.1f, 0.9f, 0.3f}};
    for (const auto& p : single) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px(b, int(p[0]), int(p[1]))[c], p[2 + c], 1e-7f);
        EXPECT_EQ(px(b, int(p[0]), int(p[1]))[3], 1.0f);
    }
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(px(b, 60, 2)[c], 0.0f);

    // The display picture is the filtered picture in 8 bits; the thumbnail keeps the 2:1 shape.
    ZImage expected;
    s.preview->panoramaImage.convertTo(expected, ZImage::RGBA, 8);
    EXPECT_TRUE(sameBytes(s.preview->displayImage, expected));
    EXPECT_EQ(s.preview->previewQImage.size(), QSize(64, 32));
    EXPECT_EQ(s.pano.thumbnail.size(), QSize(200, 100));

    // Layer records: the union of every cell of the picture, its rectangles and centre; the
    // pictures hold the cells at their offsets.
    ASSERT_EQ(s.preview->layers.size(), 2);
    const PreviewLayer& l0 = s.preview->layers[0];
    const PreviewLayer& l1 = s.preview->layers[1];
    EXPECT_EQ((std::vector<int>{l0.x, l0.y, l0.width, l0.height}), (std::vector<int>{4, 2, 20, 12}));
    // Picture 1 covers columns 14 to 33 and 40 to 45, rows 6 to 19 and 20 to 25. The union runs
    // from (14, 6) to (45, 25), which is 32 x 20.
    EXPECT_EQ((std::vector<int>{l1.x, l1.y, l1.width, l1.height}), (std::vector<int>{14, 6, 32, 20}));
    ASSERT_EQ(l1.rectangles.size(), 2);
    EXPECT_EQ(l1.rectangles[1], QRect(QPoint(40, 20), QPoint(45, 25)));
    for (int p = 0; p < 2; ++p) {
        double lon, lat, x, y;
        s.pano.cameras[p].centreDirection(false, lon, lat);
        s.pano.PanoThetaPhitoXY(lon, lat, x, y);
        EXPECT_EQ(s.preview->layers[p].centreX, float(x));
        EXPECT_EQ(s.preview->layers[p].centreY, float(y));
    }
    ASSERT_TRUE(l0.image && l1.image);
    EXPECT_EQ(l1.image->width(), 32);
    EXPECT_EQ(l1.image->bitsPerComponent(), 8);
    // Values are cut, not rounded: 0.3 * 255 = 76.5 gives 76, 127.5 gives 127 and 178.5 gives 178.
    // The cell's alpha of 0.25 becomes 255, as a layer pixel is either covered or not.
    const uint8_t a0[4] = {76, 127, 178, 255};
    EXPECT_EQ(std::memcmp(px8(*l0.image, 0, 0), a0, 4), 0);
    EXPECT_EQ(std::memcmp(px8(*l0.image, 19, 11), a0, 4), 0);
    const uint8_t a1[4] = {229, 25, 127, 255};
    // Preview (18, 6) lies in the overlap, yet the layer shows picture 1's own colour: layer
    // pictures are made from the cells, not from the blend.
    EXPECT_EQ(std::memcmp(px8(*l1.image, 4, 0), a1, 4), 0);   // preview (18, 6)
    const uint8_t a2[4] = {25, 229, 76, 255};
    EXPECT_EQ(std::memcmp(px8(*l1.image, 26, 14), a2, 4), 0);  // preview (40, 20)
    const uint8_t none[4] = {0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(px8(*l1.image, 24, 2), none, 4), 0); // between the two cells
}

TEST(PreviewBlending, ColourModelsOnlyInModesOneAndTwo)
{
    for (int mode : {0, 1, 2}) {
        Scene s(1, 32, 16);
        s.pano.colorEqMode = mode;
        ColorTrf& model = s.pano.colors[0];
        model.lutMode = 1;
        model.dT = 2.0f;
        model.setGammaIO(1.0f, 1.0f);
        model.PrepareLut();
        RenderPiece& c = s.cell(0, 2, 2, 9, 7, {0.3f, 0.5f, 0.7f, 1.0f});
        s.preview->Blending();
        // The expectation starts from the cell's source picture, which Blending() leaves alone;
        // the corrected copy goes to `image2`.
        ZImage expected(c.image);
        if (mode != 0)
            s.pano.colors[0].TransformWithLut(expected);
        EXPECT_TRUE(sameBytes(c.image2, expected)) << mode;
        // Makes sure the model really alters the pixels. With a model that did nothing, modes 1
        // and 2 would pass even if it were never applied.
        EXPECT_EQ(sameBytes(c.image2, c.image), mode == 0) << mode;
    }
}

TEST(PreviewBlending, LastListingWinsAndNewCellsForceTheBlend)
{
    Scene s(3, 48, 24);
    BlendedLayer first, second;
    // The third argument is the preview switch. Picture 0 is on and then off, picture 1 off and
    // then on, so with the last listing winning only picture 1 is shown.
    first.images = {LayerImageEntry(0, 1, 1, 1), LayerImageEntry(1, 1, 0, 1)};
    second.images = {LayerImageEntry(0, 1, 0, 1), LayerImageEntry(1, 1, 1, 1)};
    s.pano.layers = {first, second};   // picture 2 is listed nowhere
    s.cell(0, 0, 0, 9, 9, {0.3f, 0.3f, 0.3f, 1.0f});
    RenderPiece& shown = s.cell(1, 20, 5, 29, 14, {0.5f, 0.5f, 0.5f, 1.0f});
    s.cell(2, 35, 5, 44, 14, {0.7f, 0.7f, 0.7f, 1.0f});
    // The request says not to blend, but the shown cell has no `image2` yet, so Blending() has to
    // set the flag back itself.
    s.preview->steps.Blend = false;
    s.preview->Blending();

    EXPECT_TRUE(s.preview->steps.Blend);
    EXPECT_TRUE(s.preview->cells[0].image2.isEmpty());
    EXPECT_FALSE(shown.image2.isEmpty());
    EXPECT_TRUE(s.preview->cells[2].image2.isEmpty());
    const ZImage& b = s.preview->blendedImage;
    EXPECT_EQ(px(b, 5, 5)[3], 0.0f);
    EXPECT_EQ(px(b, 25, 10)[3], 1.0f);
    EXPECT_EQ(px(b, 40, 10)[3], 0.0f);
    // Every picture has its layer record; only the shown picture is drawn.
    ASSERT_EQ(s.preview->layers.size(), 3);
    EXPECT_TRUE(allZero(*s.preview->layers[0].image));
    EXPECT_FALSE(allZero(*s.preview->layers[1].image));
    EXPECT_TRUE(allZero(*s.preview->layers[2].image));

    // A later render without Blend and without new cells reuses the blend but re-filters.
    float* keep = reinterpret_cast<float*>(s.preview->blendedImage.line(10)) + 25 * 4;
    // A mark written straight into the blended picture. Blending again would bring back 0.5, so
    // finding 0.9 afterwards proves the blend was reused.
    keep[0] = 0.9f;
    s.preview->steps.Blend = false;
    s.preview->Blending();
    EXPECT_FALSE(s.preview->steps.Blend);
    EXPECT_EQ(px(s.preview->blendedImage, 25, 10)[0], 0.9f);
    // The default levels divide by their range of 1.00390625, so 0.9 becomes about 0.8965. This
    // shows that the filter step read the marked picture anew.
    EXPECT_NEAR(px(s.preview->panoramaImage, 25, 10)[0], 0.9f / 1.00390625f, 1e-6f);
}

TEST(PreviewBlending, NothingSelectedGivesATransparentPanorama)
{
    struct Case
    {
        bool existing;
        int width, height;
    };
    // With no blended picture present, the transparent one is made at 800 x 400, whatever the size
    // of the panorama; one that exists keeps its own size.
    for (const Case c : {Case{false, 800, 400}, Case{true, 64, 32}}) {
        Scene s(1, 64, 32);
        s.pano.layers[0].images[0].preview = 0;
        s.cell(0, 0, 0, 9, 9, {0.5f, 0.5f, 0.5f, 1.0f});
        if (c.existing) {
            // A bitmap already there is kept at its size and cleared.
            s.preview->blendedImage.allocate(64, 32, ZImage::RGBA, 32);
            // A non-zero byte pattern, so that a picture which was kept but not cleared fails the
            // check.
            std::memset(s.preview->blendedImage.data(), 0x3f, std::size_t(s.preview->blendedImage.bytesPerLine()) * 32);
        }
        QSignalSpy steps(s.preview.get(), SIGNAL(ProgressStep()));
        s.preview->Blending();
        const ZImage& b = s.preview->blendedImage;
        ASSERT_FALSE(b.isEmpty());
        EXPECT_EQ(b.width(), c.width);
        EXPECT_EQ(b.height(), c.height);
        EXPECT_TRUE(allZero(b));
        EXPECT_EQ(s.preview->displayImage.width(), c.width);
        EXPECT_TRUE(allZero(s.preview->displayImage));
        EXPECT_EQ(s.pano.thumbnail.size(), QSize(200, 100));
        EXPECT_EQ(steps.count(), 5);
        EXPECT_FALSE(s.preview->aborted);
    }
}

TEST(PreviewBlending, WithoutCellsOnlyTheHeaderIsLogged)
{
    Scene s(1, 64, 32);
    // The odd sizes, 8 x 8 here and 5 x 5 for the thumbnail, are marks: if they survive,
    // Blending() returned before touching any picture.
    s.preview->blendedImage.allocate(8, 8, ZImage::RGBA, 32, true);
    s.pano.thumbnail = QImage(5, 5, QImage::Format_ARGB32);
    QString log;
    QObject::connect(s.preview->messageConnector(), &ZMessageConnector::logMessage,
                     [&](QString text, QVariant) { log += text; });
    QSignalSpy stages(s.preview.get(), SIGNAL(ProgressNextStage(int, int, QString)));
    QSignalSpy steps(s.preview.get(), SIGNAL(ProgressStep()));
    s.preview->Blending();
    EXPECT_EQ(log, "BLEND PIECES\n");
    EXPECT_EQ(stages.count(), 0);
    EXPECT_EQ(steps.count(), 0);
    EXPECT_EQ(s.preview->blendedImage.width(), 8);
    EXPECT_TRUE(s.preview->panoramaImage.isEmpty());
    EXPECT_EQ(s.pano.thumbnail.size(), QSize(5, 5));
    EXPECT_TRUE(s.preview->layers.isEmpty());
}

TEST(PreviewBlending, APictureWithoutCellsGetsNoLayerPicture)
{
    Scene s(2, 64, 32);
    s.cell(0, 3, 3, 12, 8, {0.5f, 0.5f, 0.5f, 1.0f});
    ASSERT_NO_THROW(s.preview->Blending());
    EXPECT_FALSE(s.preview->aborted);
    ASSERT_EQ(s.preview->layers.size(), 2);
    const PreviewLayer& empty = s.preview->layers[1];
    EXPECT_FALSE(empty.image);
    EXPECT_TRUE(empty.rectangles.isEmpty());
    // With no cell to narrow it, the left edge stays at the panorama width, 64, and the width is
    // not positive. Code that uses a layer must therefore check `image` before relying on its
    // rectangle.
    EXPECT_EQ(empty.x, 64);
    EXPECT_LE(empty.width, 0);
    EXPECT_TRUE(s.preview->layers[0].image);
    EXPECT_FALSE(s.preview->displayImage.isEmpty());
}

TEST(PreviewBlending, PointPicksNeedTheWholeNeighbourhoodInside)
{
    const int W = 40, H = 20;
    struct Case
    {
        int x, y;
        bool dark, white, changes;
    };
    // A pick averages 3 x 3 pixels, so columns 1 to W - 2 and rows 1 to H - 2 are valid. The table
    // tries each border, points outside on both sides, and the two extreme corners that are still
    // allowed.
    const Case cases[] = {
        {0, 5, true, true, false},      {W - 1, 5, true, true, false}, {5, 0, true, true, false},
        {5, H - 1, true, true, false},  {-3, 5, true, true, false},    {W + 4, 5, true, true, false},
        {1, 1, true, false, true},      {W - 2, H - 2, false, true, true}, {17, 9, true, true, true},
    };
    for (const Case& c : cases) {
        // Each case needs a new scene, because an accepted pick changes the levels stored in the
        // definition.
        Scene s(1, W, H);
        s.cell(0, 0, 0, W - 1, H - 1, {}, gradient);
        s.preview->steps.HistoDarkPoint = c.dark;
        s.preview->steps.HistoWhitePoint = c.white;
        s.preview->steps.pointX = c.x;
        s.preview->steps.pointY = c.y;
        const Levels before(s.pano.colorHistogram);
        s.preview->Blending();
        const ColorHistogram& h = s.pano.colorHistogram;
        if (!c.changes) {
            EXPECT_TRUE(Levels(h) == before) << c.x << "," << c.y;
            continue;
        }
        float sum[3] = {0.0f, 0.0f, 0.0f};
        for (int y = c.y - 1; y <= c.y + 1; ++y)
            for (int x = c.x - 1; x <= c.x + 1; ++x) {
                const Rgba g = gradient(x, y);
                sum[0] += g.r;
                sum[1] += g.g;
                sum[2] += g.b;
            }
        // Levels are stored as a share of the histogram range. At (17, 9) the mean red is 0.22,
        // which is stored as about 0.2191.
        const float range = 1.00390625f;
        const float expected[3] = {sum[0] / 9.0f / range, sum[1] / 9.0f / range, sum[2] / 9.0f / range};
        const float dark[3] = {h.rusermin, h.gusermin, h.busermin};
        const float white[3] = {h.rusermax, h.gusermax, h.busermax};
        for (int k = 0; k < 3; ++k) {
            // The end that was not picked must keep its old level. In the case with both flags,
            // black and white receive the same value.
            EXPECT_FLOAT_EQ(dark[k], c.dark ? expected[k] : before.v[k]) << c.x << "," << c.y;
            EXPECT_FLOAT_EQ(white[k], c.white ? expected[k] : before.v[3 + k]) << c.x << "," << c.y;
        }
    }
}

TEST(PreviewBlending, RealTimeRendersTakeTheTablesOnly)
{
    Scene s(1, 40, 20);
    s.cell(0, 0, 0, 39, 19, {}, gradient);
    ColorHistogram& h = s.pano.colorHistogram;
    h.setRedLevels(0.1f, 0.8f, 1.0f);
    // Marks in the bins: a real-time render must neither clear nor count them. The dark-point pick
    // set below has to be ignored as well.
    h.bins[0][7] = 77;
    h.bins[3][100] = 5;
    s.preview->steps.RTP = true;
    s.preview->steps.HistoDarkPoint = true;
    s.preview->steps.pointX = 10;
    s.preview->steps.pointY = 10;
    const Levels before(h);
    s.preview->Blending();
    EXPECT_TRUE(Levels(h) == before);
    EXPECT_EQ(h.bins[0][7], 77u);
    EXPECT_EQ(h.bins[3][100], 5u);
    EXPECT_EQ(h.hmax, 1.00390625f);
    // The filtered picture went through the tables of the levels in force.
    const Rgba g = gradient(30, 15);
    const float* f = px(s.preview->panoramaImage, 30, 15);
    // Exact equality is possible because full alpha passes the gradient through the blend
    // unchanged. Red checks the altered levels and green the untouched ones.
    EXPECT_EQ(f[0], ZLut::lookUp(h.table[0], h.size, h.low[0], h.high[0], g.r));
    EXPECT_EQ(f[1], ZLut::lookUp(h.table[1], h.size, h.low[1], h.high[1], g.g));
}

TEST(PreviewBlending, AutomaticLevelsCountThenLevel)
{
    Scene s(1, 40, 20);
    s.cell(0, 0, 0, 39, 19, {}, gradient);
    ColorHistogram& h = s.pano.colorHistogram;
    h.bins[5][3] = 99;   // cleared by the walks
    s.preview->steps.ColorAuto = true;
    s.preview->steps.ColorAutoMode = 1;
    s.preview->steps.ColorClipW = 0.0005f;
    s.preview->steps.ColorClipB = 0.0005f;
    s.preview->Blending();
    EXPECT_EQ(h.bins[5][3], 0u);
    // Red runs from 0.05 to 0.44: the black point moves up and the white point down.
    EXPECT_GT(h.rusermin, 0.03f);
    EXPECT_LT(h.rusermax, 0.5f);
    quint64 counted = 0;
    // The sum must be exactly 800. Were the bins not cleared between the walks, counts would pile
    // up beyond the number of pixels.
    for (int i = 0; i < ColorHistogram::BinCount; ++i)
        counted += h.bins[0][i];
    EXPECT_EQ(counted, 40u * 20u);   // the last walk counted every red sample
    // After levelling the darkest red is near 0 and the brightest near 1.
    EXPECT_LT(px(s.preview->panoramaImage, 0, 0)[0], 0.05f);
    EXPECT_GT(px(s.preview->panoramaImage, 39, 0)[0], 0.95f);
}

TEST(PreviewBlending, LayersTakeThePanoramaFilterStatistics)
{
    Scene s(2, 48, 24);
    s.pano.filterFlags = tonemap::GlobalOperatorMode;
    s.cell(0, 0, 0, 23, 23, {0.1f, 0.2f, 0.15f, 1.0f});
    RenderPiece& bright = s.cell(1, 24, 0, 47, 23, {0.4f, 0.6f, 0.3f, 1.0f});
    s.preview->Blending();

    float record[tonemap::FieldCount];
    std::copy(std::begin(s.pano.toneMapping), std::end(s.pano.toneMapping), record);
    float fresh[tonemap::FieldCount];
    // Starts as a copy of the record, so every parameter agrees and only the statistics are worked
    // out again, this time from the whole blended picture.
    std::copy(std::begin(record), std::end(record), fresh);
    globalOperatorStatistics(s.preview->blendedImage, fresh);
    EXPECT_EQ(record[tonemap::RH02ScaleFactor], fresh[tonemap::RH02ScaleFactor]);
    EXPECT_EQ(record[tonemap::RH02MaxValue], fresh[tonemap::RH02MaxValue]);

    ZImage piece(bright.image2);
    // toneMapApply() uses the statistics already in the record, whereas toneMap() below first
    // gathers them from the picture it is given. Layers must take the first way, or their
    // brightness would not match the panorama.
    toneMapApply(tonemap::GlobalOperatorMode, record, piece);
    const ColorHistogram& h = s.pano.colorHistogram;
    const uint8_t* l = px8(*s.preview->layers[1].image, 3, 3);
    for (int c = 0; c < 3; ++c) {
        // Repeats the remaining path of a layer pixel: filter, then the levels table of the
        // channel, then a cut to 8 bits.
        const float v = ZLut::lookUp(h.table[c], h.size, h.low[c], h.high[c], px(piece, 3, 3)[c]);
        EXPECT_EQ(int(l[c]), int(v * 255.0f)) << c;
    }
    // The piece's own statistics would have given the brightest sample exactly 1.
    ZImage own(bright.image2);
    float ownRecord[tonemap::FieldCount];
    std::copy(std::begin(record), std::end(record), ownRecord);
    toneMap(tonemap::GlobalOperatorMode, ownRecord, own);
    // Guards the test itself: if both kinds of statistics gave the same green, the comparison
    // above could not tell them apart.
    EXPECT_NE(px(own, 3, 3)[1], px(piece, 3, 3)[1]);
}

TEST(PreviewBlending, FilteredPictureWithoutBitmapAbortsTheRender)
{
    // Nothing to blend (Blend off, no blended picture): the display is skipped and the render
    // is flagged aborted.
    Scene s(1, 32, 16);
    RenderPiece& c = s.cell(0, 0, 0, 9, 9, {0.5f, 0.5f, 0.5f, 1.0f});
    // A filled `image2` marks the cell as already prepared, so it does not force the blend back on
    // and the blended picture stays empty.
    c.image2 = c.image;
    s.preview->steps.Blend = false;
    QSignalSpy steps(s.preview.get(), SIGNAL(ProgressStep()));
    s.preview->Blending();
    EXPECT_EQ(steps.count(), 5);   // five steps whatever ran
    EXPECT_TRUE(s.preview->panoramaImage.isEmpty());
    EXPECT_TRUE(s.preview->displayImage.isEmpty());
    EXPECT_TRUE(s.preview->aborted);
}

TEST(PreviewLevelsWalk, ClearsTheBinsAndStopsAfterTheAbortedRow)
{
    Scene s(1, 8, 8);
    ZImage image(4, 3, ZImage::RGBA, 32, true);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            float* p = reinterpret_cast<float*>(image.line(y)) + x * 4;
            p[0] = p[1] = p[2] = 0.5f;
            p[3] = x == 3 ? 0.0f : 1.0f;   // the last column is transparent
        }
    ColorHistogram& h = s.pano.colorHistogram;
    h.setDefaultRange();
    h.setRedLevels(0.0f, 0.5f, 1.0f);
    h.bins[0][200] = 9;

    ZImage counted(image);
    // The counting walk only reads: the picture must come out byte for byte the same, with the
    // stale count in bin 200 gone.
    s.preview->histogramFromImage(counted);
    EXPECT_TRUE(sameBytes(counted, image));
    EXPECT_EQ(h.bins[0][200], 0u);
    quint64 reds = 0;
    for (int i = 0; i < ColorHistogram::BinCount; ++i)
        reds += h.bins[0][i];
    // Three rows of three opaque pixels; the transparent column is not counted.
    EXPECT_EQ(reds, 9u);

    // The flag is set before the walk starts, yet the first row is still finished: the check comes
    // after a row, not before it.
    s.preview->aborted = true;
    s.preview->applyLevelsToImage(image);
    // Red is divided by the range and then by the white level: 0.5 / 1.00390625 / 0.5, about
    // 0.9961, so not quite 1.
    EXPECT_EQ(px(image, 0, 0)[0], 1.0f / 1.00390625f);   // red white point at the value
    EXPECT_NE(px(image, 0, 0)[1], 0.5f);
    EXPECT_EQ(px(image, 3, 0)[0], 0.5f);                 // transparent
    EXPECT_EQ(px(image, 0, 1)[0], 0.5f);                 // after the aborted row
    reds = 0;
    for (int i = 0; i < ColorHistogram::BinCount; ++i)
        reds += h.bins[0][i];
    // Only the first row's three opaque pixels. The nine from the earlier walk were cleared at the
    // start of this one.
    EXPECT_EQ(reds, 3u);
}

TEST(BlendConvertTo, TruncatesCoveredPixelsAtTheOffset)
{
    ZImage source(3, 2, ZImage::RGBA, 32, true);
    // The alphas cover the cases that matter: partial, full, zero and almost zero. Anything above
    // zero, even 1e-6, counts as covered and is written with alpha 255.
    const float values[6][4] = {{0.999f, 0.5f, 0.0039f, 0.3f}, {1.0f, 0.25f, 0.75f, 1.0f},
                                {0.9f, 0.9f, 0.9f, 0.0f},       {0.1f, 0.2f, 0.3f, 1e-6f},
                                {0.0f, 0.0f, 0.0f, 1.0f},       {0.5f, 0.5f, 0.5f, 0.0f}};
    for (int i = 0; i < 6; ++i)
        std::memcpy(reinterpret_cast<float*>(source.line(i / 3)) + (i % 3) * 4, values[i], 16);

    // The thread count is a global shared with other tests, so it is put back after the loop.
    const int saved = parallelThreads;
    // Three threads are more than the two source rows, which tests the division of rows when there
    // are not enough to go round.
    for (int threads : {1, 3}) {
        parallelThreads = threads;
        ZImage d8(6, 4, ZImage::RGBA, 8);
        // Filled with 9 so that untouched bytes can be told from written zeros: a black covered
        // pixel must become 0, 0, 0, 255 and a transparent one must stay 9.
        std::memset(d8.data(), 9, std::size_t(d8.bytesPerLine()) * 4);
        BlendConvertTo(source, d8, 2, 1);
        const uint8_t expected[6][4] = {{254, 127, 0, 255}, {255, 63, 191, 255}, {9, 9, 9, 9},
                                        {25, 51, 76, 255},  {0, 0, 0, 255},      {9, 9, 9, 9}};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(std::memcmp(px8(d8, 2 + i % 3, 1 + i / 3), expected[i], 4), 0) << threads << " " << i;
        // At offset (2, 1) the source fills columns 2 to 4; columns 1 and 5 are its direct
        // neighbours and must not be written.
        EXPECT_EQ(px8(d8, 1, 1)[0], 9);
        EXPECT_EQ(px8(d8, 5, 1)[0], 9);
    }
    parallelThreads = saved;

    ZImage d16(3, 2, ZImage::RGBA, 16, true);
    BlendConvertTo(source, d16, 0, 0);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(d16.line(0));
    EXPECT_EQ(p[0], uint16_t(0.999f * 65535.0f));
    // 0.5 * 65535 = 32767.5 is cut to 32767, the same rule as in 8 bits.
    EXPECT_EQ(p[1], 32767);
    EXPECT_EQ(p[3], 65535);
    EXPECT_EQ(p[8], 0);   // transparent: untouched
    EXPECT_EQ(p[11], 0);

    // Bad arguments are refused before anything is written.
    struct Bad
    {
        const char* what;
        int x, y, bits;
        bool floatSource;
    };
    // The source is 3 x 2 and the destination 6 x 4: x = 4 would end at column 7 and y = 3 at row
    // 5. The last two cases have valid positions and wrong formats.
    for (const Bad b : {Bad{"left of the destination", -1, 0, 8, true}, Bad{"past the right edge", 4, 0, 8, true},
                        Bad{"past the bottom", 0, 3, 8, true}, Bad{"float destination", 0, 0, 32, true},
                        Bad{"8-bit source", 0, 0, 8, false}}) {
        ZImage d(6, 4, ZImage::RGBA, b.bits, true);
        const ZImage src = b.floatSource ? source : ZImage(3, 2, ZImage::RGBA, 8, true);
        try {
            BlendConvertTo(src, d, b.x, b.y);
            // Reached only when nothing was thrown; without it a call that accepts bad arguments
            // would pass unnoticed.
            ADD_FAILURE() << b.what;
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid Parameter")) << b.what;
        }
        EXPECT_TRUE(allZero(d)) << b.what;
    }
}

TEST(PreviewBlending, ClearBuffersFreesEverything)
{
    Scene s(1, 32, 16);
    s.cell(0, 0, 0, 9, 9, {0.5f, 0.5f, 0.5f, 1.0f});
    s.preview->Blending();
    // Checks that there is something to free; otherwise the empty results below would prove
    // nothing.
    ASSERT_FALSE(s.preview->layers.isEmpty());
    s.preview->clearBuffers();
    EXPECT_TRUE(s.preview->cells.empty());
    EXPECT_TRUE(s.preview->layers.isEmpty());
    EXPECT_TRUE(s.preview->blendedImage.isEmpty());
    EXPECT_TRUE(s.preview->panoramaImage.isEmpty());
    EXPECT_TRUE(s.preview->displayImage.isEmpty());
}

// A synthetic scene: four overlapping pictures with feathered edges and their own tints.
TEST(PreviewBlendingSnapshot, SyntheticSceneIsSavedForReview)
{
    const int W = 400, H = 200;
    Scene s(4, W, H);
    s.pano.filterFlags = tonemap::PhotoreceptorOperatorMode;
    static const Rgba tints[4] = {{1.0f, 0.55f, 0.4f, 1.0f}, {0.5f, 1.0f, 0.6f, 1.0f},
                                  {0.45f, 0.6f, 1.0f, 1.0f}, {1.0f, 0.95f, 0.4f, 1.0f}};
    // Static because the shading lambda must convert to a function pointer and so cannot capture.
    // cell() calls it before returning, so each picture is drawn with the values set just before.
    static int current = 0;
    static int box[4];
    for (int i = 0; i < 4; ++i) {
        current = i;
        // Each box is 131 wide and starts 80 further right, so neighbours share 51 columns. The
        // last one ends at column 390, inside the 400.
        box[0] = 20 + 80 * i;
        box[1] = 20 + 25 * (i % 2);
        box[2] = box[0] + 130;
        box[3] = box[1] + 120;
        s.cell(i, box[0], box[1], box[2], box[3], {}, [](int x, int y) {
            const float u = float(x - box[0]) / float(box[2] - box[0]);
            const float v = float(y - box[1]) / float(box[3] - box[1]);
            // The weight grows from 0 at the edge to 1 a quarter of the way in, where 0.25 * 4 =
            // 1.
            const float feather = std::min({u, 1.0f - u, v, 1.0f - v}) * 4.0f;
            // The floor keeps edge pixels covered. With alpha 0 they would count as transparent
            // and the corner check at the end would fail.
            const float a = std::max(1e-3f, std::min(1.0f, feather));
            // Brightness falls from 4.05 at the top to 0.05 at the bottom, well beyond 1, so that
            // the tone mapping has a range to compress.
            const float sky = 4.0f * (1.0f - v) * (1.0f - v) + 0.05f;
            const Rgba& t = tints[current];
            return Rgba{sky * t.r, sky * t.g, sky * t.b, a};
        });
    }
    s.preview->Blending();
    ASSERT_FALSE(s.preview->displayImage.isEmpty());
    s.preview->displayImage.savePngRGBA(ztest::reviewPath("preview_blending.png"));
    EXPECT_TRUE(QFile::exists(ztest::reviewPath("preview_blending.png")));
    EXPECT_EQ(s.pano.thumbnail.size(), QSize(200, 100));
    // Every layer picture sits at its record's offset: its first covered pixel is the
    // picture's own first cell corner.
    for (int i = 0; i < 4; ++i) {
        const PreviewLayer& l = s.preview->layers[i];
        EXPECT_EQ(l.x, 20 + 80 * i);
        EXPECT_EQ(l.y, 20 + 25 * (i % 2));
        ASSERT_TRUE(l.image);
        EXPECT_EQ(px8(*l.image, 0, 0)[3], 255);
        // The middle of the 131 x 121 box, at half of 130 and of 120, where the weight is full.
        EXPECT_EQ(px8(*l.image, 65, 60)[3], 255);
    }
}

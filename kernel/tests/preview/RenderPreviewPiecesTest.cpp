// The pieces stage of the preview: the reduction level, the nearest-neighbour warp with its
// sample scales and weights, and the stage's choice of pictures, cells, locks and abort.

#include "preview/RenderPreview.h"

#include "KernelContext.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/preview/PreviewPictureSupport.h"
#include "StitchingKernel.h"
#include "ZException.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the pieces stage of the preview and the warp beneath it with small pictures whose
// expected output can be worked out by hand. The warp tests call warpNearestForPreview on one
// hand-made piece and read the result back as float RGBA, where the colour tells which source
// pixel was taken and the fourth channel is the weight. The stage tests call RenderPieces on a
// CRenderPreview and check its cells, signals and log together with the lock counts of in-memory
// pictures. Both lean on process-wide settings, the preview size and the thread count, which a
// test changes before rendering and puts back afterwards.
constexpr double kPi = 3.14159265358979323846;

// A rectilinear camera of a w x h picture with the given horizontal field of view, turned by yaw.
Camera lookingAt(double yaw, int w, int h, double fovDegrees)
{
    // The focal length follows from half the width and half the angle: 400 pixels at 60 degrees
    // give 200 / tan(30°), about 346.4 pixels. The radius is half the diagonal, 250 for 400 x 300.
    // updateGeometry comes last because it works from the fields set above it; a caller that
    // changes the rotation or lens terms afterwards has to call it again.
    Camera c;
    c.model = LensModel_standard;
    c.cx = w / 2.0;
    c.cy = h / 2.0;
    c.f = c.cx / std::tan(fovDegrees * kPi / 360.0);
    c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
    c.rotation = rotationFromYawPitchRoll(yaw, 0.0, 0.0);
    c.updateGeometry(0);
    return c;
}

// An equirectangular panorama whose preview is 200 x 100 pixels (largest side 200) with a full
// output width of 1600, over pictures of 400 x 300 pixels looking along the equator.
class PiecesStage : public ::testing::Test
{
protected:
    // The preview size is a global, so the old value is kept before it is overwritten. PanoDef
    // holds its projection as a raw pointer: the existing object is deleted first, and release()
    // hands the new one over. The ratio of 200 to 1600 is what the lock sizes expected in the
    // tests are derived from.
    PiecesStage()
    {
        savedPreviewSize = defaultPanoDatas().previewPanoSize;
        defaultPanoDatas().previewPanoSize = 200;
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.optimalWidth = 1600;
        pano.optimalHeight = 800;
    }
    // The pictures belong to the owned vector, and pano only points at them. Members are destroyed
    // in reverse order, so owned goes before pano; emptying the list here keeps pano from being
    // destroyed while it still points at freed pictures.
    ~PiecesStage() override
    {
        defaultPanoDatas().previewPanoSize = savedPreviewSize;
        pano.pictures.clear();
    }

    // Gives the pictures the reds 50, 100, 150 and so on in the order they are added, so a cell's
    // colour names its picture. The red must fit 8 bits, which holds for up to five pictures. The
    // picture and its camera are appended together because they share one index. The returned
    // reference stays good when more pictures are added, since the vector moves the pointers and
    // not the objects.
    MemoryPicture& add(double yaw)
    {
        owned.push_back(std::make_unique<MemoryPicture>(400, 300, uint8_t(50 + 50 * owned.size())));
        pano.pictures.append(owned.back().get());
        pano.cameras.append(lookingAt(yaw, 400, 300, 60.0));
        return *owned.back();
    }

    // Calls the stage directly instead of start(), so no later stage touches the cells. The reset
    // drops what an earlier render left in steps; the picture list has to be set after it.
    void render(CRenderPreview& preview, QVector<int> pictures = {})
    {
        preview.steps.reset();
        preview.steps.RenderPieces = true;
        preview.steps.pictures = pictures;
        preview.RenderPieces();
    }

    // Picture indexes in cell order, with one entry per cell, so a picture split over the seam
    // appears twice.
    static std::vector<int> idsOf(const CRenderPreview& preview)
    {
        std::vector<int> ids;
        for (const RenderPiece& c : preview.cells)
            ids.push_back(c.id_image);
        return ids;
    }

    PanoDef pano{0};
    std::vector<std::unique_ptr<MemoryPicture>> owned;
    int savedPreviewSize = 0;
};

// Reads one channel of a 32-bit float RGBA image. Coordinates are relative to the image, so for a
// cell the caller subtracts x0 and y0 first; nothing here checks the bounds.
float channel(const ZImage& image, int x, int y, int c)
{
    return reinterpret_cast<const float*>(image.line(y))[4 * x + c];
}

} // namespace

// The level is the power of two that brings the picture to about 2 * o * s of its full size. For o
// = 0.125 and s = 1 that is 0.25, so level 2; with s = 4 it is 1, so level 0. A scale below 1 does
// not ask for a coarser picture: s = 0.5 still gives level 2, not 3. Values between two levels go
// to the smaller picture here: 0.3 gives 0.6 and level 1, 0.01 gives 0.02 and level 6.
TEST(PreviewLockLevel, TwiceThePreviewDensityInPowersOfTwo)
{
    struct Case
    {
        double o, s;
        int level;
    };
    const Case cases[] = {
        {0.125, 1.0, 2}, {1.0, 1.0, 0},  {0.5, 1.0, 0},   {0.3, 1.0, 1},
        {0.25, 1.0, 1},  {0.01, 1.0, 6}, {0.125, 0.5, 2}, {0.125, 4.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(previewLockLevel(c.o, c.s), c.level) << c.o << " " << c.s;
}

// The width may take the whole size and the height three quarters of it. The full equirectangular
// window is 2:1, so the width is the limit and 1000 gives 1000 x 500; a square window meets the
// height limit first and gives 750 x 750.
TEST(PanoPreviewSize, KeepsTheWindowAspectInsideThreeQuartersOfTheSize)
{
    PanoDef pano(0);
    delete pano.projectionObject;
    // The pointer is cleared after the delete because GetPreviewSize is called next and has to see
    // that there is no projection.
    pano.projectionObject = nullptr;
    // Starting from -1 shows that the zeros expected below were written by the call and not simply
    // left in place.
    int w = -1, h = -1;
    pano.GetPreviewSize(1000, w, h);
    EXPECT_EQ(w, 0); // no projection
    EXPECT_EQ(h, 0);
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    for (int size : {200, 1000, 1500}) {
        pano.GetPreviewSize(size, w, h);
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size / 2);
    }
    pano.xnMax = 0.5; // a square window of pi x pi
    pano.GetPreviewSize(1000, w, h);
    EXPECT_EQ(w, 750);
    EXPECT_EQ(h, 750);
    // A window of no width has no aspect ratio; both sides must come back as 0 instead of the
    // result of a division by zero.
    pano.xnMin = pano.xnMax;
    pano.GetPreviewSize(1000, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

// ---------------------------------------------------------------------------------------------
// The warp, on a 200 x 100 equirectangular preview with one small source picture ahead.

class NearestWarp : public ::testing::Test
{
protected:
    // The piece covers the whole preview. Its bounds are inclusive, so x1 = 199 means 200 columns.
    // id_image is the index of the camera the warp looks up in pano.cameras, which is why warp()
    // puts its camera at position 0.
    NearestWarp()
    {
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = 200;
        pano.panoHeight = 100;
        piece.x0 = 0;
        piece.x1 = 199;
        piece.y0 = 0;
        piece.y1 = 99;
        piece.id_image = 0;
        piece.valid = true;
    }

    // A 16-bit RGB source whose pixels carry their own column and row, counted from 1.
    static ZImage coordinateSource(int width, int height)
    {
        // Sixteen bits are needed because the widest source has 800 columns, more than 8 bits can
        // count. Counting from 1 keeps 0 free to mean that nothing was written.
        ZImage source(width, height, ZImage::RGB, 16, true);
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) {
                const uint16_t v[3] = {uint16_t(i + 1), uint16_t(j + 1), 0};
                std::memcpy(source.line(j) + 6 * i, v, sizeof v);
            }
        return source;
    }

    // Every pixel of the 800 x 400 piece holds the coordinate source's pixel that the exact map
    // of camera picks in a level picture of width x height (or nothing where it picks none);
    // more than minInside pixels pick one.
    void expectExactPicks(const Camera& camera, int width, int height, const std::string& name, int minInside)
    {
        // The panorama must already be set to 800 x 400 and the piece warped, and camera must be
        // at the level whose picture has the given size. The count of inside pixels guards against
        // passing on an empty result, where every pixel would agree that there is nothing to take.
        int inside = 0, wrong = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 800; ++x) {
                // sx and sy start at -1 so that a pixel without a direction, marked by a theta
                // above 10, falls outside the picture without a separate case.
                double theta, phi, sx = -1, sy = -1;
                pano.PanoXYtoThetaPhi(double(x), double(y), theta, phi);
                if (theta <= 10.0)
                    camera.sphereToLevel(theta, phi, sx, sy);
                // floor is used because a plain cast rounds towards zero: -0.4 would become column
                // 0 and count as inside, while floor gives -1. The range is tested on the doubles,
                // before anything is converted to int.
                const double fi = std::floor(sx), fj = std::floor(sy);
                int i = -1, j = -1;
                if (fi >= 0 && fi < width && fj >= 0 && fj < height) {
                    i = int(fi) + 1;
                    j = int(fj) + 1;
                    ++inside;
                }
                const float* p = reinterpret_cast<const float*>(piece.image.line(y)) + 4 * x;
                // A zero weight alone does not mean an empty pixel, since pixels taken from the
                // picture's border weigh 0 too. Their red is at least 1 / 65535, so weight and red
                // together tell the two apart.
                const bool empty = p[3] == 0.0f && p[0] == 0.0f;
                const int gi = empty ? -1 : int(std::lround(p[0] * 65535.0f));
                const int gj = empty ? -1 : int(std::lround(p[1] * 65535.0f));
                // The counter rises on each mismatch, but only the first five are printed, so a
                // broken map does not flood the output with up to 320000 lines.
                if ((gi != i || gj != j) && ++wrong <= 5)
                    ADD_FAILURE() << name << " at " << x << "," << y << ": took " << gi << "," << gj
                                  << " instead of " << i << "," << j;
            }
        EXPECT_EQ(wrong, 0) << name;
        EXPECT_GT(inside, minInside) << name << " (" << inside << " pixels inside)";
    }

    // Warps a source seen by a camera of its own size and a 40-degree field of view.
    bool warp(const ZImage& source, double yaw = 0.0)
    {
        // The old camera is removed first, so that the new one lands at index 0, where the piece
        // looks for it, even when a test warps several times.
        pano.cameras.clear();
        pano.cameras.append(lookingAt(yaw, source.width(), source.height(), 40.0));
        return warpNearestForPreview(pano, source, piece);
    }

    // Every written pixel of the piece (weight or colour not zero).
    template <typename F>
    int forWritten(F&& f) const
    {
        // Pixels with a colour but no weight count as written, which lets callers check border
        // pixels and rejected alphas. Callers also test the returned count, because expectations
        // inside the callback prove nothing when it never runs.
        int count = 0;
        for (int y = 0; y < piece.image.height(); ++y)
            for (int x = 0; x < piece.image.width(); ++x) {
                const float* p = reinterpret_cast<const float*>(piece.image.line(y)) + 4 * x;
                if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0) {
                    f(p);
                    ++count;
                }
            }
        return count;
    }

    PanoDef pano{0};
    RenderPiece piece;
};

TEST_F(NearestWarp, CentreWeightIsOneAtTheCentreAndZeroOnTheBorder)
{
    // Each pixel of a 5 x 5 RGB source carries its own column and row, so every output pixel
    // tells which source pixel it took.
    ZImage source(5, 5, ZImage::RGB, 8, true);
    // The values lie in the middle of steps of ten, so dividing the 8-bit value by 10 gives the
    // index back: column 3 stores 35, and 35 / 10 is 3.
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            source.line(j)[3 * i] = uint8_t(10 * i + 5);
            source.line(j)[3 * i + 1] = uint8_t(10 * j + 5);
            source.line(j)[3 * i + 2] = 255;
        }
    ASSERT_TRUE(warp(source));
    ASSERT_EQ(piece.image.width(), 200);
    ASSERT_EQ(piece.image.height(), 100);
    ASSERT_EQ(piece.image.componentsPerPixel(), 4);
    ASSERT_EQ(piece.image.bitsPerComponent(), 32);
    std::vector<int> seen(25, 0);
    const int written = forWritten([&](const float* p) {
        const int i = int(std::lround(p[0] * 255.0f)) / 10;
        const int j = int(std::lround(p[1] * 255.0f)) / 10;
        // Stops the callback for this pixel before a bad index could reach the seen array; the
        // scan itself goes on with the next pixel.
        ASSERT_TRUE(i >= 0 && i < 5 && j >= 0 && j < 5);
        EXPECT_FLOAT_EQ(p[0], float(10 * i + 5) / 255.0f);
        EXPECT_EQ(p[2], 1.0f);
        // The weight is the product of two tents that fall from the centre to the border. Source
        // pixel (2,2) gives 2 * 2 / 4 = 1, pixel (1,2) gives 1 * 2 / 4 = 0.5, and pixel (0,2)
        // gives 0.
        const float expected = (2.0f - std::fabs(i - 2.0f)) * (2.0f - std::fabs(j - 2.0f)) / 4.0f;
        EXPECT_FLOAT_EQ(p[3], expected) << i << "," << j;
        ++seen[std::size_t(j * 5 + i)];
    });
    EXPECT_GT(written, 25);
    for (int k = 0; k < 25; ++k)
        EXPECT_GT(seen[std::size_t(k)], 0) << "source pixel " << k % 5 << "," << k / 5 << " never sampled";
    // Unreached pixels stay (0, 0, 0, 0): the corner of the piece looks backwards.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(channel(piece.image, 0, 0, c), 0.0f);
}

// With an alpha channel the weight is either 0 or 1, and the distance from the centre plays no
// part.
TEST_F(NearestWarp, AlphaOfAtLeastNineTenthsGivesWeightOne)
{
    struct Case
    {
        int bits;
        float alpha; // float sources; 8-bit ones store round(alpha * 255)
        float weight;
    };
    // The 8-bit cases sit on both sides of the threshold: 229 / 255 is about 0.898 and 230 / 255
    // about 0.902. The float case of exactly 0.9 shows that the limit itself is accepted.
    const Case cases[] = {{32, 0.89f, 0.0f}, {32, 0.9f, 1.0f}, {32, 1.0f, 1.0f},
                          {8, 229.0f / 255.0f, 0.0f}, {8, 230.0f / 255.0f, 1.0f}};
    for (const Case& c : cases) {
        ZImage source(6, 4, ZImage::RGBA, c.bits, true);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                if (c.bits == 32) {
                    float* p = reinterpret_cast<float*>(source.line(y)) + 4 * x;
                    // The red must not be zero: pixels of weight 0 keep their colour, and that is
                    // how forWritten still finds them.
                    p[0] = 0.5f;
                    p[3] = c.alpha;
                } else {
                    uint8_t* p = source.line(y) + 4 * x;
                    p[0] = 128;
                    p[3] = uint8_t(std::lround(c.alpha * 255.0f));
                }
            }
        ASSERT_TRUE(warp(source)) << c.bits << " " << c.alpha;
        const int written = forWritten([&](const float* p) {
            EXPECT_GT(p[0], 0.0f);
            EXPECT_EQ(p[3], c.weight) << c.bits << " " << c.alpha;
        });
        EXPECT_GT(written, 0);
    }
}

TEST_F(NearestWarp, SamplesAreScaledByTheirDepthAndNegativeColoursClamped)
{
    struct Case
    {
        int storage;  // allocated sample size
        int depth;    // declared sample depth
        double value; // stored red, green = stored red / 2, blue stored negated for floats
        float red, green;
    };
    // The integer expectations are compared exactly, so the 12- and 16-bit ones are written as a
    // product with the reciprocal, which can differ from a division in the last bit. The float
    // case of 2.5 shows that values above 1 pass through unclamped.
    const Case cases[] = {
        {8, 8, 255, 1.0f, 127.0f / 255.0f},
        {16, 12, 4095, 4095.0f * (1.0f / 4095.0f), 2047.0f * (1.0f / 4095.0f)},
        {16, 16, 65535, 65535.0f * (1.0f / 65535.0f), 32767.0f * (1.0f / 65535.0f)},
        {32, 32, 2.5, 2.5f, 1.25f},
    };
    for (const Case& c : cases) {
        ZImage source(3, 3, ZImage::RGB, c.storage, true);
        // Changes the declared depth only, after the memory was allocated for the storage size.
        // That makes 12-bit samples in 16-bit storage, where 4095 and not 65535 has to map to full
        // scale.
        source.bitmap->bitsPerComponent = uint16_t(c.depth);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                if (c.storage == 8) {
                    source.line(y)[3 * x] = uint8_t(c.value);
                    source.line(y)[3 * x + 1] = uint8_t(c.value / 2);
                } else if (c.storage == 16) {
                    const uint16_t v[3] = {uint16_t(c.value), uint16_t(int(c.value) / 2), 0};
                    std::memcpy(source.line(y) + 6 * x, v, sizeof v);
                } else {
                    float* p = reinterpret_cast<float*>(source.line(y)) + 3 * x;
                    p[0] = float(c.value);
                    p[1] = float(c.value / 2);
                    // Only the float case can hold a negative colour; the expected blue of 0 is
                    // therefore the clamp at work there, and a plain zero sample in the integer
                    // cases.
                    p[2] = -float(c.value);
                }
            }
        ASSERT_TRUE(warp(source)) << c.depth;
        const int written = forWritten([&](const float* p) {
            EXPECT_EQ(p[0], c.red) << c.depth;
            EXPECT_EQ(p[1], c.green) << c.depth;
            EXPECT_EQ(p[2], 0.0f) << c.depth;
        });
        EXPECT_GT(written, 0);
    }
}

// One grey sample is copied to red, green and blue. Having no alpha, the source gets the centre
// weight, whose largest value of 1 occurs at source pixel (2,2).
TEST_F(NearestWarp, GreySourcesShowInEveryColourWithTheCentreWeight)
{
    ZImage source(5, 5, ZImage::Grey, 8, true);
    for (int y = 0; y < 5; ++y)
        std::memset(source.line(y), 102, 5);
    ASSERT_TRUE(warp(source));
    float maxWeight = 0.0f;
    const int written = forWritten([&](const float* p) {
        EXPECT_EQ(p[0], 102.0f / 255.0f);
        EXPECT_EQ(p[1], p[0]);
        EXPECT_EQ(p[2], p[0]);
        maxWeight = std::max(maxWeight, p[3]);
    });
    EXPECT_GT(written, 0);
    EXPECT_EQ(maxWeight, 1.0f);
}

// Along a side of one pixel the distance from centre to border is 0, so the tent weight would be 0
// / 0. Such pictures weigh 1 throughout, including the ends of their longer side.
TEST_F(NearestWarp, SourcesOnePixelWideOrHighWeighOne)
{
    for (const auto& size : {std::pair<int, int>{1, 5}, std::pair<int, int>{5, 1}}) {
        ZImage source(size.first, size.second, ZImage::RGB, 8, true);
        for (int y = 0; y < size.second; ++y)
            std::memset(source.line(y), 200, std::size_t(3 * size.first));
        ASSERT_TRUE(warp(source)) << size.first << "x" << size.second;
        const int written = forWritten([&](const float* p) {
            EXPECT_EQ(p[3], 1.0f);
            EXPECT_TRUE(std::isfinite(p[3]));
        });
        EXPECT_GT(written, 0);
    }
}

TEST_F(NearestWarp, NothingWrittenWhenThePieceMissesThePicture)
{
    ZImage source(5, 5, ZImage::RGB, 8, true);
    // The piece spans longitudes -180..-90 degrees; the picture looks at +90.
    piece.x1 = 49;
    EXPECT_FALSE(warp(source, kPi / 2));
    // The image is still allocated at the piece's size and zeroed when the warp returns false, so
    // a caller can read it either way. Columns 0 to 49 make 50.
    ASSERT_EQ(piece.image.width(), 50);
    EXPECT_EQ(forWritten([](const float*) {}), 0);
    // A piece of a picture the definition has no camera for.
    piece.id_image = 3;
    EXPECT_FALSE(warpNearestForPreview(pano, source, piece));
}

TEST_F(NearestWarp, PixelsOutsideTheProjectionAreSkipped)
{
    // A mirror ball shows a disc: the corners of its plane have no direction.
    delete pano.projectionObject;
    // The projection is replaced before the warp, and the panorama and piece are made square to
    // match: 100 x 100 pixels with inclusive ends at 99.
    pano.projectionObject = ZProjection::make(ZProjection::MIRRORBALL).release();
    pano.panoWidth = pano.panoHeight = 100;
    piece.x1 = piece.y1 = 99;
    ZImage source(8, 8, ZImage::RGB, 8, true);
    // The source is white throughout, so red reads 1 where a pixel was taken and 0 where it was
    // skipped. A row of 8 RGB pixels is 24 bytes.
    for (int y = 0; y < 8; ++y)
        std::memset(source.line(y), 255, 24);
    pano.cameras.clear();
    Camera everywhere;
    everywhere.model = LensModel_equirectangular;
    everywhere.cx = 4.0;
    everywhere.cy = 4.0;
    everywhere.updateGeometry(0);
    pano.cameras.append(everywhere);
    ASSERT_TRUE(warpNearestForPreview(pano, source, piece));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(channel(piece.image, 0, 0, c), 0.0f);
    EXPECT_EQ(channel(piece.image, 50, 50, 0), 1.0f);
}

// The comparison is of exact floats, so splitting the rows among threads may not change even the
// last bit, for instance by restarting an interpolation at a different row.
TEST_F(NearestWarp, OneResultForAnyThreadCount)
{
    ZImage source(37, 29, ZImage::RGB, 8, true);
    // Neighbouring samples differ by 7 along a row and 13 down a column, so a pick that slips by
    // one pixel changes the output.
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 3 * 37; ++x)
            source.line(y)[x] = uint8_t((x * 7 + y * 13) & 255);
    const int saved = parallelThreads;
    std::vector<std::vector<float>> results;
    for (int threads : {1, 3, 8}) {
        parallelThreads = threads;
        ASSERT_TRUE(warp(source));
        std::vector<float> all;
        for (int y = 0; y < 100; ++y) {
            const float* row = reinterpret_cast<const float*>(piece.image.line(y));
            // Rows are copied one by one through line(), so any padding at their ends stays out of
            // the comparison.
            all.insert(all.end(), row, row + 4 * 200);
        }
        results.push_back(all);
    }
    parallelThreads = saved;
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST_F(NearestWarp, TakesTheSourcePixelThatTheExactMapPicks)
{
    // The rows are mapped on a sparse grid and interpolated; every pixel must still take the
    // source pixel under the exact map. Sources of 16-bit RGB pixels carry their own column and
    // row, over an 800 x 400 preview about twice as coarse as the sources (as the preview locks
    // them), with curved maps: a rectilinear view, one near the zenith, a fisheye up to its edge
    // and a whole-sphere picture whose wrap seam crosses the preview.
    pano.panoWidth = 800;
    pano.panoHeight = 400;
    piece.x1 = 799;
    piece.y1 = 399;
    struct Case
    {
        const char* name;
        int width, height;
        Camera camera;
    };
    // lookingAt has already derived its geometry for yaw 0, so changing the rotation calls for
    // another updateGeometry. At 90 degrees the focal length is 200 / tan(45°) = 200 pixels.
    auto rectilinear = [](double yaw, double pitch) {
        Camera c = lookingAt(0.0, 400, 300, 90.0);
        c.rotation = rotationFromYawPitchRoll(yaw, pitch, 0.1);
        c.updateGeometry(0);
        return c;
    };
    Camera fisheye;
    fisheye.model = LensModel_fisheye;
    fisheye.cx = fisheye.cy = 200.0;
    fisheye.f = kPi; // 180 degrees
    fisheye.fisheye_radius = 200.0;
    fisheye.rotation = rotationFromYawPitchRoll(0.7, -0.3, 0.0);
    fisheye.updateGeometry(0);
    Camera sphere;
    sphere.model = LensModel_equirectangular;
    sphere.cx = 400.0;
    sphere.cy = 200.0;
    sphere.rotation = rotationFromYawPitchRoll(2.0, 0.2, 0.1);
    sphere.updateGeometry(0);
    const Case cases[] = {{"rectilinear", 400, 300, rectilinear(0.4, 0.2)},
                          {"zenith", 400, 300, rectilinear(-0.5, 1.35)},
                          {"fisheye", 400, 400, fisheye},
                          {"sphere", 800, 400, sphere}};
    // The sources have the cameras' full size, so the exact map runs at level 0. At least 20000 of
    // the 320000 preview pixels must hit the picture, or the comparison would say little.
    for (const Case& c : cases) {
        const ZImage source = coordinateSource(c.width, c.height);
        pano.cameras.clear();
        pano.cameras.append(c.camera);
        ASSERT_TRUE(warpNearestForPreview(pano, source, piece)) << c.name;
        expectExactPicks(c.camera, c.width, c.height, c.name, 20000);
    }
}

TEST_F(NearestWarp, EveryProjectionAndLensTakesTheExactMapsPixel)
{
    // As above over the other projections of the preview (the separable ones evaluate their
    // exact points from per-row and per-column angles, the others point by point) and lenses
    // with distortion and offsets at a reduced level, across the wrap seam and near a pole.
    pano.panoWidth = 800;
    pano.panoHeight = 400;
    piece.x1 = 799;
    piece.y1 = 399;
    // updateGeometry is left out here because the loop calls it with the level of each lens, after
    // the camera has been copied into pano.
    auto rectilinear = [](double yaw, double pitch) {
        Camera c = lookingAt(0.0, 400, 300, 90.0);
        c.k1 = -0.06;
        c.k2 = 0.02;
        c.k3 = -0.005;
        c.offset_x = 5.5;
        c.offset_y = -3.25;
        c.rotation = rotationFromYawPitchRoll(yaw, pitch, -0.15);
        return c;
    };
    Camera fisheye;
    fisheye.model = LensModel_fisheye;
    fisheye.cx = fisheye.cy = 200.0;
    fisheye.f = 3.0;
    fisheye.fisheye_radius = 190.0;
    fisheye.k1 = 0.03;
    fisheye.offset_x = 2.0;
    fisheye.rotation = rotationFromYawPitchRoll(-2.4, 0.5, 0.2);
    struct Lens
    {
        const char* name;
        Camera camera;
        int level, width, height; // the level's picture
    };
    // The sizes have to match the level: level 1 halves 400 x 300 to 200 x 150 and the fisheye's
    // 400 x 400 to 200 x 200, while level 0 keeps the full size.
    const Lens lenses[] = {{"rectilinear across the seam", rectilinear(kPi - 0.2, 0.1), 1, 200, 150},
                           {"rectilinear near the nadir", rectilinear(0.6, -1.3), 0, 400, 300},
                           {"fisheye", fisheye, 1, 200, 200}};
    const int projections[] = {ZProjection::EQUIRECT, ZProjection::CYLINDRICAL, ZProjection::MERCATOR,
                               ZProjection::STEREOGRAPHIC};
    for (int projection : projections)
        for (const Lens& lens : lenses) {
            delete pano.projectionObject;
            pano.projectionObject = ZProjection::make(projection).release();
            const std::string name = std::string(lens.name) + " in projection " + std::to_string(projection);
            const ZImage source = coordinateSource(lens.width, lens.height);
            pano.cameras.clear();
            pano.cameras.append(lens.camera);
            // A reference, so the level set on the next line also holds for the exact map that
            // expectExactPicks evaluates. With lens.camera itself, the two maps would be at
            // different levels.
            const Camera& camera = pano.cameras[0];
            pano.cameras[0].updateGeometry(lens.level); // a copy is at level 0
            ASSERT_TRUE(warpNearestForPreview(pano, source, piece)) << name;
            expectExactPicks(camera, lens.width, lens.height, name, 1000);
        }
}

// ---------------------------------------------------------------------------------------------
// The stage

TEST_F(PiecesStage, WithoutTheStepOnlyOneEmptyStageIsAnnounced)
{
    add(0.0);
    CRenderPreview preview(&pano);
    // The sizes 2 and 3 are markers: finding them unchanged at the end shows that the skipped
    // stage left the results of an earlier run alone.
    preview.cells.resize(2);
    preview.colorConstraints.resize(3);
    QSignalSpy stages(&preview, SIGNAL(ProgressNextStage(int, int, QString)));
    preview.steps.reset();
    preview.RenderPieces();
    ASSERT_EQ(stages.count(), 1);
    EXPECT_EQ(stages.at(0).at(0).toInt(), 0);
    EXPECT_EQ(stages.at(0).at(1).toInt(), 1);
    EXPECT_EQ(stages.at(0).at(2).toString(), QString());
    EXPECT_EQ(preview.cells.size(), 2u);
    EXPECT_EQ(preview.colorConstraints.size(), 3u);
    EXPECT_TRUE(owned[0]->locks.empty());
}

TEST_F(PiecesStage, AnEmptyPreviewSizeIsRefused)
{
    add(0.0);
    // A window of almost no width: the preview is 0 x 300 for a largest side of 400.
    defaultPanoDatas().previewPanoSize = 400;
    // The height takes its limit of 0.75 * 400 = 300. The window is 0.0001 of the full width, so
    // the width comes to about 300 * 2 * 0.0001 = 0.06 pixels, which becomes 0.
    pano.xnMin = 0.5;
    pano.xnMax = 0.5001;
    CRenderPreview preview(&pano);
    preview.cells.resize(1);
    try {
        render(preview);
        FAIL() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), "Bad nCols,nRows");
        EXPECT_TRUE(e.location().contains("RenderPreview2")) << e.location().toStdString();
        EXPECT_TRUE(e.location().contains("59")) << e.location().toStdString();
    }
    // The new size is recorded before the exception is thrown, while the cells of the earlier run
    // are kept.
    EXPECT_EQ(preview.lastPreviewWidth, 0);
    EXPECT_EQ(preview.lastPreviewHeight, 300);
    EXPECT_EQ(preview.cells.size(), 1u);
}

TEST_F(PiecesStage, FirstRunRendersEveryPictureAtAQuarterSize)
{
    add(-1.2);
    add(0.0);
    add(1.2);
    CRenderPreview preview(&pano);
    // The four constraints must be gone after the run: they were derived from pieces that are now
    // replaced.
    preview.colorConstraints.resize(4);
    QSignalSpy stages(&preview, SIGNAL(ProgressNextStage(int, int, QString)));
    QSignalSpy stepsDone(&preview, SIGNAL(ProgressStep()));
    render(preview, {1}); // the list does not count on the first run
    EXPECT_TRUE(preview.colorConstraints.empty());
    EXPECT_EQ(preview.lastPreviewWidth, 200);
    EXPECT_EQ(preview.lastPreviewHeight, 100);
    EXPECT_EQ(pano.panoWidth, 200);
    EXPECT_EQ(pano.panoHeight, 100);
    ASSERT_EQ(stages.count(), 1);
    EXPECT_EQ(stages.at(0).at(1).toInt(), 3);
    EXPECT_EQ(stages.at(0).at(2).toString(), "Pixel projection");
    // Progress advances once per picture, not once per cell, which matches the total of 3
    // announced with the stage.
    EXPECT_EQ(stepsDone.count(), 3);

    // o = 200 / 1600 = 0.125 with a working scale of 1: level 2, 100 x 75 pixels.
    for (int p = 0; p < 3; ++p) {
        // One lock per picture, however many pieces it has, and each given back by the end of the
        // stage. The size is the full one shifted by the level: 400 / 4 = 100 and 300 / 4 = 75.
        ASSERT_EQ(owned[p]->locks.size(), 1u) << p;
        EXPECT_EQ(owned[p]->locks[0], (std::pair<int, int>{100, 75}));
        EXPECT_EQ(owned[p]->held, 0);
        EXPECT_EQ(pano.cameras[p].workLevel, 2);
    }
    ASSERT_GE(preview.cells.size(), 3u);
    std::vector<int> ids = idsOf(preview);
    // Cells come in picture order, with the cells of one picture side by side. On a first run
    // pieceNumber also equals the position in the list.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 2);
    for (std::size_t k = 0; k < preview.cells.size(); ++k) {
        const RenderPiece& c = preview.cells[k];
        EXPECT_EQ(c.pieceNumber, int(k));
        EXPECT_TRUE(c.valid);
        ASSERT_FALSE(c.image.isEmpty());
        // The piece bounds are inclusive, hence the + 1 in both sizes.
        EXPECT_EQ(c.image.width(), c.x1 - c.x0 + 1);
        EXPECT_EQ(c.image.height(), c.y1 - c.y0 + 1);
        EXPECT_TRUE(c.x0 >= 0 && c.x1 <= 199 && c.y0 >= 0 && c.y1 <= 99);
    }
    // The middle picture fills the preview's centre with its red.
    for (const RenderPiece& c : preview.cells)
        if (c.id_image == 1 && c.x0 <= 100 && 100 <= c.x1 && c.y0 <= 50 && 50 <= c.y1) {
            // Picture 1 carries red 100. The preview's centre (100,50) is turned into cell
            // coordinates by subtracting the cell's corner, and there the centre weight is close
            // to 1.
            EXPECT_FLOAT_EQ(channel(c.image, 100 - c.x0, 50 - c.y0, 0), 100.0f / 255.0f);
            EXPECT_GT(channel(c.image, 100 - c.x0, 50 - c.y0, 3), 0.9f);
        }
}

// At an unchanged size the list decides: cells of other pictures are kept and only those of listed
// pictures are replaced. At a new size the old cells no longer fit the preview, so the list is set
// aside.
TEST_F(PiecesStage, ListedPicturesAloneAreRenderedAgainAtTheSameSize)
{
    add(-1.2);
    add(0.0);
    add(1.2);
    CRenderPreview preview(&pano);
    render(preview);
    const std::vector<RenderPiece> before = preview.cells;
    // Clearing the record of the first run lets the counts below speak for the second run alone.
    for (auto& p : owned)
        p->locks.clear();

    // Out-of-range and repeated indexes are ignored.
    render(preview, {2, 7, -1, 2});
    EXPECT_TRUE(owned[0]->locks.empty());
    EXPECT_TRUE(owned[1]->locks.empty());
    EXPECT_EQ(owned[2]->locks.size(), 1u);
    std::vector<RenderPiece> kept, renewed;
    for (const RenderPiece& c : preview.cells)
        (c.id_image == 2 ? renewed : kept).push_back(c);
    // Walks the old cells and the kept ones in step, skipping picture 2, so a lost, added or
    // reordered cell shows up. The final check on k catches extra cells at the end.
    std::size_t k = 0;
    for (const RenderPiece& b : before) {
        if (b.id_image == 2)
            continue;
        ASSERT_LT(k, kept.size());
        EXPECT_EQ(kept[k].id_image, b.id_image);
        EXPECT_EQ(kept[k].pieceNumber, b.pieceNumber);
        EXPECT_EQ(kept[k].x0, b.x0);
        ++k;
    }
    EXPECT_EQ(k, kept.size());
    ASSERT_FALSE(renewed.empty());
    // The renewed cells start again at 0 while the kept ones hold their old numbers, so after a
    // partial run pieceNumber is not unique among the cells.
    for (std::size_t r = 0; r < renewed.size(); ++r)
        EXPECT_EQ(renewed[r].pieceNumber, int(r)); // numbered within this run

    // A new size renders everything again, whatever the list says.
    for (auto& p : owned)
        p->locks.clear();
    defaultPanoDatas().previewPanoSize = 400;
    render(preview, {2});
    for (int p = 0; p < 3; ++p) {
        ASSERT_EQ(owned[p]->locks.size(), 1u) << p;
        EXPECT_EQ(owned[p]->locks[0], (std::pair<int, int>{200, 150})); // o = 0.25: level 1
    }
    std::vector<int> ids = idsOf(preview);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 2);
}

TEST_F(PiecesStage, AbortKeepsTheCellsMadeAndGivesTheLockBack)
{
    add(0.0);
    add(kPi); // over the seam: two pieces
    CRenderPreview preview(&pano);
    // The hook runs inside Lock, so the abort arrives when picture 0 is finished and picture 1 is
    // held, but before any piece of picture 1 has been warped.
    owned[1]->onLock = [&] { preview.Abort(); };
    render(preview);
    EXPECT_EQ(owned[0]->held, 0);
    EXPECT_EQ(owned[1]->held, 0);
    ASSERT_EQ(owned[1]->locks.size(), 1u);
    std::vector<int> ids = idsOf(preview);
    // The abort takes effect between pieces: the piece that is due is still completed and kept,
    // and the second piece of picture 1 is not started.
    ASSERT_EQ(ids.size(), 2u) << "picture 0's cell and the first of picture 1's two";
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
}

TEST_F(PiecesStage, AnUnreadableSourceFailsTheStageAndGivesTheLockBack)
{
    // The reshape hook changes the declared depth after the pixels were filled, so the lock itself
    // succeeds and it is the warp that meets a depth of 7 bits.
    add(0.0).reshape = [](ZImage& image) { image.bitmap->bitsPerComponent = 7; };
    CRenderPreview preview(&pano);
    EXPECT_THROW(render(preview), ZException);
    EXPECT_EQ(owned[0]->locks.size(), 1u);
    // The exception must not skip the unlock, and the failed piece must not remain in the cells.
    EXPECT_EQ(owned[0]->held, 0);
    EXPECT_TRUE(preview.cells.empty());
}

TEST_F(PiecesStage, LogsTheSizeThePicturesAndThePieces)
{
    add(0.0);
    CRenderPreview preview(&pano);
    QString log;
    // Text is appended because the stage reports in several messages; the checks below look at
    // them joined together.
    QObject::connect(preview.messageConnector(), &ZMessageConnector::logMessage,
                     [&](QString text, QVariant) { log += text; });
    render(preview);
    // The range lines are written before the piece is filled in, which is why it still shows
    // id_image -1 and valid 0. The 0 after toUpdate goes with the empty picture list of this run.
    EXPECT_TRUE(log.startsWith("PIECES RENDERING\n  Output size = 200 x 100, changed 1  toUpdate : 0 \n"
                               "    Ranges\n  image 0 - 1 piece\n     id_image -1 - valid 0\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("    Image 0 - lock: 100x75\n")) << log.toStdString();
    const RenderPiece& c = preview.cells.at(0);
    // Coordinates are padded to two characters, so 3 is written with a leading space, while
    // numbers of three digits take the room they need.
    EXPECT_TRUE(log.contains(QString("     XY (%1,%2)-(%3,%4)\n").arg(c.x0, 2).arg(c.x1, 2).arg(c.y0, 2).arg(c.y1, 2)));

    RenderPiece small;
    small.x0 = 3;
    small.x1 = 12;
    small.id_image = 4;
    small.valid = true;
    // Drops the stage's own messages so that the text of dumpPieces can be compared as a whole.
    // The y bounds were never set and print as 0.
    log.clear();
    preview.dumpPieces(small);
    EXPECT_EQ(log, "     id_image 4 - valid 1\n     XY ( 3,12)-( 0, 0)\n");
}

// Runs the stage on a picture that is read from disk instead of made in memory, so file reading
// and reduction to the preview level take part as well.
TEST(PiecesStageFile, ReadsARealPictureThroughThePictureCache)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("colour.png");
    {
        ZImage picture(400, 300, ZImage::RGB, 8, true);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                picture.line(y)[3 * x] = 40;
                picture.line(y)[3 * x + 1] = 120;
                picture.line(y)[3 * x + 2] = 200;
            }
        picture.savePngRGB(path);
    }
    ImageDef* record = nullptr;
    ASSERT_TRUE(ImageDef::fromPath(path, record, false));
    const int saved = defaultPanoDatas().previewPanoSize;
    defaultPanoDatas().previewPanoSize = 200;
    PanoDef pano(0);
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    pano.optimalWidth = 1600;
    pano.pictures.append(record);
    pano.cameras.append(lookingAt(0.0, 400, 300, 60.0));
    {
        // The preview lives in its own block, so it and its cells are gone before the picture list
        // is emptied and the record released.
        CRenderPreview preview(&pano);
        preview.steps.RenderPieces = true;
        preview.RenderPieces();
        ASSERT_EQ(preview.cells.size(), 1u);
        const RenderPiece& c = preview.cells[0];
        const int x = 100 - c.x0, y = 50 - c.y0;
        // The picture has one colour, so reducing it should leave the values alone; the tolerance
        // of 1.5 levels allows for rounding on the way.
        EXPECT_NEAR(channel(c.image, x, y, 0), 40.0f / 255.0f, 1.5f / 255.0f);
        EXPECT_NEAR(channel(c.image, x, y, 1), 120.0f / 255.0f, 1.5f / 255.0f);
        EXPECT_NEAR(channel(c.image, x, y, 2), 200.0f / 255.0f, 1.5f / 255.0f);
    }
    defaultPanoDatas().previewPanoSize = saved;
    // pano drops its pointer first, then the record obtained from fromPath is released, so pano is
    // not left pointing at a released record.
    pano.pictures.clear();
    ImageDef::Release(record);
}

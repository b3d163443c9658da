// WarpPicture: a rectilinear picture warped into its piece of an equirectangular panorama
// through the panorama's geometry, camera and settings.

#include "render/FinalWarper.h"

#include "camera/Camera.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/render/WarperTestSupport.h"
#include "ZException.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace warpertest;

namespace {

constexpr int kPanoW = 1001;
constexpr int kPanoH = 501;

class FinalWarperTest : public WarperFixture
{
protected:
    void SetUp() override
    {
        WarperFixture::SetUp();
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = kPanoW;
        pano.panoHeight = kPanoH;
        Camera c;
        c.f = 400;
        c.cx = 200;
        c.cy = 150;
        c.radius = 250;
        c.rotation = rotationFromYawPitchRoll(0.0, 0.0, 0.0);
        c.updateGeometry(0);
        pano.cameras = {c};
        pano.colors.resize(1);
        picture = makePicture("p.jpg", 400, 300);

        RenderPieceList built;
        built.Init(pano.cameras[0], *picture, pano);
        list.Clip(built, 0, kPanoW - 1, 0, kPanoH - 1);
        ASSERT_TRUE(list.hasPieces);
        ASSERT_EQ(list.pieces.size(), 1);
        piece = list.pieces[0];
        piece.id_image = 0;
    }

    // A 400 x 300 RGB grid of S samples, every value distinct per column, row and channel.
    template <class S>
    ZImage grid(int bits) const
    {
        ZImage image = makeSource<S>(400, 300, 3, [](int x, int y, int c) {
            return S(c == 0 ? x : c == 1 ? y : (x * 7 + y * 3) & 255);
        });
        image.bitmap->bitsPerComponent = uint16_t(bits);
        return image;
    }

    // Buffers of the piece's size, the colour image of the panorama's output depth.
    void makeBuffers(RenderBuffers& b, bool withMask = false) const
    {
        const int w = piece.x1 - piece.x0 + 1, h = piece.y1 - piece.y0 + 1;
        b.colourImage = new ZImageCached(w, h, ZImage::RGBA, pano.fileDepth);
        fillCached(*b.colourImage, kUntouched);
        if (withMask) {
            b.maskPreferenceImage = new ZImageCached(w, h, ZImage::Grey, 16);
            fillCached(*b.maskPreferenceImage, 0);
        }
    }

    // Output pixel of the panorama's centre in the piece's buffers; the camera sees pixel
    // (200, 150) there.
    int centreX() const { return (kPanoW - 1) / 2 - piece.x0; }
    int centreY() const { return (kPanoH - 1) / 2 - piece.y0; }

    // A camera and the box of the panorama it is warped into.
    struct PieceCase
    {
        const char* name;
        Camera camera;
        int x0, x1, y0, y1;
    };
    // The distorted fisheye over the whole panorama (its view holds a pole) and across the right
    // edge, and the same camera undistorted, off centre, at half resolution.
    static std::vector<PieceCase> fisheyeCases();
    // The piece over the case's box, with the case's camera as the panorama's only one.
    RenderPiece pieceOf(const PieceCase& c)
    {
        pano.cameras = {c.camera};
        RenderPiece p = piece;
        p.x0 = c.x0;
        p.x1 = c.x1;
        p.y0 = c.y0;
        p.y1 = c.y1;
        return p;
    }

    PanoDef pano{0};
    std::unique_ptr<ImageDef> picture;
    RenderPieceList list;
    RenderPiece piece;
};

TEST_F(FinalWarperTest, CentreSampleKeptByNearestAndKernels)
{
    pano.fileDepth = 32;
    const ZImage source = grid<uint8_t>(8);
    for (int interpolation : {0, 2, 6}) {
        RenderBuffers b;
        makeBuffers(b);
        WarpOptions o;
        o.interpolation = interpolation;
        ASSERT_TRUE(WarpPicture(pano, source, piece, b, 0, 0, nullptr, false, o));
        EXPECT_TRUE(piece.valid);
        const ZImage out = readCached(*b.colourImage);
        const float* p = pixel<float>(out, centreX(), centreY());
        const uint8_t* q = pixel<uint8_t>(source, 200, 150);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(p[c], float(q[c]) * (1.0f / 255.0f)) << interpolation << " channel " << c;
        EXPECT_EQ(p[3], 1.0f);
        // Right of the centre the columns grow, below it the rows.
        EXPECT_GT(pixel<float>(out, centreX() + 20, centreY())[0], p[0]);
        EXPECT_GT(pixel<float>(out, centreX(), centreY() + 20)[1], p[1]);
        // The piece's corner lies outside the picture's view: not written.
        EXPECT_TRUE(untouched(out, 0, 0));
    }
}

TEST_F(FinalWarperTest, RecordedMapReplaysByteForByte)
{
    pano.fileDepth = 8;
    const ZImage source = grid<uint8_t>(8);
    const int w = piece.x1 - piece.x0 + 1, h = piece.y1 - piece.y0 + 1;
    ZImageCached map(w, h, ZImage::RGBA, 16);
    WarpOptions o;
    o.interpolation = 2;
    RenderBuffers recorded, replayed;
    makeBuffers(recorded);
    makeBuffers(replayed);
    ASSERT_TRUE(WarpPicture(pano, source, piece, recorded, 0, 0, &map, false, o));
    // Replaying from a panorama that would map elsewhere shows that positions are not computed.
    pano.cameras[0].rotation = rotationFromYawPitchRoll(1.0, 0.0, 0.0);
    pano.cameras[0].updateGeometry(0);
    ASSERT_TRUE(WarpPicture(pano, source, piece, replayed, 0, 0, &map, true, o));
    EXPECT_TRUE(sameBytes(readCached(*recorded.colourImage), readCached(*replayed.colourImage)));
    // The corner outside the view was recorded as rejected.
    const ZImage stored = readCached(map);
    EXPECT_EQ(pixel<float>(stored, 0, 0)[0], -1.0f / 400.0f);
    EXPECT_EQ(pixel<float>(stored, 0, 0)[1], -1.0f / 300.0f);
}

TEST_F(FinalWarperTest, InstanceBySourceBitsAndOutputDepth)
{
    // 12 bits into floats: 4095 is 1.0.
    pano.fileDepth = 32;
    ZImage twelve = makeSource<uint16_t>(400, 300, 3, [](int, int, int) { return uint16_t(4095); });
    twelve.bitmap->bitsPerComponent = 12;
    {
        RenderBuffers b;
        makeBuffers(b);
        ASSERT_TRUE(WarpPicture(pano, twelve, piece, b, 0, 0, nullptr, false, WarpOptions()));
        const ZImage out = readCached(*b.colourImage);
        EXPECT_EQ(pixel<float>(out, centreX(), centreY())[0], 1.0f);
        EXPECT_EQ(pixel<float>(out, centreX(), centreY())[2], 1.0f);
    }
    // The same source into 16 bits.
    pano.fileDepth = 16;
    {
        RenderBuffers b;
        makeBuffers(b);
        ASSERT_TRUE(WarpPicture(pano, twelve, piece, b, 0, 0, nullptr, false, WarpOptions()));
        const ZImage out = readCached(*b.colourImage);
        EXPECT_EQ(pixel<uint16_t>(out, centreX(), centreY())[1], 65535);
        EXPECT_EQ(pixel<uint16_t>(out, centreX(), centreY())[3], 65535);
    }
    // No instance: false, nothing written, the piece's flag untouched.
    ZImage odd = grid<uint8_t>(8);
    for (int bits : {1, 64}) {
        odd.bitmap->bitsPerComponent = uint16_t(bits);
        pano.fileDepth = 8;
        RenderBuffers b;
        makeBuffers(b);
        piece.valid = true;
        EXPECT_FALSE(WarpPicture(pano, odd, piece, b, 0, 0, nullptr, false, WarpOptions())) << bits;
        EXPECT_TRUE(piece.valid);
        EXPECT_TRUE(untouched(readCached(*b.colourImage), centreX(), centreY()));
    }
    pano.fileDepth = 24;
    RenderBuffers b;
    b.colourImage = new ZImageCached(4, 4, ZImage::RGBA, 8);
    EXPECT_FALSE(WarpPicture(pano, grid<uint8_t>(8), piece, b, 0, 0, nullptr, false, WarpOptions()));
    EXPECT_TRUE(piece.valid);
}

TEST_F(FinalWarperTest, NothingWrittenClearsTheValidFlag)
{
    pano.fileDepth = 8;
    const ZImage source = grid<uint8_t>(8);
    // A piece of height 0.
    {
        RenderPiece flat = piece;
        flat.y1 = flat.y0 - 1;
        RenderBuffers b;
        makeBuffers(b);
        EXPECT_FALSE(WarpPicture(pano, source, flat, b, 0, 0, nullptr, false, WarpOptions()));
        EXPECT_FALSE(flat.valid);
    }
    // A piece the picture does not see: nothing written, the map still recorded.
    RenderPiece away = piece;
    away.x0 = 0;
    away.x1 = 99;
    const int h = piece.y1 - piece.y0 + 1;
    ZImageCached map(100, h, ZImage::RGBA, 16);
    fillCached(map, kUntouched);
    RenderBuffers b;
    b.colourImage = new ZImageCached(100, h, ZImage::RGBA, 8);
    fillCached(*b.colourImage, kUntouched);
    EXPECT_FALSE(WarpPicture(pano, source, away, b, 0, 0, &map, false, WarpOptions()));
    EXPECT_FALSE(away.valid);
    EXPECT_TRUE(untouched(readCached(*b.colourImage), 50, h / 2));
    EXPECT_EQ(pixel<float>(readCached(map), 50, h / 2)[0], -1.0f / 400.0f);
}

TEST_F(FinalWarperTest, PanoramaIsReadOnlyAndMaskPointsArePictureMarks)
{
    pano.fileDepth = 8;
    pano.colorHistogram.table[0][1023] = 1.5f;   // limited on the warper's copy only
    const ZImage source = grid<uint8_t>(8);
    const auto maskAtCentre = [&](bool keepCentre) {
        pano.keepPictureCentre = keepCentre;
        RenderBuffers b;
        makeBuffers(b, true);
        EXPECT_TRUE(WarpPicture(pano, source, piece, b, 0, 0, nullptr, false, WarpOptions()));
        return pixel<uint16_t>(readCached(*b.maskPreferenceImage), centreX(), centreY())[0];
    };
    const uint16_t withCentre = maskAtCentre(true);
    const uint16_t without = maskAtCentre(false);
    EXPECT_GT(withCentre, without);
    EXPECT_EQ(pano.colorHistogram.table[0][1023], 1.5f);

    // A picture index without a camera.
    for (int bad : {-1, 3}) {
        piece.id_image = bad;
        RenderBuffers b;
        makeBuffers(b);
        EXPECT_THROW(WarpPicture(pano, source, piece, b, 0, 0, nullptr, false, WarpOptions()), ZException) << bad;
    }
}

TEST_F(FinalWarperTest, ThreadCountDoesNotChangeTheBytes)
{
    pano.fileDepth = 16;
    const ZImage source = grid<uint16_t>(16);
    WarpOptions o;
    o.interpolation = 4;
    o.alphaDiamond = true;
    ZImage first;
    for (int threads : {1, 8}) {
        parallelThreads = threads;
        RenderBuffers b;
        makeBuffers(b);
        ASSERT_TRUE(WarpPicture(pano, source, piece, b, 0, 0, nullptr, false, o));
        const ZImage out = readCached(*b.colourImage);
        if (threads == 1)
            first = out;
        else
            EXPECT_TRUE(sameBytes(first, out));
    }
}

// A distorted fisheye camera of 400 x 300 pixels whose view holds a pole of the panorama.
Camera distortedFisheye()
{
    Camera fisheye;
    fisheye.model = LensModel_fisheye;
    fisheye.f = 3.3;
    fisheye.cx = 200;
    fisheye.cy = 150;
    fisheye.radius = fisheye.fisheye_radius = 148;
    fisheye.k1 = 0.01;
    fisheye.k2 = -0.002;
    fisheye.rotation = rotationFromYawPitchRoll(1.0, 0.3, -0.1);
    fisheye.updateGeometry(0);
    return fisheye;
}

// The same camera undistorted, its circle off centre, at half resolution.
Camera offCentreFisheye(Camera camera)
{
    camera.offset_x = 3.5;
    camera.offset_y = -2.25;
    camera.k1 = camera.k2 = 0.0;
    camera.workLevel = 1;
    camera.updateGeometry(0);
    return camera;
}

std::vector<FinalWarperTest::PieceCase> FinalWarperTest::fisheyeCases()
{
    const Camera fisheye = distortedFisheye();
    return {
        {"fisheye, the whole panorama", fisheye, 0, kPanoW - 1, 0, kPanoH - 1},
        {"fisheye, across the right edge", fisheye, kPanoW - 150, kPanoW + 149, 40, 300},
        {"fisheye, off-centre circle, undistorted, half resolution", offCentreFisheye(fisheye), 0, kPanoW - 1, 0,
         kPanoH - 1},
    };
}

} // namespace

// On an equirectangular output the warper maps through per-column and per-row tables: the same
// source positions, to the last bit, as through each pixel's angles, for a rectilinear and a
// distorted fisheye camera, an undistorted one off centre at half resolution, and for a piece
// that reaches past the right edge.
TEST_F(FinalWarperTest, EquirectangularMapIsTheAnglesMapBitForBit)
{
    pano.fileDepth = 8;
    const ZImage source = grid<uint8_t>(8);
    std::vector<PieceCase> cases = fisheyeCases();
    cases.insert(cases.begin(), {"rectilinear, its own piece", pano.cameras[0], piece.x0, piece.x1, piece.y0, piece.y1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderPiece p = pieceOf(c);
        RenderBuffers b;
        b.colourImage = new ZImageCached(p.x1 - p.x0 + 1, p.y1 - p.y0 + 1, ZImage::RGBA, 8);
        FinalWarper<uint8_t, uint8_t> warper(pano, source, p, b, 0, 0, 1.0f / 255.0f, 255.0f, nullptr, false,
                                             WarpOptions());
        int differences = 0, seen = 0;
        for (int Y = p.y0; Y <= p.y1; ++Y)
            for (int X = p.x0; X <= p.x1; ++X) {
                float sx = 0, sy = 0;
                const bool mapped = warper.mapToSource(double(X), double(Y), sx, sy);
                double theta, phi, x, y;
                pano.PanoXYtoThetaPhi(double(X), double(Y), theta, phi);
                pano.cameras[0].sphereToLevel(theta, phi, x, y);
                if (!mapped || sx != float(x) || sy != float(y))
                    ++differences;
                seen += x >= 0.0 ? 1 : 0;
            }
        EXPECT_EQ(differences, 0);
        EXPECT_GT(seen, 1000) << "the camera sees part of the piece";
    }
}

// With the interpolated map (video frames) every pixel's source position stays within 1/64
// pixel of the exact one, pixels outside the view are rejected exactly as by the exact map, and many
// of the positions are interpolated: fisheye pictures of 189 degrees over the whole panorama
// (the view holds a pole and the rim crosses it), across the right edge, and off centre at half
// resolution.
TEST_F(FinalWarperTest, InterpolatedMapStaysWithinItsBound)
{
    pano.fileDepth = 8;
    const ZImage source = grid<uint8_t>(8);
    const std::vector<PieceCase> cases = fisheyeCases();
    WarpOptions interpolated;
    interpolated.interpolatedMap = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderPiece p = pieceOf(c);
        RenderBuffers b;
        b.colourImage = new ZImageCached(p.x1 - p.x0 + 1, p.y1 - p.y0 + 1, ZImage::RGBA, 8);
        FinalWarper<uint8_t, uint8_t> warper(pano, source, p, b, 0, 0, 1.0f / 255.0f, 255.0f, nullptr, false,
                                             interpolated);
        float worst = 0.0f;
        int rejectionsChanged = 0, seen = 0, moved = 0;
        for (int Y = p.y0; Y <= p.y1; ++Y)
            for (int X = p.x0; X <= p.x1; ++X) {
                float sx = 0, sy = 0, ex = 0, ey = 0;
                const bool mapped = warper.mapToSource(double(X), double(Y), sx, sy);
                const bool exact = warper.mapExact(double(X), double(Y), ex, ey);
                const bool outside = ex == -1.0f && ey == -1.0f;
                if (mapped != exact || outside != (sx == -1.0f && sy == -1.0f)) {
                    ++rejectionsChanged;
                    continue;
                }
                if (!exact || outside)
                    continue;
                ++seen;
                moved += sx != ex || sy != ey ? 1 : 0;
                worst = std::max({worst, std::fabs(sx - ex), std::fabs(sy - ey)});
            }
        EXPECT_EQ(rejectionsChanged, 0);
        EXPECT_LE(worst, 1.0f / 64.0f);
        EXPECT_GT(seen, (p.x1 - p.x0 + 1) * (p.y1 - p.y0 + 1) / 3) << "the camera sees much of the piece";
        EXPECT_GT(moved, seen / 3) << "many positions come from the grid";
    }
}

// Video frames take the interpolated map a row at a time: every position it gives is the
// pixel-by-pixel map's to the bit, the pixels it leaves out are those that map rejects or puts
// outside the view (a large share where the view holds a pole), and the warp writes the same
// bytes as the pixel-by-pixel loop (weights and mask preferences too). With fixed-point
// sampling on top the same pixels are written, each colour byte within 1.
TEST_F(FinalWarperTest, RowMapIsThePixelMapAndWritesTheSamePixels)
{
    pano.fileDepth = 8;
    const ZImage source = grid<uint8_t>(8);
    const std::vector<PieceCase> cases = fisheyeCases();
    WarpOptions options;
    options.interpolatedMap = true;
    options.tabulatedColour = true;
    options.alphaDiamond = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderPiece p = pieceOf(c);
        const int w = p.x1 - p.x0 + 1, h = p.y1 - p.y0 + 1;
        const auto buffers = [&](RenderBuffers& b) {
            b.colourImage = new ZImageCached(w, h, ZImage::RGBA, 8);
            b.weightImage = new ZImageCached(w, h, ZImage::Grey, 8);
            b.maskPreferenceImage = new ZImageCached(w, h, ZImage::Grey, 16);
            fillCached(*b.colourImage, kUntouched);
            fillCached(*b.weightImage, kUntouched);
            fillCached(*b.maskPreferenceImage, kUntouched);
        };
        RenderBuffers rows, pixels, fixed;
        buffers(rows);
        buffers(pixels);
        buffers(fixed);
        FinalWarper<uint8_t, uint8_t> warper(pano, source, p, rows, 0, 0, 1.0f / 255.0f, 255.0f, nullptr, false,
                                             options);
        ASSERT_FALSE(warper.mapGrid().isEmpty());
        std::vector<float> sx(std::size_t(w), 0.0f), sy(std::size_t(w), 0.0f);
        std::vector<int> runs;
        int64_t differences = 0, leftOut = 0, leftOutSeen = 0;
        for (int y = 0; y < h; ++y) {
            ASSERT_TRUE(warper.mapRow(y, sx.data(), sy.data(), runs));
            std::vector<uint8_t> inRun(std::size_t(w), 0);
            for (std::size_t k = 0; k + 1 < runs.size(); k += 2) {
                ASSERT_LE(runs[k], runs[k + 1]);
                ASSERT_LE(runs[k + 1], w);
                std::fill(inRun.begin() + runs[k], inRun.begin() + runs[k + 1], uint8_t(1));
            }
            for (int x = 0; x < w; ++x) {
                float ex = 0.0f, ey = 0.0f;
                const bool mapped = warper.mapToSource(double(p.x0 + x), double(p.y0 + y), ex, ey);
                if (!inRun[std::size_t(x)]) {
                    ++leftOut;
                    leftOutSeen += mapped && !(ex == -1.0f && ey == -1.0f);
                } else if (!mapped || std::memcmp(&ex, &sx[std::size_t(x)], 4) != 0 ||
                           std::memcmp(&ey, &sy[std::size_t(x)], 4) != 0) {
                    ++differences;
                }
            }
        }
        EXPECT_EQ(differences, 0);
        EXPECT_EQ(leftOutSeen, 0);
        if (c.x1 - c.x0 + 1 == kPanoW) {
            EXPECT_GT(leftOut, int64_t(w) * h / 5) << "cells outside the view are left out";
        }

        ASSERT_TRUE(warper.Do());
        FinalWarper<uint8_t, uint8_t> perPixel(pano, source, p, pixels, 0, 0, 1.0f / 255.0f, 255.0f, nullptr, false,
                                               options);
        perPixel.rowMapping = false;
        ASSERT_TRUE(perPixel.Do());
        EXPECT_TRUE(sameBytes(readCached(*rows.colourImage), readCached(*pixels.colourImage)));
        EXPECT_TRUE(sameBytes(readCached(*rows.weightImage), readCached(*pixels.weightImage)));
        EXPECT_TRUE(sameBytes(readCached(*rows.maskPreferenceImage), readCached(*pixels.maskPreferenceImage)));

        WarpOptions video = options;
        video.fixedPointSampling = true;
        ASSERT_TRUE(WarpPicture(pano, source, p, fixed, 0, 0, nullptr, false, video));
        EXPECT_TRUE(sameBytes(readCached(*fixed.weightImage), readCached(*rows.weightImage)));
        const ZImage a = readCached(*rows.colourImage), b = readCached(*fixed.colourImage);
        int largest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* pa = pixel<uint8_t>(a, x, y);
                const uint8_t* pb = pixel<uint8_t>(b, x, y);
                ASSERT_EQ(pa[3], pb[3]) << x << ", " << y;
                for (int k = 0; k < 3; ++k)
                    largest = std::max(largest, std::abs(int(pa[k]) - int(pb[k])));
            }
        EXPECT_LE(largest, 1);
    }
}

// The gain stage is left out only for a colour model whose gain is exactly 1: any one of the
// vignetting and gradient terms brings it back (the pixel away from the centre changes).
TEST_F(FinalWarperTest, GainLeftOutOnlyWhenItIsOne)
{
    pano.fileDepth = 32;
    const ZImage source = grid<uint8_t>(8);
    const auto warp = [&](void (*set)(ColorTrf&)) {
        pano.colors[0].setType(ColorTrf::ModelExposure + ColorTrf::OptionVignetting + ColorTrf::OptionGradient);
        set(pano.colors[0]);
        pano.colors[0].PrepareLut();
        RenderBuffers b;
        makeBuffers(b);
        WarpOptions o;
        o.colourEqualisation = true;
        EXPECT_TRUE(WarpPicture(pano, source, piece, b, 0, 0, nullptr, false, o));
        return readCached(*b.colourImage);
    };
    const ZImage neutral = warp([](ColorTrf&) {});
    const ZImage neutralRed = warp([](ColorTrf& c) { c.redX = 0.5f; c.blueY = -0.25f; });
    EXPECT_TRUE(sameBytes(neutral, neutralRed)) << "colour factors of no gradient change nothing";
    const struct
    {
        const char* name;
        void (*set)(ColorTrf&);
    } terms[] = {
        {"v2", [](ColorTrf& c) { c.v2 = -0.2f; }},
        {"v4", [](ColorTrf& c) { c.v4 = -0.2f; }},
        {"v6", [](ColorTrf& c) { c.v6 = -0.2f; }},
        {"gradX", [](ColorTrf& c) { c.gradX = 0.2f; }},
        {"gradY", [](ColorTrf& c) { c.gradY = 0.2f; }},
    };
    // A covered pixel of the piece away from the optical centre.
    const int x = centreX() + neutral.width() / 3, y = centreY() + neutral.height() / 4;
    ASSERT_LT(x, neutral.width());
    ASSERT_LT(y, neutral.height());
    ASSERT_GT(pixel<float>(neutral, x, y)[3], 0.0f);
    for (const auto& t : terms) {
        SCOPED_TRACE(t.name);
        const ZImage out = warp(t.set);
        EXPECT_NE(pixel<float>(out, x, y)[1], pixel<float>(neutral, x, y)[1]);
    }
}

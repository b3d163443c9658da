// The two tone-mapping operators and their luminance statistics, against values worked out by
// hand on small float pictures, and beside pfstmo's operators as a loose plausibility check.

#include "preview/ToneMapping.h"

#include "ZException.h"
#include "ZImage.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <vector>

using namespace tonemap;

namespace {

using Pixel = std::vector<float>;

// A float image of one row from its pixels (1, 3 or 4 samples each).
ZImage row(const std::vector<Pixel>& pixels)
{
    // The first pixel settles the layout for the whole row, so the list must not be empty and the
    // pixels must agree in their number of samples: they are written one after another, and a
    // pixel of another length would shift those behind it. Any count but 1 or 3 is taken as RGBA.
    const int channels = int(pixels.front().size());
    const int layout = channels == 1 ? ZImage::Grey : channels == 3 ? ZImage::RGB : ZImage::RGBA;
    ZImage image(int(pixels.size()), 1, layout, 32, true);
    float* p = reinterpret_cast<float*>(image.line(0));
    for (const Pixel& px : pixels)
        for (float v : px)
            *p++ = v;
    return image;
}

float* at(ZImage& image, int x, int y = 0)
{
    // Steps over whole pixels in units of one float, so this holds for 32-bit float pictures only.
    // Index 3 of the result is the alpha of an RGBA pixel. The position is not checked.
    return reinterpret_cast<float*>(image.line(y)) + std::size_t(x) * image.componentsPerPixel();
}

bool sameBytes(const ZImage& a, const ZImage& b)
{
    // The sizes are compared first so that the memcmp stays inside both buffers. It covers full
    // rows, padding included, and is stricter than comparing floats: 0 and -0 differ.
    if (a.width() != b.width() || a.height() != b.height() || a.bytesPerLine() != b.bytesPerLine())
        return false;
    return std::memcmp(a.data(), b.data(), std::size_t(a.bytesPerLine()) * a.height()) == 0;
}

// A record with the definition's defaults.
struct Record
{
    // The user's settings and the statistics share this one array. The statistics pass writes into
    // it and the operators read from it, which is how the figures of one picture reach another.
    float v[FieldCount];
    Record()
    {
        std::fill(std::begin(v), std::end(v), 0.0f);
        v[RH02Key] = 0.18f;
        // A white point this large asks for the automatic one, derived from the largest luminance,
        // where a small value such as 1 is used as it stands.
        v[RH02White] = 1e20f;
        v[RH04Saturation] = 0.1f;
    }
};

double globalHand(double v, double k, double W2)
{
    // W2 is the square of the white point, in units already scaled by k. An input with k v equal
    // to the white point comes out as 1: for k v = 2 and W2 = 4 this is 2 * 1.5 / 3.
    return k * v * (1.0 + k * v / W2) / (1.0 + k * v);
}

} // namespace

TEST(ToneMappingGlobal, StatisticsAndOperatorMatchHandValues)
{
    // An opaque pixel and a transparent one: the transparent pixel gives no statistics but is
    // mapped all the same; alpha is kept.
    ZImage image = row({{0.5f, 1.0f, 2.0f, 1.0f}, {0.25f, 4.0f, 0.0f, 0.0f}});
    Record r;
    r.v[RH02Key] = 0.3f;
    toneMap(GlobalOperatorMode, r.v, image);

    // The logarithms are averaged over the three colour samples of the opaque pixel, not over its
    // luminance. The small offset keeps ln 0 out. Here 0.5 * 1 * 2 = 1, so A is very close to 1
    // and k close to 0.3.
    const double A = std::exp((std::log(0.5 + 1e-5) + std::log(1.0 + 1e-5) + std::log(2.0 + 1e-5)) / 3.0);
    EXPECT_FLOAT_EQ(r.v[RH02ScaleFactor], float(1.0 / A));
    // These weights are not those of the photoreceptor statistics. The sum is 0.15 + 0.4 + 0.6 =
    // 1.15, the figure squared into the automatic white point below.
    EXPECT_FLOAT_EQ(r.v[RH02MaxValue], 0.3f * 0.5f + 0.4f * 1.0f + 0.3f * 2.0f);
    const double k = 0.3 / A;
    const double W2 = std::pow(k * 1.15, 2.0);
    const float in[2][3] = {{0.5f, 1.0f, 2.0f}, {0.25f, 4.0f, 0.0f}};
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(at(image, x)[c], globalHand(in[x][c], k, W2), 2e-6 * (1.0 + in[x][c])) << x << c;
    EXPECT_EQ(at(image, 0)[3], 1.0f);
    EXPECT_EQ(at(image, 1)[3], 0.0f);
    // The user's fields stay.
    EXPECT_EQ(r.v[RH02Key], 0.3f);
    EXPECT_EQ(r.v[RH02White], 1e20f);
}

TEST(ToneMappingGlobal, UserWhitePointAndNoClamping)
{
    ZImage image = row({{0.1f, 1.0f, 10.0f, 1.0f}});
    Record r;
    r.v[RH02White] = 1.0f;
    toneMap(GlobalOperatorMode, r.v, image);
    // The scale factor is read back from the record, so this test checks the curve alone. With a
    // white point of 1 the formula shrinks to k v: the samples multiply to 1, k is about 0.18, and
    // the input 10 gives about 1.8.
    const double k = 0.18 * double(r.v[RH02ScaleFactor]);
    const float in[3] = {0.1f, 1.0f, 10.0f};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(at(image, 0)[c], globalHand(in[c], k, 1.0), 2e-6 * (1.0 + in[c])) << c;
    // k v above the white point goes past 1.
    EXPECT_GT(globalHand(10.0, k, 1.0), 1.0);
    EXPECT_GT(at(image, 0)[2], 1.0f);
}

// At the white point the curve is x (1 + 1/x) / (1 + x), which is 1 on paper but can miss it by a
// rounding step in floats. The spread of keys and pictures checks that the result is 1 to the last
// bit.
TEST(ToneMappingGlobal, AutomaticWhitePointTakesTheLargestLuminanceToExactlyOne)
{
    const std::vector<std::vector<Pixel>> images = {
        {{0.2f, 0.5f, 0.9f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {{3.7f, 12.5f, 0.01f, 1.0f}, {0.3f, 0.1f, 0.7f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {{1e-3f, 2e-3f, 5e-4f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (float key : {0.05f, 0.18f, 0.5f, 2.0f, 7.3f}) {
            for (float white : {1e20f, 3e21f}) {
                ZImage image = row(images[i]);
                Record r;
                r.v[RH02Key] = key;
                r.v[RH02White] = white;
                // Statistics and operator are called separately here so that the probe pixel can
                // be filled in between them; toneMap would run both at once.
                globalOperatorStatistics(image, r.v);
                // The last pixel is transparent: it takes no part in the statistics and is
                // given the largest luminance as its red sample.
                at(image, image.width() - 1)[0] = r.v[RH02MaxValue];
                globalOperator(image, r.v);
                EXPECT_EQ(at(image, image.width() - 1)[0], 1.0f) << i << " " << key;
            }
        }
    }
}

TEST(ToneMappingGlobal, NeedsAFloatPicture)
{
    ZImage bytes(4, 2, ZImage::RGBA, 8, true);
    Record r;
    try {
        toneMap(GlobalOperatorMode, r.v, bytes);
        // Reached only when nothing was thrown; without it a missing exception would let the test
        // pass.
        FAIL() << "an 8-bit picture was accepted";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid Bitmap"));
    }
}

TEST(ToneMappingPhotoreceptor, StatisticsAndOperatorMatchHandValues)
{
    // A zero channel stays 0 and counts towards the smallest output; a transparent pixel is
    // only normalised; a black opaque pixel (Y = 0) likewise.
    const float px[4][4] = {{0.0f, 0.5f, 0.2f, 1.0f},
                            {2.0f, 1.5f, 0.25f, 1.0f},
                            {0.3f, 0.3f, 0.3f, 0.0f},
                            {0.0f, 0.0f, 0.0f, 1.0f}};
    ZImage image = row({Pixel(px[0], px[0] + 4), Pixel(px[1], px[1] + 4), Pixel(px[2], px[2] + 4),
                        Pixel(px[3], px[3] + 4)});
    Record r;
    r.v[RH04Brightness] = 0.4f;
    r.v[RH04Saturation] = 0.3f;
    toneMap(PhotoreceptorOperatorMode, r.v, image);

    // The photoreceptor operator's luminance weights. They give about 0.372 for the first pixel
    // and 1.516 for the second.
    auto Y = [](const float* p) { return 0.2125 * p[0] + 0.7154 * p[1] + 0.0721 * p[2]; };
    const double y0 = Y(px[0]), y1 = Y(px[1]);
    EXPECT_FLOAT_EQ(r.v[RH04MinLum], 0.0f);   // the black opaque pixel
    EXPECT_FLOAT_EQ(r.v[RH04MaxLum], float(y1));
    // Three opaque pixels count, the black one through its offset alone, which pulls the average
    // down to about 0.0235.
    const double world = std::exp((std::log(y0 + 2.3e-5) + std::log(y1 + 2.3e-5) + std::log(2.3e-5)) / 3.0);
    EXPECT_NEAR(r.v[RH04WorldLum], world, 1e-6 * world);

    // ln 0 is -inf: c = 0 and m = 0.3.
    const double m = 0.3, f = std::exp(-0.4), s = 0.3;
    auto response = [&](double C, double y) {
        // A zero channel is answered directly, since for a black pixel the quotient would be 0 /
        // 0.
        return C == 0.0 ? 0.0 : C / (C + std::pow(f * (s * y + (1.0 - s) * C), m));
    };
    // The responses lie between 0 and 1, so these opposite starting values give way to the first
    // ones found.
    double lo = 1.0, hi = 0.0;
    double mapped[2][3];
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 3; ++c) {
            mapped[x][c] = response(px[x][c], Y(px[x]));
            lo = std::min(lo, mapped[x][c]);
            hi = std::max(hi, mapped[x][c]);
        }
    // The zero red of the first pixel is the smallest output, so normalising here only divides by
    // the largest, about 0.652 from the red value 2.
    EXPECT_EQ(r.v[RH04MinCol], 0.0f);
    EXPECT_NEAR(r.v[RH04MaxCol], hi, 1e-6);
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(at(image, x)[c], (mapped[x][c] - lo) / (hi - lo), 2e-6) << x << c;
    EXPECT_EQ(at(image, 0)[0], 0.0f);
    for (int c = 0; c < 3; ++c) {
        // The transparent pixel skips the response curve: its raw 0.3 is normalised directly,
        // giving about 0.46.
        EXPECT_NEAR(at(image, 2)[c], (0.3 - lo) / (hi - lo), 2e-6);
        EXPECT_EQ(at(image, 3)[c], 0.0f);
    }
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(at(image, x)[3], px[x][3]);
}

TEST(ToneMappingPhotoreceptor, ExponentFollowsTheLuminanceRange)
{
    // No black pixel: c = ((ln max - ln world) / (ln max - ln min))^1.4 with its 1.4 power.
    ZImage image = row({{0.1f, 0.1f, 0.1f}, {1.0f, 1.0f, 1.0f}, {8.0f, 8.0f, 8.0f}});
    Record r;
    photoreceptorStatistics(image, r.v);
    const ZImage before(image);
    const double lMin = std::log(double(r.v[RH04MinLum])), lMax = std::log(double(r.v[RH04MaxLum]));
    const double lW = std::log(double(r.v[RH04WorldLum]));
    // The world luminance is about 0.93, so the quotient is near 0.49 and m near 0.56, well inside
    // the limits asserted below.
    const double m = 0.3 + 0.7 * std::pow((lMax - lW) / (lMax - lMin), 1.4);
    ASSERT_GT(m, 0.3);
    ASSERT_LT(m, 1.0);
    // Grey pixels: Y equals the channel value (to rounding), the adaptation is f Y.
    auto response = [&](double C) { return C / (C + std::pow(C, m)); };
    EXPECT_NEAR(r.v[RH04MinCol], response(0.1), 2e-6);
    EXPECT_NEAR(r.v[RH04MaxCol], response(8.0), 2e-6);
    EXPECT_TRUE(sameBytes(image, before));   // statistics leave the picture alone
    photoreceptorOperator(image, r.v);
    EXPECT_NEAR(at(image, 0)[1], 0.0, 2e-6);
    // Worked through, the responses are about 0.266, 0.5 and 0.714, which puts the middle pixel at
    // about 0.52 once the range is stretched to 0..1.
    EXPECT_NEAR(at(image, 1)[1], (response(1.0) - response(0.1)) / (response(8.0) - response(0.1)), 2e-6);
    EXPECT_NEAR(at(image, 2)[1], 1.0, 2e-6);
}

TEST(ToneMapping, OtherModesLeavePictureAndRecordAlone)
{
    for (int mode : {0, 3, 4, -1}) {
        ZImage image = row({{0.5f, 2.0f, 1.0f, 1.0f}, {3.0f, 0.1f, 0.0f, 1.0f}});
        const ZImage before(image);
        Record r;
        // Kept to show that an unknown mode writes no statistics either; both entry points run on
        // the same picture and record before the comparison.
        const Record start = r;
        toneMap(mode, r.v, image);
        toneMapApply(mode, r.v, image);
        EXPECT_TRUE(sameBytes(image, before)) << mode;
        EXPECT_EQ(std::memcmp(r.v, start.v, sizeof(r.v)), 0) << mode;
    }
}

TEST(ToneMapping, PiecesTakeThePanoramaStatistics)
{
    ZImage panorama = row({{0.1f, 0.2f, 0.1f, 1.0f}, {0.4f, 0.5f, 0.3f, 1.0f}});
    ZImage piece = row({{4.0f, 5.0f, 6.0f, 1.0f}});
    for (int mode : {GlobalOperatorMode, PhotoreceptorOperatorMode}) {
        Record r;
        // Mapping happens in place, so each mode works on a copy and the second one still starts
        // from the unmapped panorama.
        ZImage pano(panorama);
        toneMap(mode, r.v, pano);
        const Record stored = r;
        ZImage p(piece);
        // Uses the figures left in the record by the panorama. Its largest luminance under the
        // global weights is 0.41, so samples from 4 up lie far beyond the white point, and beyond
        // the largest response that the photoreceptor operator normalises by.
        toneMapApply(mode, r.v, p);
        EXPECT_EQ(std::memcmp(r.v, stored.v, sizeof(r.v)), 0);
        // Brighter than anything of the panorama: past 1 under either operator.
        for (int c = 0; c < 3; ++c)
            EXPECT_GT(at(p, 0)[c], 1.0f) << mode << c;
    }
}

TEST(ToneMapping, DegenerateStatisticsLeaveThePictureUnchanged)
{
    struct Case
    {
        const char* what;
        std::vector<Pixel> pixels;
        int mode;
    };
    const std::vector<Case> cases = {
        {"all transparent, global", {{0.5f, 0.5f, 0.5f, 0.0f}, {1.0f, 2.0f, 3.0f, 0.0f}}, GlobalOperatorMode},
        {"all transparent, photoreceptor", {{0.5f, 0.5f, 0.5f, 0.0f}, {1.0f, 2.0f, 3.0f, 0.0f}},
         PhotoreceptorOperatorMode},
        {"flat luminance", {{0.5f, 0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}}, PhotoreceptorOperatorMode},
    };
    for (const Case& c : cases) {
        ZImage image = row(c.pixels);
        const ZImage before(image);
        Record r;
        toneMap(c.mode, r.v, image);
        EXPECT_TRUE(sameBytes(image, before)) << c.what;
        // The stored statistics keep the pieces unchanged as well.
        ZImage piece = row({{0.7f, 0.2f, 0.1f, 1.0f}});
        const ZImage pieceBefore(piece);
        // This piece is opaque and would have usable statistics of its own, so leaving it alone
        // must follow from the record.
        toneMapApply(c.mode, r.v, piece);
        EXPECT_TRUE(sameBytes(piece, pieceBefore)) << c.what;
    }
    // Equal smallest and largest outputs.
    ZImage image = row({{0.5f, 0.2f, 0.5f, 1.0f}, {0.1f, 0.9f, 0.3f, 1.0f}});
    const ZImage before(image);
    Record r;
    photoreceptorStatistics(image, r.v);
    // Forced by hand after real statistics, since the normalisation would otherwise divide by a
    // zero range.
    r.v[RH04MaxCol] = r.v[RH04MinCol];
    photoreceptorOperator(image, r.v);
    EXPECT_TRUE(sameBytes(image, before));
}

TEST(Luminance, ThreeLuminancesPerLayout)
{
    // Grey: the value; RGB: all pixels; RGBA: transparent pixels skipped.
    ZImage grey = row({{0.5f}, {2.0f}});
    ZImage rgb = row({{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 1.0f}});
    ZImage rgba = row({{0.0f, 0.0f, 1.0f, 1.0f}, {9.0f, 9.0f, 9.0f, 0.0f}});
    float mn, mx, avg;

    luminanceStatistics(grey, mn, mx, avg);
    EXPECT_EQ(mn, 0.5f);
    EXPECT_EQ(mx, 2.0f);
    // Worked out in float throughout, because the comparison is exact; a double logarithm could
    // differ in the last bit.
    EXPECT_EQ(avg, std::exp((std::log(0.5f + 2.3e-5f) + std::log(2.0f + 2.3e-5f)) / 2.0f));
    // The geometric mean of the two samples, with the smaller offset 1e-5 of this function.
    EXPECT_NEAR(logAverageLuminance(grey), std::sqrt((0.5 + 1e-5) * (2.0 + 1e-5)), 1e-12);

    luminanceStatistics(rgb, mn, mx, avg);
    EXPECT_EQ(mn, 0.2125f);
    EXPECT_EQ(mx, 0.7154f + 0.0721f);
    // Colour samples, not luminances: 1, 0, 0, 0, 1, 1.
    EXPECT_NEAR(logAverageLuminance(rgb), std::exp(3.0 * std::log(1e-5 + 1.0) / 6.0 + 3.0 * std::log(1e-5) / 6.0), 1e-12);

    luminanceStatistics(rgba, mn, mx, avg);
    EXPECT_EQ(mn, 0.0721f);
    EXPECT_EQ(mx, 0.0721f);
    // Only the opaque pixel's samples 0, 0 and 1 count, giving about 4.6e-4; the nines of the
    // transparent pixel would raise it greatly.
    EXPECT_NEAR(logAverageLuminance(rgba), std::exp((2.0 * std::log(1e-5) + std::log(1.0 + 1e-5)) / 3.0), 1e-12);
    EXPECT_EQ(pixelLuminance(rgba, 0, 0), 0.0721f);
    EXPECT_EQ(pixelLuminance(rgba, 1, 0), 0.0f);
    EXPECT_EQ(pixelLuminance(rgb, 1, 0), 0.7154f + 0.0721f);
    EXPECT_EQ(pixelLuminance(grey, 1, 0), 2.0f);
    EXPECT_EQ(pixelLuminance(grey, 2, 0), 0.0f);   // outside

    // Another layout: every pixel counts with Y = 0, no colour sample.
    ZImage bytes(3, 1, ZImage::RGBA, 8, true);
    luminanceStatistics(bytes, mn, mx, avg);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    EXPECT_FLOAT_EQ(avg, 2.3e-5f);
    // No sample was added, so the average is 0 / 0. NaN is unequal even to itself, hence the isnan
    // test.
    EXPECT_TRUE(std::isnan(logAverageLuminance(bytes)));
    EXPECT_EQ(pixelLuminance(bytes, 0, 0), 0.0f);
    // No pixel at all.
    ZImage transparent = row({{1.0f, 1.0f, 1.0f, 0.0f}});
    luminanceStatistics(transparent, mn, mx, avg);
    // The starting values of the search come back untouched, so a smallest value above the largest
    // one marks a picture that gave no luminance.
    EXPECT_EQ(mn, 1e12f);
    EXPECT_EQ(mx, -1e12f);
    EXPECT_TRUE(std::isnan(avg));
}

// ---- beside pfstmo ---------------------------------------------------------------------------

namespace {

// A smooth high-dynamic-range scene: a sky gradient, a bright sun and dark shadows.
ZImage hdrScene(int w, int h)
{
    ZImage image(w, h, ZImage::RGB, 32, true);
    for (int y = 0; y < h; ++y) {
        float* p = reinterpret_cast<float*>(image.line(y));
        for (int x = 0; x < w; ++x, p += 3) {
            // Both coordinates run from 0 to 1 inclusive, so the picture needs at least two
            // columns and two rows.
            const float u = float(x) / float(w - 1), v = float(y) / float(h - 1);
            const float dx = u - 0.7f, dy = v - 0.3f;
            // The sun peaks at 200 and falls to 1/e at a distance of about 0.063, some six columns
            // at a width of 96.
            const float sun = 200.0f * std::exp(-(dx * dx + dy * dy) / 0.004f);
            // The constant 0.02 keeps the darkest corner above zero, so the logarithms stay finite
            // while the scene spans about four powers of ten.
            const float base = 0.02f + 3.0f * u * (1.0f - v) + 0.5f * v * v;
            p[0] = base * (0.8f + 0.4f * v) + sun;
            p[1] = base + 0.9f * sun;
            p[2] = base * (1.2f - 0.4f * u) + 0.7f * sun;
        }
    }
    return image;
}

bool writePfm(const QString& path, const ZImage& rgb)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The sign of the scale line gives the byte order: negative means little-endian. The samples
    // go out in the machine's own order, so the two agree on little-endian machines.
    f.write(QByteArray("PF\n") + QByteArray::number(rgb.width()) + ' ' + QByteArray::number(rgb.height())
            + "\n-1.0\n");
    for (int y = rgb.height() - 1; y >= 0; --y)   // bottom row first
        f.write(reinterpret_cast<const char*>(rgb.line(y)), qint64(rgb.width()) * 12);
    return f.error() == QFile::NoError;
}

bool readPfm(const QString& path, int w, int h, std::vector<float>& rgb)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = f.readAll();
    // The header is three lines long and its text is not parsed: the data starts after the third
    // newline, and the caller must pass the size it expects.
    int newlines = 0, start = 0;
    for (int i = 0; i < all.size() && newlines < 3; ++i)
        if (all[i] == '\n' && ++newlines == 3)
            start = i + 1;
    const qint64 bytes = qint64(w) * h * 12;
    if (newlines < 3 || all.size() - start < bytes)
        return false;
    rgb.resize(std::size_t(w) * h * 3);
    // Turns the bottom-up rows of the file over: of 48 rows, the first one read becomes row 47.
    // The result has no row padding.
    for (int y = 0; y < h; ++y)
        std::memcpy(&rgb[std::size_t(h - 1 - y) * w * 3], all.constData() + start + qint64(y) * w * 12,
                    std::size_t(w) * 12);
    return true;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    // Pearson's coefficient, which ignores scale and offset, so two operators of different overall
    // brightness can still agree. Both lists need the same non-zero length; a constant list gives
    // NaN, which fails the comparison with 0.9.
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(a.size());
    mb /= double(b.size());
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

} // namespace

TEST(ToneMappingBesidePfstmo, OutputLuminanceCorrelates)
{
    if (QStandardPaths::findExecutable("pfstmo_reinhard02").isEmpty()
        || QStandardPaths::findExecutable("pfstmo_reinhard05").isEmpty()
        || QStandardPaths::findExecutable("pfsinpfm").isEmpty())
        GTEST_SKIP() << "pfstmo is not installed: no comparison";
    const int w = 96, h = 48;
    const ZImage scene = hdrScene(w, h);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath("in.pfm"), out = dir.filePath("out.pfm");
    ASSERT_TRUE(writePfm(in, scene));

    struct Case
    {
        int mode;
        QString command;
    };
    // pfstmo's chromatic adaptation weighs the channel value where our saturation weighs the
    // luminance: the same adaptation level takes 1 - saturation there.
    const float brightness = 0.0f, saturation = 0.1f;
    const Case cases[] = {
        {GlobalOperatorMode, QStringLiteral("pfstmo_reinhard02 --key 0.18")},
        {PhotoreceptorOperatorMode, QStringLiteral("pfstmo_reinhard05 --brightness %1 --chromatic %2 --light 1")
                                        .arg(brightness).arg(1.0f - saturation)},
    };
    for (const Case& c : cases) {
        // This form of arg fills the three places in one pass, so a percent sign inside a path is
        // not taken for a placeholder.
        const QString pipe = QStringLiteral("pfsinpfm '%1' | %2 | pfsoutpfm '%3'").arg(in, c.command, out);
        // Both cases write to the same file; removing it keeps the first result from being read as
        // the second.
        QFile::remove(out);
        // With pipefail a failure of any program in the pipe is reported, where bash would
        // otherwise return only the status of the last one.
        ASSERT_EQ(QProcess::execute(QStringLiteral("bash"), {QStringLiteral("-o"), QStringLiteral("pipefail"),
                                                             QStringLiteral("-c"), pipe}),
                  0)
            << pipe.toStdString();
        std::vector<float> theirs;
        ASSERT_TRUE(readPfm(out, w, h, theirs));

        ZImage ours(scene);
        Record r;
        r.v[RH04Brightness] = brightness;
        r.v[RH04Saturation] = saturation;
        toneMap(c.mode, r.v, ours);
        std::vector<double> a, b;
        for (int y = 0; y < h; ++y) {
            const float* p = reinterpret_cast<const float*>(ours.line(y));
            for (int x = 0; x < w; ++x, p += 3) {
                const float* q = &theirs[(std::size_t(y) * w + x) * 3];
                a.push_back(0.2125 * p[0] + 0.7154 * p[1] + 0.0721 * p[2]);
                b.push_back(0.2125 * q[0] + 0.7154 * q[1] + 0.0721 * q[2]);
            }
        }
        const double rho = correlation(a, b);
        EXPECT_GT(rho, 0.9) << c.command.toStdString();
        // Puts the measured figure into the test report, so a drift above the loose limit can be
        // seen without a failure.
        RecordProperty(c.mode == GlobalOperatorMode ? "global_correlation" : "photoreceptor_correlation",
                       QString::number(rho).toStdString());
    }
}

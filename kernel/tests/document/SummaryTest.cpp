/*
 * Checks what a panorama definition derives from its own fields: the info and EXIF texts, the
 * benchmark report, the psd or psb choice, the crop tests and the all-float test. Most tests fill
 * a PanoFixture with picture descriptions, set fields on its definition and compare the returned
 * text or flag; the crop test needs no pictures and uses a bare PanoDef. Where a projection other
 * than the default matters, setProjection swaps the object the definition holds. The wording is
 * compared literally, so a changed label, separator or number format in the kernel fails here.
 */
#include "kernel/tests/PanoDefFixture.h"
#include "ZChronometer.h"
#include "camera/ZProjection.h"

#include <gtest/gtest.h>

namespace {

void setProjection(PanoDef& pano, int id)
{
    // The definition holds a raw owning pointer: the old projection must be deleted before it is
    // overwritten, and release() keeps the temporary smart pointer from deleting the new one.
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(id).release();
}

} // namespace

TEST(PanoSummaryTest, ExifLineOfAFullSphere)
{
    PanoFixture f;
    f.addPicture({"/a/1.jpg", 4000, 3000, 1});
    f.addPicture({"/a/2.jpg", 4000, 3000, 1});
    f.pano->nCols = 8000;
    f.pano->nRows = 4000;
    f.pano->rms = 0.5;
    f.pano->colorEqMode = 1;
    EXPECT_EQ(f.pano->ExifSummary(),
              "Zevra stitching | 2 pictures | Size: 8000 x 4000 | Lens: Fisheye | RMS: 0.50 |"
              " FOV: 360.00 x 180.00 ~ 0.00 | Projection: Spherical | Color: LDR |");
    // Stops at the opening pre tag because the benchmark report follows it, which has its own
    // test.
    EXPECT_TRUE(f.pano->InfoText().startsWith("2 images\nSize: 8000 x 4000\nFOV: 360.00 x 180.00 ~ "
                                              "0.00\nRMS: 0.50\nLens: Fisheye\nProjection: "
                                              "Spherical\nColor: LDR\n\n<pre>"));
}

TEST(PanoSummaryTest, NamesByLensProjectionAndColourMode)
{
    // The texts word the same value differently, so each has its own expectation. Lens 3 is
    // Standard in the info text but Flat in the table and EXIF line; projection 7 is Ortho in one
    // and Orthographic in the other. Projection 9 reads Spherical.
    struct Case { int lens; int projection; int colour; QString info; QString table; QString exif; };
    const Case cases[] = {
        {3, 7, 0, "Lens: Standard\nProjection: Ortho\nColor: None", ">Flat<", " Lens: Flat | RMS: 0.00 | FOV: NA | Projection: Orthographic | Color: None |"},
        {2, 8, 2, "Lens: Equirect\nProjection: Stereo\nColor: HDR", ">Stereographic<", " Lens: Equirectangular | RMS: 0.00 | FOV: NA | Projection: Stereographic | Color: HDR |"},
        {0, 9, 1, "Lens: Standard\nProjection: Spherical\nColor: LDR", ">Standard<", " Lens: Standard | RMS: 0.00 | FOV: NA | Projection: Spherical | Color: LDR |"},
    };
    for (const Case& c : cases) {
        PanoFixture f;
        f.addPicture({"/a/1.jpg", 100, 100, c.lens});
        f.pano->colorEqMode = c.colour;
        setProjection(*f.pano, c.projection);
        EXPECT_TRUE(f.pano->InfoText().contains("FOV: NA\nRMS: 0.00\n" + c.info + "\n\n<pre>")) << c.lens;
        EXPECT_TRUE(f.pano->ShortInfoText().contains(c.table)) << c.lens;
        EXPECT_TRUE(f.pano->ShortInfoText().contains("<TD valign='middle'>NA</TD>")) << c.lens;
        EXPECT_TRUE(f.pano->ExifSummary().endsWith(c.exif)) << c.lens;
    }
}

TEST(PanoSummaryTest, PictureCountWordsAndEmptyPanorama)
{
    PanoFixture f;
    // The table switches to the plural from two pictures on, so zero reads "0 image". InfoText
    // keeps the plural even for one picture.
    EXPECT_TRUE(f.pano->ShortInfoText().contains("<TD valign='middle'>0 image</TD>"));
    EXPECT_TRUE(f.pano->ExifSummary().contains(" Lens: NA |"));
    EXPECT_TRUE(f.pano->InfoText().contains("Lens: NA\n"));
    f.addPicture({"/a/1.jpg"});
    EXPECT_TRUE(f.pano->ShortInfoText().startsWith(
        "<TABLE width='100%' cellpadding='0' border='0'><TR><TD width='40'> <img "
        "src='UI:exif_nb_image.png'/> </TD><TD valign='middle'>1 image</TD></TR>"));
    EXPECT_TRUE(f.pano->InfoText().startsWith("1 images\n"));
    f.addPicture({"/a/2.jpg"});
    EXPECT_TRUE(f.pano->ShortInfoText().contains("<TD valign='middle'>2 images</TD>"));
}

TEST(PanoSummaryTest, BenchmarkReportShowsMeasuredStagesOnly)
{
    PanoFixture f;
    f.addPicture({"/a/1.jpg"});
    EXPECT_TRUE(f.pano->InfoText().endsWith("\n\n<pre></pre>"));

    // The grand total adds up stage totals only: 1500 here, not 2200, because the 700 of warping
    // is already part of rendering. Steps without a value, such as initialization, still print as
    // a zero duration.
    f.pano->benchmark[PanoDef::RenderTotal] = 1500;
    f.pano->benchmark[PanoDef::RenderWarping] = 700;
    const QString text = f.pano->InfoText();
    const QString dashes(69, '-');
    EXPECT_TRUE(text.contains("<pre>" + dashes + "\nTotal benchmark time: "
                              + ZChronometer::durationText(1500) + "\n" + dashes
                              + "\nComputer description\n Operating System  : "));
    EXPECT_TRUE(text.contains(dashes + "\nRendering benchmark: " + ZChronometer::durationText(1500)
                              + "\n Initialization: " + ZChronometer::durationText(0)
                              + "\n Warping: " + ZChronometer::durationText(700) + "\n"));
    EXPECT_TRUE(text.contains(" Temporary data read/write: 0 Bytes/0 Bytes\n</pre>"))
        << text.toStdString();
    // A stage whose total is zero loses its whole section.
    EXPECT_FALSE(text.contains("Detection benchmark"));
    EXPECT_FALSE(text.contains("Previewing benchmark"));

    // A second stage total raises the sum to 1500 + 500 = 2000 and brings its section into the
    // report.
    f.pano->benchmark[PanoDef::DetectionTotal] = 500;
    f.pano->benchmark[PanoDef::DetectionImages] = 6;
    EXPECT_TRUE(f.pano->InfoText().contains("Total benchmark time: " + ZChronometer::durationText(2000)));
    EXPECT_TRUE(f.pano->InfoText().contains("Detection benchmark ( 6 images ): "));
}

TEST(PanoSummaryTest, EstimateRenderSizeChoosesPsdOrPsb)
{
    // The expectations fit four channels and a limit of 2^31 bytes: 23170 x 23170 x 4 = 2147395600
    // stays psd, while 16384 x 16384 x 4 x 2 = 2147483648 reaches the limit and becomes psb. A
    // side of 30000 gives psb although its 1.8e9 bytes would fit. Other types, including
    // upper-case PSD, are left as they are.
    struct Case { QString type; int cols, rows, depth; bool layers, pictures; QString expected; };
    const Case cases[] = {
        {"psd", 30000, 15000, 8, false, false, "psb"},
        {"psb", 1000, 500, 8, false, false, "psd"},
        {"PSD", 90000, 40000, 8, false, false, "PSD"},
        {"tif", 90000, 40000, 8, false, false, "tif"},
        {"psd", 23170, 23170, 8, false, false, "psd"},
        {"psd", 23170, 23170, 8, true, false, "psb"},
        {"psd", 16384, 16384, 16, false, false, "psb"},
        {"psd", 14000, 14000, 8, false, true, "psb"}, // the panorama and two warped pictures
    };
    for (const Case& c : cases) {
        PanoFixture f;
        f.pano->fileType = c.type;
        f.pano->nCols = c.cols;
        f.pano->nRows = c.rows;
        f.pano->fileDepth = c.depth;
        f.pano->outputLayers = c.layers;
        f.pano->outputPictures = c.pictures;
        BlendedLayer layer;
        // For the row with pictures, one image takes 14000 x 14000 x 4 = 784000000 bytes. The
        // panorama and two pictures make 2352000000, above the limit; with a single picture,
        // 1568000000 would still be psd.
        layer.images = {LayerImageEntry(0, 1), LayerImageEntry(1, 1), LayerImageEntry(2, 0)};
        f.pano->layers = {layer};
        EXPECT_EQ(f.pano->EstimateRenderSize(), c.expected) << c.cols << "x" << c.rows;
        // The choice is also written back to the definition, not just returned.
        EXPECT_EQ(f.pano->fileType, c.expected);
    }
}

TEST(PanoSummaryTest, CropPredicates)
{
    // Full coverage needs a minimum below 0.01 and a maximum above 0.99, both exclusive. Reaching
    // the top or bottom is stricter: 0.00999999 and 0.995 still count as full but touch neither
    // edge. Projection 1 can only be full in width and projection 6 only in height. Comparisons
    // with NAN are false, so that row guards against conditions rewritten in negated form.
    struct Case { int projection; double x0, x1, y0, y1; bool full360, full180, top, bottom; };
    const Case cases[] = {
        {0, 0.0, 1.0, 0.0, 1.0, true, true, true, true},
        {0, 0.00999999, 0.995, 0.00999999, 0.995, true, true, false, false},
        {0, 0.01, 1.0, 0.01, 1.0, false, false, false, true},
        {0, 0.0, 0.99, 0.0, 0.99, false, false, true, false},
        {1, 0.0, 1.0, 0.0, 1.0, true, false, false, false},
        {6, 0.0, 1.0, 0.0, 1.0, false, true, false, false},
        {0, NAN, NAN, NAN, NAN, false, false, false, false},
    };
    for (const Case& c : cases) {
        PanoDef pano(0);
        setProjection(pano, c.projection);
        pano.xnMin = c.x0;
        pano.xnMax = c.x1;
        pano.ynMin = c.y0;
        pano.ynMax = c.y1;
        EXPECT_EQ(pano.IsFull360(), c.full360) << c.projection << " " << c.x0;
        EXPECT_EQ(pano.IsFull180(), c.full180) << c.projection << " " << c.x0;
        EXPECT_EQ(pano.CropReachesTop(), c.top) << c.projection << " " << c.x0;
        EXPECT_EQ(pano.CropReachesBottom(), c.bottom) << c.projection << " " << c.x0;
    }
}

TEST(PanoSummaryTest, AllPicturesFloat)
{
    PanoFixture f;
    // With no pictures the answer is true, as no picture contradicts it; one picture of 16 bits is
    // enough to make it false.
    EXPECT_TRUE(f.pano->AllPicturesFloat());
    f.addPicture({"/a/1.exr", 10, 10, 0, 32});
    EXPECT_TRUE(f.pano->AllPicturesFloat());
    f.addPicture({"/a/2.tif", 10, 10, 0, 16});
    EXPECT_FALSE(f.pano->AllPicturesFloat());
}

// The motion-curve item painted into a picture: densifying dense and sparse curves, the value
// range, the bars of one and two curves, the peak rule, the polyline with its zero line, the
// grid and the cases that draw nothing.

#include "timeline/QMLMotionVisualizer.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

const QColor kWhite(255, 255, 255);
const QColor kBlue(0, 0, 255);

// One frame per column: 100 fps at 10 ms per pixel (column x shows frame x).
void oneFramePerColumn(QMLMotionVisualizer& item, int width, int height)
{
    // The duration holds 100 frames, far more than the columns of the pictures here (at most 6),
    // so what a column shows depends on the curve and the zoom.
    item.setWidth(width);
    item.setHeight(height);
    item.setLineWidth(width);
    item.setDuration(1000);
    item.setMotionFps(100);
    item.setTimePerPixel(10);
    item.setForegroundColor(kBlue);
}

QImage render(QMLMotionVisualizer& item)
{
    // RGB32 has no alpha, so a painted opaque colour reads back unchanged and the tests can
    // compare pixels for equality.
    QImage image(int(item.width()), int(item.height()), QImage::Format_RGB32);
    image.fill(kWhite);
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}

// Counts the pixels of column x that match the colour exactly, wherever they are; for a bar of one
// colour this is its height in pixels.
int coloured(const QImage& image, int x, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        n += image.pixelColor(x, y) == colour;
    return n;
}

bool blank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != kWhite)
                return false;
    return true;
}

QVariantList list(std::initializer_list<double> values)
{
    QVariantList l;
    for (double v : values)
        l.append(v);
    return l;
}

TEST(MotionVisualizer, DefaultsAndTheHoldOfSparseRecords)
{
    QMLMotionVisualizer item;
    EXPECT_EQ(item.style(), 1);
    EXPECT_EQ(item.nbCurves(), 1);
    EXPECT_EQ(item.sparseHold(), 40);
    EXPECT_TRUE(item.fastNearestDraw());
    EXPECT_TRUE(item.flags() & QQuickItem::ItemHasContents);
    struct Case { double fps; int hold; };
    // The expected holds fit fps / 3 cut to a whole number, plus 1, and never under 2: 25 gives 8
    // + 1 = 9, while 1 gives 0 + 1, raised to 2.
    for (const Case c : {Case{30, 11}, Case{0, 2}, Case{60, 21}, Case{1, 2}, Case{25, 9}}) {
        item.setMotionFps(c.fps);
        EXPECT_EQ(item.sparseHold(), c.hold) << c.fps;
    }
    item.setCurve(list({1, 2}));
    EXPECT_TRUE(item.curve().isEmpty());
}

TEST(MotionVisualizer, TwoDenseCurvesDrawGreyThenDarkBars)
{
    QMLMotionVisualizer item;
    oneFramePerColumn(item, 4, 30);
    item.setNbCurves(2);
    // Values are interleaved by frame: frame 0 is (1, 2) and frame 1 is (3, 4). Over the range 1
    // to 4 and 30 rows, the value 2 gives (2 - 1) / 3 * 30 = 10 rows.
    item.setCurve(list({1, 2, 3, 4}));
    EXPECT_EQ(item.samples(), (QVector<double>{1, 2, 3, 4}));
    EXPECT_EQ(item.minValue(), 1);
    EXPECT_EQ(item.maxValue(), 4);

    const QImage image = render(item);
    const QColor grey(120, 120, 120), dark(45, 45, 45);
    // Frame 0: curve 0 at the minimum (no bar), curve 1 a third of the height.
    EXPECT_EQ(coloured(image, 0, dark), 10);
    EXPECT_EQ(coloured(image, 0, grey), 0);
    // Frame 1: the dark full bar covers the grey two-thirds bar.
    EXPECT_EQ(coloured(image, 1, dark), 30);
    // No frame 2.
    EXPECT_EQ(coloured(image, 2, kWhite), 30);
}

TEST(MotionVisualizer, FixedBoundsScaleTheBar)
{
    QMLMotionVisualizer item;
    oneFramePerColumn(item, 2, 40);
    item.setMinValue(0);
    item.setMaxValue(20);
    // With the range 0 to 20 over 40 rows, 10 fills 20 rows, while 30 would need 60 and stops at
    // 40.
    item.setCurve(list({10, 30}));
    EXPECT_EQ(item.maxValue(), 20) << "a fixed bound is kept";
    const QImage image = render(item);
    EXPECT_NEAR(coloured(image, 0, kBlue), 20, 1);
    EXPECT_EQ(coloured(image, 1, kBlue), 40) << "clamped to the height";
}

TEST(MotionVisualizer, SparseRecordsAreHeldThenZero)
{
    QMLMotionVisualizer item;
    item.setNbCurves(2);
    item.setSparseX(true);
    item.setMotionFps(30);
    // A sparse record is a frame number followed by one value per curve. This one puts (5, 7) on
    // frame 10, held for 11 frames (10 to 20) at 30 fps; the 10 frames before it give 20 zeros.
    item.setCurve(list({10, 5, 7}));
    QVector<double> expected(20, 0.0);
    for (int f = 10; f <= 20; ++f)
        expected << 5 << 7;
    EXPECT_EQ(item.samples(), expected);

    // A later record cuts the hold short, a gap is zeros, and two records on one frame keep
    // the later one.
    item.setNbCurves(1);
    item.setMotionFps(3);  // hold 2
    item.setCurve(list({1, 4, 2, 6, 6, 8, 6, 9}));
    EXPECT_EQ(item.samples(), (QVector<double>{0, 4, 6, 6, 0, 0, 9, 9}));
    EXPECT_EQ(item.maxValue(), 9);
    // The zeros filled in for frame 0 and the gap at frames 4 and 5 do not count for the range, or
    // the minimum would be 0.
    EXPECT_EQ(item.minValue(), 4);

    item.setCurve(list({3}));  // shorter than one record
    EXPECT_TRUE(item.samples().isEmpty());
}

TEST(MotionVisualizer, RangeOfAConstantCurveAndCasesThatDrawNothing)
{
    QMLMotionVisualizer item;
    oneFramePerColumn(item, 4, 20);
    item.setCurve(list({3, 3, 3}));
    render(item);
    EXPECT_EQ(item.minValue(), 3);
    // A flat curve gets a maximum one above its minimum, so the range never has a zero span to
    // divide by. The all-zero curve below keeps 0 and draws nothing.
    EXPECT_EQ(item.maxValue(), 4);

    item.setCurve(list({0, 0, 0}));
    EXPECT_TRUE(blank(render(item)));
    EXPECT_EQ(item.maxValue(), 0);

    item.setCurve(list({1, 5, 9}));
    // Shows that this curve is drawable, so the blank picture that follows comes from the time per
    // pixel alone. At 0.01 ms the four columns span 0.04 ms of a 10 ms frame.
    ASSERT_FALSE(blank(render(item)));
    item.setTimePerPixel(0.01);
    EXPECT_TRUE(blank(render(item)));
    item.setTimePerPixel(10);
    item.setCurve(QVariantList());
    EXPECT_TRUE(blank(render(item)));
}

TEST(MotionVisualizer, PeakBetweenColumnsShowsWithoutNearestDraw)
{
    QMLMotionVisualizer item;
    oneFramePerColumn(item, 4, 20);
    item.setTimePerPixel(30);  // column x shows frame 3x
    item.setMinValue(0);
    item.setMaxValue(1);
    QVariantList samples;
    // The single peak is on frame 4, between frame 3 (column 1) and frame 6 (column 2). With the
    // full search, column 2 also answers for the frames after 3.
    for (int f = 0; f < 12; ++f)
        samples << (f == 4 ? 1.0 : 0.0);
    item.setCurve(samples);

    EXPECT_EQ(coloured(render(item), 2, kBlue), 0) << "nearest frames only: no bar";
    item.setFastNearestDraw(false);
    const QImage image = render(item);
    EXPECT_EQ(coloured(image, 2, kBlue), 20);
    EXPECT_EQ(coloured(image, 1, kBlue), 0) << "frame 3 holds no peak";
}

TEST(MotionVisualizer, PolylineIsClampedAndCrossedByTheZeroLine)
{
    QMLMotionVisualizer item;
    oneFramePerColumn(item, 3, 20);
    item.setStyle(0);
    // The range -1 to 1 puts zero at row 10 of 20. The value -1 falls on row 20, just below the
    // picture, and is moved to row 19.
    item.setCurve(list({-1, 1, -1}));
    const QImage image = render(item);
    const QColor red(255, 0, 0);
    EXPECT_EQ(image.pixelColor(0, 10), red);
    EXPECT_EQ(image.pixelColor(2, 10), red);
    EXPECT_EQ(image.pixelColor(0, 19), kBlue) << "the minimum is raised into the picture";
    EXPECT_EQ(image.pixelColor(1, 0), kBlue);
}

TEST(MotionVisualizer, GridDotsEveryOtherPixel)
{
    QMLMotionVisualizer item;
    oneFramePerColumn(item, 6, 40);
    item.setStyle(2);  // no curve
    item.setYTicks(1);
    item.setCurve(list({0, 4}));
    const QImage image = render(item);
    // Four units over 40 rows make 10 rows per tick, so 1, 2 and 3 land on rows 30, 20 and 10. The
    // count of 3 below shows that the ends of the range, 0 and 4, get no dots.
    for (int y : {30, 20, 10}) {
        EXPECT_EQ(image.pixelColor(0, y), QColor(Qt::black)) << y;
        EXPECT_EQ(image.pixelColor(4, y), QColor(Qt::black)) << y;
        EXPECT_EQ(image.pixelColor(1, y), kWhite) << y;
    }
    EXPECT_EQ(coloured(image, 0, QColor(Qt::black)), 3);
}

} // namespace

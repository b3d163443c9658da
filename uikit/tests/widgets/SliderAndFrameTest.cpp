/*
 * Checks two widgets through their public calls. The slider tests pin an exponential scale in
 * which position p stands for exp(p / 30), the way back from a value to a position or histogram
 * bin, the timing of the float signal, and single pixels of the rendered histogram. The frame test
 * compares the rectangle handed to a paint callback with the area the picture fills.
 */
#include "widgets/ZuiFramePixmap.h"
#include "widgets/ZuiSliderExpoScaler.h"

#include "testing/TestSupport.h"
#include "uikit/tests/UiKitTestSupport.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

TEST(ExpoSlider, SetValueTruncatesSilently)
{
    ZuiSliderExpoScaler s;
    QSignalSpy floatChanged(&s, qOverload<float>(&ZuiSliderExpoScaler::valueChanged));
    QSignalSpy intChanged(&s, qOverload<int>(&QSlider::valueChanged));
    // The expected position is ln(v) * 30 cut toward zero and held to -90..90: 20 gives 89.87 and
    // so 89, 0.5 gives -20.79 and so -20, 0.04 gives about -96 and stops at -90. Zero and negative
    // values, which have no logarithm, belong at the low end.
    const struct {
        float v;
        int position;
    } cases[] = {
        {1.0f, 0}, {20.0f, 89}, {25.0f, 90}, {0.04f, -90}, {std::exp(3.0f), 90}, {2.0f, 20}, {0.5f, -20},
        {0.0f, -90}, {-1.0f, -90},
    };
    for (const auto& c : cases) {
        s.setValue(c.v);
        EXPECT_EQ(s.sliderPosition(), c.position) << c.v;
    }
    EXPECT_EQ(floatChanged.count(), 0);
    EXPECT_EQ(intChanged.count(), 0);

    // The qualified call sets the integer position directly, past the float overload.
    s.QSlider::setValue(30);
    const float read = s.value();
    EXPECT_FLOAT_EQ(read, 2.7182817f);
    // exp(1) as a float lies just below e, so ln(v) * 30 comes out just under 30 and is cut to 29.
    s.setValue(read);
    EXPECT_EQ(s.sliderPosition(), 29) << "truncation loses a step";
    EXPECT_EQ(s.minimum(), -90);
    EXPECT_EQ(s.maximum(), 90);
}

TEST(ExpoSlider, OneSignalAfterTheMovesStop)
{
    ZuiSliderExpoScaler s;
    s.setOrientation(Qt::Horizontal);
    s.show();
    QSignalSpy changed(&s, qOverload<float>(&ZuiSliderExpoScaler::valueChanged));
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(&s, Qt::Key_Right);
    EXPECT_EQ(s.sliderPosition(), 30);
    // The slider has moved by 30 but the float signal is held back; wait() runs the event loop
    // until it arrives with exp(30 / 30).
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(changed.wait(2000));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_NEAR(changed[0][0].toFloat(), 2.71828f, 1e-5);
}

TEST(ExpoSlider, SamplesFallInTheirBins)
{
    // 180 bins cover ln v from -3 to 3, 30 to a unit, so ln 1 = 0 falls in bin 90. Samples beyond
    // the range count in bin 0 or 179.
    EXPECT_EQ(ZuiSliderExpoScaler::binOf(1.0f), 90);
    EXPECT_EQ(ZuiSliderExpoScaler::binOf(std::exp(-3.0f)), 0);
    EXPECT_EQ(ZuiSliderExpoScaler::binOf(0.001f), 0);
    EXPECT_EQ(ZuiSliderExpoScaler::binOf(std::exp(3.0f)), 179);
    EXPECT_EQ(ZuiSliderExpoScaler::binOf(1000.0f), 179);
    ZuiSliderExpoScaler s;
    s.setScale({1.0f, 1.0f, std::exp(-3.0f), std::exp(3.0f)});
    EXPECT_EQ(s.binCount(90), 2);
    EXPECT_EQ(s.binCount(0), 1);
    EXPECT_EQ(s.binCount(179), 1);
    EXPECT_EQ(s.largestBinCount(), 2);
    s.setScale({});
    EXPECT_EQ(s.largestBinCount(), 0);
}

TEST(ExpoSlider, PictureShowsTicksBracketsAndHistogram)
{
    ZuiSliderExpoScaler s;
    s.setOrientation(Qt::Horizontal);
    s.resize(181, 20);
    s.setScale({std::exp(-1.0f), std::exp(1.0f), 1.0f});
    const QImage picture = s.histogramPicture().toImage();
    ASSERT_EQ(picture.size(), QSize(181, 20));
    // Ticks at ln v = -3..3: x = 0, 30, ..., 180, from y = 14 down.
    for (int x : {0, 30, 60, 150, 180})
        EXPECT_EQ(picture.pixelColor(x, 18), QColor(255, 255, 255)) << x;
    EXPECT_EQ(picture.pixelColor(45, 18).alpha(), 0);
    EXPECT_EQ(picture.pixelColor(30, 13).alpha(), 0) << "ticks start below the middle";
    // Brackets at the smallest (x 60.3, opening right) and largest sample (x 120.7, opening left).
    EXPECT_EQ(picture.pixelColor(62, 0), QColor(255, 0, 0, 123));
    EXPECT_EQ(picture.pixelColor(118, 19), QColor(255, 0, 0, 123));
    EXPECT_EQ(picture.pixelColor(66, 0).alpha(), 0);
    // Histogram: a filled bar at bin 90 above the baseline y = 6, nothing above it elsewhere.
    EXPECT_EQ(picture.pixelColor(90, 3), QColor(0, 0, 0, 123));
    EXPECT_EQ(picture.pixelColor(100, 3).alpha(), 0);

    s.show();
    const QImage enabled = s.grab().toImage();
    EXPECT_TRUE(enabled.save(ztest::reviewPath(QStringLiteral("expo_slider.png"))));
    EXPECT_EQ(enabled.pixelColor(30, 18), QColor(255, 255, 255));
    s.setEnabled(false);
    const QImage disabled = s.grab().toImage();
    EXPECT_TRUE(disabled.save(ztest::reviewPath(QStringLiteral("expo_slider_disabled.png"))));
    EXPECT_NE(disabled.pixelColor(30, 18), QColor(255, 255, 255));
    EXPECT_NE(disabled.pixelColor(62, 0), enabled.pixelColor(62, 0));

    s.resize(361, 30);
    EXPECT_EQ(s.histogramPicture().size(), QSize(361, 30)) << "a resize renders again";
}

namespace {
// The paint callback is a plain function pointer and cannot carry state, so the rectangle comes
// back through this global.
QRect g_drawnRect;
// The diagonal is drawn over the picture, so the pixels tested for picture colour have to lie away
// from it.
void recordRect(QPainter& p, const QRect& r)
{
    g_drawnRect = r;
    p.setPen(Qt::yellow);
    p.drawLine(r.topLeft(), r.bottomRight());
}
} // namespace

TEST(PixmapFrame, PaintsIntoContentsAndCallsBack)
{
    ZuiFramePixmap frame;
    frame.setFrameStyle(QFrame::Box | QFrame::Plain);
    frame.setLineWidth(2);
    frame.resize(100, 60);
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 255));
    frame.setImage(img);
    frame.setPaintCallback(&recordRect);
    frame.show();
    QImage shot = frame.grab().toImage();
    EXPECT_EQ(g_drawnRect, frame.contentsRect());
    EXPECT_EQ(shot.pixelColor(90, 10), QColor(0, 0, 255)) << "stretched over the contents";

    frame.setKeepAspectRatio(true);
    shot = frame.grab().toImage();
    // The contents are 96 x 56 from (2, 2). A square picture fits as 56 x 56, and half of the
    // spare 40 pixels moves it right to x = 22.
    EXPECT_EQ(g_drawnRect, QRect(22, 2, 56, 56));
    EXPECT_NE(shot.pixelColor(10, 30), QColor(0, 0, 255));
    EXPECT_EQ(shot.pixelColor(30, 40), QColor(0, 0, 255));

    QSignalSpy dbl(&frame, &ZuiFramePixmap::doubleClicked);
    QTest::mouseDClick(&frame, Qt::LeftButton);
    EXPECT_EQ(dbl.count(), 1);
}

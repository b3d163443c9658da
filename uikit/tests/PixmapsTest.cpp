/*
 * Checks the helpers that load, fade, scale and measure pixmaps whose pixel count differs from
 * their logical size by the device pixel ratio. Icon loading needs real files and depends on the
 * screen, so it is tried in this process and, for ratio 2, in a second run of the same executable.
 * The other helpers get pixmaps built in memory with a chosen ratio, which makes their rounding
 * testable on any screen.
 */
#include "ZuiPixmaps.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An opaque icon file of the given logical size, with an "@2x" variant of twice the pixels.
QString writeIcon(const QTemporaryDir& dir, int size)
{
    // The variants differ in colour, red for the plain file and blue for "@2x", so a test can tell
    // which one was loaded.
    const QString path = dir.filePath(QStringLiteral("icon.png"));
    QImage one(size, size, QImage::Format_ARGB32);
    one.fill(QColor(200, 30, 30));
    QImage two(2 * size, 2 * size, QImage::Format_ARGB32);
    two.fill(QColor(30, 30, 200));
    EXPECT_TRUE(one.save(path));
    EXPECT_TRUE(two.save(dir.filePath(QStringLiteral("icon@2x.png"))));
    return path;
}

// Width and height are device pixels: 32 at ratio 2.0 shows as 16 logical units.
QPixmap opaquePixmap(int w, int h, qreal ratio)
{
    QPixmap pm(w, h);
    pm.fill(QColor(10, 200, 10));
    pm.setDevicePixelRatio(ratio);
    return pm;
}

// The coordinates count device pixels, since toImage() keeps the full pixel grid.
int alphaAt(const QPixmap& pm, int x, int y)
{
    return qAlpha(pm.toImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

} // namespace

// Runs in a process of its own with the screen scaled by 2 (the ratio is fixed when the
// application starts): the parent starts it and checks that it passed.
TEST(HighDpiPixmap, AtScreenRatioTwo)
{
    if (qGuiApp->devicePixelRatio() != 2.0) {
        // Stops endless recursion: a child that still lacks ratio 2 finds the variable set and
        // fails instead of starting another child.
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("ZUI_TEST_SCALED_CHILD")) << "the scale factor did not apply";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZUI_TEST_SCALED_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=HighDpiPixmap.AtScreenRatioTwo")});
        ASSERT_TRUE(child.waitForFinished(-1));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // The exit code alone is not enough, as a filter that matches no test also ends with 0.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        return;
    }
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString icon = writeIcon(dir, 16);

    const QPixmap full = highDpiPixmap(icon);
    EXPECT_EQ(full.devicePixelRatio(), 2.0);
    EXPECT_EQ(full.size(), QSize(32, 32));
    EXPECT_EQ(highDpiRect(full), QRect(0, 0, 16, 16));
    EXPECT_EQ(QColor(full.toImage().pixel(3, 3)), QColor(30, 30, 200)) << "the @2x variant is used";

    const QPixmap faded = highDpiPixmap(icon, 128);
    EXPECT_EQ(faded.size(), QSize(32, 32));
    EXPECT_EQ(faded.devicePixelRatio(), 2.0);
    EXPECT_NEAR(alphaAt(faded, 10, 10), 128, 1);

    // The size asked for is logical, so 20 becomes 20 * 2 = 40 pixels. A size with a zero or
    // negative side is ignored, and the file's own 16 * 2 = 32 pixels remain.
    const QPixmap scaled = highDpiPixmap(icon, 255, QSize(20, 20));
    EXPECT_EQ(scaled.size(), QSize(40, 40));
    EXPECT_EQ(highDpiPixmap(icon, 255, QSize(16, 16)).size(), QSize(32, 32));
    EXPECT_EQ(highDpiPixmap(icon, 255, QSize(0, 16)).size(), QSize(32, 32));
    EXPECT_EQ(highDpiPixmap(icon, 255, QSize(16, -1)).size(), QSize(32, 32));
}

TEST(HighDpiPixmap, MissingFileGivesNullPixmap)
{
    EXPECT_TRUE(highDpiPixmap(QStringLiteral("/nonexistent/icon.png")).isNull());
    // Also asks for fading and scaling, so the null pixmap has to come through those options too.
    EXPECT_TRUE(highDpiPixmap(QStringLiteral("UI:no-such-icon.png"), 128, QSize(16, 16)).isNull());
}

TEST(HighDpiPixmap, PlainScreenUsesTheFileAsItIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString icon = writeIcon(dir, 16);
    // Relies on a screen ratio of 1, where 8 logical units are 8 pixels.
    const QPixmap pm = highDpiPixmap(icon, 255, QSize(8, 8));
    EXPECT_EQ(pm.devicePixelRatio(), 1.0);
    EXPECT_EQ(pm.size(), QSize(8, 8));
}

TEST(PixmapWithOpacity, KeepsPixelsAndWholeRatio)
{
    // A fractional ratio is cut to its whole part, 2.75 to 2.0, while the pixels stay 30 x 20; the
    // logical size therefore grows, at 1.5 from 20 units wide to 30.
    const struct {
        int alpha;
        qreal ratio;
        qreal expectedRatio;
        int expectedAlpha;
    } cases[] = {
        {128, 2.0, 2.0, 128}, {128, 1.5, 1.0, 128}, {0, 1.0, 1.0, 0}, {255, 3.0, 3.0, 255}, {51, 2.75, 2.0, 51},
    };
    for (const auto& c : cases) {
        QPixmap pm = opaquePixmap(30, 20, c.ratio);
        pixmapWithOpacity(pm, c.alpha);
        EXPECT_EQ(pm.size(), QSize(30, 20)) << c.ratio;
        EXPECT_EQ(pm.devicePixelRatio(), c.expectedRatio) << c.ratio;
        EXPECT_NEAR(alphaAt(pm, 0, 0), c.expectedAlpha, 1) << c.alpha;
        // The far corner catches a fade that covers just the logical area, which at ratio 2 would
        // end at 15 x 10.
        EXPECT_NEAR(alphaAt(pm, 29, 19), c.expectedAlpha, 1) << c.alpha;
    }
}

TEST(HighDpiScaled, ScalesByRatioRoundingHalfUp)
{
    // The third case gives 11 * 1.5 = 16.5, so 17, and 7 * 1.5 = 10.5, so 11. The last one shows
    // that the aspect ratio is not kept.
    const struct {
        QSize pixels;
        qreal ratio;
        QSize logical;
        QSize expectedPixels;
    } cases[] = {
        {QSize(32, 32), 2.0, QSize(16, 16), QSize(32, 32)},
        {QSize(32, 32), 2.0, QSize(10, 5), QSize(20, 10)},
        {QSize(30, 15), 1.5, QSize(11, 7), QSize(17, 11)},
        {QSize(15, 45), 1.0, QSize(40, 8), QSize(40, 8)},
    };
    for (const auto& c : cases) {
        const QPixmap scaled = highDpiScaled(opaquePixmap(c.pixels.width(), c.pixels.height(), c.ratio), c.logical);
        EXPECT_EQ(scaled.size(), c.expectedPixels) << c.ratio;
        EXPECT_EQ(scaled.devicePixelRatio(), c.ratio);
    }
}

TEST(HighDpiRect, DividesByRatioRoundingHalfUp)
{
    // Halves go up: 21 / 2 = 10.5 gives 11 and 5 / 2 = 2.5 gives 3, while 31 / 1.5 = 20.67 gives
    // 21.
    const struct {
        QSize pixels;
        qreal ratio;
        QRect expected;
    } cases[] = {
        {QSize(32, 32), 2.0, QRect(0, 0, 16, 16)},
        {QSize(21, 5), 2.0, QRect(0, 0, 11, 3)},
        {QSize(31, 15), 1.5, QRect(0, 0, 21, 10)},
        {QSize(7, 9), 1.0, QRect(0, 0, 7, 9)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(highDpiRect(opaquePixmap(c.pixels.width(), c.pixels.height(), c.ratio)), c.expected) << c.ratio;
}

// Icons drawn for the theme: under the light theme a picture drawn white or light grey (for the
// dark theme's panels) is drawn dark enough to stand out of the light panel (#ececec) by 3:1 or
// more, its coloured parts as they were; coloured and dark pictures, and every picture under the
// dark theme, are drawn as they are.

#include "ZuiThemeIcons.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double channel(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c)
{
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double ratio(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const QRgb kPanel = qRgb(0xec, 0xec, 0xec);

// A 32 x 32 picture: a smoothed triangle of the body colour, with a bar of the accent colour
// across it when the accent is valid.
QImage glyph(const QColor& body, const QColor& accent = QColor())
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(6, 4);
    triangle.lineTo(28, 16);
    triangle.lineTo(6, 28);
    triangle.closeSubpath();
    p.fillPath(triangle, body);
    if (accent.isValid())
        p.fillRect(QRect(4, 14, 24, 4), accent);
    return image;
}

// The picture drawn over the panel, as a button shows it.
QImage onPanel(const QImage& picture)
{
    QImage shown(picture.size(), QImage::Format_RGB32);
    shown.fill(kPanel);
    QPainter(&shown).drawImage(0, 0, picture);
    return shown;
}

// The colour of the picture's strokes on the panel: the one a quarter of its drawn pixels reach.
QRgb strokes(const QImage& picture)
{
    const QImage shown = onPanel(picture);
    std::vector<std::pair<double, QRgb>> drawn;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb c = shown.pixel(x, y);
            if (ratio(c, kPanel) > 1.05)
                drawn.push_back({ratio(c, kPanel), c});
        }
    if (drawn.empty())
        return kPanel;
    std::sort(drawn.begin(), drawn.end());
    return drawn[drawn.size() * 3 / 4].second;
}

bool samePixels(const QImage& a, const QImage& b)
{
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

class ThemeIcons : public ::testing::Test
{
protected:
    void TearDown() override { zuiSetLightTheme(false); }

    QIcon iconOf(const QImage& picture)
    {
        const QString path = dir.filePath(QStringLiteral("icon%1.png").arg(++files));
        EXPECT_TRUE(picture.save(path));
        return zuiThemeIcon(path);
    }

    static QImage drawn(const QIcon& icon, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off)
    {
        return icon.pixmap(QSize(32, 32), mode, state).toImage().convertToFormat(QImage::Format_ARGB32);
    }

    QTemporaryDir dir;
    int files = 0;
};

TEST_F(ThemeIcons, LightPicturesAreDrawnDarkOnlyUnderTheLightTheme)
{
    struct Case
    {
        const char* name;
        QColor body;
        QColor accent;
        bool turnsDark;
    };
    const Case cases[] = {
        {"white", Qt::white, QColor(), true},
        {"light grey", QColor(0xd0, 0xd0, 0xd0), QColor(), true},
        {"light grey with an orange bar", QColor(0xd0, 0xd0, 0xd0), QColor(0xe0, 0x8a, 0x1e), true},
        {"mid grey", QColor(0xa0, 0xa0, 0xa0), QColor(), true},
        {"dark grey", QColor(0x50, 0x50, 0x50), QColor(), false},
        {"orange", QColor(0xe0, 0x8a, 0x1e), QColor(), false},
        {"blue with a white bar", QColor(0x30, 0x60, 0xd0), Qt::white, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage picture = glyph(c.body, c.accent);
        const QIcon icon = iconOf(picture);

        zuiSetLightTheme(false);
        EXPECT_TRUE(samePixels(drawn(icon), picture));

        zuiSetLightTheme(true);
        const QImage light = drawn(icon);
        EXPECT_EQ(zuiIsLightPicture(picture), c.turnsDark);
        if (!c.turnsDark) {
            EXPECT_TRUE(samePixels(light, picture));
            continue;
        }
        EXPECT_LT(ratio(strokes(picture), kPanel), 3.0);
        EXPECT_GE(ratio(strokes(light), kPanel), 3.0) << QColor(strokes(light)).name().toStdString();
        // The shape and its smoothed edges are kept; a coloured part keeps its colour.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QRgb before = picture.pixel(x, y);
                const QRgb after = light.pixel(x, y);
                ASSERT_EQ(qAlpha(after), qAlpha(before)) << x << "," << y;
                if (c.accent.isValid() && qAlpha(before) == 255 && QColor(before) == c.accent)
                    ASSERT_EQ(QColor(after), c.accent) << x << "," << y;
            }
    }
}

TEST_F(ThemeIcons, IconsFollowTheThemeChosenAfterThem)
{
    const QImage picture = glyph(Qt::white);
    const QIcon icon = iconOf(picture);
    const QIcon copy = icon;
    zuiSetLightTheme(true);
    EXPECT_GE(ratio(strokes(drawn(copy)), kPanel), 3.0);
    zuiSetLightTheme(false);
    EXPECT_TRUE(samePixels(drawn(copy), picture));
}

TEST_F(ThemeIcons, StatesAndTheDisabledLookAreKept)
{
    // Off a triangle, on a square: each state keeps its own picture.
    QImage square(32, 32, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    QPainter(&square).fillRect(QRect(8, 8, 16, 16), Qt::white);
    const QString off = dir.filePath(QStringLiteral("off.png"));
    const QString on = dir.filePath(QStringLiteral("on.png"));
    ASSERT_TRUE(glyph(Qt::white).save(off));
    ASSERT_TRUE(square.save(on));
    QIcon states;
    states.addFile(off, QSize(), QIcon::Normal, QIcon::Off);
    states.addFile(on, QSize(), QIcon::Normal, QIcon::On);
    const QIcon icon = zuiThemeIcon(states);
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(QIcon::Normal, QIcon::Off), states.availableSizes(QIcon::Normal, QIcon::Off));

    zuiSetLightTheme(true);
    const QImage onDrawn = drawn(icon, QIcon::Normal, QIcon::On);
    EXPECT_EQ(qAlpha(onDrawn.pixel(9, 9)), 255);
    EXPECT_EQ(qAlpha(onDrawn.pixel(4, 4)), 0);
    EXPECT_GE(ratio(onDrawn.pixel(16, 16), kPanel), 3.0);
    const QImage offDrawn = drawn(icon, QIcon::Normal, QIcon::Off);
    EXPECT_EQ(qAlpha(offDrawn.pixel(9, 9)), 255);
    EXPECT_EQ(qAlpha(offDrawn.pixel(22, 9)), 0);

    // Disabled: fainter than the enabled picture, yet drawn darker than the panel, not white.
    const QRgb enabled = strokes(drawn(icon));
    const QRgb disabled = strokes(drawn(icon, QIcon::Disabled));
    EXPECT_LT(luminance(disabled), luminance(kPanel));
    EXPECT_GT(luminance(disabled), luminance(enabled));

    // A null icon stays null, so that a button shows its text.
    EXPECT_TRUE(zuiThemeIcon(QIcon()).isNull());
}

} // namespace

#include "ZuiThemeIcons.h"

#include <QApplication>
#include <QColor>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace {

bool g_lightTheme = false;

// The light theme's panels (#ececec) and what a picture drawn on them must reach.
constexpr double kPanelLuminance = 0.8388;
constexpr double kContrast = 3.0;
// A grey drawn lighter than this does not reach kContrast on the panel.
constexpr double kLightestReadable = (kPanelLuminance + 0.05) / kContrast - 0.05;

// A pixel whose channels spread by up to kGrey is grey; from kColoured up it is coloured; between,
// it is partly both (the smoothed edges between a picture's grey and coloured parts).
constexpr int kGrey = 32;
constexpr int kColoured = 80;

// Turned over, white becomes #202020 (the light theme's text) and black #b9b9b9.
constexpr double kDarkest = 32.0 / 255.0;
constexpr double kSpan = 0.6;

double channel(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c)
{
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// How grey the pixel is: 1 grey, 0 coloured.
double greyness(QRgb c)
{
    const int spread = std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)});
    return std::clamp(double(kColoured - spread) / (kColoured - kGrey), 0.0, 1.0);
}

QRgb turnedOver(QRgb c)
{
    QColor colour(c);
    qreal h, s, l, a;
    colour.getHslF(&h, &s, &l, &a);
    colour.setHslF(h, s, kDarkest + (1.0 - l) * kSpan, 1.0);
    return colour.rgb();
}

// Draws the icon's pictures for the theme chosen at the time they are drawn.
class ThemeIconEngine : public QIconEngine
{
public:
    explicit ThemeIconEngine(const QIcon& icon) : m_icon(icon) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        if (!zuiLightTheme())
            return m_icon.pixmap(size, mode, state);
        // A disabled look is made from the dark picture, as the style makes it for any icon.
        const bool makeDisabled = mode == QIcon::Disabled && m_icon.availableSizes(QIcon::Disabled, state).isEmpty();
        const QPixmap source = m_icon.pixmap(size, makeDisabled ? QIcon::Normal : mode, state);
        if (source.isNull())
            return source;
        const QString key =
            QStringLiteral("zui_theme_icon_%1_%2").arg(source.cacheKey()).arg(makeDisabled ? 1 : 0);
        QPixmap drawn;
        if (QPixmapCache::find(key, &drawn))
            return drawn;
        const QImage picture = source.toImage();
        if (!zuiIsLightPicture(picture)) {
            drawn = makeDisabled ? m_icon.pixmap(size, mode, state) : source;
        } else {
            drawn = QPixmap::fromImage(zuiPictureForLightTheme(picture));
            drawn.setDevicePixelRatio(source.devicePixelRatio());
            if (makeDisabled) {
                QStyleOption option;
                option.palette = QGuiApplication::palette();
                drawn = QApplication::style()->generatedIconPixmap(QIcon::Disabled, drawn, &option);
            }
        }
        QPixmapCache::insert(key, drawn);
        return drawn;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        painter->drawPixmap(rect, drawn);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_icon.actualSize(size, mode, state);
    }

    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        m_icon.addPixmap(pixmap, mode, state);
    }

    void addFile(const QString& file, const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        m_icon.addFile(file, size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override
    {
        return m_icon.availableSizes(mode, state);
    }

    QString iconName() const override { return m_icon.name(); }
    QString key() const override { return QStringLiteral("ZuiThemeIconEngine"); }
    QIconEngine* clone() const override { return new ThemeIconEngine(m_icon); }

    void virtual_hook(int id, void* data) override
    {
        if (id == QIconEngine::IsNullHook) {
            *reinterpret_cast<bool*>(data) = m_icon.isNull();
            return;
        }
        QIconEngine::virtual_hook(id, data);
    }

private:
    QIcon m_icon;
};

} // namespace

void zuiSetLightTheme(bool light)
{
    g_lightTheme = light;
}

bool zuiLightTheme()
{
    return g_lightTheme;
}

QIcon zuiThemeIcon(const QString& file)
{
    return zuiThemeIcon(QIcon(file));
}

QIcon zuiThemeIcon(const QIcon& icon)
{
    if (icon.isNull())
        return icon;
    return QIcon(new ThemeIconEngine(icon));
}

bool zuiIsLightPicture(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    double drawn = 0;
    double grey = 0;
    double greyLight = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double weight = qAlpha(line[x]) / 255.0;
            if (weight <= 0)
                continue;
            const double g = weight * greyness(line[x]);
            drawn += weight;
            grey += g;
            greyLight += g * luminance(line[x]);
        }
    }
    // Mostly coloured pictures keep their colours; a grey that reads on the panel stays.
    if (drawn <= 0 || grey < 0.5 * drawn)
        return false;
    return greyLight / grey > kLightestReadable;
}

QImage zuiPictureForLightTheme(const QImage& picture)
{
    if (!zuiIsLightPicture(picture))
        return picture;
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            if (qAlpha(c) == 0)
                continue;
            const double g = greyness(c);
            if (g <= 0)
                continue;
            const QRgb dark = turnedOver(c);
            const auto mix = [g](int from, int to) { return int(std::lround(from + (to - from) * g)); };
            line[x] = qRgba(mix(qRed(c), qRed(dark)), mix(qGreen(c), qGreen(dark)), mix(qBlue(c), qBlue(dark)),
                            qAlpha(c));
        }
    }
    return image;
}

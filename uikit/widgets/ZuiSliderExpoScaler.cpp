/*
 * Turns a linear slider into a logarithmic one and draws a histogram of sample values behind it. A
 * position change restarts a single-shot timer, and its timeout emits the float value, so a drag
 * is reported once. Samples are counted into 180 logarithmic bins, from which a picture is drawn
 * and kept; painting only copies that picture and lets the base slider draw on top. New samples or
 * a new size redraw the picture.
 */
#include "widgets/ZuiSliderExpoScaler.h"

#include <QPainter>
#include <QPolygonF>
#include <QResizeEvent>

#include <cmath>
#include <limits>

ZuiSliderExpoScaler::ZuiSliderExpoScaler(QWidget* parent)
    : QSlider(parent)
{
    setRange(-90, 90);
    setScale(QVector<float>());
    connect(this, &QSlider::valueChanged, this, &ZuiSliderExpoScaler::onValueChanged);
    m_editionTimer.setSingleShot(true);
    m_editionTimer.setInterval(200);
    connect(&m_editionTimer, &QTimer::timeout, this, &ZuiSliderExpoScaler::onEditionFinished);
}

float ZuiSliderExpoScaler::value() const
{
    return std::exp(float(QSlider::value()) / 30.0f);
}

void ZuiSliderExpoScaler::setValue(float v)
{
    // With signals blocked, QSlider's own valueChanged doesn't reach onValueChanged, so a value
    // set by code doesn't start the timer.
    const bool blocked = blockSignals(true);
    // Outside the slider's range (and for v <= 0) the position is bounded to -90..90.
    const double position = std::trunc(std::log(double(v)) * 30.0);
    // Bounding comes before the cast because infinity, from v = 0, has no int value; a negative v
    // gives NaN and takes the minimum. For v = 2, 20.79 is cut to 20, which value() reads back as
    // about 1.95.
    const int p = std::isnan(position) ? minimum() : int(qBound(-1000.0, position, 1000.0));
    QSlider::setValue(p);
    blockSignals(blocked);
}

void ZuiSliderExpoScaler::onValueChanged(int)
{
    // Starting a running timer begins its 200 ms again.
    m_editionTimer.start();
}

void ZuiSliderExpoScaler::onEditionFinished()
{
    emit valueChanged(value());
}

int ZuiSliderExpoScaler::binOf(float v)
{
    // Adding 0.5 before truncating rounds to the nearest bin: v = 1 gives 90, and v = e^3 gives
    // 180, which is bounded to the last bin, 179.
    const float scaled = float((std::log(v) + 3.0f) * 30.0f);
    const double b = std::trunc(double(scaled) + 0.5);
    if (std::isnan(b))
        return 0;
    return int(qBound(0.0, b, 179.0));
}

void ZuiSliderExpoScaler::setScale(const QVector<float>& samples)
{
    // Both limits start at the far end so that the first positive sample replaces them.
    m_smallest = std::numeric_limits<float>::max();
    m_largest = 0.0f;
    m_largestBin = 0;
    std::fill(std::begin(m_bins), std::end(m_bins), 0);
    for (float v : samples) {
        m_smallest = std::min(m_smallest, v);
        m_largest = std::max(m_largest, v);
        const int b = binOf(v);
        ++m_bins[b];
        m_largestBin = std::max(m_largestBin, m_bins[b]);
    }
    render();
}

void ZuiSliderExpoScaler::render()
{
    const int W = width(), H = height();
    QPixmap picture(qMax(1, W), qMax(1, H));
    picture.fill(Qt::transparent);
    // Without samples the largest bin is 0 and the picture stays transparent; this also keeps the
    // division by m_largestBin below valid.
    if (m_largestBin > 0 && W > 0 && H > 0) {
        QPainter p(&picture);
        const auto xOf = [W](float v) { return (std::log(double(v)) + 3.0) * W / 6.0; };

        p.setPen(QColor(255, 0, 0, 123));
        p.setBrush(Qt::NoBrush);
        const double xs = xOf(m_smallest), xl = xOf(m_largest);
        p.drawPolyline(QPolygonF({QPointF(xs + 4, 0), QPointF(xs, 0), QPointF(xs, H - 1), QPointF(xs + 4, H - 1)}));
        p.drawPolyline(QPolygonF({QPointF(xl - 4, 0), QPointF(xl, 0), QPointF(xl, H - 1), QPointF(xl - 4, H - 1)}));

        // Bars use the upper half: at H = 40 the baseline is y = 16, the fullest bin reaches y = 0
        // and the ticks below start at y = 24.
        const int B = H / 2 - 4;
        QPolygonF histogram;
        histogram.reserve(361);
        histogram << QPointF(0, B);
        for (int i = 0; i < 180; ++i) {
            const double y = B - double(B) * m_bins[i] / m_largestBin;
            // Two points per bin make a flat step centred on i, matching the rounding in binOf.
            histogram << QPointF((i - 0.5) * W / 180.0, y) << QPointF((i + 0.5) * W / 180.0, y);
        }
        p.setPen(QColor(0, 0, 0, 255));
        p.setBrush(QColor(0, 0, 0, 123));
        p.drawPolygon(histogram, Qt::OddEvenFill);

        p.setPen(QColor(255, 255, 255, 255));
        p.setBrush(Qt::NoBrush);
        for (int k = -3; k <= 3; ++k) {
            // Seven ticks mark e^-3 to e^3; k = -3 falls on x = 0 and k = 3 on W - 1, so both end
            // ticks stay inside the picture.
            const double x = (3.0 * W + k * (W - 1.0) - 3.0) / 6.0;
            p.drawLine(QPointF(x, H / 2 + 4), QPointF(x, H));
        }
    }
    m_picture = picture;
    update();
}

void ZuiSliderExpoScaler::paintEvent(QPaintEvent* event)
{
    // A disabled slider shows no histogram.
    if (isEnabled()) {
        QPainter p(this);
        p.drawPixmap(rect(), m_picture);
    }
    QSlider::paintEvent(event);
}

void ZuiSliderExpoScaler::resizeEvent(QResizeEvent* event)
{
    render();
    QSlider::resizeEvent(event);
}

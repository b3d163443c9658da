#include "timeline/QMLMotionVisualizer.h"

#include <QPainter>
#include <QtQml>

#include <algorithm>
#include <cmath>

QMLMotionVisualizer::QMLMotionVisualizer(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
}

void QMLMotionVisualizer::registerQmlType()
{
    qmlRegisterType<QMLMotionVisualizer>("com.zevra", 1, 0, "MotionVisualizer");
}

void QMLMotionVisualizer::setStart(double s)
{
    m_start = s;
    update();
}

void QMLMotionVisualizer::setTimePerPixel(double t)
{
    m_timePerPixel = t;
    update();
}

void QMLMotionVisualizer::setMotionFps(double fps)
{
    m_motionFps = fps;
    m_sparseHold = std::max(int(fps / 3.0 + 0.5), 1) + 1;
}

void QMLMotionVisualizer::setMinValue(double v)
{
    m_minValue = v;
    m_minFixed = true;
}

void QMLMotionVisualizer::setMaxValue(double v)
{
    m_maxValue = v;
    m_maxFixed = true;
}

void QMLMotionVisualizer::widen(double v)
{
    if (!m_maxFixed && v > m_maxValue)
        m_maxValue = v;
    if (!m_minFixed && v < m_minValue)
        m_minValue = v;
}

void QMLMotionVisualizer::setCurve(const QVariantList& list)
{
    m_samples.clear();
    if (list.isEmpty()) {
        update();
        return;
    }
    if (!m_maxFixed)
        m_maxValue = -1e50;
    if (!m_minFixed)
        m_minValue = 1e50;
    const int nb = std::max(m_nbCurves, 1);

    if (!m_sparseX) {
        m_samples.reserve(list.size());
        for (const QVariant& element : list) {
            const double v = element.toDouble();
            m_samples.append(v);
            widen(v);
        }
    } else {
        const int record = nb + 1;
        const int n = list.size() / record;
        QVector<double> values(nb, 0.0);    // record i - 1's values
        const QVector<double> zeros(nb, 0.0);
        qint64 f = 0;
        for (int i = 0; i <= n; ++i) {
            qint64 x = 0;
            if (i < n) {
                for (int c = 0; c < nb; ++c)
                    widen(list.at(i * record + 1 + c).toDouble());
                x = qint64(list.at(i * record).toDouble() + 0.5);
            }
            int held = 0;
            for (; f < x; ++f, ++held)
                m_samples += (i >= 1 && held < m_sparseHold) ? values : zeros;
            if (i == n && n >= 1)
                for (; held < m_sparseHold; ++held)
                    m_samples += values;
            if (i < n)
                for (int c = 0; c < nb; ++c)
                    values[c] = list.at(i * record + 1 + c).toDouble();
        }
    }
    update();
}

void QMLMotionVisualizer::paint(QPainter* painter)
{
    if (m_samples.isEmpty() || m_motionFps == 0.0 || m_duration <= 0.0 || m_maxValue == 0.0 ||
        m_timePerPixel < 0.02 || m_timePerPixel > 1e20)
        return;
    if (m_maxValue == m_minValue)
        m_maxValue += 1.0;

    const double h = height();
    const double range = m_maxValue - m_minValue;
    const double minValue = m_minValue;
    auto norm = [minValue, range](double v) { return (v - minValue) / range; };
    const double start = m_start, tpp = m_timePerPixel, fps = m_motionFps;
    auto frameAt = [start, tpp, fps](int x) { return qint64(((x + start) * tpp + 1.0) * fps / 1000.0); };
    const int nb = std::max(m_nbCurves, 1);
    const qint64 size = m_samples.size();
    const double* samples = m_samples.constData();

    if (m_yTicks > 0.0 && m_maxValue > m_yTicks) {
        painter->setPen(m_gridColor);
        for (int k = 1; k * m_yTicks < m_maxValue; ++k) {
            const int y = int(h * (1.0 - norm(k * m_yTicks)));
            for (int x = 0; x < m_lineWidth; x += 2)
                painter->drawPoint(x, y);
        }
    }

    if (m_style == 1 && nb > 1) {
        const QPen first(QColor(120, 120, 120));
        const QPen others(QColor(45, 45, 45));
        for (int x = 0; x < m_lineWidth; ++x) {
            const qint64 frame = frameAt(x);
            for (int c = 0; c < nb; ++c) {
                const qint64 index = qint64(nb) * frame + c;
                if (index < 0 || index >= size)
                    continue;
                painter->setPen(c == 0 ? first : others);
                const double b = std::min(h * norm(samples[index]), h);
                painter->drawLine(x, int(h), x, int(h - b));
            }
        }
    } else {
        for (int c = 0; c < nb; ++c) {
            painter->setPen(m_foregroundColor);
            qint64 previous = -1;
            QPoint last;
            bool hasLast = false;
            for (int x = 0; x < m_lineWidth; ++x) {
                const qint64 index = c + frameAt(x) * nb;
                if (index < 0 || index >= size)
                    continue;
                if (m_style == 1) {
                    double v = norm(samples[index]);
                    if (!m_fastNearestDraw && previous >= 0 && previous < index - 1)
                        for (qint64 j = previous + 1; j <= index; ++j)
                            v = std::max(v, norm(samples[j]));
                    v = std::max(0.0, std::min(1.0, v));
                    painter->drawLine(QLineF(x, h, x, (1.0 - v) * h));
                } else if (m_style == 0) {
                    int y = int(h * (1.0 - norm(samples[index])));
                    if (y < 0)
                        y = 0;
                    if (y >= h)
                        y = int(h + 0.5) - 1;
                    const QPoint point(x, y);
                    if (hasLast)
                        painter->drawLine(last, point);
                    last = point;
                    hasLast = true;
                }
                previous = index;
            }
        }
    }

    if (m_style == 0) {
        painter->setPen(QColor(255, 0, 0));
        const int y = int(h * (1.0 - norm(0.0)));
        painter->drawLine(0, y, int(m_lineWidth - 1), y);
    }
}

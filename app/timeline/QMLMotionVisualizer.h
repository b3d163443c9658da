#pragma once
// The timeline's curve plot: a flat list holding one or more interleaved curves, densified once
// into per-frame samples, painted one column per pixel of the visible window as bars or a
// polyline, with optional dotted value grid lines.

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QVector>

class QMLMotionVisualizer : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QVariantList curve READ curve WRITE setCurve NOTIFY curveChanged)
    Q_PROPERTY(double start READ start WRITE setStart)
    Q_PROPERTY(double timePerPixel READ timePerPixel WRITE setTimePerPixel)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth)
    Q_PROPERTY(double duration READ duration WRITE setDuration)
    Q_PROPERTY(double motionFps READ motionFps WRITE setMotionFps)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor foregroundColor READ foregroundColor WRITE setForegroundColor)
    Q_PROPERTY(int style READ style WRITE setStyle)
    Q_PROPERTY(int nbCurves READ nbCurves WRITE setNbCurves)
    Q_PROPERTY(double minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(bool sparseX READ sparseX WRITE setSparseX)
    Q_PROPERTY(double yTicks READ yTicks WRITE setYTicks)
    Q_PROPERTY(bool fastNearestDraw READ fastNearestDraw WRITE setFastNearestDraw)

public:
    explicit QMLMotionVisualizer(QQuickItem* parent = nullptr);

    // Registers the item as "MotionVisualizer" of "com.zevra" 1.0.
    static void registerQmlType();

    QVariantList curve() const { return QVariantList(); }
    void setCurve(const QVariantList& list);
    double start() const { return m_start; }
    void setStart(double s);
    double timePerPixel() const { return m_timePerPixel; }
    void setTimePerPixel(double t);
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double w) { m_lineWidth = w; }
    double duration() const { return m_duration; }
    void setDuration(double d) { m_duration = d; }
    double motionFps() const { return m_motionFps; }
    void setMotionFps(double fps);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& c) { m_backgroundColor = c; }
    QColor foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const QColor& c) { m_foregroundColor = c; }
    int style() const { return m_style; }
    void setStyle(int s) { m_style = s; }
    int nbCurves() const { return m_nbCurves; }
    void setNbCurves(int n) { m_nbCurves = n; }
    double minValue() const { return m_minValue; }
    void setMinValue(double v);
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double v);
    bool sparseX() const { return m_sparseX; }
    void setSparseX(bool s) { m_sparseX = s; }
    double yTicks() const { return m_yTicks; }
    void setYTicks(double t) { m_yTicks = t; }
    bool fastNearestDraw() const { return m_fastNearestDraw; }
    void setFastNearestDraw(bool f) { m_fastNearestDraw = f; }
    int sparseHold() const { return m_sparseHold; }
    const QVector<double>& samples() const { return m_samples; }

    void paint(QPainter* painter) override;

signals:
    void curveChanged();

private:
    void widen(double v);

    QVector<double> m_samples;
    double m_maxValue = -1e50;
    double m_minValue = 1e50;
    bool m_maxFixed = false;
    bool m_minFixed = false;
    double m_start = 0.0;
    double m_timePerPixel = 0.0;
    double m_lineWidth = 0.0;
    double m_duration = 0.0;
    double m_motionFps = 0.0;
    QColor m_backgroundColor;
    QColor m_foregroundColor;
    QColor m_gridColor{Qt::black};
    int m_style = 1;
    int m_nbCurves = 1;
    bool m_sparseX = false;
    int m_sparseHold = 40;
    double m_yTicks = 0.0;
    bool m_fastNearestDraw = true;
};

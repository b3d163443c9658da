#pragma once
// A slider whose position p stands for e^(p / 30), from e^-3 to e^3. It shows the distribution of
// a set of sample values behind the handle and reports a new value 200 ms after the user stopped
// moving it, not once per step.

#include <QPixmap>
#include <QSlider>
#include <QTimer>
#include <QVector>

class ZuiSliderExpoScaler : public QSlider
{
    Q_OBJECT
public:
    explicit ZuiSliderExpoScaler(QWidget* parent = nullptr);

    float value() const;
    // Rebuilds the histogram from positive sample values.
    void setScale(const QVector<float>& samples);

    // The histogram bin of a sample value: trunc((ln v + 3) x 30 + 0.5) within 0..179.
    static int binOf(float v);
    int binCount(int bin) const { return m_bins[bin]; }
    int largestBinCount() const { return m_largestBin; }
    const QPixmap& histogramPicture() const { return m_picture; }

public slots:
    // Moves the handle to trunc(ln v x 30) without any signal.
    void setValue(float v);
    void onValueChanged(int position);
    void onEditionFinished();

signals:
    void valueChanged(float value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();

    QPixmap m_picture;
    QTimer m_editionTimer;
    float m_smallest = 0.0f;
    float m_largest = 0.0f;
    int m_largestBin = 0;
    int m_bins[180] = {};
};

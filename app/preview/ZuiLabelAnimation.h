#pragma once
// A label cycling through a list of pictures at a fixed interval: the preview's busy indicator.

#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QTimer>

class ZuiLabelAnimation : public QLabel
{
    Q_OBJECT
public:
    // Shows ":/UI/iconwait_01.png" to ":/UI/iconwait_12.png" at 100 ms per frame.
    explicit ZuiLabelAnimation(QWidget* parent = nullptr);

    // Replaces the frames by the files' pictures (restarting from the first) and restarts the
    // timer with the interval; the label takes the first frame's size.
    void setFrames(const QStringList& files, int intervalMs);
    // Scales every frame by the factor (rounded, aspect kept, smooth).
    void scaleFrames(double factor);
    void setRunning(bool running);
    // The animation runs exactly while the label is shown.
    void setVisible(bool visible) override;

    const QList<QPixmap>& frames() const { return m_frames; }
    int nextIndex() const { return m_index; }
    bool isRunning() const { return m_timer.isActive(); }
    int interval() const { return m_interval; }

public slots:
    void changeImage();

private:
    QList<QPixmap> m_frames;
    int m_index = 0;
    QTimer m_timer;
    int m_interval = 100;
};

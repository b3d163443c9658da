/*
 * Plays a list of pictures by letting a timer call changeImage(), which shows the next one and
 * wraps round. Visibility drives the timer, while setFrames() and scaleFrames() also fix the
 * label's size.
 */
#include "preview/ZuiLabelAnimation.h"

#include <cmath>

ZuiLabelAnimation::ZuiLabelAnimation(QWidget* parent) : QLabel(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &ZuiLabelAnimation::changeImage);
    QStringList files;
    // Two digits padded with zero: 3 gives iconwait_03.png.
    for (int i = 1; i <= 12; ++i)
        files << QStringLiteral(":/UI/iconwait_%1.png").arg(i, 2, 10, QLatin1Char('0'));
    setFrames(files, 100);
}

void ZuiLabelAnimation::setFrames(const QStringList& files, int intervalMs)
{
    m_timer.stop();
    m_frames.clear();
    for (const QString& f : files)
        m_frames << QPixmap(f);
    m_index = 0;
    m_interval = intervalMs;
    m_timer.start(m_interval);
    if (!m_frames.isEmpty()) {
        setMinimumSize(m_frames.first().size());
        resize(m_frames.first().size());
    }
}

// Works on the current frames, so calls add up: 0.5 twice leaves a quarter of the size. Null
// pictures are skipped.
void ZuiLabelAnimation::scaleFrames(double factor)
{
    for (QPixmap& p : m_frames) {
        if (p.isNull())
            continue;
        const QSize s(int(std::lround(p.width() * factor)), int(std::lround(p.height() * factor)));
        p = p.scaled(s, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (!m_frames.isEmpty()) {
        setMinimumSize(m_frames.first().size());
        resize(m_frames.first().size());
    }
}

void ZuiLabelAnimation::setRunning(bool running)
{
    if (running && !m_frames.isEmpty())
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

// show() and hide() end up here too. m_index is kept, so the cycle resumes where it stopped.
void ZuiLabelAnimation::setVisible(bool visible)
{
    if (visible) {
        if (!m_frames.isEmpty())
            m_timer.start(m_interval);
    } else {
        m_timer.stop();
    }
    QLabel::setVisible(visible);
}

void ZuiLabelAnimation::changeImage()
{
    if (m_frames.isEmpty())
        return;
    // m_index names the next frame; after the last of 12 it is 12 and returns to 0 here.
    if (m_index >= m_frames.size())
        m_index = 0;
    setPixmap(m_frames.at(m_index));
    ++m_index;
}

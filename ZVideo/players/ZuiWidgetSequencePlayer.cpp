/*
 * Shows single frames of an opened file: setVideo() opens the decoder and sets the time range, and
 * seek() turns a time into a frame index, reads that frame and hands it to the picture frame.
 * Releasing the slider reads nothing here; it emits onSeek, and the picture changes when seek() is
 * called.
 */
#include "players/ZuiWidgetSequencePlayer.h"

#include "players/ZuiFrameVideoPlayerVlc.h"

#include "ZImage.h"
#include "ZMessageConnector.h"
#include "ZuiDialogSeam.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSlider>
#include <QTime>

#include <algorithm>
#include <cmath>

ZuiWidgetSequencePlayer::ZuiWidgetSequencePlayer(QWidget* parent) : ZuiWidgetVideoPlayerInterface(parent)
{
    setWindowTitle(tr("Form"));
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    videoPlayer = new ZuiFrameVideoPlayerVlc(this);
    videoPlayer->setObjectName(QStringLiteral("videoPlayer"));
    videoPlayer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    gridLayout->addWidget(videoPlayer, 0, 0);
    horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    labelCurrentTime = new QLabel(tr("00:00:00"), this);
    labelCurrentTime->setObjectName(QStringLiteral("labelCurrentTime"));
    seekSlider = new QSlider(Qt::Horizontal, this);
    seekSlider->setObjectName(QStringLiteral("seekSlider"));
    labelTime = new QLabel(tr("00:00:00"), this);
    labelTime->setObjectName(QStringLiteral("labelTime"));
    horizontalLayout->addWidget(labelCurrentTime);
    horizontalLayout->addWidget(seekSlider);
    horizontalLayout->addWidget(labelTime);
    gridLayout->addLayout(horizontalLayout, 1, 0);

    connect(seekSlider, &QSlider::sliderReleased, this, &ZuiWidgetSequencePlayer::onManualSeek);
    ZMessageConnector::connectError(m_decoder.messageConnector(), this, SLOT(onDecodingError(QString)));
}

ZuiWidgetSequencePlayer::~ZuiWidgetSequencePlayer() = default;

QString ZuiWidgetSequencePlayer::timeText(qint64 milliseconds)
{
    // QTime wraps at midnight, so 25 hours would read 01:00:00.
    return QTime(0, 0).addMSecs(int(milliseconds)).toString(QStringLiteral("HH:mm:ss"));
}

void ZuiWidgetSequencePlayer::setVideo(const QString& path, bool)
{
    m_decoder.open(path, 0);
    const int n = m_decoder.frameCount(0);
    const double f = m_decoder.frameRate(0);
    qint64 length = 0;
    // 100 frames at 25 per second give 4000 - 1 = 3999 ms, a time that still lies inside the last
    // frame. Without a frame count or a rate the length stays 0.
    if (n > 0 && f > 0)
        length = qint64(std::trunc(double(n) * 1000.0 / f - 1.0));
    labelTime->setText(timeText(length));
    seekSlider->setMaximum(int(std::max<qint64>(0, length)));
    // This resets the label and the slider but reads no frame; the old picture stays until the
    // next seek().
    tick(0);
}

void ZuiWidgetSequencePlayer::setPlayable(bool playable)
{
    seekSlider->setEnabled(playable);
}

void ZuiWidgetSequencePlayer::play() {}

void ZuiWidgetSequencePlayer::pause() {}

void ZuiWidgetSequencePlayer::seek(qint64 milliseconds)
{
    const double f = m_decoder.frameRate(0);
    // The added millisecond makes up for times cut to whole milliseconds. At 30 frames per second
    // frame 1 starts at 33.3 ms: for 33 ms, 34 x 30 / 1000 = 1.02 gives frame 1, where 33 would
    // give 0.99 and frame 0.
    const int index = int(std::trunc(double(m_seekOffset + milliseconds + 1) * f / 1000.0));
    const ZImage frame = m_decoder.readFrame(index, 0);
    m_frameIndex = index;
    // A frame that could not be read clears the picture, so the previous one is not taken for the
    // frame at this time.
    if (frame.isEmpty())
        m_picture = QImage();
    else
        frame.toQImage(m_picture);
    videoPlayer->setImage(m_picture);
    tick(milliseconds + m_seekOffset);
    update();
}

void ZuiWidgetSequencePlayer::setSeekOffset(qint64 milliseconds)
{
    m_seekOffset = milliseconds;
}

void ZuiWidgetSequencePlayer::setMuted(bool) {}

void ZuiWidgetSequencePlayer::onDecodingError(QString message)
{
    zui::MessageBoxRequest box;
    box.parent = this;
    box.icon = QMessageBox::Critical;
    box.title = tr("Decoding error");
    box.text = message;
    box.buttons = QMessageBox::Ok;
    zui::messageBox(box);
}

void ZuiWidgetSequencePlayer::onManualSeek()
{
    // The slider counts from the start of the file, while seek() adds the offset itself. With an
    // offset of 2000, slider value 5000 is sent as 3000.
    emit onSeek(std::max<qint64>(0, seekSlider->value() - m_seekOffset));
}

void ZuiWidgetSequencePlayer::tick(qint64 milliseconds)
{
    labelCurrentTime->setText(timeText(milliseconds));
    seekSlider->setValue(int(milliseconds));
}

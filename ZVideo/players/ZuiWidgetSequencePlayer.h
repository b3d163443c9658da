#pragma once
// The frame-accurate viewer of picture-sequence descriptions (.zvi), which libvlc does not
// read: it shows single frames read through the decoder facade, seeks and does not play.

#include "decode/ZVideoDecoderPipeline.h"
#include "widgets/ZuiWidgetVideoPlayerInterface.h"

#include <QImage>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QSlider;
class ZuiFrameVideoPlayerVlc;

class ZuiWidgetSequencePlayer : public ZuiWidgetVideoPlayerInterface
{
    Q_OBJECT
public:
    explicit ZuiWidgetSequencePlayer(QWidget* parent = nullptr);
    ~ZuiWidgetSequencePlayer() override;

    QImage currentPicture() const { return m_picture; }
    // The frame index the last seek read.
    int currentFrameIndex() const { return m_frameIndex; }

    // Milliseconds as "HH:mm:ss", counted from 00:00:00.
    static QString timeText(qint64 milliseconds);

public slots:
    // Opens the file with the decoder facade (a failure reaches onDecodingError) and shows its
    // length, trunc(frames x 1000 / rate - 1) ms.
    void setVideo(const QString& path, bool keepPosition) override;
    void setPlayable(bool playable) override;
    void play() override;
    void pause() override;
    // Reads the frame trunc((offset + t + 1) x rate / 1000) and shows it.
    void seek(qint64 milliseconds) override;
    void setSeekOffset(qint64 milliseconds) override;
    void setMuted(bool muted) override;
    void onDecodingError(QString message);
    void onManualSeek();
    void tick(qint64 milliseconds);

signals:
    void endOfPlay();

private:
    QGridLayout* gridLayout;
    ZuiFrameVideoPlayerVlc* videoPlayer;
    QHBoxLayout* horizontalLayout;
    QLabel* labelCurrentTime;
    QSlider* seekSlider;
    QLabel* labelTime;

    ZVideoDecoderPipeline m_decoder;
    qint64 m_seekOffset = 0;
    QImage m_picture;
    int m_frameIndex = -1;
};

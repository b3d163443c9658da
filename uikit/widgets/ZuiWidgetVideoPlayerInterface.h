#pragma once
// What the application asks of every preview player widget (the video players and the
// picture-sequence player implement it).

#include <QString>
#include <QWidget>
#include <QtGlobal>

class ZuiWidgetVideoPlayerInterface : public QWidget
{
    Q_OBJECT
public:
    explicit ZuiWidgetVideoPlayerInterface(QWidget* parent = nullptr) : QWidget(parent) {}
    ~ZuiWidgetVideoPlayerInterface() override = default;

public slots:
    // Shows the video of the file; with keepPosition the player does not go back to the start.
    virtual void setVideo(const QString& path, bool keepPosition) = 0;
    // Whether the user may play and seek.
    virtual void setPlayable(bool playable) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Pauses the player and moves it to the time plus its offsets.
    virtual void seek(qint64 milliseconds) = 0;
    // Offset in milliseconds added to every later seek of the player.
    virtual void setSeekOffset(qint64 milliseconds) = 0;
    virtual void setMuted(bool muted) = 0;

signals:
    // A position the user chose, in milliseconds without the seek offset.
    void onSeek(qint64 milliseconds);
    void positionChanged(qint64 milliseconds);
};

#pragma once
// What the application asks of every preview player widget (the video players and the
// picture-sequence player implement it).

#include <QtGlobal>

class ZuiWidgetVideoPlayerInterface
{
public:
    virtual ~ZuiWidgetVideoPlayerInterface() = default;

    // Offset in milliseconds added to every later seek of the player.
    virtual void setSeekOffset(qint64 milliseconds) = 0;
    // Pauses the player and moves it to the time plus its offsets.
    virtual void seek(qint64 milliseconds) = 0;
};

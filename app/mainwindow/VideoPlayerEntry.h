#pragma once
// One input video's preview player as the main window keeps it, by the video's path.

#include <QtGlobal>

class ZuiWidgetVideoPlayerInterface;

struct VideoPlayerEntry
{
    // The video's player widget (not owned by the entry).
    ZuiWidgetVideoPlayerInterface* player = nullptr;
    // The video's length in milliseconds as the project records it.
    qint64 length = 0;
    // The synchronisation delay last applied to the player, in milliseconds.
    qint64 delay = 0;
};

#pragma once
// Settings of the clip players: hardware decoding, no sound, and the extra arguments of the
// player instance and of each medium. One record is published while the application runs
// (globalLibVlcSettings); the start-up loads it and the shut-down stores it.

#include <QStringList>

struct LibVlcSettings
{
    bool hardwareDecoding = false;
    bool disableAudio = false;  // "vlc/disableAudio": the players play no sound
    QStringList customInstanceArguments;
    QStringList customMediaOptions;
};

// The published record; null before the start-up creates it and after the shut-down.
extern LibVlcSettings* globalLibVlcSettings;

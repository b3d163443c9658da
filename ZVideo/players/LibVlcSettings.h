#pragma once
// The options with which the embedded libvlc player creates its process-wide libvlc instance.
// Four of them are kept under "vlc/"; whether the custom instance arguments are used is never
// stored.

#include <QString>

class KernelSettingsWriter;
class ZSettingsManager;

class LibVlcSettings
{
public:
    // Starts from a copy of the process-wide record (all five fields; the defaults without one),
    // then reads the four keys with the copied values as defaults.
    void load(const ZSettingsManager& settings);
    void save(KernelSettingsWriter& writer) const;

    bool hardwareDecoding = false;
    bool disableAudio = false;
    // Arguments separated by ",", each handed to libvlc as one argument.
    QString customInstanceArguments;
    QString customMediaOptions;
    bool useCustomInstanceArguments = false;
};

// The process-wide record, made by the video library's start-up; null before.
extern LibVlcSettings* globalLibVlcSettings;

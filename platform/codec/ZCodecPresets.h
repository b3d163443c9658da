#pragma once
// The encoding presets the codec layer offers, by name: picture size, container, H.264 profile
// and level, the frame rates it takes in the PAL and NTSC standards, bit rates and the sound it
// writes. The video library builds its preset list from these.

#include <string>
#include <vector>

struct CodecPreset
{
    std::string name;
    std::string container; // "mp4" or "mpegts"
    std::string profile;   // "baseline", "main", "high"
    int levelId = 0;       // level x 10
    int width = 0;
    int height = 0;
    bool interlaced = false;
    double palFrameRate = 25.0;
    double ntscFrameRate = 30000.0 / 1001.0;
    std::vector<double> palFrameRates;
    std::vector<double> ntscFrameRates;
    int videoBitRate = 0;
    int minVideoBitRate = 0;
    int maxVideoBitRate = 0;
    bool aacSound = true; // else 16-bit PCM
    int audioSampleRate = 44100;
    int audioBitRate = 0;
};

// The eight presets, in their fixed order.
const std::vector<CodecPreset>& codecPresets();
// Index of the preset of that name, -1 when there is none.
int codecPresetIndex(const std::string& name);

#pragma once
// The encoding presets the codec layer offers, by name: picture size, container, H.264 profile
// and level, the frame rates it takes in the PAL and NTSC standards, bit rates and the sound it
// writes. The video library builds its preset list from these.

#include <string>
#include <vector>

struct CodecPreset
{
    std::string name;
    std::string container; // "mp4", or "m2ts" (the Blu-ray transport stream)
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

// The layer's own table of its eight presets, in their fixed order.
const std::vector<CodecPreset>& codecPresets();

// A list of presets looked up by name. The process-wide list the encoders configure themselves
// from is userCodecPresetList(): empty until the video library's start-up fills it from the
// layer's table.
class CodecPresetList
{
public:
    void append(const CodecPreset& preset) { m_presets.push_back(preset); }
    void clear() { m_presets.clear(); }
    // Removes the entry at index (nothing when out of range).
    void removeAt(int index);
    int size() const { return int(m_presets.size()); }
    // The entry at index; index must be in [0, size()).
    const CodecPreset& at(int index) const { return m_presets[size_t(index)]; }
    // Index of the first preset of that name, -1 when there is none.
    int indexOf(const std::string& name) const;

private:
    std::vector<CodecPreset> m_presets;
};

CodecPresetList& userCodecPresetList();

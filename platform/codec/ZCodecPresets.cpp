/*
 * Builds the fixed preset table once and keeps a separate, changeable list for the process. Two
 * local builders fill the entries, one for MP4 and one for transport streams that starts from the
 * first and overrides what differs. Nothing here copies the table into the changeable list;
 * callers do that with append().
 */
#include "ZCodecPresets.h"

namespace {

std::vector<CodecPreset> makePresets()
{
    const std::vector<double> pal = {25.0, 50.0};
    const std::vector<double> ntsc = {24000.0 / 1001.0, 24.0, 30000.0 / 1001.0, 30.0, 60000.0 / 1001.0, 60.0};
    const std::vector<double> bdPal = {25.0};
    const std::vector<double> bdNtsc = {24000.0 / 1001.0, 24.0, 30000.0 / 1001.0};
    auto mp4 = [&](const char* name, const char* profile, int w, int h, int rate, int max) {
        CodecPreset p;
        p.name = name;
        p.container = "mp4";
        p.profile = profile;
        p.levelId = 100;
        p.width = w;
        p.height = h;
        p.palFrameRates = pal;
        p.ntscFrameRates = ntsc;
        p.videoBitRate = rate;
        p.minVideoBitRate = 0;
        p.maxVideoBitRate = max;
        p.audioBitRate = 128000;
        return p;
    };
    auto bd = [&](const char* name, int level, int w, int h, int rate, int max) {
        // Fields not overridden below, such as a minimum bit rate of 0, come from the MP4 builder,
        // so a change there reaches these presets too.
        CodecPreset p = mp4(name, "high", w, h, rate, max);
        p.container = "m2ts";
        p.levelId = level;
        p.interlaced = true;
        p.palFrameRates = bdPal;
        p.ntscFrameRates = bdNtsc;
        p.aacSound = false;
        p.audioSampleRate = 48000;
        // The rate of uncompressed sound: 48000 samples x 16 bits x 2 channels is 1536000 bits per
        // second.
        p.audioBitRate = 48000 * 16 * 2;
        return p;
    };
    return {
        mp4("H.264 Baseline", "baseline", 320, 240, 600000, 1149952),
        mp4("H.264 Main", "main", 704, 576, 3000000, 8000000),
        mp4("H.264 High", "high", 1920, 1080, 6000000, 8000000),
        mp4("H.264 4K", "high", 4096, 2048, 24000000, 32000000),
        mp4("H.264 4K Cinema", "high", 4096, 2160, 24000000, 32000000),
        mp4("H.264 4K UHDTV", "high", 3840, 2160, 24000000, 32000000),
        bd("BD H.264 Low Resolution", 32, 720, 576, 8000000, 9999872),
        bd("BD H.264 High Resolution", 41, 1920, 1080, 20000256, 24000000),
    };
}

} // namespace

const std::vector<CodecPreset>& codecPresets()
{
    // Built on the first call and never changed, so references to its entries stay valid while the
    // program runs.
    static const std::vector<CodecPreset> presets = makePresets();
    return presets;
}

void CodecPresetList::removeAt(int index)
{
    // Later entries move down by one, so indices obtained from indexOf() before a removal may name
    // another preset or none.
    if (index >= 0 && index < size())
        m_presets.erase(m_presets.begin() + index);
}

int CodecPresetList::indexOf(const std::string& name) const
{
    for (size_t i = 0; i < m_presets.size(); ++i)
        if (m_presets[i].name == name)
            return int(i);
    return -1;
}

CodecPresetList& userCodecPresetList()
{
    // Every caller shares this one object, and it has no lock of its own.
    static CodecPresetList list;
    return list;
}

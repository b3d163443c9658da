/*
 * Reads a file's video properties through libavformat and, separately, judges from its leading
 * bytes whether a demuxer recognises it. The first path opens the file, finds the requested video
 * stream, takes its size, timing, tag and metadata, and closes the file again before returning.
 * The second never opens a demuxer: it hands a zero-padded buffer to FFmpeg's format probe and
 * compares the score with a threshold.
 */
#include "ZCodecProbe.h"

#include "ZCodecIndex.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A missing tag and an empty one both come back as an empty string, which the timecode fallback
// relies on.
std::string tagValue(AVDictionary* dict, const char* key)
{
    const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    return e && e->value ? std::string(e->value) : std::string();
}

bool hasMakerMarks(AVDictionary* dict)
{
    for (const char* key : {"make", "com.apple.quicktime.make", "manufacturer"}) {
        std::string v = tagValue(dict, key);
        // Only A to Z are lowered, whatever the locale, so the search below ignores the case of
        // ASCII letters.
        for (char& c : v)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (v.find("vexan") != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

bool codecProbeFile(const std::string& path, int videoIndex, CodecProbeResult& result)
{
    // Reset first, so a failed call leaves default values and not those of an earlier file.
    result = CodecProbeResult();
    if (videoIndex < 0)
        return false;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) != 0)
        return false;
    bool ok = false;
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        int seen = 0;
        for (unsigned s = 0; s < ctx->nb_streams; ++s) {
            const AVStream* st = ctx->streams[s];
            // Cover art is stored as a video stream with the attached picture flag. Skipping it
            // before counting keeps videoIndex to real video: with cover art in stream 0 and video
            // in stream 1, index 0 means stream 1.
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO
                || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                continue;
            if (seen++ != videoIndex)
                continue;
            result.width = st->codecpar->width;
            result.height = st->codecpar->height;
            const CodecStreamTiming timing = codecStreamTiming(ctx, int(s), path);
            if (timing.rateNum > 0 && timing.rateDen > 0)
                result.frameRate = double(timing.rateNum) / timing.rateDen;
            result.frameCount = timing.frames;
            // The stream's duration counts in its own time base, the container's in AV_TIME_BASE
            // units, so each needs its own conversion. With neither known, the result stays 0.
            if (st->duration != AV_NOPTS_VALUE && st->time_base.den > 0)
                result.durationSeconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
            else if (ctx->duration != AV_NOPTS_VALUE)
                result.durationSeconds = static_cast<double>(ctx->duration) / AV_TIME_BASE;
            result.codecTag = st->codecpar->codec_tag;
            if (result.codecTag == 0) {
                const AVCodecDescriptor* d = avcodec_descriptor_get(st->codecpar->codec_id);
                if (d && d->name) {
                    // Spaces fill names shorter than four characters and longer ones are cut:
                    // "vp9" becomes "vp9 " and "mpeg4" becomes "mpeg". MKTAG puts the first
                    // character in the lowest byte.
                    char tag[4] = {' ', ' ', ' ', ' '};
                    for (int i = 0; i < 4 && d->name[i]; ++i)
                        tag[i] = d->name[i];
                    result.codecTag = MKTAG(tag[0], tag[1], tag[2], tag[3]);
                }
            }
            result.makerMarks = hasMakerMarks(ctx->metadata) || hasMakerMarks(st->metadata);
            result.timecode = tagValue(st->metadata, "timecode");
            if (result.timecode.empty())
                result.timecode = tagValue(ctx->metadata, "timecode");
            ok = true;
            break;
        }
    }
    // Reached by every path once the file is open, including a failed stream search, so the
    // context is not leaked.
    avformat_close_input(&ctx);
    return ok;
}

bool codecFormatKnown(const std::string& path)
{
    constexpr size_t kProbeBytes = size_t(1) << 20;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    // The probe reads up to AVPROBE_PADDING_SIZE bytes past the data, which must be zeros.
    std::vector<unsigned char> bytes(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
    const size_t n = std::fread(bytes.data(), 1, kProbeBytes, file);
    std::fclose(file);
    if (n == 0)
        return false;
    AVProbeData data{};
    // With no file name, an extension cannot influence the score.
    data.filename = "";
    data.buf = bytes.data();
    // Counts only the bytes read; the zero padding after them is not part of the data.
    data.buf_size = int(n);
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&data, 1, &score);
    return format && score > AVPROBE_SCORE_RETRY;
}

#include "ZCodecDecodePipe.h"

#include "ZCodecAacConfig.h"
#include "ZCodecIndex.h"
#include "ZCodecPixels.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Decoder threads of one video stream.
constexpr int kDecoderThreads = 2;

constexpr uint32_t kI420 = codecPixelCode("I420");
constexpr uint32_t kYUY2 = codecPixelCode("YUY2");
constexpr uint32_t kUYVY = codecPixelCode("UYVY");
constexpr uint32_t kBGRA = codecPixelCode("BGRA");
constexpr uint32_t kBGR3 = codecPixelCode("BGR3");
constexpr uint32_t kRGB3 = codecPixelCode("RGB3");

std::string avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return "Error number " + std::to_string(code);
    return text;
}

// Opens the demuxer and reads the stream facts.
int openDemuxer(const std::string& path, AVFormatContext*& ctx)
{
    ctx = nullptr;
    int rc = avformat_open_input(&ctx, path.c_str(), nullptr, nullptr);
    if (rc < 0)
        return rc;
    rc = avformat_find_stream_info(ctx, nullptr);
    if (rc < 0)
        avformat_close_input(&ctx);
    return rc;
}

const AVCodec* decoderFor(const AVCodecParameters* par, bool restricted)
{
    if (!restricted)
        return avcodec_find_decoder(par->codec_id);
    switch (par->codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_H264:
        break;
    default:
        return nullptr;
    }
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
        if (av_codec_is_decoder(c) && c->id == par->codec_id && !c->wrapper_name
            && !(c->capabilities & AV_CODEC_CAP_HARDWARE))
            return c;
    }
    return nullptr;
}

int openDecoder(const AVStream* st, bool restricted, AVCodecContext*& dec)
{
    dec = nullptr;
    const AVCodec* codec = decoderFor(st->codecpar, restricted);
    if (!codec)
        return AVERROR_DECODER_NOT_FOUND;
    dec = avcodec_alloc_context3(codec);
    if (!dec)
        return AVERROR(ENOMEM);
    int rc = avcodec_parameters_to_context(dec, st->codecpar);
    if (rc >= 0) {
        dec->pkt_timebase = st->time_base;
        // Each frame thread holds a picture decoded ahead of the one given out, with buffers of
        // its own (the decoder's own choice is a thread for every core, up to 16): two threads
        // keep up with a render taking one picture at a time and keep what a render of four
        // 1440 x 1440 videos holds small.
        dec->thread_count = std::max(1, std::min(kDecoderThreads, int(std::thread::hardware_concurrency())));
        rc = avcodec_open2(dec, codec, nullptr);
    }
    if (rc < 0)
        avcodec_free_context(&dec);
    return rc;
}

// The speakers of a stream whose decoder names no layout, in the order the decoder gives its
// channels then (the order its configuration codes them): those its AAC configuration names, its
// channel configuration or the channel elements of its PCE. Empty when the stream carries no
// such configuration or it leaves a channel without a speaker of its own.
std::vector<int> configuredSpeakers(const AVCodecParameters* par)
{
    if (par->codec_id != AV_CODEC_ID_AAC || !par->extradata || par->extradata_size <= 0)
        return {};
    AacSpeakers s;
    if (!aacConfigSpeakers(par->extradata, size_t(par->extradata_size), &s) || s.mask() == 0
        || int(s.speakers.size()) != par->ch_layout.nb_channels)
        return {};
    return s.speakers;
}

} // namespace

namespace {

AVRational usableRate(AVRational rate)
{
    return rate.num > 0 && rate.den > 0 ? rate : AVRational{0, 1};
}

// The stream's rate as its header gives it.
AVRational headerRate(const AVStream* st)
{
    AVRational rate = usableRate(st->avg_frame_rate);
    if (rate.num == 0)
        rate = usableRate(st->r_frame_rate);
    return rate;
}

bool trustsSampleTables(const AVFormatContext* ctx)
{
    return ctx->iformat && ctx->iformat->name && std::strstr(ctx->iformat->name, "mov") != nullptr;
}

// The packet of an MP4 or QuickTime file that its end cuts through: only part of its data was
// read. The file holds nothing after it, so it ends the stream.
bool cutByFileEnd(const AVFormatContext* ctx, const AVPacket* pkt)
{
    return (pkt->flags & AV_PKT_FLAG_CORRUPT) && trustsSampleTables(ctx);
}

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether the AVI file at path carries its whole index: its main header says it has one and
// an idx1 chunk lies complete in the file's one RIFF list. A recording cut off before its end
// (a flat battery, a full card, a copy cut short) lacks it; the demuxer then indexes only the
// packets it happened to read, and a file of several RIFF lists (OpenDML) indexes the first
// one only in idx1.
bool aviIndexWhole(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const auto readAt = [file](int64_t at, unsigned char* into, size_t bytes) {
        return fseeko(file, off_t(at), SEEK_SET) == 0 && std::fread(into, 1, bytes, file) == bytes;
    };
    bool flagged = false;
    bool indexed = false;
    bool moreLists = false;
    unsigned char head[12];
    if (fseeko(file, 0, SEEK_END) == 0) {
        const int64_t size = int64_t(ftello(file));
        if (readAt(0, head, 12) && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) {
            const int64_t riffEnd = std::min<int64_t>(size, 8 + int64_t(le32(head + 4)));
            // Top-level chunks of the RIFF list (a handful in a real file): each step moves on
            // by at least 8 bytes.
            int chunks = 0;
            for (int64_t at = 12; at + 8 <= riffEnd && ++chunks <= 4096;) {
                unsigned char chunk[12];
                if (!readAt(at, chunk, 8))
                    break;
                const int64_t body = int64_t(le32(chunk + 4));
                const int64_t end = at + 8 + body;
                if (std::memcmp(chunk, "LIST", 4) == 0 && body >= 4 && readAt(at + 8, chunk + 8, 4)
                    && std::memcmp(chunk + 8, "hdrl", 4) == 0) {
                    // The main header "avih" comes first in the header list; its flags are its
                    // fourth field, AVIF_HASINDEX 0x10.
                    unsigned char avih[24];
                    if (readAt(at + 12, avih, 24) && std::memcmp(avih, "avih", 4) == 0 && le32(avih + 4) >= 16)
                        flagged = (le32(avih + 20) & 0x10) != 0;
                } else if (std::memcmp(chunk, "idx1", 4) == 0) {
                    indexed = end <= size;
                }
                at = end + (body & 1);
            }
            // Another RIFF list (AVIX) after the first.
            unsigned char next[12];
            const int64_t second = 8 + int64_t(le32(head + 4)) + (le32(head + 4) & 1);
            moreLists = second + 12 <= size && readAt(second, next, 4) && std::memcmp(next, "RIFF", 4) == 0;
        }
    }
    std::fclose(file);
    return flagged && indexed && !moreLists;
}

std::pair<int, int> rateOf(AVRational r)
{
    return {r.num, r.den};
}

// The step most of the sorted, distinct times are apart; 0 when there is none.
int64_t usualStep(const std::vector<int64_t>& times)
{
    std::vector<int64_t> steps;
    steps.reserve(times.size() > 0 ? times.size() - 1 : 0);
    for (size_t i = 1; i < times.size(); ++i) {
        int64_t step = 0;
        if (!__builtin_sub_overflow(times[i], times[i - 1], &step) && step > 0)
            steps.push_back(step);
    }
    if (steps.empty())
        return 0;
    std::sort(steps.begin(), steps.end());
    int64_t usual = steps.front();
    size_t usualRun = 0;
    for (size_t i = 0; i < steps.size();) {
        size_t j = i;
        while (j < steps.size() && steps[j] == steps[i])
            ++j;
        if (j - i > usualRun) {
            usual = steps[i];
            usualRun = j - i;
        }
        i = j;
    }
    return usual;
}

// Whether the samples of an MP4 or QuickTime stream all last one step (the steps of the decoding
// times the demuxer's index holds are the samples' durations); a header rate of another step
// then gives way to the step's own. Samples that do not (a -c copy join, a few ticks more at
// each join; frames dropped with their times kept, as phones record) take their slots from
// their presentation times, which only their packets give.
bool sampleTablesEven(AVStream* st, CodecStreamTiming& timing)
{
    const int entries = avformat_index_get_entries_count(st);
    if (entries < 2 || st->time_base.num <= 0 || st->time_base.den <= 0)
        return true;
    std::vector<int64_t> times;
    times.reserve(size_t(std::min<int64_t>(entries, timing.frames)));
    for (int i = 0; i < entries && int64_t(times.size()) < timing.frames; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && !(e->flags & AVINDEX_DISCARD_FRAME) && e->timestamp != AV_NOPTS_VALUE)
            times.push_back(e->timestamp);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    const int64_t step = usualStep(times);
    if (step <= 0)
        return true;
    for (size_t i = 1; i < times.size(); ++i) {
        int64_t each = 0;
        if (__builtin_sub_overflow(times[i], times[i - 1], &each) || each != step)
            return false;
    }
    // The header's rate is the step's when den / num of the time base and the rate agree on it
    // (products of a damaged header's figures are wide).
    const bool headerAgrees = timing.rateNum > 0
                              && __int128(st->time_base.den) * timing.rateDen
                                     == __int128(st->time_base.num) * timing.rateNum * step;
    CodecStreamTiming own = timing;
    if (!headerAgrees && codecFrameSlots(times, st->time_base.num, st->time_base.den, {}, own)) {
        timing.rateNum = own.rateNum;
        timing.rateDen = own.rateDen;
    }
    return true;
}

} // namespace

CodecStreamTiming codecStreamTiming(AVFormatContext* ctx, int streamIndex, const std::string& path)
{
    CodecStreamTiming timing;
    if (!ctx || streamIndex < 0 || unsigned(streamIndex) >= ctx->nb_streams)
        return timing;
    const AVStream* st = ctx->streams[streamIndex];
    AVRational rate = headerRate(st);
    const auto result = [&timing](int64_t frames, AVRational r) {
        timing.frames = std::max<int64_t>(frames, 0);
        if (r.num > 0 && r.den > 0) {
            av_reduce(&r.num, &r.den, r.num, r.den, INT32_MAX);
            timing.rateNum = r.num;
            timing.rateDen = r.den;
        }
        return timing;
    };
    // The samples of an MP4 or QuickTime file count as its tables list them while their data lie
    // whole inside the file. A file cut off before its end (its tables in front, as a
    // "faststart" file or a recording that wrote them first has them) lists samples it no longer
    // holds: its pictures are then those of its packets, as are a fragmented file's.
    const bool movFile = trustsSampleTables(ctx);
    const bool sampleTables = movFile && st->nb_frames > 0;
    if (sampleTables) {
        const int64_t dataEnd = ctx->pb ? avio_size(ctx->pb) : -1;
        const int entries = avformat_index_get_entries_count(ctx->streams[streamIndex]);
        bool inside = dataEnd >= 0;
        for (int i = 0; inside && i < entries; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(ctx->streams[streamIndex], i);
            inside = !e || (e->pos >= 0 && e->size >= 0 && e->pos <= dataEnd - e->size);
        }
        if (inside) {
            result(st->nb_frames, rate);
            if (sampleTablesEven(ctx->streams[streamIndex], timing))
                return timing;
        } else {
            timing.listed = st->nb_frames;
        }
    }

    int64_t packets = 0;
    std::vector<int64_t> pts, dts;
    // An AVI file's index lists every chunk of the stream with its slot and size: the chunks
    // that hold a picture are read from it, without reading the file.
    if (ctx->iformat && ctx->iformat->name && std::strcmp(ctx->iformat->name, "avi") == 0 && aviIndexWhole(path)) {
        AVStream* indexed = ctx->streams[streamIndex];
        const int entries = avformat_index_get_entries_count(indexed);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(indexed, i);
            if (e && e->size > 0) {
                ++packets;
                dts.push_back(e->timestamp);
            }
        }
    }
    AVFormatContext* scan = nullptr;
    if (packets == 0 && openDemuxer(path, scan) < 0)
        return result(st->nb_frames, rate);
    if (scan && unsigned(streamIndex) < scan->nb_streams) {
        for (unsigned s = 0; s < scan->nb_streams; ++s)
            scan->streams[s]->discard = int(s) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        AVPacket* pkt = av_packet_alloc();
        while (pkt && packets < kCodecScanPackets && av_read_frame(scan, pkt) >= 0) {
            // The packet the file's end cuts through (its data read in part) is no picture of an
            // MP4 or QuickTime file.
            const bool partial = cutByFileEnd(scan, pkt);
            if (pkt->stream_index == streamIndex && !(pkt->flags & AV_PKT_FLAG_DISCARD) && !partial) {
                ++packets;
                pts.push_back(pkt->pts);
                dts.push_back(pkt->dts);
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    // The earliest decoding time of the samples an MP4 or QuickTime file lists beyond its end
    // (its tables', or those of the fragments it holds): every picture shown before it is in
    // the file, and one shown later only while no picture before it is missing.
    int64_t firstMissing = AV_NOPTS_VALUE;
    if (movFile && scan && unsigned(streamIndex) < scan->nb_streams) {
        AVStream* scanned = scan->streams[streamIndex];
        const int64_t dataEnd = scan->pb ? avio_size(scan->pb) : -1;
        const int entries = avformat_index_get_entries_count(scanned);
        for (int i = 0; dataEnd >= 0 && i < entries; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(scanned, i);
            if (e && !(e->pos >= 0 && e->size >= 0 && e->pos <= dataEnd - e->size)
                && (firstMissing == AV_NOPTS_VALUE || e->timestamp < firstMissing))
                firstMissing = e->timestamp;
        }
        if (firstMissing != AV_NOPTS_VALUE)
            timing.listed = std::max<int64_t>(timing.listed, entries);
    }
    avformat_close_input(&scan);
    const bool capped = packets >= kCodecScanPackets;

    // The pictures' times: their presentation times, else (AVI) their decoding slots.
    const auto complete = [](const std::vector<int64_t>& t) {
        return !t.empty() && std::find(t.begin(), t.end(), AV_NOPTS_VALUE) == t.end();
    };
    std::vector<int64_t> times = complete(pts) ? pts : complete(dts) ? dts : std::vector<int64_t>();
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (firstMissing != AV_NOPTS_VALUE && !times.empty()) {
        // A cut file's pictures end at the first one it lacks (a picture decoded ahead of those
        // before it, whose data came first, does not stand in for them).
        const int64_t usual = usualStep(times);
        size_t kept = 0;
        while (kept < times.size() && times[kept] < firstMissing)
            ++kept;
        kept = std::max<size_t>(kept, 1);
        const auto nextInTurn = [&times, usual](size_t i) {
            int64_t step = 0;
            return !__builtin_sub_overflow(times[i], times[i - 1], &step) && double(step) <= 1.5 * double(usual);
        };
        while (kept < times.size() && nextInTurn(kept))
            ++kept;
        times.resize(std::min(times.size(), kept));
        packets = std::min<int64_t>(packets, int64_t(times.size()));
    }
    result(packets, rate);
    // The samples' durations of an MP4 or QuickTime file are exact: its header's rates (the
    // average over a join's few ticks more) do not stand in for the step's own.
    const std::vector<std::pair<int, int>> headerRates =
        sampleTables ? std::vector<std::pair<int, int>>()
                     : std::vector<std::pair<int, int>>{rateOf(usableRate(st->r_frame_rate)),
                                                        rateOf(usableRate(st->avg_frame_rate))};
    if (!codecFrameSlots(times, st->time_base.num, st->time_base.den, headerRates, timing))
        return timing;
    const double seconds = st->duration != AV_NOPTS_VALUE && st->duration > 0 ? double(st->duration) * av_q2d(st->time_base)
                           : ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0 ? double(ctx->duration) / AV_TIME_BASE
                                                                                  : 0.0;
    const double lasting = seconds * double(timing.rateNum) / double(timing.rateDen);
    if (capped) {
        // Only the first packets were read: the stream's duration gives the rest.
        if (lasting < 4.0e18)
            timing.frames = std::max(timing.frames, int64_t(std::llround(lasting)));
    } else if (timing.frames > int64_t(times.size()) && lasting >= 1.0 && lasting < 4.0e18) {
        // A damaged picture's time far past the others does not make a clip with gaps longer
        // than its file says it lasts (nor shorter than its pictures).
        timing.frames = std::max(int64_t(times.size()), std::min(timing.frames, int64_t(std::ceil(lasting)) + 1));
    }
    // Frame numbers are ints above the codec layer.
    timing.frames = std::min<int64_t>(timing.frames, INT32_MAX);
    return timing;
}

bool codecFrameSlots(const std::vector<int64_t>& times, int timeBaseNum, int timeBaseDen,
                     const std::vector<std::pair<int, int>>& headerRates, CodecStreamTiming& timing)
{
    if (times.size() < 2 || timeBaseNum <= 0 || timeBaseDen <= 0)
        return false;
    const int64_t usual = usualStep(times);
    if (usual <= 0)
        return false;
    // A header rate whose frame step is the usual one (within the rounding of the time base):
    // a stream timed in milliseconds at 30000/1001 steps 33 and 34 ticks.
    const auto stepOf = [timeBaseNum, timeBaseDen](std::pair<int, int> r) {
        return double(timeBaseDen) * r.second / (double(timeBaseNum) * r.first);
    };
    AVRational picked{0, 1};
    for (const std::pair<int, int>& candidate : headerRates) {
        if (candidate.first > 0 && candidate.second > 0
            && std::abs(stepOf(candidate) - double(usual)) <= 0.5 + 0.002 * double(usual)) {
            picked = AVRational{candidate.first, candidate.second};
            break;
        }
    }
    if (picked.num == 0) {
        int64_t ticks = 0;
        if (__builtin_mul_overflow(int64_t(timeBaseNum), usual, &ticks) || ticks > INT32_MAX)
            return false;
        picked = AVRational{timeBaseDen, int(ticks)};
    }
    av_reduce(&picked.num, &picked.den, picked.num, picked.den, INT32_MAX);
    // The last picture's slot: its time from the first one's in frames at that rate, to the
    // nearest (times of a damaged file stop at the end of the range).
    int64_t span = 0;
    if (__builtin_sub_overflow(times.back(), times.front(), &span))
        return false;
    const int64_t last = av_rescale_q_rnd(span, AVRational{timeBaseNum, timeBaseDen}, AVRational{picked.den, picked.num},
                                          AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    if (last < 0 || last >= INT64_MAX - 1)
        return false;
    timing.frames = last + 1;
    timing.rateNum = picked.num;
    timing.rateDen = picked.den;
    return true;
}

void codecRateFraction(double fps, int64_t* num, int64_t* den)
{
    const double k = std::round(fps * 1.001);
    if (k >= 1.0 && std::fabs(fps - k * 1000.0 / 1001.0) < 1e-3 && std::fabs(fps - k) > 1e-3) {
        *num = int64_t(k) * 1000;
        *den = 1001;
    } else {
        *num = std::llround(fps * 1000.0);
        *den = 1000;
    }
}

struct AudioState
{
    int index = -1; // stream index in the file
    AVCodecContext* dec = nullptr;
    SwrContext* swr = nullptr;
    // What swr converts from: a block of other channels, samples or rate than the ones before
    // (a damaged or spliced stream) gets a converter of its own into the stream's channels.
    AVChannelLayout swrIn{};
    int swrInFormat = -1;
    int swrInRate = 0;
    AVChannelLayout layout{}; // the stream's channels, as the pipe gives them
    int channels = 0;
    int rate = 0;
    int64_t start = 0; // first timestamp of the stream
    PcmBuffer pcm;
    // Channels the decoder gives in another order than their speakers' bits: the decoded channel
    // each output channel takes. Empty: the decoded order.
    std::vector<int> order;
    std::vector<int16_t> pending; // decoded samples from pendingStart on
    int64_t pendingStart = 0;
    bool cursorKnown = false;
    bool eof = false;
    int64_t position = 0;

    int64_t cursor() const { return pendingStart + (channels > 0 ? int64_t(pending.size()) / channels : 0); }
};

struct CodecDecodePipe::Impl
{
    std::string path;
    bool restricted = false;
    std::string error;

    AVFormatContext* vfmt = nullptr;
    std::vector<int> videoIdx;
    std::vector<int> audioIdx;
    std::vector<CodecStreamTiming> timing;
    std::vector<char> timed;

    // video
    int sel = -1;
    AVStream* vst = nullptr;
    AVCodecContext* vdec = nullptr;
    AVRational fps{0, 1};
    int64_t startPts = 0; // time of the stream's first picture
    AVPacket* pkt = nullptr;
    AVFrame* av = nullptr;
    // The picture in frame (hasShown), and a decoded picture not handed out yet (hasAhead): the
    // frame slots before it show the picture before it.
    AVFrame* shown = nullptr;
    AVFrame* ahead = nullptr;
    AVFrame* before = nullptr;
    bool hasShown = false;
    bool hasAhead = false;
    int64_t aheadIdx = -1;
    int64_t lastIdx = -1; // number of the last picture the decoder gave since the last seek
    bool needKey = false; // after a seek, packets up to the first key frame are skipped
    bool demuxRead = false;
    bool demuxEof = false;
    bool decoderEof = false;
    int64_t pending = -1;
    int64_t current = -1;
    int64_t lastDts = AV_NOPTS_VALUE;
    int64_t firstDamaged = -1; // the first picture the decoder marked as damaged
    int deferred = 0; // a failure met reading past the frame shown: the next frame's
    CodecFrame frame;
    SwsContext* sws = nullptr;

    // audio
    AVFormatContext* afmt = nullptr;
    std::vector<AudioState> audio;
    int asel = -1;
    int lastAudioRead = -1;
    AVPacket* apkt = nullptr;
    AVFrame* aframe = nullptr;
    std::vector<int16_t> convertBuffer;

    ~Impl()
    {
        for (AudioState& a : audio) {
            avcodec_free_context(&a.dec);
            swr_free(&a.swr);
            av_channel_layout_uninit(&a.swrIn);
            av_channel_layout_uninit(&a.layout);
        }
        avcodec_free_context(&vdec);
        sws_freeContext(sws);
        av_frame_free(&av);
        av_frame_free(&shown);
        av_frame_free(&ahead);
        av_frame_free(&before);
        av_frame_free(&aframe);
        av_packet_free(&pkt);
        av_packet_free(&apkt);
        avformat_close_input(&vfmt);
        avformat_close_input(&afmt);
    }

    int fail(int rc)
    {
        error = avErrorText(rc);
        return rc;
    }

    const CodecStreamTiming& timingOf(int stream)
    {
        if (!timed[size_t(stream)]) {
            timing[size_t(stream)] = codecStreamTiming(vfmt, videoIdx[size_t(stream)], path);
            timed[size_t(stream)] = 1;
        }
        return timing[size_t(stream)];
    }

    // The time of frame n: n frames at the rate from the first picture.
    int64_t ptsOfFrame(int64_t n) const
    {
        // Sums of a damaged file's times stop at the ends of the range.
        int64_t sum = 0;
        const int64_t since = av_rescale_q(n, AVRational{fps.den, fps.num}, vst->time_base);
        return __builtin_add_overflow(startPts, since, &sum) ? (since > 0 ? INT64_MAX : INT64_MIN) : sum;
    }

    // The frame slot of a picture: the one nearest its time at the rate from the first picture.
    // A picture without a time takes the slot after the last picture's; one whose time lies
    // before the last one's (a damaged stream) takes the last one's, and the later of two
    // pictures of one slot is the one that slot shows.
    int64_t indexOf(const AVFrame* f) const
    {
        const int64_t pts = f->best_effort_timestamp;
        int64_t since = 0;
        if (pts == AV_NOPTS_VALUE || __builtin_sub_overflow(pts, startPts, &since))
            return lastIdx + 1;
        const int64_t idx = av_rescale_q_rnd(since, vst->time_base, AVRational{fps.den, fps.num},
                                             AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        return std::max(idx, lastIdx);
    }

    // Next decoded picture of the selected stream into av; AVERROR_EOF at the end.
    int decodeOne()
    {
        for (;;) {
            int rc = avcodec_receive_frame(vdec, av);
            if (rc == 0)
                return 0;
            if (rc == AVERROR_EOF) {
                decoderEof = true;
                return rc;
            }
            if (rc != AVERROR(EAGAIN))
                return rc;
            if (demuxEof)
                return AVERROR_EOF;
            rc = av_read_frame(vfmt, pkt);
            demuxRead = true;
            if (rc >= 0 && cutByFileEnd(vfmt, pkt)) {
                av_packet_unref(pkt);
                rc = AVERROR_EOF;
            }
            if (rc == AVERROR_EOF) {
                demuxEof = true;
                avcodec_send_packet(vdec, nullptr);
                continue;
            }
            if (rc < 0)
                return rc;
            if (pkt->stream_index != vst->index || (needKey && !(pkt->flags & AV_PKT_FLAG_KEY))) {
                av_packet_unref(pkt);
                continue;
            }
            needKey = false;
            if (pkt->dts != AV_NOPTS_VALUE)
                lastDts = pkt->dts;
            rc = avcodec_send_packet(vdec, pkt);
            av_packet_unref(pkt);
            if (rc < 0 && rc != AVERROR(EAGAIN))
                return rc;
        }
    }

    // The next picture, the one held ahead first, with its frame number.
    int nextPicture(int64_t& idx)
    {
        if (hasAhead) {
            av_frame_unref(av);
            av_frame_move_ref(av, ahead);
            hasAhead = false;
            idx = aheadIdx;
            return 0;
        }
        const int rc = decodeOne();
        if (rc < 0)
            return rc;
        idx = indexOf(av);
        lastIdx = idx;
        return 0;
    }

    static void copyPlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int bytes, int rows)
    {
        for (int y = 0; y < rows; ++y)
            std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, size_t(bytes));
    }

    static void mapPlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int bytes, int rows,
                         void (*row)(uint8_t*, const uint8_t*, int))
    {
        for (int y = 0; y < rows; ++y)
            row(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, bytes);
    }

    // Places the decoded picture f into frame, in the format the pipe gives out, and keeps a
    // reference of it as the picture shown.
    int store(AVFrame* f, int64_t idx)
    {
        // The decoder conceals what it cannot read and says so in the picture's flags only: the
        // first such picture is told once it is shown.
        if (firstDamaged < 0 && (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT)))
            firstDamaged = idx;
        const int rc = convert(f);
        if (rc >= 0 && f != shown) {
            av_frame_unref(shown);
            hasShown = av_frame_ref(shown, f) >= 0;
        }
        return rc;
    }

    int convert(const AVFrame* f)
    {
        const AVPixelFormat format = AVPixelFormat(f->format);
        const int w = f->width;
        const int h = f->height;
        uint32_t fourCC = 0;
        bool expand = false;
        switch (format) {
        case AV_PIX_FMT_YUV420P:
            fourCC = kI420;
            expand = !fullRangeSource(f);
            break;
        case AV_PIX_FMT_YUVJ420P: fourCC = kI420; break;
        case AV_PIX_FMT_YUYV422: fourCC = kYUY2; break;
        case AV_PIX_FMT_UYVY422: fourCC = kUYVY; break;
        case AV_PIX_FMT_BGRA: fourCC = kBGRA; break;
        case AV_PIX_FMT_BGR24: fourCC = kBGR3; break;
        case AV_PIX_FMT_RGB24: fourCC = kRGB3; break;
        default: {
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
            if (!desc)
                return AVERROR_INVALIDDATA;
            const bool rgbLike = (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || desc->nb_components < 3;
            fourCC = rgbLike ? kBGR3 : kI420;
            break;
        }
        }
        if (frame.isEmpty() || frame.fourCC() != fourCC || frame.width() != w || frame.height() != h) {
            if (!frame.init(fourCC, w, h))
                return AVERROR_INVALIDDATA;
        }
        const bool direct = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P
                            || format == AV_PIX_FMT_YUYV422 || format == AV_PIX_FMT_UYVY422
                            || format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_BGR24
                            || format == AV_PIX_FMT_RGB24;
        if (direct) {
            if (fourCC == kI420) {
                const int cw = (w + 1) / 2, ch = (h + 1) / 2;
                if (expand) {
                    mapPlane(frame.plane(0), frame.stride(0), f->data[0], f->linesize[0], w, h, codecExpandLumaRow);
                    mapPlane(frame.plane(1), frame.stride(1), f->data[1], f->linesize[1], cw, ch, codecExpandChromaRow);
                    mapPlane(frame.plane(2), frame.stride(2), f->data[2], f->linesize[2], cw, ch, codecExpandChromaRow);
                } else {
                    copyPlane(frame.plane(0), frame.stride(0), f->data[0], f->linesize[0], w, h);
                    copyPlane(frame.plane(1), frame.stride(1), f->data[1], f->linesize[1], cw, ch);
                    copyPlane(frame.plane(2), frame.stride(2), f->data[2], f->linesize[2], cw, ch);
                }
            } else {
                const int bytes = av_image_get_linesize(format, w, 0);
                copyPlane(frame.plane(0), frame.stride(0), f->data[0], f->linesize[0],
                          std::min(bytes, frame.stride(0)), h);
            }
            return 0;
        }
        const AVPixelFormat target = fourCC == kI420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGR24;
        sws = sws_getCachedContext(sws, w, h, format, w, h, target, SWS_BILINEAR | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr);
        if (!sws)
            return AVERROR(EINVAL);
        // libswscale changes the range of a YUV to YUV conversion in some of its paths only (not
        // in its plain depth conversions, 10 to 8 bits say): YUV pictures keep their range
        // through it and are expanded here as the 8-bit ones are, so every source has the
        // same levels. Towards BGR it applies the source's range itself.
        const bool full = fullRangeSource(f);
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        const int targetFull = fourCC == kI420 ? (full ? 1 : 0) : 1;
        sws_setColorspaceDetails(sws, coefficients, full ? 1 : 0, coefficients, targetFull, 0, 1 << 16, 1 << 16);
        uint8_t* dst[4] = {frame.plane(0), frame.plane(1), frame.plane(2), nullptr};
        int lines[4] = {frame.stride(0), frame.stride(1), frame.stride(2), 0};
        const int rc = sws_scale(sws, f->data, f->linesize, 0, h, dst, lines);
        if (rc <= 0)
            return AVERROR(EINVAL);
        if (fourCC == kI420 && !full)
            expandI420(w, h);
        return 0;
    }

    // Whether a decoded picture's samples are full-range: those its decoder marks so, and the
    // JPEG formats; unmarked YUV video is TV-range.
    static bool fullRangeSource(const AVFrame* f)
    {
        switch (AVPixelFormat(f->format)) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return f->color_range == AVCOL_RANGE_JPEG;
        }
    }

    // TV-range samples of the I420 frame to full range, in place.
    void expandI420(int w, int h)
    {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        mapPlane(frame.plane(0), frame.stride(0), frame.plane(0), frame.stride(0), w, h, codecExpandLumaRow);
        mapPlane(frame.plane(1), frame.stride(1), frame.plane(1), frame.stride(1), cw, ch, codecExpandChromaRow);
        mapPlane(frame.plane(2), frame.stride(2), frame.plane(2), frame.stride(2), cw, ch, codecExpandChromaRow);
    }

    static constexpr int kBehind = 1;

    // Decodes on up to frame target: the last picture whose slot is at or before it (the later
    // of two of one slot; before target, a slot without a picture of its own, the one shown
    // before when fromShown). The decoder reads one picture past target to know that none else
    // falls on it. kBehind when the first picture decoded comes after target and none is before
    // it.
    int decodeForwardTo(int64_t target, bool fromShown)
    {
        if (deferred < 0) {
            const int rc = deferred;
            deferred = 0;
            return fail(rc);
        }
        bool hasBefore = false;
        bool atTarget = false;
        int64_t beforeIdx = current;
        av_frame_unref(before);
        if (fromShown && hasShown)
            hasBefore = av_frame_ref(before, shown) >= 0;
        for (;;) {
            int64_t idx = -1;
            int rc = nextPicture(idx);
            if (rc < 0) {
                // The stream ends (or cannot be read on) after target's own picture: that one is
                // shown, and a failure is the next frame's. Before it, the frame cannot be read.
                if (!atTarget)
                    return fail(rc);
                if (rc != AVERROR_EOF)
                    deferred = rc;
                break;
            }
            if (idx <= target) {
                av_frame_unref(before);
                av_frame_move_ref(before, av);
                hasBefore = true;
                beforeIdx = idx;
                atTarget = idx == target;
                continue;
            }
            av_frame_unref(ahead);
            av_frame_move_ref(ahead, av);
            hasAhead = true;
            aheadIdx = idx;
            if (!hasBefore)
                return kBehind;
            break;
        }
        const int rc = store(before, beforeIdx);
        if (rc < 0)
            return fail(rc);
        current = target;
        return 0;
    }

    // True when the key frame that leads to target has been read already, so decoding on
    // reaches target within its group of pictures.
    bool keyFrameReached(int64_t target) const
    {
        if (lastDts == AV_NOPTS_VALUE)
            return false;
        const AVIndexEntry* e =
            avformat_index_get_entry_from_timestamp(vst, ptsOfFrame(target), AVSEEK_FLAG_BACKWARD);
        return e && e->timestamp <= lastDts;
    }

    int restartDemuxer()
    {
        AVFormatContext* fresh = nullptr;
        const int rc = openDemuxer(path, fresh);
        if (rc < 0)
            return rc;
        const int index = vst->index;
        if (unsigned(index) >= fresh->nb_streams) {
            avformat_close_input(&fresh);
            return AVERROR_INVALIDDATA;
        }
        avformat_close_input(&vfmt);
        vfmt = fresh;
        for (unsigned s = 0; s < vfmt->nb_streams; ++s)
            vfmt->streams[s]->discard = int(s) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        vst = vfmt->streams[index];
        demuxRead = false;
        return 0;
    }

    // Forgets what was decoded after the decoder was positioned anew.
    void resetDecoding()
    {
        avcodec_flush_buffers(vdec);
        demuxEof = decoderEof = false;
        lastDts = AV_NOPTS_VALUE;
        lastIdx = -1;
        deferred = 0;
        hasAhead = false;
        av_frame_unref(ahead);
    }

    int seekAndDecode(int64_t target)
    {
        const int64_t count = timingOf(sel).frames;
        if (count > 0 && target >= count)
            return fail(AVERROR_EOF);
        if (target == current && hasShown) {
            const int rc = store(shown, current);
            return rc < 0 ? fail(rc) : 0;
        }
        const int64_t from = current >= 0 ? current : hasAhead ? aheadIdx - 1 : -2;
        if (from >= -1 && target > from && !decoderEof && (target - from <= 16 || keyFrameReached(target))) {
            const int rc = decodeForwardTo(target, current >= 0);
            if (rc != kBehind)
                return rc;
        }

        const int64_t step = std::max<int64_t>(1, av_rescale_q(1, AVRational{fps.den, fps.num}, vst->time_base));
        int64_t back = 0;
        bool restarted = false;
        for (int attempt = 0; attempt < 24; ++attempt) {
            const int64_t ts = ptsOfFrame(target) - back;
            const bool atStart = ts <= startPts;
            int rc = 0;
            if (atStart) {
                // The stream's start: a fresh demuxer, which reads every packet from the first.
                rc = demuxRead || restarted ? restartDemuxer() : 0;
                restarted = true;
            } else {
                rc = av_seek_frame(vfmt, vst->index, ts, AVSEEK_FLAG_BACKWARD);
            }
            if (rc < 0)
                return fail(rc);
            resetDecoding();
            current = -1;
            // A seek may land on a picture that needs earlier ones: decoding starts at a key frame.
            needKey = !atStart;
            rc = decodeForwardTo(target, false);
            if (rc == kBehind || (rc < 0 && !atStart)) {
                if (atStart) {
                    // The stream's first picture comes after target's time.
                    rc = store(ahead, aheadIdx);
                    if (rc < 0)
                        return fail(rc);
                    current = target;
                    return 0;
                }
                back = back ? back * 2 : step * 8;
                continue;
            }
            return rc;
        }
        return fail(AVERROR(EIO));
    }

    // ---- audio ----

    int ensureAudio()
    {
        if (afmt)
            return 0;
        const int rc = openDemuxer(path, afmt);
        if (rc < 0)
            return rc;
        for (unsigned s = 0; s < afmt->nb_streams; ++s)
            afmt->streams[s]->discard = AVDISCARD_ALL;
        apkt = av_packet_alloc();
        aframe = av_frame_alloc();
        return apkt && aframe ? 0 : AVERROR(ENOMEM);
    }

    int openAudio(AudioState& a)
    {
        if (a.dec)
            return 0;
        const AVStream* st = afmt->streams[a.index];
        int rc = openDecoder(st, false, a.dec);
        if (rc < 0)
            return rc;
        AVChannelLayout in{}, out{};
        if (a.dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, a.dec->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&in, &a.dec->ch_layout);
        // The samples keep the stream's own channels in their order: only the sample format
        // changes, nothing is remixed into another speaker layout.
        av_channel_layout_copy(&out, &in);
        av_channel_layout_uninit(&a.layout);
        av_channel_layout_copy(&a.layout, &out);
        a.rate = a.dec->sample_rate;
        rc = converterFrom(a, in, a.dec->sample_fmt, a.dec->sample_rate);
        a.channels = in.nb_channels;
        a.order.clear();
        if (a.dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            // Channels of speakers the configuration names are given in the order of the bits.
            const std::vector<int> speakers = configuredSpeakers(st->codecpar);
            if (int(speakers.size()) == a.channels && !std::is_sorted(speakers.begin(), speakers.end())) {
                a.order.resize(speakers.size());
                for (size_t k = 0; k < a.order.size(); ++k)
                    a.order[k] = int(k);
                std::sort(a.order.begin(), a.order.end(),
                          [&speakers](int x, int y) { return speakers[size_t(x)] < speakers[size_t(y)]; });
            }
        }
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (rc < 0 || a.channels <= 0 || a.rate <= 0) {
            avcodec_free_context(&a.dec);
            swr_free(&a.swr);
            return rc < 0 ? rc : AVERROR_INVALIDDATA;
        }
        a.start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        return 0;
    }

    // Makes a.swr convert samples of `in`, `format` and `rate` into the stream's channels as
    // 16-bit samples at its rate; nothing is remixed when `in` is the stream's own layout.
    static int converterFrom(AudioState& a, const AVChannelLayout& in, int format, int rate)
    {
        swr_free(&a.swr);
        av_channel_layout_uninit(&a.swrIn);
        a.swrInFormat = -1;
        a.swrInRate = 0;
        if (in.nb_channels <= 0 || rate <= 0 || a.rate <= 0 || format < 0)
            return AVERROR_INVALIDDATA;
        int rc = swr_alloc_set_opts2(&a.swr, &a.layout, AV_SAMPLE_FMT_S16, a.rate, const_cast<AVChannelLayout*>(&in), AVSampleFormat(format),
                                     rate, 0, nullptr);
        if (rc >= 0)
            rc = swr_init(a.swr);
        if (rc < 0) {
            swr_free(&a.swr);
            return rc;
        }
        av_channel_layout_copy(&a.swrIn, &in);
        a.swrInFormat = format;
        a.swrInRate = rate;
        return 0;
    }

    // Whether the converter takes the decoded block f as it is, else one made for it.
    static int converterFor(AudioState& a, const AVFrame* f)
    {
        // A block that names no rate has the stream's.
        const int rate = f->sample_rate > 0 ? f->sample_rate : a.swrInRate;
        if (a.swr && f->format == a.swrInFormat && rate == a.swrInRate
            && f->ch_layout.nb_channels == a.swrIn.nb_channels
            && (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || a.swrIn.order == AV_CHANNEL_ORDER_UNSPEC
                || av_channel_layout_compare(&f->ch_layout, &a.swrIn) == 0))
            return 0;
        AVChannelLayout in{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, f->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
            return AVERROR(ENOMEM);
        const int rc = converterFrom(a, in, f->format, rate);
        av_channel_layout_uninit(&in);
        return rc;
    }

    // Decodes one more block of the stream and appends it to its pending samples.
    int decodeAudioBlock(AudioState& a)
    {
        const AVStream* st = afmt->streams[a.index];
        for (;;) {
            int rc = avcodec_receive_frame(a.dec, aframe);
            if (rc == 0)
                break;
            if (rc == AVERROR_EOF)
                return rc;
            if (rc != AVERROR(EAGAIN))
                return rc;
            if (a.eof)
                return AVERROR_EOF;
            rc = av_read_frame(afmt, apkt);
            if (rc >= 0 && cutByFileEnd(afmt, apkt)) {
                av_packet_unref(apkt);
                rc = AVERROR_EOF;
            }
            if (rc == AVERROR_EOF) {
                a.eof = true;
                avcodec_send_packet(a.dec, nullptr);
                continue;
            }
            if (rc < 0)
                return rc;
            if (apkt->stream_index != a.index) {
                av_packet_unref(apkt);
                continue;
            }
            rc = avcodec_send_packet(a.dec, apkt);
            av_packet_unref(apkt);
            if (rc < 0 && rc != AVERROR(EAGAIN))
                return rc;
        }
        if (!a.cursorKnown) {
            const int64_t pts = aframe->best_effort_timestamp;
            a.pendingStart = pts == AV_NOPTS_VALUE
                ? 0
                : av_rescale_q_rnd(pts - a.start, st->time_base, AVRational{1, a.rate},
                                   AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
            a.pending.clear();
            a.cursorKnown = true;
        }
        // Drop what lies before the read position.
        const int64_t drop = std::min(std::max<int64_t>(a.position - a.pendingStart, 0), a.cursor() - a.pendingStart);
        if (drop > 0) {
            a.pending.erase(a.pending.begin(), a.pending.begin() + drop * a.channels);
            a.pendingStart += drop;
        }
        if (const int rc = converterFor(a, aframe); rc < 0) {
            av_frame_unref(aframe);
            return rc;
        }
        const int outCount = swr_get_out_samples(a.swr, aframe->nb_samples);
        if (outCount < 0) {
            av_frame_unref(aframe);
            return outCount;
        }
        convertBuffer.resize(size_t(outCount) * size_t(a.channels));
        uint8_t* outPtr = reinterpret_cast<uint8_t*>(convertBuffer.data());
        const int got = swr_convert(a.swr, &outPtr, outCount, const_cast<const uint8_t**>(aframe->extended_data),
                                    aframe->nb_samples);
        av_frame_unref(aframe);
        if (got < 0)
            return got;
        if (!a.order.empty()) {
            std::vector<int16_t> frame(size_t(a.channels));
            for (int j = 0; j < got; ++j) {
                int16_t* at = convertBuffer.data() + size_t(j) * size_t(a.channels);
                for (int k = 0; k < a.channels; ++k)
                    frame[size_t(k)] = at[a.order[size_t(k)]];
                std::copy(frame.begin(), frame.end(), at);
            }
        }
        a.pending.insert(a.pending.end(), convertBuffer.begin(), convertBuffer.begin() + size_t(got) * a.channels);
        return 0;
    }

    int seekAudio(AudioState& a)
    {
        const AVStream* st = afmt->streams[a.index];
        int64_t back = 0;
        for (int attempt = 0; attempt < 24; ++attempt) {
            const int64_t ts = a.start + av_rescale_q(a.position, AVRational{1, a.rate}, st->time_base) - back;
            const bool atStart = ts <= a.start;
            int rc = av_seek_frame(afmt, a.index, atStart ? a.start : ts, AVSEEK_FLAG_BACKWARD);
            if (rc < 0 && atStart)
                rc = avformat_seek_file(afmt, a.index, INT64_MIN, INT64_MIN, INT64_MIN, AVSEEK_FLAG_ANY);
            if (rc < 0)
                return rc;
            avcodec_flush_buffers(a.dec);
            a.eof = false;
            a.cursorKnown = false;
            a.pending.clear();
            rc = decodeAudioBlock(a);
            if (rc < 0 && rc != AVERROR_EOF)
                return rc;
            if (a.cursorKnown && a.pendingStart > a.position && !atStart) {
                back = back ? back * 2 : av_rescale_q(a.rate, AVRational{1, a.rate}, st->time_base);
                continue;
            }
            if (!a.cursorKnown) {
                a.cursorKnown = true;
                a.pendingStart = a.position;
            }
            return 0;
        }
        return AVERROR(EIO);
    }
};

CodecDecodePipe::CodecDecodePipe() : d(new Impl) {}
CodecDecodePipe::~CodecDecodePipe() = default;

std::unique_ptr<CodecDecodePipe> CodecDecodePipe::create(const std::string& path, bool restrictedDecoder,
                                                         std::string* error)
{
    std::unique_ptr<CodecDecodePipe> pipe(new CodecDecodePipe);
    Impl& d = *pipe->d;
    d.path = path;
    d.restricted = restrictedDecoder;
    const int rc = openDemuxer(path, d.vfmt);
    if (rc < 0) {
        if (error)
            *error = avErrorText(rc);
        return nullptr;
    }
    for (unsigned s = 0; s < d.vfmt->nb_streams; ++s) {
        const AVStream* st = d.vfmt->streams[s];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            d.videoIdx.push_back(int(s));
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            d.audioIdx.push_back(int(s));
    }
    d.timing.assign(d.videoIdx.size(), CodecStreamTiming());
    d.timed.assign(d.videoIdx.size(), 0);
    d.audio.resize(d.audioIdx.size());
    for (size_t i = 0; i < d.audioIdx.size(); ++i)
        d.audio[i].index = d.audioIdx[i];
    d.pkt = av_packet_alloc();
    d.av = av_frame_alloc();
    d.shown = av_frame_alloc();
    d.ahead = av_frame_alloc();
    d.before = av_frame_alloc();
    if (!d.pkt || !d.av || !d.shown || !d.ahead || !d.before) {
        if (error)
            *error = avErrorText(AVERROR(ENOMEM));
        return nullptr;
    }
    return pipe;
}

bool CodecDecodePipe::restrictedDecoder() const { return d->restricted; }
const std::string& CodecDecodePipe::errorText() const { return d->error; }

int CodecDecodePipe::videoStreamCount() const { return int(d->videoIdx.size()); }

int CodecDecodePipe::selectVideoStream(int stream)
{
    if (stream < 0 || stream >= videoStreamCount())
        return d->fail(AVERROR_STREAM_NOT_FOUND);
    if (stream == d->sel)
        return 0;
    avcodec_free_context(&d->vdec);
    d->sel = -1;
    d->firstDamaged = -1;
    AVStream* st = d->vfmt->streams[d->videoIdx[size_t(stream)]];
    const CodecStreamTiming& timing = d->timingOf(stream);
    if (timing.rateNum <= 0 || timing.rateDen <= 0)
        return d->fail(AVERROR_INVALIDDATA);
    int rc = openDecoder(st, d->restricted, d->vdec);
    if (rc < 0)
        return d->fail(rc);
    d->vst = st;
    if (d->demuxRead) {
        rc = d->restartDemuxer();
        if (rc < 0) {
            avcodec_free_context(&d->vdec);
            return d->fail(rc);
        }
        st = d->vst;
    }
    for (unsigned s = 0; s < d->vfmt->nb_streams; ++s)
        d->vfmt->streams[s]->discard = int(s) == st->index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    d->sel = stream;
    d->fps = AVRational{timing.rateNum, timing.rateDen};
    d->resetDecoding();
    d->current = -1;
    d->hasShown = false;
    av_frame_unref(d->shown);
    d->needKey = false;
    d->startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    // Frame 0 is the first picture: its time is the origin of the frame numbers (the stream's
    // start time may be that of a packet that shows later, or of none). It stays ahead.
    if (d->decodeOne() == 0) {
        if (d->av->best_effort_timestamp != AV_NOPTS_VALUE)
            d->startPts = d->av->best_effort_timestamp;
        av_frame_move_ref(d->ahead, d->av);
        d->hasAhead = true;
        d->aheadIdx = 0;
        d->lastIdx = 0;
    } else {
        rc = d->restartDemuxer();
        if (rc < 0)
            return d->fail(rc);
        d->resetDecoding();
    }
    d->pending = 0;
    return 0;
}

int CodecDecodePipe::seek(int64_t frame, int /*mode*/)
{
    if (d->sel < 0)
        return d->fail(AVERROR_STREAM_NOT_FOUND);
    if (frame < 0)
        return d->fail(AVERROR(EINVAL));
    d->pending = frame;
    return 0;
}

int CodecDecodePipe::decodeNextFrame()
{
    if (d->sel < 0)
        return d->fail(AVERROR_STREAM_NOT_FOUND);
    const int64_t target = d->pending >= 0 ? d->pending : d->current + 1;
    if (d->pending >= 0) {
        d->pending = -1;
        return d->seekAndDecode(target);
    }
    const int64_t count = d->timingOf(d->sel).frames;
    if (count > 0 && target >= count)
        return d->fail(AVERROR_EOF);
    const int rc = d->decodeForwardTo(target, true);
    return rc == Impl::kBehind ? d->fail(AVERROR_INVALIDDATA) : rc;
}

CodecFrame& CodecDecodePipe::frame() { return d->frame; }
int64_t CodecDecodePipe::currentFrame() const { return d->current; }

int64_t CodecDecodePipe::firstDamagedFrame() const { return d->firstDamaged; }

int64_t CodecDecodePipe::frameCount(int stream)
{
    if (stream < 0 || stream >= videoStreamCount())
        return 0;
    return d->timingOf(stream).frames;
}

int64_t CodecDecodePipe::listedFrameCount(int stream)
{
    if (stream < 0 || stream >= videoStreamCount())
        return 0;
    return d->timingOf(stream).listed;
}

bool CodecDecodePipe::frameRate(int stream, int& num, int& den) const
{
    num = 0;
    den = 1;
    if (stream < 0 || stream >= videoStreamCount())
        return false;
    const CodecStreamTiming& timing = d->timingOf(stream);
    if (timing.rateNum <= 0 || timing.rateDen <= 0)
        return false;
    num = timing.rateNum;
    den = timing.rateDen;
    return true;
}

int CodecDecodePipe::pal(int stream) const
{
    int num = 0, den = 1;
    if (!frameRate(stream, num, den))
        return 0;
    return den == 1 && (num == 25 || num == 50) ? 1 : 0;
}

int CodecDecodePipe::audioStreamCount() const { return int(d->audioIdx.size()); }

int CodecDecodePipe::selectAudioStream(int stream)
{
    if (stream < 0 || stream >= audioStreamCount())
        return d->fail(AVERROR_STREAM_NOT_FOUND);
    int rc = d->ensureAudio();
    if (rc >= 0)
        rc = d->openAudio(d->audio[size_t(stream)]);
    if (rc < 0)
        return d->fail(rc);
    d->asel = stream;
    return 0;
}

int CodecDecodePipe::audioSampleRate(int stream) const
{
    if (stream < 0 || stream >= audioStreamCount())
        return 0;
    return d->vfmt->streams[d->audioIdx[size_t(stream)]]->codecpar->sample_rate;
}

int CodecDecodePipe::audioChannels(int stream) const
{
    if (stream < 0 || stream >= audioStreamCount())
        return 0;
    return d->vfmt->streams[d->audioIdx[size_t(stream)]]->codecpar->ch_layout.nb_channels;
}

uint64_t CodecDecodePipe::audioChannelMask(int stream) const
{
    if (stream < 0 || stream >= audioStreamCount())
        return 0;
    const AVCodecParameters* par = d->vfmt->streams[d->audioIdx[size_t(stream)]]->codecpar;
    const AVChannelLayout& l = par->ch_layout;
    if (l.order == AV_CHANNEL_ORDER_NATIVE)
        return l.u.mask;
    if (l.order == AV_CHANNEL_ORDER_UNSPEC) {
        // The speakers of the stream's own configuration (the samples are read in their order).
        uint64_t mask = 0;
        for (int s : configuredSpeakers(par))
            mask |= uint64_t(1) << s;
        return mask;
    }
    if (l.order != AV_CHANNEL_ORDER_CUSTOM || !l.u.map)
        return 0;
    // A custom map of known speakers in the order of their bits is that mask.
    uint64_t mask = 0;
    int last = -1;
    for (int c = 0; c < l.nb_channels; ++c) {
        const int id = int(l.u.map[c].id);
        if (id <= last || id >= 64)
            return 0;
        mask |= uint64_t(1) << id;
        last = id;
    }
    return mask;
}

int CodecDecodePipe::setAudioPosition(int64_t sample)
{
    if (d->asel < 0)
        return d->fail(AVERROR_STREAM_NOT_FOUND);
    if (sample < 0)
        return d->fail(AVERROR(EINVAL));
    d->audio[size_t(d->asel)].position = sample;
    return 0;
}

int64_t CodecDecodePipe::audioPosition() const
{
    return d->asel < 0 ? 0 : d->audio[size_t(d->asel)].position;
}

int CodecDecodePipe::readAudio(int count)
{
    if (d->asel < 0) {
        d->fail(AVERROR_STREAM_NOT_FOUND);
        return 0;
    }
    const int streamNo = d->asel;
    AudioState& a = d->audio[size_t(streamNo)];
    for (unsigned s = 0; s < d->afmt->nb_streams; ++s)
        d->afmt->streams[s]->discard = int(s) == a.index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (d->lastAudioRead != streamNo)
        a.cursorKnown = false; // another stream moved the shared demuxer
    d->lastAudioRead = streamNo;
    if (count <= 0) {
        a.pcm.init(0, a.channels, 2);
        return 0;
    }
    // Samples within a second ahead are decoded on; anything else seeks.
    if (!a.cursorKnown || a.position < a.pendingStart || a.position > a.cursor() + a.rate) {
        const int rc = d->seekAudio(a);
        if (rc < 0) {
            d->fail(rc);
            a.pcm.init(0, a.channels, 2);
            return 0;
        }
    }
    std::vector<int16_t> out(size_t(count) * size_t(a.channels));
    int got = 0;
    while (got < count) {
        if (a.position >= a.pendingStart && a.position < a.cursor()) {
            const int64_t n = std::min<int64_t>(count - got, a.cursor() - a.position);
            const size_t from = size_t(a.position - a.pendingStart) * size_t(a.channels);
            std::copy(a.pending.begin() + from, a.pending.begin() + from + size_t(n) * a.channels,
                      out.begin() + size_t(got) * a.channels);
            got += int(n);
            a.position += n;
            continue;
        }
        const int rc = d->decodeAudioBlock(a);
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0) {
            d->fail(rc);
            break;
        }
    }
    a.pcm.init(got, a.channels, 2);
    if (got > 0)
        std::memcpy(a.pcm.ptr(), out.data(), size_t(a.pcm.samplesToBytes(got)));
    return got;
}

PcmBuffer* CodecDecodePipe::pcm(int stream)
{
    if (stream < 0 || stream >= audioStreamCount())
        return nullptr;
    return &d->audio[size_t(stream)].pcm;
}

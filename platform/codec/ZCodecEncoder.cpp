#include "ZCodecEncoder.h"

#include "ZCodecAacConfig.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::string averrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct CodecContextDeleter
{
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

struct ResamplerDeleter
{
    void operator()(SwrContext* r) const { swr_free(&r); }
};

using ContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

const AVRational kMicroseconds = {1, 1000000};

// The rate of the encoder's list nearest to the asked one (the higher of two as near); the asked
// rate itself when the encoder takes any.
int nearestSampleRate(const AVCodec* codec, int wanted)
{
    const int* rates = codec->supported_samplerates;
    if (!rates || !*rates)
        return wanted;
    int best = rates[0];
    for (const int* r = rates; *r; ++r) {
        if (*r == wanted)
            return wanted;
        const int64_t d = std::llabs(int64_t(*r) - wanted), bestD = std::llabs(int64_t(best) - wanted);
        if (d < bestD || (d == bestD && *r > best))
            best = *r;
    }
    return best;
}

// Where a speaker stands: azimuth (degrees, left negative) and elevation; false for LFE speakers
// and speakers of no fixed place.
bool speakerPlace(AVChannel id, double* azimuth, double* elevation)
{
    struct Place
    {
        AVChannel id;
        double azimuth, elevation;
    };
    static const Place places[] = {
        {AV_CHAN_FRONT_LEFT, -30, 0},           {AV_CHAN_FRONT_RIGHT, 30, 0},
        {AV_CHAN_FRONT_CENTER, 0, 0},           {AV_CHAN_BACK_LEFT, -150, 0},
        {AV_CHAN_BACK_RIGHT, 150, 0},           {AV_CHAN_FRONT_LEFT_OF_CENTER, -15, 0},
        {AV_CHAN_FRONT_RIGHT_OF_CENTER, 15, 0}, {AV_CHAN_BACK_CENTER, 180, 0},
        {AV_CHAN_SIDE_LEFT, -90, 0},            {AV_CHAN_SIDE_RIGHT, 90, 0},
        {AV_CHAN_TOP_CENTER, 0, 90},            {AV_CHAN_TOP_FRONT_LEFT, -30, 45},
        {AV_CHAN_TOP_FRONT_CENTER, 0, 45},      {AV_CHAN_TOP_FRONT_RIGHT, 30, 45},
        {AV_CHAN_TOP_BACK_LEFT, -150, 45},      {AV_CHAN_TOP_BACK_CENTER, 180, 45},
        {AV_CHAN_TOP_BACK_RIGHT, 150, 45},      {AV_CHAN_STEREO_LEFT, -30, 0},
        {AV_CHAN_STEREO_RIGHT, 30, 0},          {AV_CHAN_WIDE_LEFT, -60, 0},
        {AV_CHAN_WIDE_RIGHT, 60, 0},            {AV_CHAN_SURROUND_DIRECT_LEFT, -90, 0},
        {AV_CHAN_SURROUND_DIRECT_RIGHT, 90, 0}, {AV_CHAN_TOP_SIDE_LEFT, -90, 45},
        {AV_CHAN_TOP_SIDE_RIGHT, 90, 45},       {AV_CHAN_BOTTOM_FRONT_CENTER, 0, -30},
        {AV_CHAN_BOTTOM_FRONT_LEFT, -30, -30},  {AV_CHAN_BOTTOM_FRONT_RIGHT, 30, -30},
    };
    for (const Place& p : places)
        if (p.id == id) {
            *azimuth = p.azimuth;
            *elevation = p.elevation;
            return true;
        }
    return false;
}

bool isLfe(AVChannel id)
{
    return id == AV_CHAN_LOW_FREQUENCY || id == AV_CHAN_LOW_FREQUENCY_2;
}

// Whole degrees between two places on the sphere.
int64_t degreesApart(double az1, double el1, double az2, double el2)
{
    const double r = M_PI / 180.0;
    const double c = std::sin(el1 * r) * std::sin(el2 * r) + std::cos(el1 * r) * std::cos(el2 * r) * std::cos((az1 - az2) * r);
    return std::llround(std::acos(std::max(-1.0, std::min(1.0, c))) / r);
}

constexpr int64_t kNoWay = INT64_MAX / 16;

// What it costs to play the channel of speaker `from` on speaker `to`: the square of the degrees
// between them. A full-range channel never goes to an LFE speaker. An LFE channel goes to a
// full-range one at the price of a quarter turn, plus the plain degrees from the front: it takes
// a front speaker when one is free, but never pushes a full-range channel off its place (the
// least move of one, 15 degrees, costs more than any such preference). With lfeKept, an LFE
// channel goes to an LFE speaker only, and no full-range channel moves more than that quarter
// turn.
int64_t moveCost(AVChannel from, AVChannel to, bool lfeKept)
{
    if (from == to)
        return 0;
    if (isLfe(to))
        return isLfe(from) ? 1 : kNoWay;
    if (isLfe(from) && lfeKept)
        return kNoWay;
    double az1 = 0, el1 = 0, az2 = 0, el2 = 0;
    if (!speakerPlace(to, &az2, &el2))
        return lfeKept ? kNoWay : 180 * 180;
    if (isLfe(from))
        return 90 * 90 + degreesApart(0, 0, az2, el2);
    if (!speakerPlace(from, &az1, &el1))
        return lfeKept ? kNoWay : 180 * 180;
    const int64_t d = degreesApart(az1, el1, az2, el2);
    return lfeKept && d > 90 ? kNoWay : d * d;
}

// The cheapest way to put the source's channels on the layout's speakers, one channel a speaker
// (spare speakers stay silent): slot[c] for channel c. Of equally cheap ways, the one giving the
// earlier channels the earlier speakers. kNoWay when there is none.
int64_t placeChannels(const std::vector<AVChannel>& source, const std::vector<AVChannel>& speakers, bool lfeKept,
                      std::vector<int>* slot)
{
    const int n = int(source.size()), m = int(speakers.size());
    if (n > m || m > 16)
        return kNoWay;
    // best[i][used]: the least cost of channels i.. given the speakers already used.
    std::vector<std::vector<int64_t>> best(size_t(n) + 1, std::vector<int64_t>(size_t(1) << m, kNoWay));
    std::fill(best[size_t(n)].begin(), best[size_t(n)].end(), 0);
    for (int i = n - 1; i >= 0; --i)
        for (uint32_t used = 0; used < (1u << m); ++used)
            for (int k = 0; k < m; ++k) {
                if (used & (1u << k))
                    continue;
                const int64_t move = moveCost(source[size_t(i)], speakers[size_t(k)], lfeKept);
                const int64_t rest = best[size_t(i) + 1][used | (1u << k)];
                if (move < kNoWay && rest < kNoWay && move + rest < best[size_t(i)][used])
                    best[size_t(i)][used] = move + rest;
            }
    if (best[0][0] >= kNoWay)
        return kNoWay;
    slot->assign(size_t(n), 0);
    uint32_t used = 0;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < m; ++k) {
            if (used & (1u << k))
                continue;
            const int64_t move = moveCost(source[size_t(i)], speakers[size_t(k)], lfeKept);
            const int64_t rest = best[size_t(i) + 1][used | (1u << k)];
            if (move < kNoWay && rest < kNoWay && move + rest == best[size_t(i)][used]) {
                (*slot)[size_t(i)] = k;
                used |= 1u << k;
                break;
            }
        }
    return best[0][0];
}

std::vector<AVChannel> speakersOf(const AVChannelLayout& layout)
{
    std::vector<AVChannel> ids;
    for (int c = 0; c < layout.nb_channels; ++c)
        ids.push_back(av_channel_layout_channel_from_index(&layout, unsigned(c)));
    return ids;
}

// Which of the configuration's channels (in the order it codes them) each input channel of the
// AAC encoder fills with that layout: the encoder puts its input into its channel elements in an
// order of its own, which need not be that of the speakers its configuration names for them (a
// program configuration element may name a side pair for the element that holds the back pair).
// It is found by a trial: a short sound whose channels each carry a tone of their own is encoded
// and decoded in the coded order, and each decoded channel is matched to the input whose tone it
// holds. Empty when the trial fails.
std::vector<int> aacCodedChannels(const AVCodec* codec, const AVChannelLayout& layout)
{
    const int n = layout.nb_channels;
    if (n == 1)
        return {0};
    // Each tone a whole number of periods in 2048 samples. Full-range channels: 375 Hz apart, so
    // that the two channels of a pair never share a band; an LFE channel: below 250 Hz, where AAC
    // codes it.
    const int rate = 48000, frames = 12;
    const std::vector<AVChannel> speakers = speakersOf(layout);
    auto hz = [&speakers](int c) { return (isLfe(speakers[size_t(c)]) ? 2 + c : 16 * (c + 1)) * double(rate) / 2048.0; };
    const double level = 0.25;
    ContextPtr enc(avcodec_alloc_context3(codec));
    const AVCodec* decoder = avcodec_find_decoder_by_name("aac");
    ContextPtr dec(decoder ? avcodec_alloc_context3(decoder) : nullptr);
    FramePtr frame(av_frame_alloc()), decoded(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!enc || !dec || !frame || !decoded || !packet || av_channel_layout_copy(&enc->ch_layout, &layout) < 0)
        return {};
    enc->sample_rate = rate;
    enc->time_base = AVRational{1, rate};
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    if (avcodec_open2(enc.get(), codec, nullptr) < 0 || !enc->extradata || enc->extradata_size <= 0 || enc->frame_size <= 0)
        return {};
    dec->extradata = static_cast<uint8_t*>(av_mallocz(size_t(enc->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!dec->extradata)
        return {};
    std::memcpy(dec->extradata, enc->extradata, size_t(enc->extradata_size));
    dec->extradata_size = enc->extradata_size;
    dec->sample_rate = rate;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "channel_order", "coded", 0);
    const int opened = avcodec_open2(dec.get(), decoder, &options);
    const bool coded = !av_dict_get(options, "channel_order", nullptr, 0);
    av_dict_free(&options);
    if (opened < 0 || !coded)
        return {};

    std::vector<std::vector<float>> out(static_cast<size_t>(n));
    auto drainDecoder = [&]() {
        while (avcodec_receive_frame(dec.get(), decoded.get()) >= 0) {
            const bool usable = decoded->format == AV_SAMPLE_FMT_FLTP && decoded->ch_layout.nb_channels == n;
            for (int c = 0; usable && c < n; ++c) {
                const float* plane = reinterpret_cast<const float*>(decoded->extended_data[c]);
                out[size_t(c)].insert(out[size_t(c)].end(), plane, plane + decoded->nb_samples);
            }
            av_frame_unref(decoded.get());
        }
    };
    auto drainEncoder = [&]() {
        while (avcodec_receive_packet(enc.get(), packet.get()) >= 0) {
            if (avcodec_send_packet(dec.get(), packet.get()) >= 0)
                drainDecoder();
            av_packet_unref(packet.get());
        }
    };
    const int size = enc->frame_size;
    for (int f = 0; f < frames; ++f) {
        frame->nb_samples = size;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = rate;
        if (av_channel_layout_copy(&frame->ch_layout, &layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
            return {};
        for (int c = 0; c < n; ++c) {
            float* plane = reinterpret_cast<float*>(frame->extended_data[c]);
            for (int j = 0; j < size; ++j)
                plane[j] = float(level * std::sin(2 * M_PI * hz(c) * double(f * size + j) / rate));
        }
        frame->pts = int64_t(f) * size;
        const int sent = avcodec_send_frame(enc.get(), frame.get());
        av_frame_unref(frame.get());
        if (sent < 0)
            return {};
        drainEncoder();
    }
    avcodec_send_frame(enc.get(), nullptr);
    drainEncoder();
    avcodec_send_packet(dec.get(), nullptr);
    drainDecoder();

    // Past the encoder's delay and the tones' onset; whole periods of every tone.
    const size_t from = 2048, count = 3 * 2048;
    std::vector<int> codedOf(size_t(n), -1);
    for (int k = 0; k < n; ++k) {
        const std::vector<float>& x = out[size_t(k)];
        if (x.size() < from + count)
            return {};
        int tone = -1;
        double loudest = 0, rest = 0;
        for (int c = 0; c < n; ++c) {
            double re = 0, im = 0;
            for (size_t j = 0; j < count; ++j) {
                const double a = 2 * M_PI * hz(c) * double(j) / rate;
                re += x[from + j] * std::cos(a);
                im += x[from + j] * std::sin(a);
            }
            const double amplitude = 2 * std::hypot(re, im) / double(count);
            if (amplitude > loudest) {
                rest = std::max(rest, loudest);
                loudest = amplitude;
                tone = c;
            } else {
                rest = std::max(rest, amplitude);
            }
        }
        // The channel's tone near its level, any other far below it.
        if (tone < 0 || loudest < level / 2 || rest > level / 4 || codedOf[size_t(tone)] >= 0)
            return {};
        codedOf[size_t(tone)] = k;
    }
    return codedOf;
}

// The coded channel of each input channel for that layout, found once for each layout; empty
// when it cannot be found.
std::vector<int> aacCodedChannelsOnce(const AVCodec* codec, const AVChannelLayout& layout)
{
    static std::mutex lock;
    static std::map<std::pair<std::string, uint64_t>, std::vector<int>> found;
    const std::pair<std::string, uint64_t> key(codec->name, layout.u.mask);
    std::lock_guard<std::mutex> guard(lock);
    const auto known = found.find(key);
    if (known != found.end())
        return known->second;
    return found[key] = aacCodedChannels(codec, layout);
}

// A PCE in the standard's order in place of the encoder's own (data[0, size)) for the layout's
// speakers, and the speaker each input channel of the encoder is then heard from (the encoder
// puts input channel c in coded channel codedOf[c]). The encoder's channel elements are given the
// speakers anew: its pairs the pairs (front left and right of centre, front, wide, side, back),
// its singles the front then the back centre, its LFE element the LFE, each in the order the
// encoder lists its elements; the PCE then lists them from the front centre outwards, the side
// pair, the back pair and back centre, the LFE. Empty when the elements are not those the
// speakers need (an LFE channel and no LFE element, a speaker of no pair).
std::vector<uint8_t> standardProgram(const uint8_t* data, size_t size, const std::vector<AVChannel>& layoutSpeakers,
                                     const std::vector<int>& codedOf, std::vector<AVChannel>* inputSpeakers)
{
    AacProgram own;
    if (!aacConfigProgram(data, size, &own) || codedOf.size() != layoutSpeakers.size())
        return {};
    auto has = [&layoutSpeakers](AVChannel id) {
        return std::find(layoutSpeakers.begin(), layoutSpeakers.end(), id) != layoutSpeakers.end();
    };
    // The speakers' pairs, singles and LFE in the order the PCE lists them.
    static const AVChannel pairs[][2] = {
        {AV_CHAN_FRONT_LEFT_OF_CENTER, AV_CHAN_FRONT_RIGHT_OF_CENTER}, {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT},
        {AV_CHAN_WIDE_LEFT, AV_CHAN_WIDE_RIGHT},                       {AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT},
        {AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT},
    };
    std::vector<std::pair<AVChannel, AVChannel>> pairList;
    std::vector<AVChannel> singleList;
    size_t named = 0;
    for (const auto& pair : pairs)
        if (has(pair[0]) && has(pair[1])) {
            pairList.emplace_back(pair[0], pair[1]);
            named += 2;
        }
    for (AVChannel single : {AV_CHAN_FRONT_CENTER, AV_CHAN_BACK_CENTER})
        if (has(single)) {
            singleList.push_back(single);
            ++named;
        }
    const bool lfe = has(AV_CHAN_LOW_FREQUENCY);
    named += lfe ? 1 : 0;
    size_t ownPairs = 0, ownSingles = 0;
    for (const std::vector<AacProgram::Element>* list : {&own.front, &own.side, &own.back})
        for (const AacProgram::Element& e : *list)
            ++(e.pair ? ownPairs : ownSingles);
    if (named != layoutSpeakers.size() || ownPairs != pairList.size() || ownSingles != singleList.size()
        || own.lfe.size() != (lfe ? 1u : 0u))
        return {};
    // The speaker of each coded channel, and the new lists.
    std::vector<AVChannel> coded;
    AacProgram p = own;
    p.front.clear();
    p.side.clear();
    p.back.clear();
    std::vector<const AacProgram::Element*> pairElements(pairList.size()), singleElements(singleList.size());
    size_t pairAt = 0, singleAt = 0;
    for (const std::vector<AacProgram::Element>* list : {&own.front, &own.side, &own.back})
        for (const AacProgram::Element& e : *list) {
            if (e.pair) {
                coded.push_back(pairList[pairAt].first);
                coded.push_back(pairList[pairAt].second);
                pairElements[pairAt++] = &e;
            } else {
                coded.push_back(singleList[singleAt]);
                singleElements[singleAt++] = &e;
            }
        }
    if (lfe)
        coded.push_back(AV_CHAN_LOW_FREQUENCY);
    std::vector<int> expected;
    auto front = [](AVChannel id) {
        return id == AV_CHAN_FRONT_LEFT_OF_CENTER || id == AV_CHAN_FRONT_LEFT || id == AV_CHAN_WIDE_LEFT;
    };
    if (!singleList.empty() && singleList[0] == AV_CHAN_FRONT_CENTER) {
        p.front.push_back(*singleElements[0]);
        expected.push_back(AV_CHAN_FRONT_CENTER);
    }
    for (size_t i = 0; i < pairList.size(); ++i) {
        const AVChannel left = pairList[i].first;
        (front(left) ? p.front : left == AV_CHAN_SIDE_LEFT ? p.side : p.back).push_back(*pairElements[i]);
        expected.push_back(left);
        expected.push_back(pairList[i].second);
    }
    if (!singleList.empty() && singleList.back() == AV_CHAN_BACK_CENTER) {
        p.back.push_back(*singleElements.back());
        expected.push_back(AV_CHAN_BACK_CENTER);
    }
    if (lfe)
        expected.push_back(AV_CHAN_LOW_FREQUENCY);
    // The speakers the configuration names must be those its elements are given.
    std::vector<uint8_t> config = aacProgramConfig(p);
    AacSpeakers read;
    if (config.empty() || !aacConfigSpeakers(config.data(), config.size(), &read) || !read.fromPce || !read.standardOrder
        || read.speakers != expected)
        return {};
    inputSpeakers->clear();
    for (int k : codedOf) {
        if (k < 0 || size_t(k) >= coded.size())
            return {};
        inputSpeakers->push_back(coded[size_t(k)]);
    }
    return config;
}

// What a file says of the encoder's input channels when the encoder is given a layout.
struct Written
{
    // The speaker each input channel is heard from; empty when the encoder does not take the
    // layout.
    std::vector<AVChannel> speakers;
    // AAC: whether the configuration is a PCE; the configuration written in place of the
    // encoder's own, and that own one (both empty when the encoder's own is kept).
    bool pce = false;
    std::vector<uint8_t> own, config;
};

// The speakers the file names for the encoder's input channels when it is given that layout;
// empty when the encoder does not take it. An encoder takes the layouts it lists, or for an
// encoder that lists none, those it opens with. An AAC encoder must also name the layout's
// speakers, one a channel, in the configuration it writes (a player places the channels by the
// configuration, not by the layout asked for); the speakers then follow the channels into the
// configuration's elements. A PCE that does not list its elements in the standard's order (a
// front single after a front pair, which players do not place) or names other speakers than its
// elements hold is written anew in that order, its elements given the speakers it names, when
// they are the elements the layout's speakers need.
Written writtenSpeakers(const AVCodec* codec, const AVChannelLayout& layout, int rate, AVSampleFormat format)
{
    Written w;
    const bool aac = codec->id == AV_CODEC_ID_AAC;
    if (codec->ch_layouts) {
        bool listed = false;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels > 0 && !listed; ++l)
            listed = av_channel_layout_compare(l, &layout) == 0;
        if (!listed)
            return w;
        if (!aac) {
            w.speakers = speakersOf(layout);
            return w;
        }
    }
    if (aac && layout.order != AV_CHANNEL_ORDER_NATIVE)
        return w;
    ContextPtr c(avcodec_alloc_context3(codec));
    if (!c || av_channel_layout_copy(&c->ch_layout, &layout) < 0)
        return w;
    c->sample_rate = rate;
    c->time_base = AVRational{1, rate};
    c->sample_fmt = format;
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
        return w;
    if (!aac) {
        w.speakers = speakersOf(layout);
        return w;
    }
    AacSpeakers named;
    if (!c->extradata || c->extradata_size <= 0 || !aacConfigSpeakers(c->extradata, size_t(c->extradata_size), &named))
        return w;
    w.pce = named.fromPce;
    const bool asNamed =
        named.mask() == layout.u.mask && int(named.speakers.size()) == layout.nb_channels && named.standardOrder;
    if (!asNamed && !named.fromPce)
        return w;
    const std::vector<int> codedOf = aacCodedChannelsOnce(codec, layout);
    if (int(codedOf.size()) != layout.nb_channels) {
        // Without a trial (no decoder to run it), a layout coded in a channel configuration is
        // taken as it is (the encoder moves its channels into the configuration's elements
        // itself); one coded in a PCE is not taken.
        if (asNamed && !named.fromPce)
            w.speakers = speakersOf(layout);
        return w;
    }
    if (asNamed) {
        for (int k : codedOf)
            w.speakers.push_back(AVChannel(named.speakers[size_t(k)]));
        return w;
    }
    std::vector<AVChannel> speakers;
    w.config = standardProgram(c->extradata, size_t(c->extradata_size), speakersOf(layout), codedOf, &speakers);
    if (w.config.empty())
        return w;
    w.own.assign(c->extradata, c->extradata + c->extradata_size);
    w.speakers = speakers;
    return w;
}

// The layouts of that many speakers the encoder may take, each with the speakers the file names
// for its input channels: those it lists, else the usual named layouts it takes.
std::vector<std::pair<AVChannelLayout, Written>> layoutsOfCount(const AVCodec* codec, int count, int rate, AVSampleFormat format)
{
    std::vector<std::pair<AVChannelLayout, Written>> out;
    auto consider = [&](const AVChannelLayout& l) {
        if (l.nb_channels != count || l.order != AV_CHANNEL_ORDER_NATIVE)
            return;
        Written w = writtenSpeakers(codec, l, rate, format);
        if (!w.speakers.empty())
            out.emplace_back(l, std::move(w));
    };
    if (codec->ch_layouts) {
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels > 0; ++l)
            consider(*l);
        return out;
    }
    void* at = nullptr;
    while (const AVChannelLayout* l = av_channel_layout_standard(&at))
        consider(*l);
    return out;
}

// The encoder's channels each source channel goes to, with their gains.
using ChannelMix = std::vector<std::vector<std::pair<int, float>>>;

ChannelMix mixOfSlots(const std::vector<int>& slot)
{
    ChannelMix mix(slot.size());
    for (size_t c = 0; c < slot.size(); ++c)
        mix[c] = {{slot[c], 1.0f}};
    return mix;
}

// The source's channels on the target's speakers: a speaker the target has keeps its channel,
// one it lacks is mixed into its neighbours as libswresample's matrix mixes it (the front
// left-of-centre into the front left, the back centre into both backs at -3 dB, ...). False when
// a speaker has no place to go that way (an LFE channel where the target has no LFE speaker, a
// speaker of no name) or the target names a speaker twice.
bool mixInto(const AVChannelLayout& source, const std::vector<AVChannel>& target, ChannelMix* mix)
{
    if (source.order != AV_CHANNEL_ORDER_NATIVE)
        return false;
    uint64_t targetMask = 0;
    for (AVChannel t : target) {
        if (t < 0 || t >= 64 || (targetMask & (uint64_t(1) << t)))
            return false;
        targetMask |= uint64_t(1) << t;
    }
    AVChannelLayout to{};
    if (av_channel_layout_from_mask(&to, targetMask) < 0)
        return false;
    const std::vector<AVChannel> from = speakersOf(source);
    const size_t n = from.size();
    // The matrix is laid out for every speaker position of either side: libswresample indexes it
    // by its own view of the layouts, which may hold more channels than their named speakers.
    constexpr size_t stride = 64;
    std::vector<double> matrix(stride * stride, 0.0);
    if (n > stride || size_t(to.nb_channels) > stride
        || swr_build_matrix2(&source, &to, M_SQRT1_2, M_SQRT1_2, 0, INT32_MAX, 1, matrix.data(), ptrdiff_t(stride),
                             AV_MATRIX_ENCODING_NONE, nullptr) < 0)
        return false;
    auto targetIndex = [&target](AVChannel id) { return int(std::find(target.begin(), target.end(), id) - target.begin()); };
    ChannelMix out(n);
    for (size_t i = 0; i < n; ++i) {
        if (targetMask & (uint64_t(1) << from[i])) {
            out[i] = {{targetIndex(from[i]), 1.0f}};
            continue;
        }
        if (isLfe(from[i]))
            return false;
        for (int o = 0; o < to.nb_channels; ++o) {
            const double gain = matrix[size_t(o) * stride + i];
            if (gain != 0)
                out[i].emplace_back(targetIndex(av_channel_layout_channel_from_index(&to, unsigned(o))), float(gain));
        }
        if (out[i].empty())
            return false;
    }
    *mix = std::move(out);
    return true;
}

// The speaker layout an encoder is given for sound of that many channels and mask (0, or a mask
// of another count: the usual layout of the count), the encoder's input channels each channel
// goes to, and for AAC the configuration written in place of the encoder's own (with that own
// one; both empty when it is kept). A layout the encoder writes as it is asked for is taken.
// Else for AAC, the layout of fewest speakers that keeps every speaker, coded in a channel
// configuration (7.0 as 7.1 with a silent LFE), else in a PCE. Else the layout of fewest
// speakers that carries the channels, then the one of least moves; a speaker it lacks is then
// mixed into its neighbours where they are there (7.1 wide on 7.1, 6.1's back centre on both
// backs), and only moved where they are not. Sound with an LFE channel keeps it on an LFE
// speaker, with no full-range channel moved more than a quarter turn, when a layout of up to 8
// speakers allows it; only when none does may the LFE channel go to a full-range speaker. Else
// the widest layout of fewer speakers the channels mix into (sound of more than 8 channels).
// Layouts of speakers outside containerSpeakers are not taken. False when the encoder takes no
// layout that carries the channels without a full-range channel on an LFE speaker, nor one they
// mix into.
bool encoderChannelLayout(const AVCodec* codec, int channels, uint64_t mask, int rate, AVSampleFormat format,
                          uint64_t containerSpeakers, AVChannelLayout* layout, ChannelMix* mix,
                          std::vector<uint8_t>* ownConfig, std::vector<uint8_t>* config)
{
    AVChannelLayout wanted{};
    if (mask == 0 || __builtin_popcountll(mask) != channels || av_channel_layout_from_mask(&wanted, mask) < 0)
        av_channel_layout_default(&wanted, channels);
    const std::vector<AVChannel> source = speakersOf(wanted);
    ownConfig->clear();
    config->clear();
    std::vector<int> slot;
    // A layout of a speaker the container cannot name is none the encoder takes.
    auto named = [containerSpeakers](const AVChannelLayout& l) {
        return l.order == AV_CHANNEL_ORDER_NATIVE && !(l.u.mask & ~containerSpeakers);
    };
    const Written own = named(wanted) ? writtenSpeakers(codec, wanted, rate, format) : Written();
    if (!own.speakers.empty() && own.config.empty() && own.speakers == source) {
        // Each channel on its own speaker, however many there are.
        slot.resize(source.size());
        for (size_t c = 0; c < slot.size(); ++c)
            slot[c] = int(c);
        *layout = wanted;
        *mix = mixOfSlots(slot);
        return true;
    }
    if (!own.speakers.empty() && own.config.empty() && placeChannels(source, own.speakers, false, &slot) == 0) {
        *layout = wanted;
        *mix = mixOfSlots(slot);
        return true;
    }
    auto takenOfCount = [&](int count) {
        std::vector<std::pair<AVChannelLayout, Written>> ofCount = layoutsOfCount(codec, count, rate, format);
        ofCount.erase(std::remove_if(ofCount.begin(), ofCount.end(),
                                     [&named](const std::pair<AVChannelLayout, Written>& c) { return !named(c.first); }),
                      ofCount.end());
        return ofCount;
    };
    std::vector<std::vector<std::pair<AVChannelLayout, Written>>> taken;
    for (int count = channels; count <= 8; ++count)
        taken.push_back(takenOfCount(count));
    auto take = [&](const AVChannelLayout& l, const Written& w, const ChannelMix& m) {
        *layout = l;
        *mix = m;
        *ownConfig = w.own;
        *config = w.config;
    };
    if (codec->id == AV_CODEC_ID_AAC)
        for (const bool pce : {false, true})
            for (const auto& ofCount : taken)
                for (const auto& candidate : ofCount)
                    if (candidate.second.pce == pce && placeChannels(source, candidate.second.speakers, false, &slot) == 0) {
                        take(candidate.first, candidate.second, mixOfSlots(slot));
                        return true;
                    }
    const bool lfe = std::any_of(source.begin(), source.end(), isLfe);
    for (const bool lfeKept : {true, false}) {
        if (lfeKept && !lfe)
            continue;
        for (const auto& ofCount : taken) {
            int64_t bestCost = kNoWay;
            const std::pair<AVChannelLayout, Written>* best = nullptr;
            std::vector<int> bestSlot;
            for (const auto& candidate : ofCount) {
                std::vector<int> places;
                const int64_t cost = placeChannels(source, candidate.second.speakers, lfeKept, &places);
                if (cost < bestCost) {
                    bestCost = cost;
                    best = &candidate;
                    bestSlot = places;
                }
            }
            if (!best)
                continue;
            ChannelMix mixed;
            take(best->first, best->second, mixInto(wanted, best->second.speakers, &mixed) ? mixed : mixOfSlots(bestSlot));
            return true;
        }
    }
    // No layout carries every channel on a speaker of its own: the one of fewest speakers that
    // the channels mix into.
    for (const auto& ofCount : taken)
        for (const auto& candidate : ofCount) {
            ChannelMix mixed;
            if (mixInto(wanted, candidate.second.speakers, &mixed)) {
                take(candidate.first, candidate.second, mixed);
                return true;
            }
        }
    // More channels (or other speakers) than any layout the encoder takes of as many: the widest
    // layout of fewer speakers the channels mix into (an AAC one in a channel configuration before
    // one in a PCE), of those as wide the one that keeps the most speakers whole; the first listed
    // of equals. None when a speaker has no place in any that way (a height or wide speaker, which
    // the resampler's matrix drops).
    {
        const bool aac = codec->id == AV_CODEC_ID_AAC;
        for (int count = std::min(channels - 1, 8); count >= 1; --count) {
            const std::vector<std::pair<AVChannelLayout, Written>> ofCount = takenOfCount(count);
            for (const bool pce : {false, true}) {
                if (pce && !aac)
                    continue;
                const std::pair<AVChannelLayout, Written>* best = nullptr;
                ChannelMix bestMix;
                size_t bestWhole = 0;
                for (const auto& candidate : ofCount) {
                    ChannelMix mixed;
                    if ((aac && candidate.second.pce != pce) || !mixInto(wanted, candidate.second.speakers, &mixed))
                        continue;
                    const size_t whole = size_t(std::count_if(mixed.begin(), mixed.end(), [](const auto& to) {
                        return to.size() == 1 && to.front().second == 1.0f;
                    }));
                    if (!best || whole > bestWhole) {
                        best = &candidate;
                        bestMix = std::move(mixed);
                        bestWhole = whole;
                    }
                }
                if (best) {
                    take(best->first, best->second, bestMix);
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace

uint64_t codecUsualChannelMask(int channels)
{
    if (channels <= 0 || channels > 64)
        return 0;
    AVChannelLayout usual{};
    av_channel_layout_default(&usual, channels);
    const uint64_t mask = usual.order == AV_CHANNEL_ORDER_NATIVE ? usual.u.mask : 0;
    av_channel_layout_uninit(&usual);
    return mask;
}

std::string codecChannelLayoutName(uint64_t mask)
{
    AVChannelLayout layout{};
    if (mask == 0 || av_channel_layout_from_mask(&layout, mask) < 0)
        return std::string();
    char name[256] = {0};
    const int written = av_channel_layout_describe(&layout, name, sizeof(name));
    av_channel_layout_uninit(&layout);
    return written > 0 ? std::string(name) : std::string();
}

struct CodecEncoder::Impl
{
    struct Stream
    {
        ContextPtr context;
        AVStream* muxed = nullptr;
        FramePtr frame;
        int index = 0; // 0 video, 1 + n audio n
        // Audio: interleaved samples waiting for a full frame.
        std::vector<int16_t> pending;
        // Audio at a rate the encoder does not take: converted to the encoder's rate.
        ResamplerPtr resampler;
        // Channels of the caller's samples, and the encoder's channels each goes to with their
        // gains (the encoder may have more, which stay silent).
        int channels = 0;
        ChannelMix mix;
        // AAC: the configuration written in place of the one the encoder makes, which must be
        // the one it was made for (both empty: the encoder's own is written).
        std::vector<uint8_t> ownConfig, config;
        int64_t nextPts = 0;
        bool aac = false;
    };

    ~Impl()
    {
        if (format) {
            if (opened && !(format->oformat->flags & AVFMT_NOFILE))
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
        sws_freeContext(sws);
    }

    bool fail(const std::string& text)
    {
        error = text;
        return false;
    }

    bool receive(Stream& s)
    {
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        if (!packet)
            return fail("out of memory");
        for (;;) {
            const int rc = avcodec_receive_packet(s.context.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return fail("encoding failed: " + averrorText(rc));
            if (s.index == 0)
                ++videoPacketsOut;
            if (format) {
                av_packet_rescale_ts(packet.get(), s.context->time_base, s.muxed->time_base);
                packet->stream_index = s.muxed->index;
                const int w = av_interleaved_write_frame(format, packet.get());
                if (w < 0)
                    return fail("cannot write the file: " + averrorText(w));
            } else {
                CodecPacket out;
                out.stream = s.index;
                out.data.assign(packet->data, packet->data + packet->size);
                out.timed = packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE;
                if (out.timed) {
                    out.pts = av_rescale_q(packet->pts, s.context->time_base, kMicroseconds);
                    out.dts = av_rescale_q(packet->dts, s.context->time_base, kMicroseconds);
                }
                out.duration = av_rescale_q(packet->duration, s.context->time_base, kMicroseconds);
                out.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                packets.push_back(std::move(out));
            }
            av_packet_unref(packet.get());
        }
    }

    bool send(Stream& s, AVFrame* frame)
    {
        const int rc = avcodec_send_frame(s.context.get(), frame);
        if (rc < 0 && rc != AVERROR_EOF)
            return fail("encoding failed: " + averrorText(rc));
        return receive(s);
    }

    // One audio frame of n samples from the start of the pending samples.
    bool sendAudio(Stream& s, int n)
    {
        AVFrame* f = s.frame.get();
        f->nb_samples = n;
        f->format = s.context->sample_fmt;
        av_channel_layout_copy(&f->ch_layout, &s.context->ch_layout);
        f->sample_rate = s.context->sample_rate;
        if (av_frame_get_buffer(f, 0) < 0 || av_frame_make_writable(f) < 0)
            return fail("out of memory");
        const int speakers = s.context->ch_layout.nb_channels;
        if (s.context->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            for (int k = 0; k < speakers; ++k)
                std::memset(f->extended_data[k], 0, size_t(n) * sizeof(float));
            for (int c = 0; c < s.channels; ++c)
                for (const auto& to : s.mix[size_t(c)]) {
                    float* plane = reinterpret_cast<float*>(f->extended_data[to.first]);
                    const float gain = to.second / 32768.0f;
                    for (int j = 0; j < n; ++j)
                        plane[j] += float(s.pending[size_t(j * s.channels + c)]) * gain;
                }
        } else if (s.context->codec_id == AV_CODEC_ID_PCM_BLURAY || s.context->sample_fmt == AV_SAMPLE_FMT_S16) {
            // Mixed channels are summed and held to the samples' range.
            int16_t* out = reinterpret_cast<int16_t*>(f->data[0]);
            std::vector<float> sum(static_cast<size_t>(speakers));
            for (int j = 0; j < n; ++j) {
                std::fill(sum.begin(), sum.end(), 0.0f);
                for (int c = 0; c < s.channels; ++c)
                    for (const auto& to : s.mix[size_t(c)])
                        sum[size_t(to.first)] += float(s.pending[size_t(j * s.channels + c)]) * to.second;
                for (int k = 0; k < speakers; ++k)
                    out[size_t(j) * size_t(speakers) + size_t(k)] =
                        int16_t(std::lround(std::max(-32768.0f, std::min(32767.0f, sum[size_t(k)]))));
            }
        }
        f->pts = s.nextPts;
        s.nextPts += n;
        s.pending.erase(s.pending.begin(), s.pending.begin() + long(n) * s.channels);
        const bool ok = send(s, f);
        av_frame_unref(f);
        return ok;
    }

    // Appends n interleaved input samples (null and 0: the resampler's rest) to the pending ones,
    // through the resampler when the stream has one.
    bool queueAudio(Stream& s, const uint8_t* pcm, int n)
    {
        if (!s.resampler) {
            const size_t count = size_t(n) * size_t(s.channels);
            const size_t at = s.pending.size();
            s.pending.resize(at + count);
            if (count)
                std::memcpy(s.pending.data() + at, pcm, count * 2);
            return true;
        }
        const int room = swr_get_out_samples(s.resampler.get(), n);
        if (room < 0)
            return fail("cannot convert the sound: " + averrorText(room));
        const size_t at = s.pending.size();
        s.pending.resize(at + size_t(room) * size_t(s.channels));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(s.pending.data() + at)};
        const uint8_t* in[1] = {pcm};
        const int made = swr_convert(s.resampler.get(), out, room, pcm ? in : nullptr, n);
        if (made < 0) {
            s.pending.resize(at);
            return fail("cannot convert the sound: " + averrorText(made));
        }
        s.pending.resize(at + size_t(made) * size_t(s.channels));
        return true;
    }

    std::string path;
    AVFormatContext* format = nullptr;
    bool opened = false;
    bool m2ts = false;
    bool started = false;
    bool finished = false;
    std::unique_ptr<Stream> video;
    std::vector<std::unique_ptr<Stream>> audio;
    SwsContext* sws = nullptr;
    int64_t framesWritten = 0;
    // Video packets given back by the encoder, and the most pictures it held at once.
    int64_t videoPacketsOut = 0;
    int64_t inFlightPeak = 0;
    std::deque<CodecPacket> packets;
    std::string error;
};

CodecEncoder::CodecEncoder() : d(new Impl) {}
CodecEncoder::~CodecEncoder() = default;

std::unique_ptr<CodecEncoder> CodecEncoder::create(const std::string& path, const std::string& container, std::string* error)
{
    std::unique_ptr<CodecEncoder> e(new CodecEncoder);
    e->d->path = path;
    if (!container.empty()) {
        // "m2ts" is the transport-stream muxer in its Blu-ray flavour.
        e->d->m2ts = container == "m2ts";
        const char* muxer = e->d->m2ts ? "mpegts" : container.c_str();
        const int rc = avformat_alloc_output_context2(&e->d->format, nullptr, muxer, path.c_str());
        if (rc < 0 || !e->d->format) {
            if (error)
                *error = "no muxer for \"" + container + "\": " + averrorText(rc);
            return nullptr;
        }
    }
    return e;
}

int codecH264Threads(const CodecVideoSettings& v)
{
    if (v.threads > 0)
        return v.threads;
    // One thread, and one slice, for every 8 rows of macroblocks, at most 16: a 3840 x 1920
    // picture is coded in 15 slices at once.
    const int rows = (v.height + 15) / 16;
    return std::clamp(rows / 8, 1, 16);
}

namespace {

// The most bits the coded picture buffer of a level may hold (level times ten; 9 is 1b), for
// the baseline and main profiles: the high profile's is a quarter larger.
int64_t levelBufferBits(int level)
{
    static const std::pair<int, int64_t> kbits[] = {
        {9, 350},     {10, 175},    {11, 500},    {12, 1000},   {13, 2000},   {20, 2000},
        {21, 4000},   {22, 4000},   {30, 10000},  {31, 14000},  {32, 20000},  {40, 25000},
        {41, 62500},  {42, 62500},  {50, 135000}, {51, 240000}, {52, 240000},
    };
    for (const auto& [l, k] : kbits)
        if (l == level)
            return k * 1000;
    return 240000 * 1000;
}

// What a Blu-ray disc's players buffer of an H.264 stream.
constexpr int64_t blurayBufferBits = 30000 * 1000;

} // namespace

int64_t codecH264BufferBits(const CodecVideoSettings& v, bool bluray)
{
    if (v.bitRate <= 0 || v.maxBitRate <= 0)
        return 0;
    const int64_t maximum = std::max(v.maxBitRate, v.bitRate);
    int64_t bits = 2 * maximum;
    int64_t level = levelBufferBits(v.level);
    if (v.profile == "high")
        level = level * 5 / 4;
    bits = std::min(bits, level);
    if (bluray)
        bits = std::min(bits, blurayBufferBits);
    return bits;
}

int CodecEncoder::addVideoStream(const CodecVideoSettings& v)
{
    if (d->started || d->video)
        return d->fail("the video stream cannot be added now"), -1;
    if (v.width <= 0 || v.height <= 0 || v.rateNum <= 0 || v.rateDen <= 0)
        return d->fail("invalid picture size or frame rate"), -1;
    const bool h264 = v.codec == codecTagCode("avc1");
    const AVCodec* codec = h264 ? avcodec_find_encoder_by_name("libx264") : avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    if (!codec || (!h264 && v.codec != codecTagCode("raw ")))
        return d->fail("no encoder for the video format"), -1;
    auto s = std::make_unique<Impl::Stream>();
    s->context.reset(avcodec_alloc_context3(codec));
    s->frame.reset(av_frame_alloc());
    if (!s->context || !s->frame)
        return d->fail("out of memory"), -1;
    AVCodecContext* c = s->context.get();
    c->width = v.width;
    c->height = v.height;
    c->time_base = AVRational{v.rateDen, v.rateNum};
    c->framerate = AVRational{v.rateNum, v.rateDen};
    c->sample_aspect_ratio = AVRational{v.sampleAspectNum, v.sampleAspectDen};
    c->pix_fmt = h264 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGR24;
    c->thread_count = h264 ? codecH264Threads(v) : v.threads;
    if (h264) {
        // The threads share each picture, a slice each, as many as the picture's size gives
        // (never the machine's processor count): the stream depends on the slice count, not on
        // the threads' timing. Threads on pictures of their own each hold a picture and its
        // work (some 100 MB more each in a 3840 x 1920 render), and as few as that allows code
        // more slowly; under the buffer limit they start each picture from the buffer the
        // pictures still being coded are expected to leave, so no two runs gave the same stream.
        std::string params = "sliced-threads=1:sync-lookahead=0";
        if (v.framesInFlight > 0) {
            // The picture being coded and the pictures the lookahead decides about: together no
            // more than framesInFlight. B-frames wait in the lookahead ("medium" has 3): a
            // shorter one takes fewer.
            const int lookahead = std::max(v.framesInFlight - 1, 1);
            av_opt_set_int(c->priv_data, "rc-lookahead", lookahead, 0);
            if (lookahead < 3)
                params += ":bframes=" + std::to_string(lookahead);
        }
        av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
        if (v.bitRate > 0) {
            c->bit_rate = v.bitRate;
            // The ceiling and the buffer a player's (or a disc's) buffer model relies on. Under
            // it libx264 codes a slice's rows coarser only when the picture as a whole is
            // foreseen to overrun its share of the buffer, a foresight that counts the other
            // slices' progress; with slices of 8 rows of macroblocks or more, each slice's share
            // is wide enough that the streams came out the same in every run measured, eight
            // renders at once on a loaded machine among them.
            const int64_t buffer = codecH264BufferBits(v, d->m2ts);
            if (buffer > 0) {
                c->rc_max_rate = std::max(v.maxBitRate, v.bitRate);
                c->rc_buffer_size = int(std::min<int64_t>(buffer, INT32_MAX));
            }
        }
        if (v.level > 0)
            c->level = v.level;
        av_opt_set(c->priv_data, "preset", v.preset.c_str(), 0);
        if (!v.profile.empty())
            av_opt_set(c->priv_data, "profile", v.profile.c_str(), 0);
        if (v.interlaced) {
            c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            c->field_order = AV_FIELD_TT;
        }
        // The matrix the layer's decoder reads pictures back with.
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_SMPTE170M;
    }
    d->video = std::move(s);
    return 0;
}

int CodecEncoder::addAudioStream(const CodecAudioSettings& a)
{
    if (d->started)
        return d->fail("the audio stream cannot be added now"), -1;
    // Sound of more channels than an encoder takes is mixed into the widest layout it takes.
    if (a.sampleRate <= 0 || a.channels <= 0 || a.channels > 64)
        return d->fail("invalid sound format"), -1;
    const bool aac = a.codec == codecTagCode("mp4a");
    const bool bluray = !aac && d->format && std::strcmp(d->format->oformat->name, "mpegts") == 0;
    const AVCodec* codec =
        avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : bluray ? AV_CODEC_ID_PCM_BLURAY : AV_CODEC_ID_PCM_S16LE);
    if (!codec || (!aac && a.codec != codecTagCode("sowt")))
        return d->fail("no encoder for the sound format"), -1;
    auto s = std::make_unique<Impl::Stream>();
    s->context.reset(avcodec_alloc_context3(codec));
    s->frame.reset(av_frame_alloc());
    if (!s->context || !s->frame)
        return d->fail("out of memory"), -1;
    AVCodecContext* c = s->context.get();
    // Sound at a rate the encoder refuses is converted to the nearest rate it takes.
    const int rate = nearestSampleRate(codec, a.sampleRate);
    c->sample_rate = rate;
    c->time_base = AVRational{1, rate};
    c->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    // An AVI file names its speakers in a WAVE channel mask: the 18 speakers it defines.
    const bool avi = d->format && std::strcmp(d->format->oformat->name, "avi") == 0;
    const uint64_t containerSpeakers = avi ? (uint64_t(1) << 18) - 1 : ~uint64_t(0);
    if (!encoderChannelLayout(codec, a.channels, a.channelMask, rate, c->sample_fmt, containerSpeakers, &c->ch_layout,
                              &s->mix, &s->ownConfig, &s->config))
        return d->fail(std::string("the ") + codec->name + " encoder takes no sound of " + std::to_string(a.channels) +
                       " channels in their layout"),
               -1;
    if (rate != a.sampleRate) {
        // The caller's channels, converted one by one before they move to the encoder's speakers.
        AVChannelLayout own{};
        av_channel_layout_default(&own, a.channels);
        SwrContext* r = nullptr;
        if (swr_alloc_set_opts2(&r, &own, AV_SAMPLE_FMT_S16, rate, &own, AV_SAMPLE_FMT_S16, a.sampleRate, 0, nullptr) < 0 ||
            !r)
            return d->fail("no sound conversion from " + std::to_string(a.sampleRate) + " Hz"), -1;
        s->resampler.reset(r);
        const int rc = swr_init(r);
        if (rc < 0)
            return d->fail("no sound conversion from " + std::to_string(a.sampleRate) + " Hz: " + averrorText(rc)), -1;
    }
    if (aac && a.bitRate > 0)
        c->bit_rate = a.bitRate;
    s->channels = a.channels;
    s->aac = aac;
    s->index = 1 + int(d->audio.size());
    d->audio.push_back(std::move(s));
    return int(d->audio.size()) - 1;
}

bool CodecEncoder::start()
{
    if (d->started)
        return d->fail("already started");
    if (!d->video && d->audio.empty())
        return d->fail("no stream to encode");
    std::vector<Impl::Stream*> all;
    if (d->video)
        all.push_back(d->video.get());
    for (auto& a : d->audio)
        all.push_back(a.get());
    for (Impl::Stream* s : all) {
        AVCodecContext* c = s->context.get();
        if (d->format && (d->format->oformat->flags & AVFMT_GLOBALHEADER))
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // A failed open clears the context's codec: its name is taken before.
        const AVCodec* codec = c->codec;
        const int rc = avcodec_open2(c, codec, nullptr);
        if (rc < 0)
            return d->fail(std::string("cannot open the ") + (codec && codec->name ? codec->name : "sound or video") +
                           " encoder: " + averrorText(rc));
        if (!s->config.empty()) {
            // The configuration in the standard's order stands for the one the encoder made.
            if (!c->extradata || std::vector<uint8_t>(c->extradata, c->extradata + c->extradata_size) != s->ownConfig)
                return d->fail("the AAC encoder names other speakers than those of the sound");
            uint8_t* config = static_cast<uint8_t*>(av_mallocz(s->config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!config)
                return d->fail("out of memory");
            std::memcpy(config, s->config.data(), s->config.size());
            av_freep(&c->extradata);
            c->extradata = config;
            c->extradata_size = int(s->config.size());
        }
        if (d->format) {
            s->muxed = avformat_new_stream(d->format, nullptr);
            if (!s->muxed)
                return d->fail("out of memory");
            if (avcodec_parameters_from_context(s->muxed->codecpar, c) < 0)
                return d->fail("cannot describe the stream");
            s->muxed->time_base = c->time_base;
            if (s == d->video.get()) {
                s->muxed->avg_frame_rate = c->framerate;
                s->muxed->sample_aspect_ratio = c->sample_aspect_ratio;
            }
        }
    }
    if (d->format) {
        if (!(d->format->oformat->flags & AVFMT_NOFILE)) {
            const int rc = avio_open(&d->format->pb, d->path.c_str(), AVIO_FLAG_WRITE);
            if (rc < 0)
                return d->fail("cannot create \"" + d->path + "\": " + averrorText(rc));
            d->opened = true;
        }
        // The m2ts flavour of the transport stream (192-byte packets, the HDMV registration) is
        // chosen by the container, whatever the file is called; Blu-ray PCM sound is only read
        // from that flavour, so it asks for it too.
        const bool blurayPcm = std::any_of(d->audio.begin(), d->audio.end(), [](const std::unique_ptr<Impl::Stream>& a) {
            return a->context->codec_id == AV_CODEC_ID_PCM_BLURAY;
        });
        if ((d->m2ts || blurayPcm) && std::strcmp(d->format->oformat->name, "mpegts") == 0)
            av_opt_set_int(d->format->priv_data, "mpegts_m2ts_mode", 1, 0);
        const int rc = avformat_write_header(d->format, nullptr);
        if (rc < 0)
            return d->fail("cannot write the file header: " + averrorText(rc));
    }
    d->started = true;
    return true;
}

bool CodecEncoder::writeVideo(const uint8_t* bgr, int stride)
{
    if (!d->started || d->finished || !d->video)
        return d->fail("no video stream is open");
    if (!bgr || stride < d->video->context->width * 3)
        return d->fail("invalid picture");
    Impl::Stream& s = *d->video;
    AVCodecContext* c = s.context.get();
    AVFrame* f = s.frame.get();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    if (av_frame_get_buffer(f, 0) < 0 || av_frame_make_writable(f) < 0)
        return d->fail("out of memory");
    if (c->pix_fmt == AV_PIX_FMT_BGR24) {
        for (int y = 0; y < c->height; ++y)
            std::memcpy(f->data[0] + ptrdiff_t(y) * f->linesize[0], bgr + ptrdiff_t(y) * stride, size_t(c->width) * 3);
    } else {
        d->sws = sws_getCachedContext(d->sws, c->width, c->height, AV_PIX_FMT_BGR24, c->width, c->height, c->pix_fmt,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!d->sws)
            return d->fail("no colour conversion for the picture");
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(d->sws, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        const uint8_t* src[1] = {bgr};
        const int lines[1] = {stride};
        sws_scale(d->sws, src, lines, 0, c->height, f->data, f->linesize);
    }
    f->pts = d->framesWritten++;
    const bool ok = d->send(s, f);
    av_frame_unref(f);
    d->inFlightPeak = std::max(d->inFlightPeak, d->framesWritten - d->videoPacketsOut);
    return ok;
}

bool CodecEncoder::writeAudio(int audioStream, const uint8_t* pcm, int samples)
{
    if (!d->started || d->finished || audioStream < 0 || audioStream >= int(d->audio.size()))
        return d->fail("no such audio stream is open");
    if (samples <= 0)
        return true;
    if (!pcm)
        return d->fail("invalid sound block");
    Impl::Stream& s = *d->audio[size_t(audioStream)];
    if (!d->queueAudio(s, pcm, samples))
        return false;
    const int frame = s.context->frame_size > 0 ? s.context->frame_size : 0;
    if (frame == 0) {
        const int all = int(s.pending.size() / size_t(s.channels));
        return all == 0 || d->sendAudio(s, all);
    }
    while (s.pending.size() >= size_t(frame) * size_t(s.channels))
        if (!d->sendAudio(s, frame))
            return false;
    return true;
}

bool CodecEncoder::finish()
{
    if (!d->started)
        return d->fail("not started");
    if (d->finished)
        return true;
    d->finished = true;
    bool ok = true;
    for (auto& a : d->audio) {
        // The resampler's rest, the last partial frame, then the encoder's delay.
        if (a->resampler)
            ok = d->queueAudio(*a, nullptr, 0) && ok;
        const int frame = a->context->frame_size;
        while (frame > 0 && a->pending.size() >= size_t(frame) * size_t(a->channels) && ok)
            ok = d->sendAudio(*a, frame);
        if (!a->pending.empty() && ok)
            ok = d->sendAudio(*a, int(a->pending.size() / size_t(a->channels))) && ok;
        ok = d->send(*a, nullptr) && ok;
    }
    if (d->video)
        ok = d->send(*d->video, nullptr) && ok;
    if (d->format) {
        const int rc = av_write_trailer(d->format);
        if (rc < 0 && ok)
            ok = d->fail("cannot finish the file: " + averrorText(rc));
        if (d->opened) {
            if (avio_closep(&d->format->pb) < 0 && ok)
                ok = d->fail("cannot close the file");
            d->opened = false;
        }
    }
    return ok;
}

std::deque<CodecPacket> CodecEncoder::takePackets()
{
    std::deque<CodecPacket> out;
    out.swap(d->packets);
    return out;
}

std::vector<uint8_t> CodecEncoder::audioConfig(int audioStream) const
{
    if (audioStream < 0 || audioStream >= int(d->audio.size()) || !d->started)
        return {};
    const AVCodecContext* c = d->audio[size_t(audioStream)]->context.get();
    return c->extradata ? std::vector<uint8_t>(c->extradata, c->extradata + c->extradata_size) : std::vector<uint8_t>();
}

int CodecEncoder::audioChannels(int audioStream) const
{
    if (audioStream < 0 || audioStream >= int(d->audio.size()))
        return 0;
    return d->audio[size_t(audioStream)]->context->ch_layout.nb_channels;
}

uint64_t CodecEncoder::audioChannelMask(int audioStream) const
{
    if (audioStream < 0 || audioStream >= int(d->audio.size()))
        return 0;
    const AVChannelLayout& l = d->audio[size_t(audioStream)]->context->ch_layout;
    return l.order == AV_CHANNEL_ORDER_NATIVE ? l.u.mask : 0;
}

int CodecEncoder::audioSampleRate(int audioStream) const
{
    if (audioStream < 0 || audioStream >= int(d->audio.size()))
        return 0;
    return d->audio[size_t(audioStream)]->context->sample_rate;
}

int CodecEncoder::audioFrameSize(int audioStream) const
{
    if (audioStream < 0 || audioStream >= int(d->audio.size()))
        return 0;
    return d->audio[size_t(audioStream)]->aac ? 1024 : 0;
}

int CodecEncoder::audioPriming(int audioStream) const
{
    if (audioStream < 0 || audioStream >= int(d->audio.size()) || !d->started)
        return 0;
    return std::max(0, d->audio[size_t(audioStream)]->context->initial_padding);
}

int64_t CodecEncoder::videoFramesWritten() const
{
    return d->framesWritten;
}

int64_t CodecEncoder::videoFramesInFlightPeak() const
{
    return d->inFlightPeak;
}

const std::string& CodecEncoder::errorText() const
{
    return d->error;
}

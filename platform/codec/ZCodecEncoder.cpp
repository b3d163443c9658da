#include "ZCodecEncoder.h"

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
#include <cstdlib>
#include <cstring>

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

// The speaker layout an encoder is given for that many channels: FFmpeg's usual one when the
// encoder takes it (or names no layouts), else the first one the encoder lists with that count.
// False when the encoder lists none of that count.
bool encoderChannelLayout(const AVCodec* codec, int channels, AVChannelLayout* layout)
{
    av_channel_layout_default(layout, channels);
    if (!codec->ch_layouts)
        return true;
    const AVChannelLayout* first = nullptr;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels > 0; ++l) {
        if (l->nb_channels != channels)
            continue;
        if (av_channel_layout_compare(l, layout) == 0)
            return true;
        if (!first)
            first = l;
    }
    av_channel_layout_uninit(layout);
    return first && av_channel_layout_copy(layout, first) == 0;
}

} // namespace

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
        int channels = 0;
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
        if (s.context->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < s.channels; ++c) {
                float* plane = reinterpret_cast<float*>(f->extended_data[c]);
                for (int j = 0; j < n; ++j)
                    plane[j] = float(s.pending[size_t(j * s.channels + c)]) / 32768.0f;
            }
        } else if (s.context->codec_id == AV_CODEC_ID_PCM_BLURAY || s.context->sample_fmt == AV_SAMPLE_FMT_S16) {
            std::memcpy(f->data[0], s.pending.data(), size_t(n) * size_t(s.channels) * 2);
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
    c->thread_count = v.threads;
    if (h264) {
        if (v.bitRate > 0) {
            c->bit_rate = v.bitRate;
            c->rc_max_rate = std::max(v.maxBitRate, v.bitRate);
            c->rc_buffer_size = int(std::min<int64_t>(c->rc_max_rate * 2, INT32_MAX));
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
    if (a.sampleRate <= 0 || a.channels <= 0 || a.channels > 8)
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
    if (!encoderChannelLayout(codec, a.channels, &c->ch_layout))
        return d->fail(std::string("the ") + codec->name + " encoder takes no sound of " + std::to_string(a.channels) +
                       " channels"),
               -1;
    c->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    if (rate != a.sampleRate) {
        SwrContext* r = nullptr;
        if (swr_alloc_set_opts2(&r, &c->ch_layout, AV_SAMPLE_FMT_S16, rate, &c->ch_layout, AV_SAMPLE_FMT_S16,
                                a.sampleRate, 0, nullptr) < 0 ||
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

const std::string& CodecEncoder::errorText() const
{
    return d->error;
}

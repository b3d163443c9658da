/*
 * Encodes generated frames with libavcodec and muxes them with libavformat into the container that
 * the path's extension selects. One success flag runs through setup, the frame loop and the
 * trailer: after a failure the later steps are skipped, and control still reaches the common
 * cleanup at the end.
 */
#pragma once
// Writes a small MPEG-4 Part 2 video file (an MP4 container) for the probe tests: a moving
// grey ramp, every frame a key frame.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <string>

inline bool writeTinyVideo(const std::string& path, int width, int height, int rate, int frames)
{
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, nullptr, path.c_str()) < 0 || !out)
        return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVStream* stream = codec ? avformat_new_stream(out, nullptr) : nullptr;
    AVCodecContext* enc = stream ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = enc && frame && packet;
    if (ok) {
        enc->width = width;
        enc->height = height;
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->time_base = AVRational{1, rate};
        enc->framerate = AVRational{rate, 1};
        enc->gop_size = 1;
        // MP4 keeps the codec configuration in its header, not in the packets. The flag has to be
        // set before the encoder is opened, and the parameters are copied after that, once the
        // configuration exists.
        if (out->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(enc, codec, nullptr) >= 0
            && avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
        stream->time_base = enc->time_base;
        stream->avg_frame_rate = enc->framerate;
    }
    ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    if (ok) {
        frame->format = enc->pix_fmt;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    auto drain = [&]() {
        while (avcodec_receive_packet(enc, packet) == 0) {
            // Writing the header may change the stream's time base. At rate 25, pts 3 in units of
            // 1/25 becomes 1536 if the muxer chose 1/12800.
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(out, packet);
        }
    };
    for (int f = 0; ok && f < frames; ++f) {
        // The encoder may still hold a reference to the last picture; this gives the frame a
        // buffer of its own before it is overwritten.
        ok = av_frame_make_writable(frame) >= 0;
        // Rows are linesize bytes apart, which can exceed the width. Values wrap at 256: x 80, y
        // 10, frame 5 gives 270, stored as 14.
        for (int y = 0; ok && y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x * 3 + y + f * 4);
        for (int p = 1; ok && p < 3; ++p)
            for (int y = 0; y < height / 2; ++y)
                for (int x = 0; x < width / 2; ++x)
                    frame->data[p][y * frame->linesize[p] + x] = 128;
        frame->pts = f;
        ok = ok && avcodec_send_frame(enc, frame) >= 0;
        if (ok)
            drain();
    }
    if (ok) {
        // A null frame ends the input, so the encoder gives up the packets it still holds; they
        // must be written before the trailer.
        avcodec_send_frame(enc, nullptr);
        drain();
        ok = av_write_trailer(out) >= 0;
    }
    if (out->pb)
        avio_closep(&out->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avformat_free_context(out);
    return ok;
}

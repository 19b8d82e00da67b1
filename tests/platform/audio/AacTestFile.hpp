/*
 * Writes a test tone as AAC in an M4A file through FFmpeg. The interleaved samples are split into
 * planar frames of the encoder's frame size and sent with increasing timestamps. Every packet the
 * encoder yields is rescaled and written, with a final flush before the trailer. FFmpeg errors
 * become std::runtime_error.
 */
#pragma once

// An AAC tone in an M4A file, made at test time with FFmpeg's own encoder.

#include "tests/platform/audio/TestAudioFiles.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_audio {

namespace aac_detail {

// FFmpeg reports failure as a negative status; any negative value becomes an exception naming the
// step.
inline void check(int status, const char* what) {
    if (status < 0) throw std::runtime_error(std::string("cannot write the AAC fixture: ") + what);
}

inline void drain(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream, AVPacket* packet) {
    // Takes every packet ready now; the loop stops on the first nonzero status, which covers both
    // needing more input and the end after a flush.
    while (avcodec_receive_packet(encoder, packet) == 0) {
        // Packets carry encoder time-base timestamps, but the muxer writes in the stream's time
        // base, which avformat_write_header may have changed.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        check(av_interleaved_write_frame(output, packet), "write packet");
    }
}

}  // namespace aac_detail

// The tone of interleavedTone (0.5 amplitude, channel c scaled by 1 / (c + 1)) as AAC in M4A.
inline void writeAacTone(const std::filesystem::path& path, int channels, int rate, double seconds, double frequency) {
    using aac_detail::check;
    // Truncated to whole frames: 1.0 s at 48000 Hz gives 48000 frames.
    const auto frames = static_cast<std::int64_t>(seconds * rate);
    const auto samples = interleavedTone(channels, rate, frames, frequency);
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* output = nullptr;
    check(avformat_alloc_output_context2(&output, nullptr, "ipod", path.c_str()), "container");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) throw std::runtime_error("no AAC encoder");
    AVStream* stream = avformat_new_stream(output, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = rate;
    av_channel_layout_default(&encoder->ch_layout, channels);
    encoder->bit_rate = 192000;
    encoder->time_base = AVRational{1, rate};
    // When the container wants codec setup in its header, the encoder is asked to emit it there
    // rather than in each packet.
    if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(encoder, codec, nullptr), "encoder");
    check(avcodec_parameters_from_context(stream->codecpar, encoder), "parameters");
    stream->time_base = encoder->time_base;
    check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "file");
    check(avformat_write_header(output, nullptr), "header");
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Each frame holds frame_size samples except the last, which takes only what remains.
    for (std::int64_t start = 0; start < frames; start += encoder->frame_size) {
        frame->nb_samples = static_cast<int>(std::min<std::int64_t>(encoder->frame_size, frames - start));
        frame->format = encoder->sample_fmt;
        frame->sample_rate = rate;
        check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "layout");
        // A buffer is allocated for each frame because av_frame_unref releases the previous one
        // after sending.
        check(av_frame_get_buffer(frame, 0), "frame");
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame->data[c]);
            for (int i = 0; i < frame->nb_samples; ++i) {
                plane[i] = samples[static_cast<std::size_t>((start + i) * channels + c)];
            }
        }
        // pts counts samples in the 1/rate time base, so each frame starts one frame size after
        // the last.
        frame->pts = start;
        check(avcodec_send_frame(encoder, frame), "send frame");
        av_frame_unref(frame);
        aac_detail::drain(encoder, output, stream, packet);
    }
    // A null frame flushes the encoder, and the second drain writes the packets it still held.
    check(avcodec_send_frame(encoder, nullptr), "flush");
    aac_detail::drain(encoder, output, stream, packet);
    check(av_write_trailer(output), "trailer");
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avio_closep(&output->pb);
    avformat_free_context(output);
}

}  // namespace testing_audio

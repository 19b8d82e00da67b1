/*
 * Decodes one audio stream of a file with libavformat and libavcodec, and converts each decoded
 * frame with libswresample into planar float at the stream's own rate and channel count. The
 * constructor opens the container, then the decoder, then the converter, and throws AudioFileError
 * at the first failure; the unique_ptr deleters free whatever was already made. read copies out of
 * pending_, a per-channel store of converted frames. When that store runs dry, read refills it
 * through decodeMore, which pulls frames from the decoder and calls feedPacket whenever the
 * decoder wants input. At the end of the stream the converter is flushed once to release the
 * samples it still holds.
 */
#include "platform/audio/FfmpegAudioFile.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <string>
#include <vector>

namespace platform::audio {
namespace {

std::string describe(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

// Only negative statuses are FFmpeg errors, so a non-negative value such as a stream index from
// av_find_best_stream passes through.
void check(int status, const char* what) {
    if (status < 0) throw AudioFileError(std::string(what) + ": " + describe(status));
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct SwrFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

class FfmpegFile final : public AudioFile {
public:
    explicit FfmpegFile(const std::filesystem::path& path) {
        AVFormatContext* format = nullptr;
        check(avformat_open_input(&format, path.c_str(), nullptr, nullptr), "Cannot open the audio file");
        // Owned right after opening, so any later throw in this constructor closes the input.
        format_.reset(format);
        check(avformat_find_stream_info(format_.get(), nullptr), "Cannot read the audio file's streams");
        const AVCodec* codec = nullptr;
        // A negative result means there is no audio stream or no decoder for it, and check turns
        // that into an error. Otherwise the result is the stream index and codec is set to its
        // decoder.
        stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        check(stream_, "The file has no audio stream");
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_) throw AudioFileError("Cannot make an audio decoder");
        const AVStream* stream = format_->streams[stream_];
        check(avcodec_parameters_to_context(codec_.get(), stream->codecpar), "Cannot set up the audio decoder");
        check(avcodec_open2(codec_.get(), codec, nullptr), "Cannot open the audio decoder");
        rate_ = codec_->sample_rate;
        channels_ = codec_->ch_layout.nb_channels;
        if (rate_ <= 0 || channels_ <= 0) throw AudioFileError("The audio file has an invalid format");
        setUpConverter();
        // The stream's duration is rescaled from its time base to frames: 90000 ticks in a 1/90000
        // base at 44100 Hz give 44100 frames. Without a stream duration, the container's duration
        // in AV_TIME_BASE units is rescaled instead, and a negative result becomes 0.
        length_ = stream->duration != AV_NOPTS_VALUE
                      ? av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate_})
                      : std::max<std::int64_t>(av_rescale(format_->duration, rate_, AV_TIME_BASE), 0);
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) throw AudioFileError("Out of memory for the audio decoder");
        // One vector per output channel. pendingFrames looks only at channel 0, so every channel
        // must hold the same count.
        pending_.resize(static_cast<std::size_t>(channels_));
    }

    AudioFormat processingFormat() const override {
        return AudioFormat::standard(rate_, static_cast<std::uint32_t>(channels_));
    }
    std::int64_t length() const override { return length_; }
    std::int64_t framePosition() const override { return position_; }

    void read(PcmBuffer& into, std::uint32_t frames) override {
        if (into.format() != processingFormat()) throw AudioFileError("buffer format differs from the file's");
        const std::size_t wanted = std::min(frames, into.frameCapacity());
        std::size_t got = 0;
        try {
            // Runs while frames are still wanted and some are pending or decodeMore makes more.
            // When decodeMore returns false the read ends short, and 0 frames marks the end of the
            // file.
            while (got < wanted && (pendingFrames() > 0 || decodeMore())) {
                const std::size_t n = std::min(wanted - got, pendingFrames());
                for (std::size_t c = 0; c < pending_.size(); ++c) {
                    // Each channel copies n frames, starting at taken_, into the buffer at offset
                    // got.
                    std::copy_n(pending_[c].begin() + static_cast<std::ptrdiff_t>(taken_), n,
                                into.samples(static_cast<std::uint32_t>(c)) + got);
                }
                taken_ += n;
                got += n;
            }
        } catch (const AudioFileError&) {
            // On a failure the buffer reports no frames and position_ stays where it was before
            // this call.
            into.setFrameLength(0);
            throw;
        }
        into.setFrameLength(static_cast<std::uint32_t>(got));
        position_ += static_cast<std::int64_t>(got);
    }

private:
    void setUpConverter() {
        // The output side keeps the channel count, with its default layout, and keeps the rate.
        // The converter therefore changes only the sample format and layout, ending in planar
        // float.
        AVChannelLayout output{};
        av_channel_layout_default(&output, channels_);
        SwrContext* converter = nullptr;
        const int status = swr_alloc_set_opts2(&converter, &output, AV_SAMPLE_FMT_FLTP, rate_, &codec_->ch_layout,
                                               codec_->sample_fmt, rate_, 0, nullptr);
        // The local layout is released before the status check, so it is freed whether or not
        // allocation succeeded.
        av_channel_layout_uninit(&output);
        // Owned before the checks, so a failed init still frees the context.
        converter_.reset(converter);
        check(status, "Cannot convert the audio");
        check(swr_init(converter_.get()), "Cannot convert the audio");
    }

    // Frames not yet read: channel 0's size minus taken_, or 0 when there are no channels.
    std::size_t pendingFrames() const { return pending_.empty() ? 0 : pending_[0].size() - taken_; }

    // Decodes until some frames are pending; false at the end of the file.
    bool decodeMore() {
        // Called only when pendingFrames is 0, so clearing drops nothing unread; new frames start
        // at index 0.
        for (auto& channel : pending_) channel.clear();
        taken_ = 0;
        // One decoded frame may convert to no output while the converter holds samples back, so
        // this keeps going until some frames arrive.
        while (pendingFrames() == 0) {
            const int received = avcodec_receive_frame(codec_.get(), frame_.get());
            if (received == 0) {
                convert(frame_.get());
                av_frame_unref(frame_.get());
            } else if (received == AVERROR_EOF) {
                // The decoder returns EOF only after feedPacket sent it the null packet. What the
                // converter still holds then becomes the last frames.
                return flushConverter();
            } else if (received == AVERROR(EAGAIN)) {
                // The decoder needs input before it can give another frame.
                feedPacket();
            } else {
                check(received, "Cannot decode the audio file");
            }
        }
        return true;
    }

    void feedPacket() {
        while (true) {
            const int status = av_read_frame(format_.get(), packet_.get());
            // At the end of the container a null packet puts the decoder into draining: later
            // receive calls return its buffered frames and then AVERROR_EOF.
            if (status == AVERROR_EOF) {
                check(avcodec_send_packet(codec_.get(), nullptr), "Cannot decode the audio file");
                return;
            }
            check(status, "Cannot read the audio file");
            // Packets of other streams are only unreferenced, and the loop reads on until it
            // reaches a packet of this stream.
            const bool ours = packet_->stream_index == stream_;
            const int sent = ours ? avcodec_send_packet(codec_.get(), packet_.get()) : 0;
            av_packet_unref(packet_.get());
            // A damaged packet is skipped, as players do.
            if (sent < 0 && sent != AVERROR_INVALIDDATA) check(sent, "Cannot decode the audio file");
            // Returns after one packet of this stream, even a damaged one, so decodeMore asks the
            // decoder again.
            if (ours) return;
        }
    }

    void convert(const AVFrame* frame) {
        // Upper bound on output samples for this input plus whatever the converter holds. A null
        // frame asks only for that held remainder.
        const int capacity = swr_get_out_samples(converter_.get(), frame == nullptr ? 0 : frame->nb_samples);
        if (capacity <= 0) return;
        // New samples go after any frames already pending. Each channel is first grown by the
        // bound, then the converter writes into the grown tail.
        const std::size_t start = pending_[0].size();
        std::vector<std::uint8_t*> outputs;
        for (auto& channel : pending_) {
            channel.resize(start + static_cast<std::size_t>(capacity));
            outputs.push_back(reinterpret_cast<std::uint8_t*>(channel.data() + start));
        }
        const int converted =
            swr_convert(converter_.get(), outputs.data(), capacity,
                        frame == nullptr ? nullptr : const_cast<const std::uint8_t**>(frame->extended_data),
                        frame == nullptr ? 0 : frame->nb_samples);
        // Each channel is cut back to the frames actually converted. On an error it returns to its
        // earlier size, and then check throws.
        for (auto& channel : pending_) channel.resize(start + static_cast<std::size_t>(std::max(converted, 0)));
        check(converted, "Cannot convert the audio");
    }

    bool flushConverter() {
        // The converter is flushed only once. Later calls at the end only report whether flushed
        // frames remain.
        if (!flushed_) {
            flushed_ = true;
            convert(nullptr);
        }
        return pendingFrames() > 0;
    }

    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecFreer> codec_;
    std::unique_ptr<SwrContext, SwrFreer> converter_;
    std::unique_ptr<AVPacket, PacketFreer> packet_;
    std::unique_ptr<AVFrame, FrameFreer> frame_;
    int stream_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    std::vector<std::vector<float>> pending_;  // planar, from taken_ on
    std::size_t taken_ = 0;
    bool flushed_ = false;
};

}  // namespace

std::unique_ptr<AudioFile> FfmpegAudioFile::open(const std::filesystem::path& path) {
    av_log_set_level(AV_LOG_QUIET);
    return std::make_unique<FfmpegFile>(path);
}

}  // namespace platform::audio

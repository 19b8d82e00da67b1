/*
 * Opens audio files through libsndfile, hands any file it refuses to the FFmpeg reader, and gives
 * the base AudioFile a default interleaved read built on the planar read. SndfileAudioFile
 * overrides readInterleaved to read straight from libsndfile. Its planar read calls that override
 * into a scratch vector and then splits the samples into the caller's buffer. The default
 * readInterleaved works the other way round: it reads into a planar buffer it keeps and
 * interleaves that into the caller's array.
 */
#include "platform/audio/AudioFile.hpp"

#include "platform/audio/FfmpegAudioFile.hpp"

#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform::audio {
namespace {

class SndfileAudioFile final : public AudioFile {
public:
    SndfileAudioFile(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
    ~SndfileAudioFile() override { sf_close(file_); }

    AudioFormat processingFormat() const override {
        return AudioFormat::standard(info_.samplerate, static_cast<std::uint32_t>(info_.channels));
    }
    std::int64_t length() const override { return info_.frames; }
    std::int64_t framePosition() const override { return position_; }

    void read(PcmBuffer& into, std::uint32_t frames) override {
        if (into.format() != processingFormat()) throw AudioFileError("buffer format differs from the file's");
        // Clamped to the buffer's capacity, and the scratch vector is sized to match: for example,
        // 1024 frames of stereo need 2048 floats.
        const std::uint32_t wanted = std::min(frames, into.frameCapacity());
        const std::size_t channels = static_cast<std::size_t>(info_.channels);
        interleaved_.resize(std::size_t{wanted} * channels);
        // Zeroed first so that if readInterleaved throws, the buffer shows no frames instead of a
        // stale count.
        into.setFrameLength(0);
        const std::uint32_t got = readInterleaved(interleaved_.data(), wanted);
        deinterleave(into, got, channels);
        into.setFrameLength(got);
    }

    std::uint32_t readInterleaved(float* into, std::uint32_t frames) override {
        const sf_count_t got = sf_readf_float(file_, into, static_cast<sf_count_t>(frames));
        // libsndfile reports failures through sf_error, not the returned count, so a short count
        // alone is not an error. The position advances only after this check passes.
        if (sf_error(file_) != SF_ERR_NO_ERROR) throw AudioFileError(sf_strerror(file_));
        position_ += got;
        return static_cast<std::uint32_t>(got);
    }

private:
    // Stereo, the common case, gets a loop of its own the compiler turns into shuffles.
    void deinterleave(PcmBuffer& into, std::size_t frames, std::size_t channels) const {
        const float* in = interleaved_.data();
        if (channels == 2) {
            float* __restrict left = into.samples(0);
            float* __restrict right = into.samples(1);
            for (std::size_t i = 0; i < frames; ++i) {
                left[i] = in[2 * i];
                right[i] = in[2 * i + 1];
            }
            return;
        }
        for (std::size_t c = 0; c < channels; ++c) {
            float* out = into.samples(static_cast<std::uint32_t>(c));
            for (std::size_t i = 0; i < frames; ++i) out[i] = in[i * channels + c];
        }
    }

    SNDFILE* file_;
    SF_INFO info_;
    std::int64_t position_ = 0;
    std::vector<float> interleaved_;
};

}  // namespace

std::uint32_t AudioFile::readInterleaved(float* into, std::uint32_t frames) {
    const AudioFormat format = processingFormat();
    // Remade when it is absent, too small for this request or of another format. Otherwise it is
    // reused, so repeated reads of the same size do not allocate.
    if (!planar_ || planar_->frameCapacity() < frames || planar_->format() != format) {
        planar_ = PcmBuffer::create(format, frames);
    }
    read(*planar_, frames);
    const std::uint32_t got = planar_->frameLength();
    const std::uint32_t channels = format.channelCount;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* samples = planar_->samples(c);
        for (std::uint32_t i = 0; i < got; ++i) into[std::size_t{i} * channels + c] = samples[i];
    }
    return got;
}

std::unique_ptr<AudioFile> AudioFile::open(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // Taken before the FFmpeg attempt, so that when both readers refuse the file, the error
        // carries libsndfile's reason rather than FFmpeg's.
        const std::string refusal = sf_strerror(nullptr);
        try {
            return FfmpegAudioFile::open(path);
        } catch (const AudioFileError&) {
            throw AudioFileError(refusal);
        }
    }
    // A file of 0 frames passes and simply reads as already at its end. The handle is closed
    // before throwing because no object owns it yet.
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
        sf_close(file);
        throw AudioFileError("The audio file has an invalid format");
    }
    return std::make_unique<SndfileAudioFile>(file, info);
}

}  // namespace platform::audio

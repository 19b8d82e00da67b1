/*
 * Writes float PCM as a CAF file through libsndfile, from buffers that hold each channel
 * separately. The constructor checks the format, creates the file exclusively and sizes one
 * scratch buffer. append then interleaves each chunk into that buffer and writes it, so it
 * allocates nothing.
 */
#include "platform/audio/RecordingFile.hpp"

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

namespace platform::audio {

// Owns the libsndfile handle; closing it also closes the descriptor passed in with SF_TRUE.
struct RecordingFile::Handle {
    SNDFILE* file = nullptr;
    ~Handle() {
        if (file != nullptr) sf_close(file);
    }
};

namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
    throw std::system_error(error != 0 ? error : EIO, std::generic_category(),
                            "cannot create the recording file " + path.string());
}

}  // namespace

RecordingFile::RecordingFile(const std::filesystem::path& path, double sampleRate, std::uint32_t channelCount,
                             std::uint32_t maximumFrames)
    : path_(path), channelCount_(channelCount), maximumFrames_(std::max<std::uint32_t>(maximumFrames, 1)) {
    if (!(sampleRate >= 1 && sampleRate <= std::numeric_limits<int>::max()) || channelCount == 0 ||
        channelCount > 1024) {
        throw std::system_error(EINVAL, std::generic_category(), "unsupported recording format");
    }
    // Sized once for the largest chunk so append never allocates.
    interleaved_.resize(std::size_t{maximumFrames_} * channelCount_);
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) fail(errno, path);
    SF_INFO info{};
    // The rate is rounded to libsndfile's integer rate, e.g. 44100.4 becomes 44100.
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = static_cast<int>(channelCount);
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_CPU;
    // Cleared so a stale errno is not reported; fail turns a zero into EIO.
    errno = 0;
    SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        const int error = errno;
        ::close(descriptor);
        ::unlink(path.c_str());
        fail(error, path);
    }
    // A peak chunk would cost a pass over every buffer on the audio thread, and nothing reads it.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    handle_ = std::make_unique<Handle>();
    handle_->file = file;
}

RecordingFile::~RecordingFile() = default;

bool RecordingFile::append(const PcmBuffer& buffer) {
    // A mismatched channel count writes nothing.
    if (buffer.format().channelCount != channelCount_) return false;
    bool complete = true;
    for (std::uint32_t done = 0; done < buffer.frameLength();) {
        // For example, 10000 frames with a maximum of 4096 go out as 4096, 4096 and 1808.
        const std::uint32_t frames = std::min(buffer.frameLength() - done, maximumFrames_);
        interleave(buffer, done, frames);
        // A short write does not stop later chunks; it only makes the result false.
        if (sf_writef_float(handle_->file, interleaved_.data(), frames) != frames) complete = false;
        done += frames;
    }
    return complete;
}

void RecordingFile::interleave(const PcmBuffer& buffer, std::uint32_t first, std::uint32_t frames) {
    float* out = interleaved_.data();
    if (channelCount_ == 1) {
        std::copy_n(buffer.samples(0) + first, frames, out);
    } else if (channelCount_ == 2) {
        const float* left = buffer.samples(0) + first;
        const float* right = buffer.samples(1) + first;
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            out[2 * std::size_t{frame}] = left[frame];
            out[2 * std::size_t{frame} + 1] = right[frame];
        }
    } else {
        for (std::uint32_t channel = 0; channel < channelCount_; ++channel) {
            const float* source = buffer.samples(channel) + first;
            // Frame f of channel c goes to f * channels + c; e.g. with 3 channels, frame 2 of
            // channel 1 lands at 7.
            for (std::uint32_t frame = 0; frame < frames; ++frame) out[std::size_t{frame} * channelCount_ + channel] = source[frame];
        }
    }
}

}  // namespace platform::audio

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
    interleaved_.resize(std::size_t{maximumFrames_} * channelCount_);
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) fail(errno, path);
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = static_cast<int>(channelCount);
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_CPU;
    errno = 0;
    SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        const int error = errno;
        ::close(descriptor);
        ::unlink(path.c_str());
        fail(error, path);
    }
    handle_ = std::make_unique<Handle>();
    handle_->file = file;
}

RecordingFile::~RecordingFile() = default;

bool RecordingFile::append(const PcmBuffer& buffer) {
    if (buffer.format().channelCount != channelCount_) return false;
    bool complete = true;
    for (std::uint32_t done = 0; done < buffer.frameLength();) {
        const std::uint32_t frames = std::min(buffer.frameLength() - done, maximumFrames_);
        for (std::uint32_t channel = 0; channel < channelCount_; ++channel) {
            const float* source = buffer.samples(channel) + done;
            float* target = interleaved_.data() + channel;
            for (std::uint32_t frame = 0; frame < frames; ++frame) target[std::size_t{frame} * channelCount_] = source[frame];
        }
        if (sf_writef_float(handle_->file, interleaved_.data(), frames) != frames) complete = false;
        done += frames;
    }
    return complete;
}

}  // namespace platform::audio

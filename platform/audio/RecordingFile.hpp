#pragma once

#include "platform/audio/PcmBuffer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace platform::audio {

// A recording being written: CAF holding 32-bit float PCM in the machine's
// byte order, at the input's own rate and channel count. Closed when
// destroyed.
class RecordingFile {
public:
    // Creates the file, which must not exist yet, with mode 0600. Appends of
    // up to `maximumFrames` frames go out in one write. Throws
    // std::system_error with the failing errno (ENOSPC on a full disk,
    // EEXIST for a taken name); nothing is left behind then.
    RecordingFile(const std::filesystem::path& path, double sampleRate, std::uint32_t channelCount,
                  std::uint32_t maximumFrames);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Appends the buffer's frames. Allocates nothing. False when not every
    // frame could be written, or the buffer has another channel count.
    bool append(const PcmBuffer& buffer);

private:
    struct Handle;

    // Mono and stereo, the usual inputs, take a straight pass.
    void interleave(const PcmBuffer& buffer, std::uint32_t first, std::uint32_t frames);

    std::filesystem::path path_;
    std::uint32_t channelCount_;
    std::uint32_t maximumFrames_;
    std::vector<float> interleaved_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace platform::audio

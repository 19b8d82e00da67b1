#pragma once

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PcmBuffer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace platform::audio {

// An open or read failure of an audio file; what() is the reader's message.
class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sequential reading of an audio file as planar 32-bit float frames at the
// file's own rate. An interface so that tests can stand in a failing file.
class AudioFile {
public:
    virtual ~AudioFile() = default;

    // Opens WAV, FLAC, OGG, AIFF, CAF, MP3 and the other formats libsndfile
    // reads, and through FFmpeg what it cannot, such as AAC in M4A; throws
    // AudioFileError with libsndfile's reason.
    static std::unique_ptr<AudioFile> open(const std::filesystem::path& path);

    // Planar 32-bit float at the file's rate and channel count.
    virtual AudioFormat processingFormat() const = 0;
    // Length in frames.
    virtual std::int64_t length() const = 0;
    virtual std::int64_t framePosition() const = 0;
    // Reads up to `frames` frames (at most the buffer's capacity) into the
    // buffer, whose format must be the processing format, and sets its frame
    // length; 0 frames at the end. Throws AudioFileError.
    virtual void read(PcmBuffer& into, std::uint32_t frames) = 0;
    // Reads up to `frames` frames interleaved into `into`, which holds
    // frames x channels samples; returns the frames read, 0 at the end.
    // Throws AudioFileError. Readers that decode interleaved override it to
    // skip the planar round trip.
    virtual std::uint32_t readInterleaved(float* into, std::uint32_t frames);

private:
    std::unique_ptr<PcmBuffer> planar_;  // the default readInterleaved's
};

}  // namespace platform::audio

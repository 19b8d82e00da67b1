#pragma once

#include "platform/audio/AudioFile.hpp"

#include <filesystem>
#include <memory>

namespace platform::audio {

// Reads the first audio stream of a file through FFmpeg (libavformat,
// libavcodec, libswresample): the formats libsndfile cannot read, such as AAC
// in M4A.
class FfmpegAudioFile {
public:
    // Throws AudioFileError when the file has no decodable audio stream.
    static std::unique_ptr<AudioFile> open(const std::filesystem::path& path);
};

}  // namespace platform::audio

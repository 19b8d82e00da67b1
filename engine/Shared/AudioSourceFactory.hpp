#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/DiskBackedAudioSampleSource.hpp"
#include "platform/audio/AudioFile.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace tessaro {

class AudioSourceError : public std::exception {
public:
    static AudioSourceError processingFailed(std::string text) { return AudioSourceError(std::move(text)); }

    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit AudioSourceError(std::string text) : text_(std::move(text)), description_("Processing failed: " + text_) {}

    std::string text_;
    std::string description_;
};

// Converts an audio file block by block into a temporary raw float file at a
// given rate and serves it as a disk-backed source; neither the decoded input
// nor the converted whole is held in memory.
class AudioSourceFactory {
public:
    struct Result {
        DiskBackedAudioSampleSource source;
        double loadDuration;  // seconds
    };

    AudioSourceFactory();

    // Fails with AudioSourceError; throws std::invalid_argument for a rate
    // that is not positive. The temporary file is removed when creation fails.
    Result makeDiskBackedSource(const std::filesystem::path& file, std::int64_t targetSampleRate) const;
    Result makeDiskBackedSource(platform::audio::AudioFile& file, std::int64_t targetSampleRate) const;

private:
    Result makeFromOpenedFile(platform::audio::AudioFile& file, std::int64_t targetSampleRate,
                              std::chrono::steady_clock::time_point start) const;
    static std::filesystem::path makeTemporaryURL();

    AppLogger logger_;
};

}  // namespace tessaro

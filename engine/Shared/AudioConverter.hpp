#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PcmBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaro {

class AudioConverterError : public std::exception {
public:
    enum class Case {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    static AudioConverterError conversionFailed(std::optional<std::string> platformError);
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter() { return AudioConverterError(Case::failedToCreateConverter); }
    static AudioConverterError failedToCreateBuffer() { return AudioConverterError(Case::failedToCreateBuffer); }
    static AudioConverterError sampleBufferFormatMissing() { return AudioConverterError(Case::sampleBufferFormatMissing); }
    static AudioConverterError failedToCreateSourceFormat() {
        return AudioConverterError(Case::failedToCreateSourceFormat);
    }

    Case errorCase() const { return case_; }
    const std::optional<std::string>& platformError() const { return platformError_; }
    std::int32_t status() const { return status_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit AudioConverterError(Case c, std::optional<std::string> platformError = std::nullopt,
                                 std::int32_t status = 0);

    Case case_;
    std::optional<std::string> platformError_;
    std::int32_t status_;
    std::string description_;
};

// Turns any audio the engine is handed into one channel of 32-bit float
// samples at the target rate. One or two channels go through the platform's
// sample-rate converter at its highest quality; three or more are averaged
// and resampled by linear interpolation.
class AudioConverter {
public:
    // Absent target: planar 32-bit float, 16000 Hz, mono. Throws
    // std::invalid_argument for a target without a positive finite rate or channels.
    explicit AudioConverter(std::optional<platform::audio::AudioFormat> targetFormat = std::nullopt,
                            bool debug = false);
    // Planar 32-bit float mono at `sampleRate`; throws std::invalid_argument
    // unless the rate is positive and finite.
    explicit AudioConverter(double sampleRate, bool debug = false);

    const platform::audio::AudioFormat& targetFormat() const { return targetFormat_; }

    // Streams the file: blocks of about one second are down-mixed and fed to
    // one resampling pass, so memory holds the output, not the recording.
    // Open and read errors are platform::audio::AudioFileError, unchanged; a
    // read error after the first block fails the conversion as well.
    std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
    std::vector<float> resampleAudioFile(platform::audio::AudioFile& file) const;
    std::vector<float> resampleBuffer(const platform::audio::PcmBuffer& buffer) const;
    // A non-positive or non-finite rate fails with failedToCreateSourceFormat;
    // more samples than one conversion takes (32-bit count) throw std::invalid_argument.
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
    std::vector<float> resampleSampleBuffer(const platform::audio::SampleBuffer& sampleBuffer) const;
    // The sample buffer's audio in its own format.
    std::unique_ptr<platform::audio::PcmBuffer> extractAVAudioPCMBuffer(
        const platform::audio::SampleBuffer& sampleBuffer) const;

    // Same rate, channel count, common format and interleaving as the target.
    bool isTargetFormat(const platform::audio::AudioFormat& format) const;

private:
    std::vector<float> resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                           double destinationRate) const;
    std::vector<float> convertBuffer(const platform::audio::PcmBuffer& buffer,
                                     const platform::audio::AudioFormat& format) const;
    std::vector<float> linearResample(const platform::audio::PcmBuffer& buffer,
                                      const platform::audio::AudioFormat& format) const;
    void logConversion(std::int64_t inputFrames, std::size_t outputSamples) const;
    static std::vector<float> extractFloatArray(const platform::audio::PcmBuffer& buffer);

    AppLogger logger_;
    platform::audio::AudioFormat targetFormat_;
    bool debug_;
};

// A number for the engine's log lines: the shortest text that reads back to
// the same double, with at least one decimal place (16000.0).
std::string logNumber(double value);

}  // namespace tessaro

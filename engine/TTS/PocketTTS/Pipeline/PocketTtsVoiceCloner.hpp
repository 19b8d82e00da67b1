#pragma once

#include "engine/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml {
class MLModel;
class MLMultiArray;
}  // namespace platform::ml

namespace tessaro {

// Voices cloned from a recording through the Mimi encoder, and saved voices:
// the prompt's floats in little-endian order, nothing else.
class PocketTtsVoiceCloner {
public:
    static constexpr int sampleRate = 24000;
    static constexpr int frameSize = 1920;
    static constexpr int encoderInputSamples = 240000;
    static constexpr int maxVoiceFrames = 125;
    static constexpr double minDurationSeconds = 1.0;
    static constexpr double maxDurationSeconds = 10.0;

    // Maps the shared encoder's output into a pack's conditioning space. Both
    // are 1024 × 32, row-major; `targetProj` is applied transposed.
    struct SpeakerProjection {
        std::vector<float> encoderRecoverPinv;
        std::vector<float> targetProj;
        bool operator==(const SpeakerProjection&) const = default;
    };

    // Any file the audio layer reads, converted to 24 kHz mono.
    static PocketTtsVoiceData cloneVoice(const std::filesystem::path& audio, const platform::ml::MLModel& encoder,
                                         const std::optional<SpeakerProjection>& projection);
    // 24 kHz mono samples; the first ten seconds are used.
    static PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::ml::MLModel& encoder,
                                         const std::optional<SpeakerProjection>& projection);

    // The first `frames` frames of `width` values of a [1, frames, width] output.
    static std::vector<float> extractConditioning(const platform::ml::MLMultiArray& output, int frames, int embDim);
    static std::vector<float> reproject(std::span<const float> conditioning, int frames,
                                        const SpeakerProjection& projection);

    // Replaces the file as a whole, never leaving half a voice.
    static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    static PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

    PocketTtsVoiceCloner() = delete;

private:
    static std::vector<float> loadAudio(const std::filesystem::path& audio);
    // A voice file's bytes; `fileName` is for the log.
    static PocketTtsVoiceData decodeVoice(std::string_view bytes, const std::string& fileName);
};

}  // namespace tessaro

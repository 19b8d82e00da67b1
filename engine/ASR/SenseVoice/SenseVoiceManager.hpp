#pragma once

#include "engine/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "engine/ASR/SenseVoice/SenseVoiceTranscription.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace tessaro {

// Recognition with SenseVoice Small: one greedy CTC pass over the encoder's
// output, whose tags name the language and more. One call covers at most 1800
// feature frames; later audio is ignored with a warning. Transcriptions run
// one at a time.
class SenseVoiceManager {
public:
    // `language` and `textNorm` go to the encoder unchanged.
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
        : models_(std::move(models)), language_(language), textNorm_(textNorm) {}
    // The model set as SenseVoiceModels::downloadAndLoad obtains it, with the
    // default language and text normalisation.
    static std::unique_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision,
                                                   const ProgressHandler& progressHandler = nullptr,
                                                   const HubTask& task = {});

    std::string transcribe(const std::filesystem::path& audioURL);
    // 16 kHz mono samples in -1...1.
    std::string transcribe(std::span<const float> audio);
    SenseVoiceTranscription transcribeDetailed(std::span<const float> audio);

private:
    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    std::mutex mutex_;
};

}  // namespace tessaro

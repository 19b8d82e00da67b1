#pragma once

#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "engine/ASR/SenseVoice/SenseVoiceEncoderPrecision.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace tessaro {

// The SenseVoice recogniser's preprocessor, encoder and token vocabulary.
struct SenseVoiceModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> encoder;
    TokenVocabulary vocabulary;

    // Downloads what is missing and loads, with one purge-and-fetch-again recovery.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                            const ProgressHandler& progressHandler = nullptr,
                                            const HubTask& task = {});
    // From a model folder, without the network.
    static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
    // The model folder; without `force` nothing is fetched when the folder is complete.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force,
                                          const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
    static std::filesystem::path modelFolder();
    static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
};

}  // namespace tessaro

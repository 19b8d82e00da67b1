#pragma once

#include "engine/ASR/Canary/CanaryPrecision.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>

namespace tessaro {

class Tokenizer;

// The Canary 1B v2 model set: mel front end, encoder, decoder, the projection
// from one decoder state to vocabulary logits, and the vocabulary. Copies share
// the models and the vocabulary; the set remembers neither precision nor folder.
struct CanaryModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::shared_ptr<platform::ml::MLModel> projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    // The set folder (models root + "canary-1b-v2"); without `force` nothing is
    // fetched when the precision's files are complete. With it the folder is
    // removed first, so a failed fetch leaves no models.
    static std::filesystem::path download(CanaryPrecision precision, bool force,
                                          const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    // From a folder, without the network: each model's compiled bundle, else its package.
    static CanaryModels load(const std::filesystem::path& folder, CanaryPrecision precision);
    static CanaryModels downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler = nullptr,
                                        const HubTask& task = {});
    // Every required file present and no bundle holding a partial download.
    static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision);
};

}  // namespace tessaro

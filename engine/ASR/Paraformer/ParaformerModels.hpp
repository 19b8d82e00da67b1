#pragma once

#include "engine/ASR/Paraformer/ParaformerPrecision.hpp"
#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace tessaro {

// The Paraformer recogniser's four models and its token vocabulary.
struct ParaformerModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> cifAlphas;
    std::shared_ptr<platform::ml::MLModel> decoder;
    TokenVocabulary vocabulary;

    // Downloads what is missing and loads, with one purge-and-fetch-again recovery.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision,
                                            const ProgressHandler& progressHandler = nullptr,
                                            const HubTask& task = {});
    // From a model folder, without the network.
    static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision);
    // The model folder; without `force` nothing is fetched when the folder is complete.
    static std::filesystem::path download(ParaformerPrecision precision, bool force,
                                          const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
    static std::filesystem::path modelFolder();
    static std::set<std::string> requiredFiles(ParaformerPrecision precision);
};

}  // namespace tessaro

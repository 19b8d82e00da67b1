#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelVariant.hpp"
#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tessaro {

// One loaded Parakeet CTC model: the log-mel front end, the encoder with its
// CTC head and the vocabulary naming the non-blank output classes. Copies
// share the models; nothing changes after loading. Tests build one directly
// from models they loaded themselves.
struct CtcModels {
    using Model = std::shared_ptr<const platform::ml::MLModel>;

    Model melSpectrogram;
    Model encoder;
    platform::ml::MLModelConfiguration configuration;
    TokenVocabulary vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    // Data folder + "Tessaro/Models" + the variant's folder name.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // cpuAndNeuralEngine, low-precision accumulation allowed.
    static platform::ml::MLModelConfiguration defaultConfiguration();
    // Both compiled models and "vocab.json" are directly inside the folder.
    static bool modelsExist(const std::filesystem::path& folder);

    // A folder is models root + the variant's folder name: the hub works in
    // the parent's sub-folder of that name, the checks in the folder itself.
    // Returns the model folder.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force = false, const HubTask& task = {});
    static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant, const HubTask& task = {});
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                     const HubTask& task = {});
    // Opens the folder's models without the hub; a bundle that does not open
    // is compiled and opened again.
    static CtcModels loadDirect(const std::filesystem::path& folder, CtcModelVariant variant);
};

}  // namespace tessaro

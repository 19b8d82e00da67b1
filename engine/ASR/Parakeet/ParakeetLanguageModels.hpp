#pragma once

#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// What makes one Parakeet model set differ from another; supplied by the client.
struct ParakeetLanguageModelConfig {
    std::int64_t blankId = 0;
    Repo repo;
    std::string displayName;
    std::string loggerCategory;
    std::string preprocessorFile;
    // The 8-bit encoder when the set also has a 32-bit one.
    std::string encoderFile;
    std::string decoderFile;
    std::string vocabularyFile;
    std::optional<std::string> jointFile;
    bool hasFp32Encoder = false;
    std::optional<std::string> fp32EncoderFile;

    // fp32EncoderFile (else encoderFile) when the set has the choice and 8-bit
    // is not asked for; encoderFile otherwise.
    std::string chosenEncoderFile(bool useInt8Encoder) const;
    // "int8", "fp32" or "default" (no choice).
    std::string_view precisionLabel(bool useInt8Encoder) const;
};

// One loaded Parakeet model set: preprocessor, encoder, decoder, an optional
// joint network and the vocabulary. Copies share the models.
struct ParakeetLanguageModels {
    using Model = std::shared_ptr<const platform::ml::MLModel>;

    Model preprocessor;
    Model encoder;
    Model decoder;
    Model joint;  // null when the configuration names none
    platform::ml::MLModelConfiguration configuration;
    TokenVocabulary vocabulary;
    std::int64_t blankId = 0;

    // cpuAndNeuralEngine, low-precision accumulation allowed.
    static platform::ml::MLModelConfiguration defaultConfiguration();
    // Data folder + "Tessaro/Models" + the repository's folder name.
    static std::filesystem::path defaultCacheDirectory(const ParakeetLanguageModelConfig& config);
    // Either encoder is enough when the set has the choice.
    static bool modelsExist(const ParakeetLanguageModelConfig& config, const std::filesystem::path& folder);

    // A folder is models root + the repository's folder name: the hub works
    // in the parent's sub-folder of that name, the checks in the folder itself.
    static std::filesystem::path download(const ParakeetLanguageModelConfig& config,
                                          const std::optional<std::filesystem::path>& to, bool useInt8Encoder,
                                          bool downloadBothEncoders, bool force,
                                          const ProgressHandler& progressHandler = nullptr,
                                          const HubTask& task = {});
    static ParakeetLanguageModels load(
        const ParakeetLanguageModelConfig& config, const std::filesystem::path& folder, bool useInt8Encoder,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    static ParakeetLanguageModels downloadAndLoad(
        const ParakeetLanguageModelConfig& config, const std::optional<std::filesystem::path>& to,
        bool useInt8Encoder, const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
};

}  // namespace tessaro

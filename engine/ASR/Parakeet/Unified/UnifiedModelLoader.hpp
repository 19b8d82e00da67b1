#pragma once

#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tessaro {

// Loading shared by the streaming and offline unified recognisers: the
// encoder of one export, the prediction and joint networks and the vocabulary.
namespace UnifiedModelLoader {

struct Models {
    std::shared_ptr<const platform::ml::MLModel> encoder;
    std::shared_ptr<const platform::ml::MLModel> decoder;
    std::shared_ptr<const platform::ml::MLModel> jointDecision;
    std::shared_ptr<const Tokenizer> tokenizer;
};

// The prediction and joint networks run on the CPU; an int8 encoder asked to
// run on every unit goes to the CPU and neural engine instead.
platform::ml::MLModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision,
                                                        const platform::ml::MLModelConfiguration& configuration);
platform::ml::MLModelConfiguration cpuOnlyConfiguration();

// A failing int8 encoder is logged at error level before its error is thrown.
// A stop between the models throws CancellationError.
Models loadFolder(const std::filesystem::path& folder, const std::string& encoderFile,
                  UnifiedEncoderPrecision precision, const platform::ml::MLModelConfiguration& configuration,
                  const AppLogger& logger, std::stop_token stop);

// Fetches the set into `modelsRoot` (default: the models directory) + the
// repository's folder and runs `load` on that folder, with the hub's recovery.
// Any failure after a stop throws CancellationError.
template <class Load>
auto fetchAndLoad(const std::optional<std::filesystem::path>& modelsRoot, const std::string& encoderFile,
                  const std::optional<std::string>& variant, const ProgressHandler& progressHandler, std::stop_token stop,
                  Load&& load);

std::filesystem::path defaultModelsRoot();
std::set<std::string> requiredFiles(const std::string& encoderFile);

}  // namespace UnifiedModelLoader

template <class Load>
auto UnifiedModelLoader::fetchAndLoad(const std::optional<std::filesystem::path>& modelsRoot,
                                      const std::string& encoderFile, const std::optional<std::string>& variant,
                                      const ProgressHandler& progressHandler, std::stop_token stop, Load&& load) {
    const std::filesystem::path root = modelsRoot.value_or(defaultModelsRoot());
    const std::filesystem::path folder = root / folderName(Repo::parakeetUnified);
    const DownloadConfig download{1800, 1'048'576, 120, 4};
    try {
        return ModelHub::loadWithRecovery(Repo::parakeetUnified, root, requiredFiles(encoderFile), variant, download,
                                          progressHandler, [&] { return load(folder); }, HubTask{stop});
    } catch (...) {
        // A transfer cut short by cleanup reports its own error; the caller learns of the cancellation.
        throwIfCancelled(stop);
        throw;
    }
}

}  // namespace tessaro

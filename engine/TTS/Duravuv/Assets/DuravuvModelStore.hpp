#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerVocab.hpp"
#include "engine/TTS/Duravuv/DuravuvVariant.hpp"
#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace tessaro {

// The two compiled Duravuv models and the vocabulary of one variant: fetched
// from the hub when a file is missing, loaded with the caller's compute units
// (GPU ones refused). The mutex guards the fields only, never a download or a
// load, so two first loads may both run the whole sequence.
class DuravuvModelStore {
public:
    struct Models {
        std::shared_ptr<const platform::ml::MLModel> text;
        std::shared_ptr<const platform::ml::MLModel> acoustic;
    };

    // `directory` holds the repository folders; without it, the synthesis cache + "Models".
    DuravuvModelStore(DuravuvVariant variant, std::optional<std::filesystem::path> directory,
                      platform::ml::MLComputeUnits computeUnits);

    // Blocking. Throws DuravuvError, the file system's error for the default
    // cache folder, or CancellationError from the download.
    void loadIfNeeded(std::stop_token stop = {});
    // Throws DuravuvError notInitialized unless both are loaded.
    Models models() const;
    // Throws DuravuvError notInitialized unless it is loaded.
    DudevaRerVocab vocabulary() const;
    void unload();

private:
    std::filesystem::path ensureModels(std::stop_token stop) const;
    static std::filesystem::path defaultCacheRoot();
    std::shared_ptr<const platform::ml::MLModel> loadModel(const std::filesystem::path& repoDir,
                                                           std::string_view fileName) const;

    AppLogger logger_;
    const DuravuvVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    std::shared_ptr<const platform::ml::MLModel> textModel_;
    std::shared_ptr<const platform::ml::MLModel> acousticModel_;
    std::optional<DudevaRerVocab> vocab_;
};

}  // namespace tessaro

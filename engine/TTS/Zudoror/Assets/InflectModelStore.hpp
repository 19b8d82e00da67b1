#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/Zudoror/InflectVariant.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace tessaro {

// The Zudoror encoder, loaded at initialisation, and the synthesizer model of
// each frame bucket, loaded the first time a chunk needs it. The mutex guards
// the fields only, never a download or a load, so unload never waits; two
// requests for one bucket share one load.
class InflectModelStore {
public:
    using Model = std::shared_ptr<const platform::ml::MLModel>;
    struct Bucket {
        Model model;
        int frames = 0;
    };

    // `directory` holds the repository folders; without it, the synthesis cache + "Models".
    InflectModelStore(InflectVariant variant, std::optional<std::filesystem::path> directory,
                      platform::ml::MLComputeUnits computeUnits);

    // Blocking: fetches missing models, then loads the encoder. Throws
    // InflectError, or the file system's error for the default cache folder.
    void loadIfNeeded(std::stop_token stop = {});
    // Throws InflectError notInitialized when no encoder is loaded.
    Model encoder() const;
    // The model of the smallest bucket holding `frames`. Throws InflectError:
    // durationOverflow past the largest bucket, notInitialized before
    // loadIfNeeded, or the load's failure.
    Bucket synthesizer(std::int64_t frames);
    // Drops every model; the variant folder stays known, so buckets load again.
    void unload();

private:
    // Loads outside the lock and settles `outcome` for the requests that joined.
    Model loadBucket(const std::filesystem::path& repoDir, int bucket, std::uint64_t generation,
                     std::promise<Model>& outcome);
    Model loadModel(const std::filesystem::path& repoDir, std::string_view fileName) const;

    AppLogger logger_;
    const InflectVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    Model encoderModel_;
    std::map<int, Model> bucketModels_;
    std::map<int, std::shared_future<Model>> bucketLoads_;
    std::optional<std::filesystem::path> repoDirectory_;
    // Bumped by unload, so a load finishing afterwards is not kept.
    std::uint64_t generation_ = 0;
};

}  // namespace tessaro

#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/LuxTTS/LuxTtsTokenizer.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaro {

// Owns the LuxTTS models of one variant and the phoneme tokenizer: downloads
// the repository when a file is missing, loads the text encoder, the decoder
// and the tokenizer, and the vocoders one bucket at a time when first asked.
// Any thread may call; the mutex is never held across a download or a load,
// so `unload` reaches the store while a load runs, and that load then ends
// with CancellationError instead of storing its models.
class LuxTtsModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;

    // `directory` is the cache root; absent, the synthesis cache + "Models". Loads nothing.
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);

    // Returns at once when encoder, decoder and tokenizer are all loaded;
    // otherwise checks the cache (downloading when needed) and loads what is missing.
    void loadIfNeeded(const ProgressHandler& progressHandler = {}, const HubTask& task = {});

    // Each throws LuxTtsError notInitialized while its part is not loaded.
    Model textEncoder() const;
    Model fmDecoder() const;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;
    // Loaded on first request and cached under the bucket asked for; needs a
    // repository folder from an earlier loadIfNeeded.
    Model vocoder(std::int64_t bucket);

    // Drops the models and the tokenizer; the repository folder stays known.
    void unload();

    const std::string& variant() const { return variant_; }

private:
    bool isLoaded() const;
    // Stores `value` into `slot` unless an unload came since `generation`.
    template <typename T> void keep(T& slot, T value, std::uint64_t generation);
    Model loadModel(const std::filesystem::path& repository, const std::string& fileName,
                    const platform::ml::MLModelConfiguration& configuration) const;
    platform::ml::MLModelConfiguration configuration(bool encoderOrDecoder) const;

    const AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<platform::ml::MLComputeUnits> computeUnitsOverride_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    Model textEncoderModel_;
    Model fmDecoderModel_;
    std::map<std::int64_t, Model> vocoderModels_;
    std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
    std::uint64_t generation_ = 0;
};

}  // namespace tessaro

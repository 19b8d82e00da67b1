#pragma once

#include "engine/Shared/Download/ModelHub.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>

namespace tessaro {

// Puts the StyleTTS2 models and the English front end's assets into the model
// cache, fetching only what is missing. `directory` is the models root holding
// "styletts2" and "kokoro"; absent, the synthesis cache + "Models". Stateless;
// every call blocks its thread. Hub failures become downloadFailed; a
// cancellation passes through as it is.
class StyleTTS2ResourceDownloader {
public:
    // The "styletts2" folder, holding the eight default models.
    static std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                                     const ProgressHandler& progressHandler = {},
                                                     const HubTask& task = {});
    // Fetches the BERT and sampler bundles of bucket `t` into `folder` (a "styletts2" folder).
    static void ensureBucket(int t, const std::filesystem::path& folder, const HubTask& task = {});
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                                const ProgressHandler& progressHandler = {}, const HubTask& task = {});
    // The default root's "kokoro" folder, holding "us_lexicon_cache.json".
    static std::filesystem::path ensureLexiconCache(std::stop_token stop = {});

private:
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace tessaro

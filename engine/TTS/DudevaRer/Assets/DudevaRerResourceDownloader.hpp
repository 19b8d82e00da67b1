#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/DudevaRer/DudevaRerVariant.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessaro {

// Places the legacy Kokoro engine's files in the synthesis cache: the stage
// bundles with vocabulary and default voice (one hub folder per language
// group) and single voice packs. The disk is looked at first; only what is
// missing is fetched. Blocking; `stop` and the progress callback go to the hub.
class DudevaRerResourceDownloader {
public:
    static constexpr std::string_view modelsSubdirectory = "Models";

    // `directory` holds the repository folders; without it, the synthesis cache + "Models".
    static std::filesystem::path repositoryDirectory(DudevaRerVariant variant,
                                                     const std::optional<std::filesystem::path>& directory);
    static std::filesystem::path ensureModels(DudevaRerVariant variant,
                                              const std::optional<std::filesystem::path>& directory,
                                              const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                                 DudevaRerVariant variant, std::stop_token stop = {});
};

}  // namespace tessaro

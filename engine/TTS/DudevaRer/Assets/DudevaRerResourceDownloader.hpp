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
// group), single voice packs and the text front end's assets. The disk is
// looked at first; only what is missing is fetched. Blocking; `stop` and the
// progress callback go to the hub.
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

    // Front-end assets. The "kokoro" folder of the models directory holds the
    // shared ones; `repoDirectory` is a variant's repository folder. The
    // optional ones answer nothing, with a warning saying what runs without
    // them; a stop still ends them with CancellationError.
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                                const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory,
                                            const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static std::filesystem::path ensureLexiconCache(std::string_view name,
                                                    const std::optional<std::filesystem::path>& directory,
                                                    std::stop_token stop = {});
    // The "kokoro" folder holding "us_lexicon_cache.json".
    static std::optional<std::filesystem::path> ensureEnglishLexicon(
        const std::optional<std::filesystem::path>& directory, std::stop_token stop = {});
    static std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                                   std::stop_token stop = {});
    static std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory,
                                                                       std::stop_token stop = {});
    static std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory,
                                                                   std::stop_token stop = {});
    // Cached dictionary files are validated on every call.
    static std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory,
                                                   std::stop_token stop = {});
};

}  // namespace tessaro

/*
 * Keeps the PocketTTS cache stocked with one language pack, its shipped voices and the two
 * voice-cloning encoders, and downloads only what is missing. Each public method first resolves
 * the repository folder: the given base or the synthesis cache, then "Models/<repo folder>".
 * Per-language work also uses the pack subfolder "v2.1/<language>". ensureModels either accepts a
 * cached pack whose required models all exist and backfills single constants files, or runs a
 * folder download filtered by shouldSkipAsset, and both paths then delete the other precision's
 * flow step model. Single files go through fetchSingleFile, while folders go through
 * ModelHub::download and are checked with ModelCache.
 */
#include "engine/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/Download/ModelCache.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <set>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;

// The value ends with "/", so packFolder joins it straight to the language's raw value, giving
// "v2.1/<raw value>". Every remote path and pack folder below is built from it.
constexpr std::string_view packVersion = "v2.1/";

// Function-local static, so it is built once on first use and the language guarantees thread-safe
// initialisation.
const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::pocketTtsResourceDownloader)};
    return shared;
}

std::string language(PocketTtsLanguage value) { return std::string(rawValue(value)); }
// Only packs whose transformerLayers is 24 get the speaker projection weight and
// encoder_recover_pinv backfills.
bool hasTwentyFourLayers(PocketTtsLanguage value) { return transformerLayers(value) == 24; }

// Only builds the path; TtsCacheDirectory::ensure is used just when no directory is passed, and
// callers create folders as they need them.
fs::path repositoryFolder(const std::optional<fs::path>& directory) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    return root / "Models" / folderName(Repo::pocketTts);
}

std::string packFolder(PocketTtsLanguage value) { return std::string(packVersion) + language(value); }

// One GET of a repository file, written atomically; no retry. Returns the byte count.
std::size_t fetchSingleFile(const std::string& remote, const fs::path& destination, const std::string& description,
                            const HubTask& task) {
    // The remote path is relative to the repository root and resolved on branch "main", for
    // example "v2.1/<lang>/constants_bin/bos_before_voice.bin".
    const auto url = ModelRegistry::resolveModel(remotePath(Repo::pocketTts), remote, "main");
    logger().debug("Fetching " + description + " from " + url.string());
    const auto result = ModelHub::fetchWithAuth(url, task.stop);
    // A missing response counts as status -1, so a transport failure and a non-2xx reply both
    // throw invalidResponse naming the description, and nothing is written.
    const int status = result.response ? result.response->status : -1;
    if (status < 200 || status > 299) throw AssetDownloader::Error::invalidResponse(description, status);
    AssetDownloader::defaultDataWriter(result.body, destination);
    return result.body.size();
}

// True for the files a folder download leaves out.
bool shouldSkipAsset(const std::string& path, const ModelNames::NameSet& required) {
    const fs::path file(path);
    const std::string last = file.filename().string();
    // These two file names are dropped wherever they sit in the tree.
    if (last == ".DS_Store" || last == "verify.wav") return true;
    // Any .mlpackage is never downloaded, whether it is the file itself or any path inside one.
    if (last.ends_with(".mlpackage") || path.find(".mlpackage/") != std::string::npos) return true;
    // Only the first .mlmodelc component is checked against required. For example
    // "a.mlmodelc/x/b.mlmodelc" is kept when "a.mlmodelc" is required, whatever the inner name.
    bool modelDecided = false;
    for (const auto& part : file) {
        const std::string name = part.string();
        // Skips empty components and the root separator that path iteration yields for absolute
        // paths.
        if (name.empty() || name == "/") continue;
        if (!modelDecided && name.ends_with(".mlmodelc")) {
            if (!required.contains(name)) return true;
            modelDecided = true;
        }
        // A component named exactly "constants" drops the file even inside a required model, while
        // "constants_bin" is a different name and passes.
        if (name == "constants") return true;
    }
    return false;
}

// Deletes the flow step model of the other precision, so fp16 removes the int8 file and int8
// removes the fp16 one. The error_code overloads make a failed delete log a warning and never
// throw.
void removeUnusedFlowlmVariant(const fs::path& pack, PocketTtsPrecision precision) {
    const auto other = precision == PocketTtsPrecision::fp16 ? PocketTtsPrecision::int8 : PocketTtsPrecision::fp16;
    const std::string name(Names::flowlmStepFileFor(other));
    std::error_code error;
    if (!fs::exists(pack / name, error)) return;
    fs::remove_all(pack / name, error);
    if (error) {
        logger().warning("Failed to remove unused PocketTTS variant " + name + ": " + error.message());
    } else {
        logger().info("Removed unused PocketTTS variant on disk: " + name);
    }
}

void ensureBosBeforeVoice(PocketTtsLanguage value, const fs::path& pack, const HubTask& task) {
    const fs::path constants = pack / Names::constantsBinDir;
    // Only a missing file triggers a fetch; an existing file is not checked for size or content.
    // Failures propagate to ensureModels, which catches them.
    if (fs::exists(constants / "bos_before_voice.bin")) return;
    platform::foundation::FileSystem::createPrivateDirectories(constants);
    logger().info("Backfilling bos_before_voice.bin for cached " + language(value) + " pack...");
    const auto bytes = fetchSingleFile(packFolder(value) + "/constants_bin/bos_before_voice.bin",
                                       constants / "bos_before_voice.bin",
                                       "bos_before_voice.bin (" + language(value) + ")", task);
    logger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes) + " bytes)");
}

// Any failure, including a file the remote does not have, is caught and logged at debug level, so
// ensureModels always continues.
void ensureSpeakerProjWeight(PocketTtsLanguage value, const fs::path& pack, const HubTask& task) {
    const fs::path constants = pack / Names::constantsBinDir;
    const std::string name(Names::speakerProjWeightFile);
    if (fs::exists(constants / name)) return;
    try {
        platform::foundation::FileSystem::createPrivateDirectories(constants);
        const auto bytes = fetchSingleFile(packFolder(value) + "/constants_bin/" + name, constants / name,
                                           name + " (" + language(value) + ")", task);
        logger().info("Backfilled speaker_proj_weight.bin for " + language(value) + " (" + std::to_string(bytes) +
                      " bytes)");
    } catch (const std::exception& error) {
        logger().debug("No speaker_proj_weight.bin for " + language(value) + " (" + error.what() +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

// This file sits at the repository root, not inside a pack, and is fetched by its bare name.
// Failures propagate to tryEnsureEncoderRecoverPinv.
void ensureEncoderRecoverPinv(const fs::path& repository, const HubTask& task) {
    const std::string name(Names::encoderRecoverPinvFile);
    if (fs::exists(repository / name)) return;
    platform::foundation::FileSystem::createPrivateDirectories(repository);
    logger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    const auto bytes = fetchSingleFile(name, repository / name, name, task);
    logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(bytes) + " bytes)");
}

void tryEnsureEncoderRecoverPinv(const fs::path& repository, const HubTask& task) {
    try {
        ensureEncoderRecoverPinv(repository, task);
    } catch (const std::exception& error) {
        logger().warning(std::string("Failed to fetch encoder_recover_pinv.bin: ") + error.what() +
                         ". Non-English live voice cloning will not re-project correctly until it is available; "
                         "other paths are unaffected.");
    }
}

// An empty required set counts as present. Only existence is checked, so a partly written model
// folder passes.
bool allPresent(const fs::path& pack, const ModelNames::NameSet& required) {
    for (const auto& entry : required) {
        if (!fs::exists(pack / entry)) return false;
    }
    return true;
}

// Complete means ModelCache reports no incomplete files under that single folder.
bool isComplete(const fs::path& repository, const std::string& folder) {
    return ModelCache::incompleteFiles(repository, {folder}).empty();
}

}  // namespace

fs::path PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage value, const std::optional<fs::path>& directory,
                                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                   const ProgressHandler& progressHandler, const HubTask& task) {
    const fs::path repository = repositoryFolder(directory);
    const std::string subfolder = packFolder(value);
    const fs::path pack = repository / subfolder;
    const auto required = Names::requiredModels(precision, placement);
    const std::string described = language(value) + " (" + std::string(caseName(precision)) + ")";
    // Fast path: no folder download happens, and only the small constants files are backfilled.
    if (allPresent(pack, required)) {
        logger().info("PocketTTS " + described + " models found in cache");
        removeUnusedFlowlmVariant(pack, precision);
        // A failed bos backfill only warns, so a cached pack is still returned.
        try {
            ensureBosBeforeVoice(value, pack, task);
        } catch (const std::exception& error) {
            logger().warning("Failed to backfill bos_before_voice.bin for " + language(value) + ": " + error.what() +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot "
                             "voices are unaffected.");
        }
        if (hasTwentyFourLayers(value)) {
            ensureSpeakerProjWeight(value, pack, task);
            tryEnsureEncoderRecoverPinv(repository, task);
        }
        return pack;
    }
    logger().info("Downloading PocketTTS " + described + " language pack from HuggingFace (" + subfolder + ")...");
    // The skip filter gets each remote path; required is captured by reference and outlives the
    // blocking call.
    ModelHub::download(Repo::pocketTts, subfolder, repository, DownloadConfig::defaultConfig(), progressHandler,
                       [&required](const std::string& path) { return shouldSkipAsset(path, required); }, std::nullopt,
                       task);
    // The filter decides which models this download brings, and this call clears any
    // other-precision variant left on disk by an earlier call.
    removeUnusedFlowlmVariant(pack, precision);
    // The aneState placement needs pocketStateFile to be installed locally. If it is absent after
    // the download, the call ends in a modelNotFound error.
    if (placement == PocketTtsModelPlacement::aneState && !fs::exists(pack / Names::pocketStateFile)) {
        throw PocketTTSError(PocketTTSError::Case::modelNotFound,
                             std::string(Names::pocketStateFile) +
                                 " is required for the `.aneState` placement but is not published upstream. Install "
                                 "the Trial 23 multifunction artifact (pocket_flowlm_mf_state.mlmodelc) at " +
                                 (pack / Names::pocketStateFile).string() + ".");
    }
    // Unlike the cached path, no separate bos or speaker projection fetch is made, because the
    // folder download already brings constants_bin.
    if (hasTwentyFourLayers(value)) tryEnsureEncoderRecoverPinv(repository, task);
    return pack;
}

PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(std::string_view voiceName, PocketTtsLanguage value,
                                                            const fs::path& languageRoot, const HubTask& task) {
    // cleanVoiceName keeps only letters, numbers and "_", so "../x" becomes "x". A name with none
    // of these is rejected rather than turned into ".safetensors".
    const std::string clean = PocketTtsConstantsLoader::cleanVoiceName(voiceName);
    if (clean.empty()) {
        throw PocketTTSError(PocketTTSError::Case::processingFailed, "Invalid voice name: " + std::string(voiceName));
    }
    const fs::path local = languageRoot / Names::constantsBinDir / (clean + ".safetensors");
    // The lambda only writes the file through fetchSingleFile and leaves loading to the caller.
    const auto download = [&] {
        const std::string remote = packFolder(value) + "/constants_bin/" + clean + ".safetensors";
        logger().info("Downloading voice '" + clean + "' for " + language(value) + " from HuggingFace (" + remote + ")...");
        const auto bytes = fetchSingleFile(remote, local, clean + " voice prompt (" + language(value) + ")", task);
        // Integer division, so 1500 bytes are logged as 1 KB.
        logger().info("Downloaded voice '" + clean + "' (" + std::to_string(bytes / 1024) + " KB)");
    };
    // A fresh download is loaded once; if that load fails, its error propagates with no second
    // fetch.
    if (!fs::exists(local)) {
        download();
        return PocketTtsConstantsLoader::loadVoice(voiceName, languageRoot);
    }
    try {
        // Only LoadError triggers the refetch. Other exceptions, such as file read errors that
        // pass through the loader unchanged, propagate.
        return PocketTtsConstantsLoader::loadVoice(voiceName, languageRoot);
    } catch (const PocketTtsConstantsLoader::LoadError& error) {
        // A broken cached voice would fail until deleted by hand: it is fetched once more.
        logger().warning("Cached voice '" + clean + "' is unreadable (" + error.what() + "); downloading it again");
        fs::remove(local);
        download();
        return PocketTtsConstantsLoader::loadVoice(voiceName, languageRoot);
    }
}

// The cache check is existence only; the completeness check runs only after a download.
fs::path PocketTtsResourceDownloader::ensureMimiEncoder(const std::optional<fs::path>& directory, const HubTask& task) {
    const fs::path repository = repositoryFolder(directory);
    const fs::path encoder = repository / Names::mimiEncoderFile;
    if (fs::exists(encoder)) {
        logger().info("Mimi encoder found in cache");
        return encoder;
    }
    platform::foundation::FileSystem::createPrivateDirectories(repository);
    logger().info("Downloading Mimi encoder for voice cloning...");
    // Fetches the encoder folder by name at the repository root, with no progress handler and no
    // skip filter.
    ModelHub::download(Repo::pocketTts, std::string(Names::mimiEncoderFile), repository, DownloadConfig::defaultConfig(),
                       {}, {}, std::nullopt, task);
    // The transfer makes the folder before any file arrives: an empty one is no encoder.
    if (!isComplete(repository, std::string(Names::mimiEncoderFile))) {
        throw PocketTTSError(PocketTTSError::Case::downloadFailed, "Failed to download Mimi encoder model");
    }
    return encoder;
}

std::optional<fs::path> PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage value,
                                                                          const std::optional<fs::path>& directory,
                                                                          const HubTask& task) {
    // The whole body is inside the try, so any non-cancellation failure ends in nullopt, which
    // means using the shared encoder.
    try {
        const fs::path repository = repositoryFolder(directory);
        const std::string folder = packFolder(value) + "/" + std::string(Names::mimiEncoderV3File);
        const fs::path encoder = repository / folder;
        // Checked before any transfer, so a complete cached bundle costs no network call.
        if (isComplete(repository, folder)) return encoder;
        platform::foundation::FileSystem::createPrivateDirectories(repository);
        logger().info("Downloading per-language Mimi encoder for " + language(value) + " voice cloning...");
        const auto download = [&] {
            ModelHub::download(Repo::pocketTts, folder, repository, DownloadConfig::defaultConfig(), {}, {},
                               std::nullopt, task);
        };
        download();
        if (isComplete(repository, folder)) return encoder;
        logger().warning("Per-language Mimi encoder bundle for " + language(value) +
                         " is corrupt after resume; clearing and re-downloading once...");
        std::error_code ignored;
        // The retry starts from an empty folder; errors of the removal are ignored, and the final
        // completeness check decides the outcome.
        fs::remove_all(encoder, ignored);
        download();
        if (isComplete(repository, folder)) return encoder;
        logger().warning("Per-language Mimi encoder unavailable or incomplete for " + language(value) +
                         "; falling back to the shared encoder + reprojection.");
    } catch (const std::exception& error) {
        // Cancellation is rethrown, so a stopped task stops the caller instead of quietly falling
        // back.
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger().warning("Failed to fetch per-language Mimi encoder for " + language(value) + ": " + error.what() +
                         ". Falling back to the shared encoder + reprojection.");
    }
    return std::nullopt;
}

}  // namespace tessaro

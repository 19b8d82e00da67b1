/*
 * Fetches the engine's model bundles, voice packs and text front-end assets into a cache folder on
 * demand, looking at the disk before any network access. ensureModels first lets the migration
 * coordinator replace stale bundles under its lock, then checks bundle completeness and calls the
 * hub for the whole repository. Voice packs are fetched as ".bin" files of a fixed size, with a
 * JSON conversion fallback for some variants. Front-end assets come in groups described by
 * DirectAssets. The optional groups go through orNothing, which turns failures into warnings and
 * an empty result, while cancellation still ends the call.
 */
#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"

#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerModelCacheMigration.hpp"
#include "engine/TTS/DudevaRer/DudevaRerConstants.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerVoicePack.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/ml/mil/BundleCompleteness.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

// Exact size a voice pack must have, checked both for cached files and for direct downloads.
// kilobytes(522240) gives "510".
constexpr std::uintmax_t voicePackBytes = 522240;

const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::dudevaRerResourceDownloader)};
    return shared;
}

// A given directory is used as is. Only without one is TtsCacheDirectory::ensure() consulted.
fs::path modelsDirectory(const std::optional<fs::path>& directory) {
    return directory ? *directory : TtsCacheDirectory::ensure() / DudevaRerResourceDownloader::modelsSubdirectory;
}

// Integer division truncates, so 1500 bytes gives "1".
std::string kilobytes(std::size_t bytes) { return std::to_string(bytes / 1024); }

// Letters and numbers of any script and "_"; nothing that could steer a path.
std::string sanitizedVoiceName(const std::string& voice) {
    // Everything else is dropped: "../af_x" becomes "afx", and "é1" stays "é1". A name left empty
    // is rejected by the caller.
    std::string name;
    for (const char32_t scalar : platform::text::UnicodeText::scalars(voice)) {
        if (scalar == U'_' || platform::text::UnicodeScalar::isAlphanumeric(scalar)) {
            platform::text::UnicodeText::appendUtf8(name, scalar);
        }
    }
    return name;
}

// The body of a GET of `path` at "main" in `repository`, or nothing when no
// answer could be had. Offline mode and a stop are not swallowed.
std::optional<std::string> fetchVoice(Repo repo, const std::string& path, const std::string& description,
                                      std::stop_token stop) {
    try {
        // `path` is relative to the repository's remote root and resolved at revision "main".
        const auto url = ModelRegistry::resolveModel(remotePath(repo), path, "main");
        return AssetDownloader::fetchData(url, description, HFClient::session(), logger(), stop);
    } catch (const DownloadError& error) {
        // Network-disabled errors propagate; other DownloadErrors fall through to no answer
        // without consulting `stop`.
        if (error.kind() == DownloadError::Kind::networkDisabled) throw;
    } catch (...) {
        // Other failures go through throwIfCancelled with `stop`, and fall through to no answer if
        // it returns.
        throwIfCancelled(stop);
    }
    return std::nullopt;
}

// A present pack of the right size is trusted; any other file is fetched again.
bool hasVoicePack(const fs::path& file) {
    std::error_code error;
    // The error_code overloads make a missing file answer false instead of throwing. On error
    // file_size returns a sentinel, hence the separate !error test. A truncated or empty pack
    // fails and is fetched again.
    return fs::is_regular_file(file, error) && fs::file_size(file, error) == voicePackBytes && !error;
}

// Accepts any range of names, here a set of strings or an array of string_views. An empty range
// answers true.
bool allExist(const fs::path& folder, const auto& names) {
    return std::all_of(names.begin(), names.end(), [&](const auto& name) {
        std::error_code ignored;
        return fs::exists(folder / name, ignored);
    });
}

// Only the suffix decides: "x.mlmodelc" is a bundle, "vocab.json" is not.
bool isBundle(const std::string& name) { return name.ends_with(".mlmodelc"); }

// A bundle counts only with all its files, as the hub places them one at a time.
bool isPresent(const fs::path& folder, const std::string& name) {
    if (isBundle(name)) return platform::ml::mil::BundleCompleteness::check(folder / name).complete;
    std::error_code ignored;
    return fs::exists(folder / name, ignored);
}

// The hub keeps a file that exists whatever it holds: a damaged one must go
// for the download to fetch it again.
void removeDamagedFiles(const fs::path& folder, const std::set<std::string>& names) {
    for (const auto& name : names) {
        if (!isBundle(name)) continue;
        // Only bundles are inspected. A removal failure is ignored, so the file stays and the hub
        // will keep it.
        for (const auto& file : platform::ml::mil::BundleCompleteness::check(folder / name).damaged) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
}

// The folder of the top-level hub repository, which holds the shared assets.
fs::path sharedFolder(const std::optional<fs::path>& directory) {
    return modelsDirectory(directory) / folderName(Repo::kokoro);
}

// `hubPath` is relative to the shared repository's root, at revision "main".
platform::net::Url hubAddress(std::string_view hubPath) {
    return ModelRegistry::resolveModel(remotePath(Repo::kokoro), hubPath, "main");
}

std::string hubLocation(std::string_view hubFolder) {
    // Used only in log lines.
    return remotePath(Repo::kokoro) + "/" + std::string(hubFolder) + "/...";
}

// Runs `body`; a failure other than a stop becomes a warning and no answer.
template <typename Body>
auto orNothing(std::stop_token stop, Body body, const auto& describe) -> std::optional<decltype(body())> {
    try {
        // The return type is std::optional of body()'s result, so a body must return a value. That
        // is why fetchAsset is wrapped with ", true" below.
        return body();
    } catch (const CancellationError&) {
        // Rethrown before the generic handler so a cancellation is never logged as a warning.
        throw;
    } catch (const std::exception& error) {
        // Checked before the warning so that a failure caused by a stop surfaces as cancellation.
        throwIfCancelled(stop);
        logger().warning(describe(error.what()));
    }
    return std::nullopt;
}

// Assets fetched one by one from a hub folder into a folder of the repository.
struct DirectAssets {
    std::string_view folder;
    std::string_view hubFolder;
    // Fetched in this order. optionalAssets stops at the first failure.
    std::vector<std::string_view> names;
    // Prefix joined directly with the file name to form the downloader's description.
    std::string_view description;
    std::string_view downloadingLabel;  // empty: no "Downloading" line
};

const DirectAssets& mandarinDictionaries() {
    static const DirectAssets assets{DudevaRerConstants::g2pSubdir,
                                     DudevaRerConstants::g2pRemoteSubdir,
                                     {DudevaRerConstants::g2pPinyinPhrasesRemoteFile,
                                      DudevaRerConstants::g2pPinyinSingleRemoteFile},
                                     "Mandarin G2P asset ",
                                     "Mandarin G2P"};
    return assets;
}

const DirectAssets& jiebaTables() {
    static const DirectAssets assets{
        DudevaRerConstants::g2pSubdir,
        DudevaRerConstants::g2pRemoteSubdir,
        {DudevaRerConstants::jiebaHmmStartRemoteFile, DudevaRerConstants::jiebaHmmTransRemoteFile,
         DudevaRerConstants::jiebaHmmEmitRemoteFile},
        "jieba HMM asset ",
        "jieba HMM"};
    return assets;
}

const DirectAssets& g2pwTexts() {
    static const DirectAssets assets{
        DudevaRerConstants::g2pwSubdir,
        DudevaRerConstants::g2pwRemoteSubdir,
        {DudevaRerConstants::g2pwVocabRemoteFile, DudevaRerConstants::g2pwPolyphonicCharsRemoteFile},
        "Mandarin g2pW asset ",
        ""};
    return assets;
}

// Returns its argument so creation can sit inside an expression or an orNothing body.
fs::path createFolder(const fs::path& folder) {
    platform::foundation::FileSystem::createPrivateDirectories(folder);
    return folder;
}

// Fetches the asset unless its file exists (nothing is checked beyond that).
void fetchAsset(const fs::path& folder, const DirectAssets& assets, std::string_view remote, std::stop_token stop) {
    const std::string name(remote);
    const auto file = folder / name;
    std::error_code ignored;
    // Existence alone decides, so a file of any content at this path is never refetched.
    if (fs::exists(file, ignored)) return;
    if (!assets.downloadingLabel.empty()) {
        logger().info("Downloading " + std::string(assets.downloadingLabel) + " asset '" + name + "' from " +
                      hubLocation(assets.hubFolder));
    }
    const auto url = hubAddress(std::string(assets.hubFolder) + "/" + name);
    // The whole body is held in memory before it is written.
    const auto body =
        AssetDownloader::fetchData(url, std::string(assets.description) + name, HFClient::session(), logger(), stop);
    platform::foundation::FileSystem::writeFileAtomically(file, body);
    logger().info("Cached " + name + " (" + kilobytes(body.size()) + " KB)");
}

// The folder with every asset, or nothing after the first failure (the
// assets before it stay on disk), each failure logged by its own message.
template <typename FolderMessage, typename AssetMessage>
std::optional<fs::path> optionalAssets(const fs::path& repoDirectory, const DirectAssets& assets,
                                       std::stop_token stop, FolderMessage folderMessage, AssetMessage assetMessage) {
    // A failure to create the folder is logged with folderMessage, and no asset is then attempted.
    const auto folder = orNothing(stop, [&] { return createFolder(repoDirectory / assets.folder); }, folderMessage);
    if (!folder) return std::nullopt;
    for (const auto name : assets.names) {
        const auto fetched = orNothing(
            stop, [&] { return (fetchAsset(*folder, assets, name, stop), true); },
            [&](const std::string& why) { return assetMessage(std::string(name), why); });
        // Assets after the failing one are not attempted.
        if (!fetched) return std::nullopt;
    }
    return folder;
}

fs::path lexiconFile(std::string_view name, const std::optional<fs::path>& directory, std::stop_token stop) {
    const auto folder = createFolder(sharedFolder(directory));
    const auto file = folder / name;
    std::error_code ignored;
    // Existence alone decides, as with fetchAsset.
    if (fs::exists(file, ignored)) return file;
    const std::string description(name);
    AssetDownloader::Descriptor descriptor{description, hubAddress(name), file, true,
                                           AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter)};
    // Returns the path AssetDownloader::ensure reports, which callers use as the lexicon's
    // location.
    return AssetDownloader::ensure(descriptor, HFClient::session(), logger(), stop);
}

// A cached file that fails validation is removed and fetched again; if it
// cannot be removed, the transfer finds it present and leaves it.
bool hasValidJapaneseAsset(const fs::path& file, const std::string& name) {
    std::error_code error;
    // An error while checking existence also answers false.
    if (!fs::exists(file, error)) return false;
    try {
        // validateAsset rejects by throwing; returning normally means the file is accepted.
        JapaneseMecabDictionary::validateAsset(name, file);
        return true;
    } catch (const std::exception& rejection) {
        logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + rejection.what() +
                         "); re-downloading");
    }
    fs::remove(file, error);
    return false;
}

}  // namespace

fs::path DudevaRerResourceDownloader::repositoryDirectory(DudevaRerVariant variant,
                                                         const std::optional<fs::path>& directory) {
    // The variant picks the repository, whose folderName names the subfolder.
    return modelsDirectory(directory) / folderName(repo(variant));
}

fs::path DudevaRerResourceDownloader::ensureModels(DudevaRerVariant variant, const std::optional<fs::path>& directory,
                                                   const ProgressHandler& progressHandler, std::stop_token stop) {
    const auto models = modelsDirectory(directory);
    const auto repository = repo(variant);
    const auto folder = models / folderName(repository);
    // Runs before the presence check so that stale bundles are replaced rather than accepted as
    // present.
    DudevaRerModelCacheMigrationCoordinator::shared().repairIfNeeded(repository, models, folder, progressHandler, stop);
    const std::string label(rawValue(variant));
    const auto required = ModelNames::getRequiredModelNames(repository, std::nullopt);
    // Bundles count only when complete, other names when they exist.
    if (std::all_of(required.begin(), required.end(), [&](const auto& name) { return isPresent(folder, name); })) {
        logger().info("Kokoro models (" + label + ") found in cache at " + folder.string());
        return folder;
    }
    // Without this, damaged files would be kept by the hub and the bundles would stay incomplete.
    removeDamagedFiles(folder, required);
    logger().info("Downloading Kokoro models (" + label + ") from HuggingFace...");
    // The result is not checked again after the download; the folder is returned as is.
    ModelHub::download(repository, models, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                       std::nullopt, HubTask{stop});
    return folder;
}

fs::path DudevaRerResourceDownloader::ensureVoicePack(const std::string& voice, const fs::path& repoDirectory,
                                                      DudevaRerVariant variant, std::stop_token stop) {
    const auto name = sanitizedVoiceName(voice);
    // The error quotes the caller's original string, not the sanitized one.
    if (name.empty()) throw DudevaRerError(DudevaRerError::Case::downloadFailed, "Invalid voice name: " + voice);
    // For example "voices/af.bin" for variants using the voices subdirectory, or "af.bin"
    // otherwise.
    const std::string relative = (useVoicesSubdir(variant) ? "voices/" : "") + name + ".bin";
    const auto destination = repoDirectory / relative;
    if (hasVoicePack(destination)) return destination;
    platform::foundation::FileSystem::createPrivateDirectories(destination.parent_path());
    const std::string label(rawValue(variant));
    logger().info("Downloading voice pack '" + name + "' (" + label + ") from HuggingFace...");

    const auto repository = repo(variant);
    const auto sub = subPath(repository);
    // A repository sub-path prefixes the relative path, giving "sub/voices/af.bin" for a sub-path
    // "sub".
    const auto direct = fetchVoice(repository, sub ? *sub + "/" + relative : relative, name + " voice pack", stop);
    // A body of any other size is treated like no answer and falls through to the fallbacks.
    if (direct && direct->size() == voicePackBytes) {
        platform::foundation::FileSystem::writeFileAtomically(destination, *direct);
        logger().info("Downloaded voice pack '" + name + "' (" + kilobytes(direct->size()) + " KB)");
        return destination;
    }
    const auto& known = knownVoices(variant);
    // Built lazily, so the known voices are copied only when the error is actually thrown.
    const auto notFound = [&] {
        return DudevaRerError::voiceNotFound(voice, variant, std::vector<std::string>(known.begin(), known.end()));
    };
    // Variants using the voices subdirectory have no JSON fallback.
    if (useVoicesSubdir(variant)) throw notFound();
    // This path is not prefixed by the repository sub-path.
    const auto json = fetchVoice(repository, "voices/" + name + ".json", name + " voice pack (json)", stop);
    if (!json) throw notFound();
    std::string bytes;
    try {
        // Parse or conversion failures are reported as voiceNotFound rather than as their own
        // error.
        bytes = DudevaRerVoicePack::loadJson(*json).binaryData();
    } catch (const std::exception&) {
        throw notFound();
    }
    platform::foundation::FileSystem::writeFileAtomically(destination, bytes);
    // Only the input size is computed; the output size in the message is fixed text.
    logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" + kilobytes(json->size()) +
                  " KB \u2192 510 KB)");
    return destination;
}

void DudevaRerResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  const ProgressHandler& progressHandler, std::stop_token stop) {
    const auto models = modelsDirectory(directory);
    // Existence of every required name is enough; contents are not checked.
    if (allExist(models / folderName(Repo::kokoro), ModelNames::G2P::requiredModels())) return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, models, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                       progressHandler, std::nullopt, HubTask{stop});
}

void DudevaRerResourceDownloader::ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                                              const ProgressHandler& progressHandler,
                                                              std::stop_token stop) {
    // A bundle counts as present when these five relative paths exist. Their contents and sizes
    // are not checked.
    static constexpr std::array<std::string_view, 5> bundleFiles{
        "coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"};
    const auto folder = sharedFolder(directory);
    const auto& names = ModelNames::MultilingualG2P::requiredModels();
    std::vector<std::string> sorted(names.begin(), names.end());
    // Sorting gives a fixed download order whatever the order of the container returned by
    // requiredModels.
    std::sort(sorted.begin(), sorted.end());
    for (const auto& name : sorted) {
        if (allExist(folder / name, bundleFiles)) continue;
        logger().info("Downloading " + name + " from HuggingFace...");
        // One hub request per missing bundle, each placed under the shared folder.
        ModelHub::download(Repo::kokoro, name, folder, DownloadConfig::defaultConfig(), progressHandler, {},
                           std::nullopt, HubTask{stop});
    }
}

fs::path DudevaRerResourceDownloader::ensureLexiconCache(std::string_view name,
                                                        const std::optional<fs::path>& directory,
                                                        std::stop_token stop) {
    return lexiconFile(name, directory, stop);
}

std::optional<fs::path> DudevaRerResourceDownloader::ensureEnglishLexicon(const std::optional<fs::path>& directory,
                                                                         std::stop_token stop) {
    // Any failure other than a stop yields no folder and a warning naming the fallback.
    return orNothing(
        stop, [&] { return lexiconFile("us_lexicon_cache.json", directory, stop).parent_path(); },
        [](const std::string& why) {
            return "English lexicon cache unavailable (" + why + ") \u2014 falling back to BART G2P only";
        });
}

fs::path DudevaRerResourceDownloader::ensureMandarinG2P(const fs::path& repoDirectory, std::stop_token stop) {
    const auto& assets = mandarinDictionaries();
    const auto folder = createFolder(repoDirectory / assets.folder);
    // Mandatory group: errors from folder creation or any fetch propagate to the caller.
    for (const auto name : assets.names) fetchAsset(folder, assets, name, stop);
    return folder;
}

std::optional<fs::path> DudevaRerResourceDownloader::ensureMandarinJiebaHmm(const fs::path& repoDirectory,
                                                                           std::stop_token stop) {
    // Optional group: errors become warnings and an empty result.
    return optionalAssets(
        repoDirectory, jiebaTables(), stop,
        [](const std::string& why) { return "Could not create jieba HMM cache dir: " + why; },
        [](const std::string& name, const std::string& why) {
            return "Jieba HMM asset '" + name + "' unavailable (" + why + "); HMM segmentation disabled.";
        });
}

std::optional<fs::path> DudevaRerResourceDownloader::ensureMandarinG2pw(const fs::path& repoDirectory,
                                                                       std::stop_token stop) {
    const auto folder = optionalAssets(
        repoDirectory, g2pwTexts(), stop,
        [](const std::string& why) { return "g2pW assets unavailable (could not create cache dir: " + why + ")"; },
        [](const std::string& name, const std::string& why) {
            return "g2pW asset '" + name + "' unavailable (" + why + ") \u2014 Mandarin G2P will run dict-only";
        });
    if (!folder) return std::nullopt;
    const auto bundle = *folder / DudevaRerConstants::g2pwModelBundle;
    std::error_code ignored;
    // The model bundle is never fetched here. Without it, the text assets alone are not enough and
    // no folder is returned.
    if (fs::exists(bundle, ignored)) return folder;
    logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
    return std::nullopt;
}

fs::path DudevaRerResourceDownloader::ensureJapaneseG2P(const fs::path& repoDirectory, std::stop_token stop) {
    const auto folder = createFolder(repoDirectory / DudevaRerConstants::g2pSubdir);
    for (const auto remote : DudevaRerConstants::japaneseG2PFiles) {
        const std::string name(remote);
        const auto file = folder / name;
        // Called for every file on every call, so each cached file is validated anew.
        if (hasValidJapaneseAsset(file, name)) continue;
        logger().info("Downloading Japanese G2P asset '" + name + "' from " +
                      hubLocation(DudevaRerConstants::japaneseG2PRemoteSubdir));
        const auto url = hubAddress(std::string(DudevaRerConstants::japaneseG2PRemoteSubdir) + "/" + name);
        AssetDownloader::Descriptor descriptor{"Japanese G2P asset " + name, url, file, true,
                                               AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)};
        AssetDownloader::ensure(descriptor, HFClient::session(), logger(), stop);
    }
    return folder;
}

}  // namespace tessaro

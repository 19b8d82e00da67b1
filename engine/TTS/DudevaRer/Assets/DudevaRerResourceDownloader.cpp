#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"

#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerModelCacheMigration.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerVoicePack.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t voicePackBytes = 522240;

const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::dudevaRerResourceDownloader)};
    return shared;
}

fs::path modelsDirectory(const std::optional<fs::path>& directory) {
    return directory ? *directory : TtsCacheDirectory::ensure() / DudevaRerResourceDownloader::modelsSubdirectory;
}

std::string kilobytes(std::size_t bytes) { return std::to_string(bytes / 1024); }

// Letters and numbers of any script and "_"; nothing that could steer a path.
std::string sanitizedVoiceName(const std::string& voice) {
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
        const auto url = ModelRegistry::resolveModel(remotePath(repo), path, "main");
        return AssetDownloader::fetchData(url, description, HFClient::session(), logger(), stop);
    } catch (const DownloadError& error) {
        if (error.kind() == DownloadError::Kind::networkDisabled) throw;
    } catch (...) {
        throwIfCancelled(stop);
    }
    return std::nullopt;
}

// A present pack of the right size is trusted; any other file is fetched again.
bool hasVoicePack(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error) && fs::file_size(file, error) == voicePackBytes && !error;
}

}  // namespace

fs::path DudevaRerResourceDownloader::repositoryDirectory(DudevaRerVariant variant,
                                                         const std::optional<fs::path>& directory) {
    return modelsDirectory(directory) / folderName(repo(variant));
}

fs::path DudevaRerResourceDownloader::ensureModels(DudevaRerVariant variant, const std::optional<fs::path>& directory,
                                                   const ProgressHandler& progressHandler, std::stop_token stop) {
    const auto models = modelsDirectory(directory);
    const auto repository = repo(variant);
    const auto folder = models / folderName(repository);
    DudevaRerModelCacheMigrationCoordinator::shared().repairIfNeeded(repository, models, folder, progressHandler, stop);
    const auto required = ModelNames::getRequiredModelNames(repository, std::nullopt);
    const bool present = std::all_of(required.begin(), required.end(), [&](const std::string& name) {
        std::error_code ignored;
        return fs::exists(folder / name, ignored);
    });
    const std::string label(rawValue(variant));
    if (present) {
        logger().info("Kokoro models (" + label + ") found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Kokoro models (" + label + ") from HuggingFace...");
    ModelHub::download(repository, models, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                       std::nullopt, HubTask{stop});
    return folder;
}

fs::path DudevaRerResourceDownloader::ensureVoicePack(const std::string& voice, const fs::path& repoDirectory,
                                                      DudevaRerVariant variant, std::stop_token stop) {
    const auto name = sanitizedVoiceName(voice);
    if (name.empty()) throw DudevaRerError(DudevaRerError::Case::downloadFailed, "Invalid voice name: " + voice);
    const std::string relative = (useVoicesSubdir(variant) ? "voices/" : "") + name + ".bin";
    const auto destination = repoDirectory / relative;
    if (hasVoicePack(destination)) return destination;
    platform::foundation::FileSystem::createPrivateDirectories(destination.parent_path());
    const std::string label(rawValue(variant));
    logger().info("Downloading voice pack '" + name + "' (" + label + ") from HuggingFace...");

    const auto repository = repo(variant);
    const auto sub = subPath(repository);
    const auto direct = fetchVoice(repository, sub ? *sub + "/" + relative : relative, name + " voice pack", stop);
    if (direct && direct->size() == voicePackBytes) {
        platform::foundation::FileSystem::writeFileAtomically(destination, *direct);
        logger().info("Downloaded voice pack '" + name + "' (" + kilobytes(direct->size()) + " KB)");
        return destination;
    }
    const auto& known = knownVoices(variant);
    const auto notFound = [&] {
        return DudevaRerError::voiceNotFound(voice, variant, std::vector<std::string>(known.begin(), known.end()));
    };
    if (useVoicesSubdir(variant)) throw notFound();
    const auto json = fetchVoice(repository, "voices/" + name + ".json", name + " voice pack (json)", stop);
    if (!json) throw notFound();
    std::string bytes;
    try {
        bytes = DudevaRerVoicePack::loadJson(*json).binaryData();
    } catch (const std::exception&) {
        throw notFound();
    }
    platform::foundation::FileSystem::writeFileAtomically(destination, bytes);
    logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" + kilobytes(json->size()) +
                  " KB \u2192 510 KB)");
    return destination;
}

}  // namespace tessaro

/*
 * Finds, downloads and loads the two compiled CTC models (the mel front end and the encoder) and
 * the vocabulary into a CtcModels value. There are two load paths. load goes through the model
 * hub, which works in the models root above the given folder. loadDirect opens the bundles in the
 * folder itself and compiles any bundle that fails to open. download uses modelsExist to decide
 * whether the hub is needed, and downloadAndLoad runs download and then load. Both load paths read
 * the vocabulary from the given folder only after both models are open.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include "engine/ASR/Parakeet/ModelSetFolder.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <algorithm>

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger& logger() {
    // Created on the first call and shared by every function in this file.
    static const AppLogger instance("CtcModels");
    return instance;
}

std::string describe(CtcModelVariant variant) { return " (" + std::string(displayName(variant)) + ")"; }

bool existsAt(const fs::path& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link counts as present; an error
    // reported through `ignored` leaves a status that exists() treats as absent.
    return fs::exists(fs::symlink_status(path, ignored));
}

// The two compiled models, in the order the hub is asked for them.
const std::vector<std::string>& modelFiles() {
    // Index 0 is the mel front end and index 1 the encoder, and load looks them up by these
    // positions.
    static const std::vector<std::string> files{std::string(ModelNames::CTC::melSpectrogramPath),
                                                std::string(ModelNames::CTC::audioEncoderPath)};
    return files;
}

TokenVocabulary loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / ModelNames::CTC::vocabularyPath;
    if (!existsAt(file)) throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), file);
    // A file that is not an object of strings gives no value here, and that case is handled just
    // below.
    auto vocabulary = parseIdObjectVocabulary(platform::foundation::FileSystem::readFile(file));
    // An empty set makes every class blank to the spotter; say why.
    if (!vocabulary) {
        logger().warning("CTC vocabulary at " + file.string() + " is empty: the file is not an object of strings");
        // Leaves an empty vocabulary in place, so loading goes on instead of failing.
        vocabulary.emplace();
    }
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " +
                  file.string());
    return std::move(*vocabulary);
}

// Opens one bundle of a direct load; a bundle that does not open is compiled
// first (the compiled copy removed once opened).
CtcModels::Model openDirect(const fs::path& folder, std::string_view baseName, std::string_view fileName,
                            const MLModelConfiguration& configuration) {
    const fs::path url = folder / fileName;
    // A missing bundle throws before any load or compile is tried.
    if (!existsAt(url)) throw AsrModelsError::modelNotFound(std::string(baseName), url);
    try {
        auto model = MLModel::load(url, configuration);
        logger().info("Loaded " + std::string(baseName) + " directly from: " + url.string());
        return model;
    } catch (const std::exception&) {
        logger().info("Direct load failed, attempting compilation...");
    }
    // This runs outside the try, so a compile failure propagates to the caller.
    const fs::path compiled = MLModel::compileModel(url);
    struct RemoveFolder {
        fs::path folder;
        // The returned model is built before this destructor runs, so the folder holding the
        // compiled copy is deleted after it has been opened. It is also deleted when that second
        // load throws.
        ~RemoveFolder() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{compiled.parent_path()};
    return MLModel::load(compiled, configuration);
}

}  // namespace

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repository(variant));
}

MLModelConfiguration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

bool CtcModels::modelsExist(const fs::path& folder) {
    // Checks the model files in order before the vocabulary; all_of stops at the first one
    // missing.
    return std::all_of(modelFiles().begin(), modelFiles().end(),
                       [&](const std::string& name) { return existsAt(folder / name); }) &&
           existsAt(folder / ModelNames::CTC::vocabularyPath);
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force,
                             const HubTask& task) {
    // value_or evaluates defaultCacheDirectory even when `to` is given. target is the model folder
    // and root is where the hub works.
    const fs::path target = to.value_or(defaultCacheDirectory(variant));
    logger().info("Preparing CTC models" + describe(variant) + " at: " + target.string());
    const fs::path root = ModelSetFolder::modelsRoot(target);
    // With force the existing set is removed and always fetched again; without it, a complete
    // folder returns at once and the hub is never called.
    if (force) {
        ModelSetFolder::removeForRedownload(target, repository(variant));
    } else if (modelsExist(target)) {
        logger().info("CTC models already present at: " + target.string());
        return target;
    }
    // One model per hub call: each is opened once as a check and released.
    for (const std::string& file : modelFiles()) {
        // Uses the same compute units as defaultConfiguration, passed here as a literal.
        ModelHub::loadModels(repository(variant), {file}, root, MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                             DownloadConfig::defaultConfig(), nullptr, task);
    }
    logger().info("Successfully downloaded CTC models" + describe(variant));
    // Returns the model folder, not the models root.
    return target;
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant, const HubTask& task) {
    logger().info("Loading CTC models" + describe(variant) + " from: " + folder.string());
    const MLModelConfiguration configuration = defaultConfiguration();
    const fs::path root = ModelSetFolder::modelsRoot(folder);
    // When the folder is not named for this variant's repository, the hub's models and the
    // vocabulary come from different folders, and the log records both.
    if (!ModelSetFolder::isNamedFor(folder, repository(variant))) {
        logger().info("CTC models come from " + (root / folderName(repository(variant))).string() +
                      "; the vocabulary from " + folder.string());
    }
    const LoadedModels loaded = ModelHub::loadModels(repository(variant), modelFiles(), root,
                                                     configuration.computeUnits, std::nullopt,
                                                     DownloadConfig::defaultConfig(), nullptr, task);
    // Results are looked up by file name, so a model that the hub did not return throws
    // loadingFailed.
    const auto melSpectrogram = loaded.find(modelFiles()[0]);
    const auto encoder = loaded.find(modelFiles()[1]);
    if (melSpectrogram == loaded.end() || encoder == loaded.end()) {
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    }
    // The fields are filled in declaration order; loadVocabulary can still throw modelNotFound
    // after both models are open, and then they are released.
    CtcModels models{melSpectrogram->second, encoder->second, configuration, loadVocabulary(folder), variant};
    logger().info("Successfully loaded CTC models" + describe(variant) + " and vocabulary");
    return models;
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant,
                                     const HubTask& task) {
    // force is false, so a complete existing folder skips the hub before load opens the models.
    return load(download(to, variant, false, task), variant, task);
}

CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
    logger().info("Loading CTC models directly from: " + folder.string());
    const MLModelConfiguration configuration = defaultConfiguration();
    // The mel model opens before the encoder; if the encoder then throws, the mel model is
    // released with the stack.
    Model melSpectrogram =
        openDirect(folder, ModelNames::CTC::melSpectrogram, ModelNames::CTC::melSpectrogramPath, configuration);
    Model encoder = openDirect(folder, ModelNames::CTC::audioEncoder, ModelNames::CTC::audioEncoderPath, configuration);
    logger().info("CTC models loaded with computeUnits: " +
                  std::string(platform::ml::computeUnitsName(configuration.computeUnits)));
    // Moves the shared pointers into the result rather than adding references.
    CtcModels models{std::move(melSpectrogram), std::move(encoder), configuration, loadVocabulary(folder), variant};
    logger().info("Successfully loaded CTC models directly (" + std::to_string(models.vocabulary.size()) +
                  " vocab tokens)");
    return models;
}

}  // namespace tessaro

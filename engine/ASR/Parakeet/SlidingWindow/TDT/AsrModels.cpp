/*
 * Finds, downloads, validates and loads the Parakeet model sets, and reports failures as
 * AsrModelsError cases. The version decides the file names, the required files and the hub
 * repository, and for v3 the encoder precision is also passed to the hub as a variant. loadLocal
 * reads the model files straight from a folder, while load fetches each model through ModelHub,
 * which downloads files the repository lacks into the models root. Both then parse the vocabulary
 * and require every id below the blank. A process-wide atomic flag decides whether redux and
 * phonon2 may be loaded or downloaded at all.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/ModelCache.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

// The description becomes what(). detail holds the file name or the reason, and location is set
// only for a missing model.
AsrModelsError::AsrModelsError(Case errorCase, const std::string& description, std::string detail,
                               fs::path location)
    : std::runtime_error(description), case_(errorCase), detail_(std::move(detail)), location_(std::move(location)) {}

// detail carries the bare file name, while location carries the full path that was checked.
AsrModelsError AsrModelsError::modelNotFound(std::string fileName, fs::path location) {
    const std::string description = "ASR model '" + fileName + "' not found at: " + location.string();
    return AsrModelsError(Case::modelNotFound, description, std::move(fileName), std::move(location));
}

AsrModelsError AsrModelsError::downloadFailed(std::string reason) {
    return AsrModelsError(Case::downloadFailed, "Failed to download ASR models: " + reason, reason);
}

AsrModelsError AsrModelsError::loadingFailed(std::string reason) {
    return AsrModelsError(Case::loadingFailed, "Failed to load ASR models: " + reason, reason);
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string reason) {
    // Compilation failures add a hint to delete and re-download the models; detail keeps only the
    // reason.
    return AsrModelsError(Case::modelCompilationFailed,
                          "Failed to compile ASR models: " + reason + ". Try deleting the models and re-downloading.",
                          reason);
}

namespace {

const AppLogger& logger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

// Drops the last path component, ignoring a trailing separator: both "/m/a/b" and "/m/a/b/" become
// "/m/a". This turns a version folder into the models root.
fs::path withoutLastComponent(const fs::path& path) {
    const fs::path trimmed = path.has_filename() ? path : path.parent_path();
    return trimmed.parent_path();
}

// Builds a fresh configuration: only the compute units and the low-precision flag are carried over
// from base.
MLModelConfiguration roleConfiguration(const MLModelConfiguration& base, MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = base.allowLowPrecisionAccumulationOnGPU;
    return configuration;
}

// Checks every id in [0, blankId). For v2 that means ids 0 to 1023 must all be present; one gap
// fails the whole load.
void requireTokensBelowBlank(const AsrModels::Vocabulary& vocabulary, AsrModelVersion version) {
    for (std::int64_t id = 0; id < blankId(version); ++id) {
        if (!vocabulary.contains(id)) {
            throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");
        }
    }
}

// Shared by every thread in the process. It starts true and is changed only through
// setHostSupportsCompressedEncoder.
std::atomic<bool> compressedEncoderSupported{true};

std::string_view displayName(AsrModelVersion version) {
    // Only called from checkPlatformSupport, which reaches here only for redux and phonon2.
    return version == AsrModelVersion::redux ? "Parakeet Redux" : "Phonon-2";
}

AsrModels::Model loadModelFile(const fs::path& folder, const std::string& fileName,
                               const MLModelConfiguration& base, MLComputeUnits units) {
    const fs::path url = folder / fileName;
    std::error_code ignored;
    // A missing file throws modelNotFound with the full path. Errors from MLModel::load propagate
    // unchanged.
    if (!fs::exists(url, ignored)) throw AsrModelsError::modelNotFound(fileName, url);
    return platform::ml::MLModel::load(url, roleConfiguration(base, units));
}

AsrModels::Vocabulary vocabularyFromJson(const nlohmann::json& json) {
    AsrModels::Vocabulary vocabulary;
    // An array of strings uses each position as the id, so ["a","b"] gives 0→"a" and 1→"b". An
    // empty array gives an empty vocabulary, which the blank-id check then rejects.
    if (json.is_array() && std::all_of(json.begin(), json.end(), [](const auto& item) { return item.is_string(); })) {
        for (std::size_t index = 0; index < json.size(); ++index) {
            vocabulary[static_cast<std::int64_t>(index)] = json[index].get<std::string>();
        }
        return vocabulary;
    }
    // An object whose values are all strings uses its keys as ids, and keys decimalTokenId rejects
    // are skipped. Any other shape, including a non-string value, throws.
    if (json.is_object() && std::all_of(json.begin(), json.end(), [](const auto& item) { return item.is_string(); })) {
        for (const auto& [key, value] : json.items()) {
            if (const auto id = decimalTokenId(key)) vocabulary[*id] = value.template get<std::string>();
        }
        return vocabulary;
    }
    throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
}

}  // namespace

MLModelConfiguration AsrModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration configuration;
    // Any value of CI, even an empty one, forces CPU-only execution.
    configuration.computeUnits = platform::foundation::Environment::get("CI") ? MLComputeUnits::cpuOnly
                                                                               : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

platform::ml::MLPredictionOptions AsrModels::optimizedPredictionOptions() { return {}; }

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repository(version));
}

const std::set<std::string>& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

// Only v3's encoder file depends on the encoder precision; every other version ignores it.
AsrModels::FileNames AsrModels::getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    using namespace ModelNames;
    switch (version) {
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m:
            return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointFile),
                    std::string(ASR::vocabularyFile)};
        case AsrModelVersion::v3:
            return {std::string(encoderFileName(encoderPrecision)), std::string(ASR::decoderFile),
                    std::string(ASR::jointV3File), std::string(ASR::vocabularyFile)};
        case AsrModelVersion::redux:
        case AsrModelVersion::ultra:
        case AsrModelVersion::phonon2:
            return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointV3File),
                    std::string(ASR::vocabularyFile)};
        case AsrModelVersion::tdtJa:
            return {std::string(TDTJa::encoderFile), std::string(TDTJa::decoderFile), std::string(TDTJa::jointFile),
                    std::string(TDTJa::vocabularyFile)};
    }
    // Reached only for a value outside the enumerators, which then gets v3's names.
    return getModelFileNames(AsrModelVersion::v3, encoderPrecision);
}

// The returned set does not include the vocabulary; modelsExist adds it separately.
std::set<std::string> AsrModels::getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    using namespace ModelNames;
    switch (version) {
        case AsrModelVersion::v2: return ASR::requiredModels();
        case AsrModelVersion::v3: return ASR::requiredModelsV3(encoderPrecision);
        case AsrModelVersion::redux:
        case AsrModelVersion::ultra:
        case AsrModelVersion::phonon2:
            return {std::string(ASR::preprocessorFile), std::string(ASR::encoderFile), std::string(ASR::decoderFile),
                    std::string(ASR::jointV3File)};
        case AsrModelVersion::tdtCtc110m: return ASR::requiredModelsFused();
        case AsrModelVersion::tdtJa: return TDTJa::requiredModels();
    }
    return ASR::requiredModels();
}

AsrModels::Vocabulary AsrModels::parseVocabulary(const fs::path& file) {
    std::error_code ignored;
    // A missing vocabulary is logged and reported as modelNotFound, not as a parse failure.
    if (!fs::exists(file, ignored)) {
        logger().warning("Vocabulary file not found at " + file.string() +
                                    ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file.filename().string(), file);
    }
    Vocabulary vocabulary;
    try {
        vocabulary = vocabularyFromJson(nlohmann::json::parse(platform::foundation::FileSystem::readFile(file)));
    } catch (const AsrModelsError&) {
        throw;
    } catch (const std::exception& error) {
        logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + error.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                             file.string());
    return vocabulary;
}

bool AsrModels::hostSupportsCompressedEncoder() { return compressedEncoderSupported.load(); }

void AsrModels::setHostSupportsCompressedEncoder(bool supported) { compressedEncoderSupported.store(supported); }

void AsrModels::checkPlatformSupport(AsrModelVersion version) {
    // Only redux and phonon2 depend on the compressed-encoder flag; every other version passes.
    if (version != AsrModelVersion::redux && version != AsrModelVersion::phonon2) return;
    if (hostSupportsCompressedEncoder()) return;
    throw AsrModelsError::loadingFailed(
        std::string(displayName(version)) +
        " requires a newer model runtime (its compressed encoder uses ops this computer's runtime lacks). " +
        "Use AsrModelVersion.ultra on this computer.");
}

fs::path AsrModels::repoPath(const fs::path& from, AsrModelVersion version) {
    // Replaces the last component of from with the version's own repository folder: "/m/other"
    // becomes "/m/" followed by that folder name.
    return withoutLastComponent(from) / folderName(repository(version));
}

AsrModels AsrModels::loadLocal(const fs::path& folder, AsrModelVersion version,
                               const std::optional<MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<MLComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const FileNames names = getModelFileNames(version, encoderPrecision);
    // The vocabulary is parsed and checked before any model is loaded, so a bad vocabulary fails
    // without loading models. Here it is read from folder itself, not from repoPath.
    auto vocabulary = std::make_shared<const Vocabulary>(parseVocabulary(folder / names.vocabulary));
    requireTokensBelowBlank(*vocabulary, version);

    AsrModels models;
    if (!hasFusedEncoder(version)) {
        // The encoder's compute units can be overridden separately from the rest of the set.
        models.encoder =
            loadModelFile(folder, names.encoder, config, encoderComputeUnits.value_or(config.computeUnits));
    }
    std::error_code ignored;
    // The CTC head is loaded only when its file is present in the folder; without it the set loads
    // without one.
    if (fs::exists(folder / ctcHeadFile, ignored)) {
        models.ctcHead = loadModelFile(folder, std::string(ctcHeadFile), config, config.computeUnits);
    }
    models.preprocessor = loadModelFile(folder, std::string(preprocessorFile), config,
                                        hasFusedEncoder(version) ? config.computeUnits : MLComputeUnits::cpuOnly);
    models.decoder = loadModelFile(folder, names.decoder, config, config.computeUnits);
    models.joint = loadModelFile(folder, names.joint, config, config.computeUnits);
    models.configuration = config;
    models.vocabulary = std::move(vocabulary);
    models.version = version;
    return models;
}

// ----- Download and recovering load

namespace {

struct ModelSpec {
    std::string fileName;
    MLComputeUnits computeUnits;
};

std::optional<std::string> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    // Only v3 passes its encoder precision to the hub as a variant.
    if (version != AsrModelVersion::v3) return std::nullopt;
    return std::string(rawValue(precision));
}

std::string unitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly:
        case MLComputeUnits::cpuAndGPU:
        case MLComputeUnits::all:
        case MLComputeUnits::cpuAndNeuralEngine: return std::string(platform::ml::computeUnitsName(units));
    }
    // Units outside the known cases are named by their raw value, e.g. "unknown(7)".
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

// One model file through the hub: downloads what the repository lacks, then
// loads with the hub's purge-and-download-again recovery.
AsrModels::Model hubLoad(Repo repo, const ModelSpec& spec, const fs::path& modelsRoot,
                         const std::optional<std::string>& variant, const ProgressHandler& progressHandler,
                         const HubTask& task) {
    // Errors from ModelHub propagate. A result without the requested file gives a null model,
    // which callers check.
    const LoadedModels loaded = ModelHub::loadModels(repo, {spec.fileName}, modelsRoot, spec.computeUnits, variant,
                                                     DownloadConfig::defaultConfig(), progressHandler, task);
    const auto found = loaded.find(spec.fileName);
    return found == loaded.end() ? nullptr : found->second;
}

// Which version a folder path names; v3 when none.
AsrModelVersion versionNamedIn(const fs::path& folder) {
    std::string path = folder.string();
    // Matching is case-insensitive, so "/Models/Parakeet-TDT-CTC-110M" matches the fixed key
    // "parakeet-tdt-ctc-110m".
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::array<AsrModelVersion, 7> order{AsrModelVersion::tdtCtc110m, AsrModelVersion::v2,
                                                   AsrModelVersion::v3,         AsrModelVersion::redux,
                                                   AsrModelVersion::ultra,      AsrModelVersion::phonon2,
                                                   AsrModelVersion::tdtJa};
    // The first version in this order whose key appears in the path wins, so the order decides
    // which version a path naming several keys gets.
    for (AsrModelVersion version : order) {
        std::string key;
        if (version == AsrModelVersion::tdtCtc110m) {
            key = "parakeet-tdt-ctc-110m";
        } else if (version == AsrModelVersion::tdtJa) {
            key = "parakeet-ja";
        } else {
            key = name(repository(version));
            // For hub-named versions, everything from the last "-coreml" onward is removed from
            // the repository name before matching.
            if (const auto suffix = key.rfind("-coreml"); suffix != std::string::npos) key.erase(suffix);
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        }
        if (path.find(key) != std::string::npos) return version;
    }
    return AsrModelVersion::v3;
}

AsrModels::Model ctcHeadFor(const fs::path& folder, const fs::path& modelsRoot, const MLModelConfiguration& config,
                            const ProgressHandler& progressHandler, const HubTask& task) {
    const fs::path local = AsrModels::repoPath(folder, AsrModelVersion::tdtCtc110m) / AsrModels::ctcHeadFile;
    std::error_code ignored;
    // A local copy is tried first. If it fails to load, the failure is logged and the hub is tried
    // next.
    if (fs::exists(local, ignored)) {
        try {
            auto model = platform::ml::MLModel::load(local, roleConfiguration(config, config.computeUnits));
            logger().info("[Beta] Loaded CTC head model from local directory");
            return model;
        } catch (const std::exception&) {
            logger().warning("CTC head model found but failed to load: " + local.string());
        }
    }
    // Any hub failure is logged and gives a null head, because the CTC head is optional.
    try {
        auto model = hubLoad(Repo::parakeetCtc110m, {std::string(AsrModels::ctcHeadFile), config.computeUnits},
                             modelsRoot, std::nullopt, progressHandler, task);
        if (model) logger().info("[Beta] Loaded CTC head model from HF repo");
        return model;
    } catch (const std::exception& error) {
        logger().warning(std::string("CTC head model not available: ") + error.what());
        return nullptr;
    }
}

}  // namespace

bool AsrModels::modelsExist(const fs::path& folder, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) {
    std::set<std::string> required = getRequiredModels(version, encoderPrecision);
    required.insert(getModelFileNames(version, encoderPrecision).vocabulary);
    // A bundle still holding ".partial" files or lacking its compiled data is
    // an interrupted download, not a model.
    return ModelCache::incompleteFiles(repoPath(folder, version), required).empty();
}

bool AsrModels::modelsExist(const fs::path& folder) {
    // The version is guessed from the path, and the int8 encoder precision is assumed.
    return modelsExist(folder, versionNamedIn(folder), ParakeetEncoderPrecision::int8);
}

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision, const ProgressHandler& progressHandler,
                             const HubTask& task) {
    checkPlatformSupport(version);
    const fs::path target = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory(repository(version)));
    logger().info("Downloading ASR models to: " + target.string());
    const fs::path modelsRoot = withoutLastComponent(target);
    // A forced download always downloads. Otherwise a complete set returns the target without
    // contacting the hub.
    if (force) {
        // Only the version's own folder goes, whatever folder was given.
        const fs::path own = repoPath(target, version);
        std::error_code ignored;
        // symlink_status lets a dangling link also be removed. remove_all throws if the removal
        // fails.
        if (fs::exists(fs::symlink_status(own, ignored))) fs::remove_all(own);
    } else if (modelsExist(target, version, encoderPrecision)) {
        logger().info("ASR models already present at: " + target.string());
        return target;
    }

    const FileNames names = getModelFileNames(version, encoderPrecision);
    const MLComputeUnits units = defaultConfiguration().computeUnits;
    std::vector<ModelSpec> specs;
    // The download uses the same compute units as load, so the files ModelHub prepares match what
    // load later asks for.
    if (hasFusedEncoder(version)) {
        specs = {{std::string(preprocessorFile), units}, {names.decoder, units}, {names.joint, units}};
    } else {
        specs = {{std::string(preprocessorFile), MLComputeUnits::cpuOnly},
                 {names.encoder, units},
                 {names.decoder, units},
                 {names.joint, units}};
    }
    const Repo repo = repository(version);
    for (const ModelSpec& spec : specs) {
        // The loaded models are discarded; the call is made only so that ModelHub downloads the
        // files.
        hubLoad(repo, spec, modelsRoot, hubVariant(version, encoderPrecision), progressHandler, task);
    }
    ensureVocabularyDownloaded(version, encoderPrecision, target, task);
    logger().info("Successfully downloaded ASR models");
    // The returned path is the target given or defaulted, not the version folder, so load resolves
    // the version folder itself.
    return target;
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const fs::path& targetDir, const HubTask& task) {
    const std::string fileName = getModelFileNames(version, encoderPrecision).vocabulary;
    const fs::path file = repoPath(targetDir, version) / fileName;
    std::error_code ignored;
    // The direct fetch happens only when the vocabulary file is absent.
    if (fs::exists(file, ignored)) return;
    logger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
    const Repo repo = repository(version);
    // The revision the repository download used, not always "main".
    const std::string revisionUsed = ModelRegistry::mapRevision(remotePath(repo), revision(repo));
    const platform::net::Url url = ModelRegistry::resolveModel(remotePath(repo), fileName, revisionUsed);
    const std::string data = ModelHub::fetchFile(url, fileName, 4, 1.0, task);
    fs::create_directories(file.parent_path());
    // The vocabulary is written atomically, so an interrupted write does not leave a partial file.
    platform::foundation::FileSystem::writeFileAtomically(file, data);
    // The size is shown in whole kilobytes, rounded down.
    logger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(data.size() / 1024) + " KB)");
}

AsrModels AsrModels::load(const fs::path& folder, const std::optional<MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits, const ProgressHandler& progressHandler,
                          const HubTask& task) {
    checkPlatformSupport(version);
    logger().info("Loading ASR models from: " + folder.string());
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const fs::path modelsRoot = withoutLastComponent(folder);
    const FileNames names = getModelFileNames(version, encoderPrecision);
    const Repo repo = repository(version);
    const std::optional<std::string> variant = hubVariant(version, encoderPrecision);
    const auto loadLogged = [&](const ModelSpec& spec) {
        auto model = hubLoad(repo, spec, modelsRoot, variant, progressHandler, task);
        if (model) logger().info("Loaded " + spec.fileName + " with compute units: " + unitsName(spec.computeUnits));
        return model;
    };

    AsrModels models;
    // A fused set has no separate encoder, and its preprocessor runs on the configured units. A
    // split set keeps its preprocessor on CPU only.
    if (hasFusedEncoder(version)) {
        models.preprocessor = loadLogged({std::string(preprocessorFile), config.computeUnits});
    } else {
        models.preprocessor = loadLogged({std::string(preprocessorFile), MLComputeUnits::cpuOnly});
        models.encoder = loadLogged({names.encoder, encoderComputeUnits.value_or(config.computeUnits)});
    }
    if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    // An encoder is required only for a split set; a fused set skips this check.
    if (!hasFusedEncoder(version) && !models.encoder) {
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
    }
    models.decoder = hubLoad(repo, {names.decoder, config.computeUnits}, modelsRoot, variant, progressHandler, task);
    if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
    models.joint = hubLoad(repo, {names.joint, config.computeUnits}, modelsRoot, variant, progressHandler, task);
    if (!models.joint) {
        throw AsrModelsError::loadingFailed(
            "Failed to load joint model " + names.joint +
            (isV3Family(version) ? " (required for v3; delete the models directory to force a fresh download)" : ""));
    }
    logger().info("Loaded " + names.joint);
    // Only tdtCtc110m gets a CTC head, and a missing head does not fail the load.
    if (version == AsrModelVersion::tdtCtc110m) {
        models.ctcHead = ctcHeadFor(folder, modelsRoot, config, progressHandler, task);
    }
    // The vocabulary is read from the version's folder under the models root, and only after every
    // model has loaded.
    auto vocabulary = std::make_shared<const Vocabulary>(parseVocabulary(repoPath(folder, version) / names.vocabulary));
    // A vocabulary short of the blank id would silently drop text.
    requireTokensBelowBlank(*vocabulary, version);
    models.configuration = config;
    models.vocabulary = std::move(vocabulary);
    models.version = version;
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const ProgressHandler& progressHandler, const HubTask& task) {
    // Always uses the default directory and the int8 encoder precision.
    return load(MLModelConfigurationUtils::defaultModelsDirectory(repository(version)), configuration, version,
                ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler, task);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& folder,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const ProgressHandler& progressHandler, const HubTask& task) {
    // Always loads v3 with int8 encoder precision; load's hub path downloads any files that are
    // missing.
    const fs::path from = folder.value_or(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3));
    return load(from, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderComputeUnits,
                progressHandler, task);
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const ProgressHandler& progressHandler, const HubTask& task) {
    // download returns the folder whether or not it downloaded, so load always receives a path.
    const fs::path folder = download(to, false, version, encoderPrecision, progressHandler, task);
    return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler, task);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(repository(version));
    if (!modelsExist(folder, version, encoderPrecision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    // Each model is loaded on CPU only and then discarded; a successful load is the only thing
    // being checked.
    MLModelConfiguration config;
    config.computeUnits = MLComputeUnits::cpuOnly;
    const FileNames names = getModelFileNames(version, encoderPrecision);
    std::vector<std::pair<std::string, std::string>> checks{{"Preprocessor", std::string(preprocessorFile)}};
    // tdtCtc110m has a fused encoder, so there is no encoder file to check for it.
    if (version != AsrModelVersion::tdtCtc110m) checks.emplace_back("Encoder", names.encoder);
    checks.emplace_back("Decoder", names.decoder);
    checks.emplace_back("Joint", names.joint);
    // The first model that fails to load is logged and makes the whole set invalid. The vocabulary
    // contents and the CTC head are not checked.
    for (const auto& [label, file] : checks) {
        try {
            platform::ml::MLModel::load(folder / file, config);
        } catch (const std::exception& error) {
            logger().error("Model validation failed: " + label + " - " + error.what());
            return false;
        }
    }
    return true;
}

}  // namespace tessaro

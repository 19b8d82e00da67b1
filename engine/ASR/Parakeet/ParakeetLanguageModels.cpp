/*
 * Turns a client's ParakeetLanguageModelConfig into files on disk and then into loaded models.
 * download picks a target folder and returns early when modelsExist finds a complete set; when
 * forced, it first deletes the folder. It then asks ModelHub for the file list. load asks the hub
 * for the chosen files again, picks each model out of the result by file name, and reads the
 * vocabulary from the folder itself. Both hand the hub ModelSetFolder::modelsRoot of the folder,
 * not the folder. downloadAndLoad runs the two in order with the same encoder choice.
 */
#include "engine/ASR/Parakeet/ParakeetLanguageModels.hpp"

#include "engine/ASR/Parakeet/ModelSetFolder.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <algorithm>

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

AppLogger logger(const ParakeetLanguageModelConfig& config) { return AppLogger(config.loggerCategory); }

// symlink_status is used so that a dangling link still counts as present; a status error yields
// false.
bool existsAt(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

TokenVocabulary loadVocabulary(const ParakeetLanguageModelConfig& config, const fs::path& folder) {
    const fs::path file = folder / config.vocabularyFile;
    if (!existsAt(file)) throw AsrModelsError::modelNotFound("vocab.json", file);
    // An empty result means the file held neither accepted form, which is reported as
    // loadingFailed.
    auto vocabulary = parseArrayOrIdObjectVocabulary(platform::foundation::FileSystem::readFile(file));
    if (!vocabulary) {
        throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    }
    logger(config).info("Loaded " + config.displayName + " vocabulary with " + std::to_string(vocabulary->size()) +
                        " tokens from " + file.string());
    return std::move(*vocabulary);
}

// The model at `file` of the hub's result, or null.
ParakeetLanguageModels::Model take(const LoadedModels& loaded, const std::string& file) {
    // Returning null instead of throwing lets load name which group of models is missing.
    const auto found = loaded.find(file);
    return found == loaded.end() ? nullptr : found->second;
}

}  // namespace

std::string ParakeetLanguageModelConfig::chosenEncoderFile(bool useInt8Encoder) const {
    // Example: with hasFp32Encoder true, useInt8Encoder false and no fp32EncoderFile, this falls
    // back to encoderFile.
    if (hasFp32Encoder && !useInt8Encoder) return fp32EncoderFile.value_or(encoderFile);
    return encoderFile;
}

std::string_view ParakeetLanguageModelConfig::precisionLabel(bool useInt8Encoder) const {
    // The label depends only on hasFp32Encoder and the flag, not on whether fp32EncoderFile is
    // set.
    if (!hasFp32Encoder) return "default";
    return useInt8Encoder ? "int8" : "fp32";
}

MLModelConfiguration ParakeetLanguageModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

fs::path ParakeetLanguageModels::defaultCacheDirectory(const ParakeetLanguageModelConfig& config) {
    return MLModelConfigurationUtils::defaultModelsDirectory(config.repo);
}

bool ParakeetLanguageModels::modelsExist(const ParakeetLanguageModelConfig& config, const fs::path& folder) {
    std::vector<std::string> files{config.preprocessorFile, config.decoderFile};
    // When the set offers the choice, either encoder file is enough; otherwise encoderFile is
    // required like every other file, and the vocabulary file is checked last.
    if (config.hasFp32Encoder && config.fp32EncoderFile) {
        if (!existsAt(folder / config.encoderFile) && !existsAt(folder / *config.fp32EncoderFile)) return false;
    } else {
        files.push_back(config.encoderFile);
    }
    if (config.jointFile) files.push_back(*config.jointFile);
    return std::all_of(files.begin(), files.end(), [&](const std::string& file) { return existsAt(folder / file); }) &&
           existsAt(folder / config.vocabularyFile);
}

fs::path ParakeetLanguageModels::download(const ParakeetLanguageModelConfig& config, const std::optional<fs::path>& to,
                                          bool useInt8Encoder, bool downloadBothEncoders, bool force,
                                          const ProgressHandler& progressHandler, const HubTask& task) {
    // When force is set, a caller-given `to` must end in the repository's folder name, or the
    // removal below throws.
    const fs::path target = to.value_or(defaultCacheDirectory(config));
    logger(config).info("Preparing " + config.displayName + " models at: " + target.string());
    // Forcing deletes the folder before any existence check, so the presence check is skipped.
    if (force) {
        ModelSetFolder::removeForRedownload(target, config.repo);
    } else if (modelsExist(config, target)) {
        logger(config).info(config.displayName + " models already present at: " + target.string());
        return target;
    }
    std::vector<std::string> files{config.preprocessorFile, config.decoderFile,
                                   config.chosenEncoderFile(useInt8Encoder)};
    // Adds the other encoder as well: the fp32 file when useInt8Encoder is set, otherwise
    // encoderFile, because chosenEncoderFile already supplied the first one.
    if (config.hasFp32Encoder && downloadBothEncoders && config.fp32EncoderFile) {
        files.push_back(useInt8Encoder ? *config.fp32EncoderFile : config.encoderFile);
    }
    if (config.jointFile) files.push_back(*config.jointFile);
    // The models the hub returns are discarded here, and compute units are fixed to
    // cpuAndNeuralEngine whatever load later uses.
    ModelHub::loadModels(config.repo, files, ModelSetFolder::modelsRoot(target), MLComputeUnits::cpuAndNeuralEngine,
                         std::nullopt, DownloadConfig::defaultConfig(), progressHandler, task);
    logger(config).info("Successfully downloaded " + config.displayName + " models");
    return target;
}

ParakeetLanguageModels ParakeetLanguageModels::load(const ParakeetLanguageModelConfig& config, const fs::path& folder,
                                                    bool useInt8Encoder,
                                                    const std::optional<MLModelConfiguration>& configuration,
                                                    const ProgressHandler& progressHandler, const HubTask& task) {
    logger(config).info("Loading " + config.displayName + " models from: " + folder.string());
    // Only this configuration's compute units go to the hub; the whole configuration is kept on
    // the result.
    const MLModelConfiguration modelConfiguration = configuration.value_or(defaultConfiguration());
    const std::string encoderFile = config.chosenEncoderFile(useInt8Encoder);
    std::vector<std::string> files{config.preprocessorFile, encoderFile, config.decoderFile};
    if (config.jointFile) files.push_back(*config.jointFile);
    // Only the chosen encoder is requested, so a second encoder fetched through
    // downloadBothEncoders stays on disk unused.
    const LoadedModels loaded =
        ModelHub::loadModels(config.repo, files, ModelSetFolder::modelsRoot(folder), modelConfiguration.computeUnits,
                             std::nullopt, DownloadConfig::defaultConfig(), progressHandler, task);

    ParakeetLanguageModels models;
    models.preprocessor = take(loaded, config.preprocessorFile);
    models.encoder = take(loaded, encoderFile);
    models.decoder = take(loaded, config.decoderFile);
    // The joint network is checked separately so that its failure gets its own message.
    if (!models.preprocessor || !models.encoder || !models.decoder) {
        throw AsrModelsError::loadingFailed("Failed to load " + config.displayName +
                                            " models (preprocessor, encoder, or decoder missing)");
    }
    if (config.jointFile) {
        models.joint = take(loaded, *config.jointFile);
        if (!models.joint) throw AsrModelsError::loadingFailed("Failed to load " + config.displayName + " joint model");
    }
    logger(config).info("Loaded preprocessor, encoder (" + std::string(config.precisionLabel(useInt8Encoder)) +
                        "), decoder" + (models.joint ? ", and joint" : ""));
    models.configuration = modelConfiguration;
    // The vocabulary comes from the folder itself, not from the models root the hub was given.
    models.vocabulary = loadVocabulary(config, folder);
    models.blankId = config.blankId;
    logger(config).info("Successfully loaded " + config.displayName + " models with " +
                        std::to_string(models.vocabulary.size()) + " tokens");
    return models;
}

ParakeetLanguageModels ParakeetLanguageModels::downloadAndLoad(
    const ParakeetLanguageModelConfig& config, const std::optional<fs::path>& to, bool useInt8Encoder,
    const std::optional<MLModelConfiguration>& configuration, const ProgressHandler& progressHandler,
    const HubTask& task) {
    // Never forces a download and never fetches both encoders; when modelsExist is true, the hub
    // is reached only through load.
    const fs::path folder = download(config, to, useInt8Encoder, false, false, progressHandler, task);
    return load(config, folder, useInt8Encoder, configuration, progressHandler, task);
}

}  // namespace tessaro

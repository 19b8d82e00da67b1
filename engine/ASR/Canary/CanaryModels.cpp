/*
 * Finds, fetches and opens the Canary model set in one cached folder. download reuses a set that
 * is complete for the precision; with force it wipes the folder first, then has the model hub
 * fetch that precision's variant. load opens the four models from the folder, each with its own
 * compute units, and reads the vocabulary file. downloadAndLoad chains the two without forcing.
 * The logger and the folder are function-local statics built on first use and shared by every
 * call.
 */
#include "engine/ASR/Canary/CanaryModels.hpp"

#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/ModelCache.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/ModelFolder.hpp"

#include <system_error>

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

const AppLogger& logger() {
    static const AppLogger instance{std::string(LoggerCategories::canaryModels)};
    return instance;
}

// The folder is bound to the Canary repository; its path() is the set folder that download returns
// and load reads.
const ModelFolder& models() {
    static const ModelFolder folder(Repo::canary1bV2, "Canary", {}, logger());
    return folder;
}

}  // namespace

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const ProgressHandler& progressHandler,
                                const HubTask& task) {
    const fs::path folder = models().path();
    if (force) {
        std::error_code ignored;
        // A missing folder or a failed removal is ignored here, and the fetch below still runs.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("Canary models already present at: " + folder.string());
        return folder;
    }
    const std::string variant(rawValue(precision));
    logger().info("Downloading Canary models (" + variant + ") from HuggingFace...");
    // The hub is given the parent of the set folder, and `variant` selects which precision's files
    // it fetches.
    ModelHub::download(Repo::canary1bV2, folder.parent_path(), variant, {}, DownloadConfig::defaultConfig(),
                       progressHandler, std::nullopt, task);
    logger().info("Successfully downloaded Canary models");
    return folder;
}

CanaryModels CanaryModels::load(const fs::path& folder, CanaryPrecision precision) {
    // The int8 weights run on the CPU only; the front end always does.
    const auto encoderUnits =
        precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    CanaryModels loaded;
    loaded.preprocessor = models().load(folder, ModelNames::Canary::preprocessor, MLComputeUnits::cpuOnly);
    loaded.encoder = models().load(folder, encoderFileName(precision), encoderUnits);
    // The decoder takes the same compute units as the encoder, so int8 puts both of them on the
    // CPU.
    loaded.decoder = models().load(folder, decoderFileName(precision), encoderUnits);
    // The projection uses the CPU and Neural Engine whatever the precision.
    loaded.projection = models().load(folder, ModelNames::Canary::projection, MLComputeUnits::cpuAndNeuralEngine);
    loaded.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::Canary::vocabularyFile);
    logger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    return loaded;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler,
                                           const HubTask& task) {
    return load(download(precision, false, progressHandler, task), precision);
}

bool CanaryModels::modelsExist(const fs::path& folder, CanaryPrecision precision) {
    return ModelCache::incompleteFiles(folder, ModelNames::Canary::requiredModels(precision)).empty();
}

}  // namespace tessaro

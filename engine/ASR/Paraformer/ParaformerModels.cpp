/*
 * Locates, downloads and loads the Paraformer Mandarin model set through one shared folder object
 * for the paraformerLargeZh repository. The precision chooses the encoder and decoder bundles that
 * are required and loaded, while the preprocessor, the alphas model and the vocabulary do not
 * depend on it. downloadAndLoad passes load to the folder's recovery wrapper, so a failed load
 * leads to one purge and refetch.
 */
#include "engine/ASR/Paraformer/ParaformerModels.hpp"

#include "engine/ASR/Paraformer/NonAutoregressiveModelFolder.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/LoggerCategories.hpp"

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

const AppLogger& logger() {
    static const AppLogger instance{std::string(LoggerCategories::paraformerModels)};
    return instance;
}

const NonAutoregressiveModelFolder& models() {
    // Built on first use and shared by every call; it keeps a reference to the logger, which is
    // also function-local static.
    static const NonAutoregressiveModelFolder folder(Repo::paraformerLargeZh, "Paraformer", logger());
    return folder;
}

// Adds the compiled bundle suffix; only the precision-dependent encoder and decoder names go
// through it, while the other entries are ModelNames file constants used as they are.
std::string compiled(std::string_view baseName) { return std::string(baseName) + ".mlmodelc"; }

}  // namespace

std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    // The encoder and decoder entries follow the precision, so a folder's completeness is judged
    // for one precision at a time.
    return {std::string(ModelNames::ParaformerZh::preprocessorFile), compiled(encoderFileName(precision)),
            std::string(ModelNames::ParaformerZh::cifAlphasFile), compiled(decoderFileName(precision)),
            std::string(ModelNames::ParaformerZh::vocabularyFile)};
}

fs::path ParaformerModels::modelFolder() { return models().path(); }

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const ProgressHandler& progressHandler, const HubTask& task) {
    return models().downloadAndLoad(requiredFiles(precision), std::nullopt, progressHandler, task,
                                    [precision](const fs::path& folder) { return load(folder, precision); });
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
    ParaformerModels loaded;
    // The preprocessor is limited to the CPU, while the encoder, alphas model and decoder are
    // allowed CPU and Neural Engine.
    loaded.preprocessor = models().load(folder, ModelNames::ParaformerZh::preprocessor, MLComputeUnits::cpuOnly);
    loaded.encoder = models().load(folder, encoderFileName(precision), MLComputeUnits::cpuAndNeuralEngine);
    loaded.cifAlphas = models().load(folder, ModelNames::ParaformerZh::cifAlphas, MLComputeUnits::cpuAndNeuralEngine);
    loaded.decoder = models().load(folder, decoderFileName(precision), MLComputeUnits::cpuAndNeuralEngine);
    // Any model or vocabulary failure throws out of load before the summary is logged, and
    // downloadAndLoad's recovery relies on that.
    loaded.vocabulary = NonAutoregressiveModelFolder::loadVocabulary(folder);
    logger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + std::to_string(loaded.vocabulary.size()) + ")");
    return loaded;
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force, const ProgressHandler& progressHandler,
                                    const HubTask& task) {
    return models().download(force, requiredFiles(precision), std::nullopt, progressHandler, task);
}

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
    return NonAutoregressiveModelFolder::modelsExist(folder, requiredFiles(precision));
}

}  // namespace tessaro

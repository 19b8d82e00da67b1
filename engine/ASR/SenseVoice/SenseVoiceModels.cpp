/*
 * Wires the SenseVoice file set into one NonAutoregressiveModelFolder for the senseVoiceSmall
 * repository. requiredFiles names the preprocessor, the encoder bundle for one precision and the
 * vocabulary, and each entry point passes that set with the precision's name as the variant.
 * downloadAndLoad gives load to the folder helper as the step to run on the fetched folder. load
 * opens the preprocessor on the CPU only, then the encoder on the units its precision picks, then
 * the vocabulary.
 */
#include "engine/ASR/SenseVoice/SenseVoiceModels.hpp"

#include "engine/ASR/Paraformer/NonAutoregressiveModelFolder.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/LoggerCategories.hpp"

namespace tessaro {

namespace fs = std::filesystem;

namespace {

// Function-local statics are built on first use, so the logger exists by the time models() hands
// it to the folder helper.
const AppLogger& logger() {
    static const AppLogger instance{std::string(LoggerCategories::senseVoiceModels)};
    return instance;
}

// One folder helper for the process, built on the first call.
const NonAutoregressiveModelFolder& models() {
    static const NonAutoregressiveModelFolder folder(Repo::senseVoiceSmall, "SenseVoice", logger());
    return folder;
}

std::string variant(SenseVoiceEncoderPrecision precision) { return std::string(rawValue(precision)); }

}  // namespace

std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    // Only the encoder name gets the .mlmodelc suffix here; the other two names are used as they
    // stand.
    return {std::string(ModelNames::SenseVoice::preprocessorFile), std::string(encoderFileName(precision)) + ".mlmodelc",
            std::string(ModelNames::SenseVoice::vocabularyFile)};
}

fs::path SenseVoiceModels::modelFolder() { return models().path(); }

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const ProgressHandler& progressHandler, const HubTask& task) {
    // The lambda captures precision by value, so the load step opens the same encoder that the
    // file set fetched.
    return models().downloadAndLoad(requiredFiles(precision), variant(precision), progressHandler, task,
                                    [precision](const fs::path& folder) { return load(folder, precision); });
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    SenseVoiceModels loaded;
    loaded.preprocessor =
        models().load(folder, ModelNames::SenseVoice::preprocessor, platform::ml::MLComputeUnits::cpuOnly);
    loaded.encoder = models().load(folder, encoderFileName(precision), encoderComputeUnits(precision));
    loaded.vocabulary = NonAutoregressiveModelFolder::loadVocabulary(folder);
    logger().info("Loaded SenseVoice (encoder: " + variant(precision) +
                  ", vocab: " + std::to_string(loaded.vocabulary.size()) + ")");
    return loaded;
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const ProgressHandler& progressHandler, const HubTask& task) {
    return models().download(force, requiredFiles(precision), variant(precision), progressHandler, task);
}

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    return NonAutoregressiveModelFolder::modelsExist(folder, requiredFiles(precision));
}

}  // namespace tessaro

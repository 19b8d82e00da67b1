/*
 * Builds the unified recogniser's model set from one folder: the encoder under a configuration
 * chosen by its precision, then the prediction and joint networks on the CPU, then the vocabulary.
 * The loads run in a fixed order with a stop check after each one, so a stop requested mid-load
 * throws before the next load begins. requiredFiles names the same four entries that loadFolder
 * opens, so a folder that holds that set gives loadFolder everything it reads.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedModelLoader.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace tessaro::UnifiedModelLoader {

MLModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision, const MLModelConfiguration& configuration) {
    // Only the int8-with-all-units case is rewritten, and its replacement starts from a default
    // configuration, so every other setting in `configuration` is dropped for that encoder.
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == MLComputeUnits::all) {
        MLModelConfiguration neuralEngine;
        neuralEngine.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
        return neuralEngine;
    }
    return configuration;
}

MLModelConfiguration cpuOnlyConfiguration() {
    MLModelConfiguration cpu;
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    return cpu;
}

Models loadFolder(const std::filesystem::path& folder, const std::string& encoderFile,
                  UnifiedEncoderPrecision precision, const MLModelConfiguration& configuration, const AppLogger& logger,
                  std::stop_token stop) {
    namespace names = ModelNames::ParakeetUnified;
    Models models;
    try {
        models.encoder = MLModel::load(folder / encoderFile, encoderConfiguration(precision, configuration));
    } catch (const std::exception& error) {
        // The error is rethrown unchanged for every precision; only int8 adds the log line with
        // its fp16 hint.
        if (precision == UnifiedEncoderPrecision::int8) {
            logger.error(
                "int8 unified encoder failed to load. On some machines it cannot build an execution plan on any "
                "compute unit even from an intact download \u2014 retry with encoderPrecision: .fp16"
                ". Underlying error: " +
                std::string(error.what()));
        }
        throw;
    }
    throwIfCancelled(stop);
    models.decoder = MLModel::load(folder / names::decoderFile, cpuOnlyConfiguration());
    throwIfCancelled(stop);
    models.jointDecision = MLModel::load(folder / names::jointDecisionFile, cpuOnlyConfiguration());
    throwIfCancelled(stop);
    models.tokenizer = std::make_shared<const Tokenizer>(folder / names::vocab);
    return models;
}

std::filesystem::path defaultModelsRoot() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

std::set<std::string> requiredFiles(const std::string& encoderFile) {
    namespace names = ModelNames::ParakeetUnified;
    return {encoderFile, std::string(names::decoderFile), std::string(names::jointDecisionFile),
            std::string(names::vocab)};
}

}  // namespace tessaro::UnifiedModelLoader

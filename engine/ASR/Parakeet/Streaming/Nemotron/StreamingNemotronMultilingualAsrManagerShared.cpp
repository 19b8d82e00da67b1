// Loading a multilingual variant folder once for several recognisers.
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/text/UnicodeText.hpp"

#include <array>
#include <utility>

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace tessaro {

namespace {

using Model = StreamingNemotronMultilingualAsrManager::Model;

// Loads a model folder's metadata, encoder, decode models and tokenizer once into a
// SharedNemotronMultilingualModels value that several recognisers can reuse. Each model is loaded
// from a compiled bundle when present, else compiled from its package. The encoder is required and
// the decode models are optional, but preloadShared rejects a folder with neither a fused model
// nor a bare decoder and joint pair, and a batched joint without that pair. Filesystem errors
// while checking a path count as the path being absent.
bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The compiled bundle, else the package compiled to a temporary place; none
// when the folder holds neither. `compiledPackage` tells which it was.
Model loadEither(const fs::path& folder, const std::string& name, const MLModelConfiguration& configuration,
                 bool& compiledPackage) {
    // Cleared first so the caller reads false when nothing is found.
    compiledPackage = false;
    // When both forms exist, the compiled bundle wins.
    if (const auto compiled = folder / (name + ".mlmodelc"); present(compiled)) {
        return MLModel::load(compiled, configuration);
    }
    if (const auto package = folder / (name + ".mlpackage"); present(package)) {
        compiledPackage = true;
        return MLModel::load(MLModel::compileModel(package), configuration);
    }
    return nullptr;
}

Model loadShared(const fs::path& folder, const std::string& name, const MLModelConfiguration& configuration) {
    bool compiledPackage = false;
    // The error names both forms so either can be supplied.
    if (auto model = loadEither(folder, name, configuration, compiledPackage)) return model;
    throw ASRError::processingFailed("Neither " + name + ".mlmodelc nor " + name + ".mlpackage found in " +
                                     folder.string());
}

Model loadOptional(const fs::path& folder, const std::string& name, const MLModelConfiguration& configuration,
                   const AppLogger& logger) {
    bool compiledPackage = false;
    // Absence is silent; only a successful load is logged.
    auto model = loadEither(folder, name, configuration, compiledPackage);
    if (model) {
        logger.info(compiledPackage ? "Compiled + loaded shared " + name + ".mlpackage"
                                    : "Loaded shared " + name + ".mlmodelc");
    }
    return model;
}

}  // namespace

MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string& name,
                                                                                  const MLModelConfiguration& base,
                                                                                  const AppLogger& logger) {
    const auto value = platform::foundation::Environment::get(name);
    // An unset variable leaves the base configuration untouched.
    if (!value) return base;
    // Matching ignores case, e.g. "cpu_and_gpu" selects cpuAndGPU.
    const auto upper = platform::text::UnicodeText::uppercased(*value);
    static const std::array<std::pair<std::string_view, MLComputeUnits>, 5> table{{
        {"CPU", MLComputeUnits::cpuOnly},
        {"CPU_ONLY", MLComputeUnits::cpuOnly},
        {"CPU_AND_NE", MLComputeUnits::cpuAndNeuralEngine},
        {"CPU_AND_GPU", MLComputeUnits::cpuAndGPU},
        {"ALL", MLComputeUnits::all},
    }};
    for (const auto& [text, units] : table) {
        if (upper != text) continue;
        // The result is a fresh configuration with only compute units set, so no other setting of
        // base is carried over.
        MLModelConfiguration chosen;
        chosen.computeUnits = units;
        logger.info(name + "=" + upper + " \u2192 MLComputeUnits." + std::to_string(static_cast<int>(units)));
        return chosen;
    }
    logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
    // An unrecognised value is ignored with a warning rather than failing the load.
    return base;
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& folder, const std::optional<MLModelConfiguration>& configuration) {
    const AppLogger logger{std::string(LoggerCategories::streamingNemotronMultilingualAsrManager)};
    SharedNemotronMultilingualModels shared;
    // With no configuration given, CPU plus Neural Engine is used.
    shared.mlConfiguration =
        configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine));
    const auto& base = shared.mlConfiguration;
    logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
    const auto metadata = folder / "metadata.json";
    if (!present(metadata)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    shared.config = NemotronMultilingualStreamingConfig(metadata);
    const auto& config = shared.config;
    logger.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts");
    shared.encoder = loadShared(folder, "encoder", base);
    // Any declared state marks the encoder as stateful.
    if (!shared.encoder->modelDescription().stateDescriptionsByName.empty()) {
        shared.encoderIsStateful = true;
        logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    }
    shared.decoder = loadOptional(folder, "decoder", base, logger);
    shared.joint = loadOptional(folder, "joint", base, logger);
    // The loads short-circuit: if decoder_joint_argmax loads, the other two fused models are never
    // tried, and if decoder_joint_noencproj loads, decoder_joint is not. A folder holding all
    // three keeps only the argmax model.
    if (!(shared.decoderJointArgmax = loadOptional(folder, "decoder_joint_argmax", base, logger)) &&
        !(shared.decoderJointNoEncProj = loadOptional(folder, "decoder_joint_noencproj", base, logger))) {
        shared.decoderJoint = loadOptional(folder, "decoder_joint", base, logger);
    }
    // Only the batched joint may take different compute units, read from TESSARO_JOINT_BATCHED_CU.
    const auto batched = computeUnitOverride("TESSARO_JOINT_BATCHED_CU", base, logger);
    shared.jointNoEncProjBatched = loadOptional(folder, "joint_noencproj_batched", batched, logger);

    const bool fused = shared.decoderJointArgmax || shared.decoderJointNoEncProj || shared.decoderJoint;
    const bool bare = shared.decoder && shared.joint;
    if (!fused && !bare) {
        throw ASRError::processingFailed("No decode path in " + folder.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    }
    // The batched joint is used only together with the bare decoder, so loading it without them is
    // refused.
    if (shared.jointNoEncProjBatched && !bare) {
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
            "Either add them or remove the smart-spec asset.");
    }
    // This is logged only, since a fused model was already required above.
    if (!shared.jointNoEncProjBatched && !shared.decoder && !shared.joint) {
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    }
    // Language tag ids from the metadata are passed to the tokenizer along with tokenizer.json.
    shared.tokenizer =
        std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", config.langTagTokenIds);
    logger.info("Shared models preload complete \u2014 ready for N consumers");
    return shared;
}

}  // namespace tessaro

// Loading a multilingual variant folder into one recogniser, and its warm-up.
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMetadata.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/text/UnicodeText.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// A name no other load in this or another process picks.
fs::path uniqueSibling(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    // Names take the form ".<bundle>.<pid>.<n>.partial" in the target's own directory. The pid
    // keeps processes apart and the atomic counter keeps threads apart, and the same directory
    // keeps the later rename on one filesystem.
    return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                   std::to_string(counter++) + ".partial");
}

// Moves `from` to `to` unless something is there already: false then.
bool renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the move fail rather than overwrite a bundle that another load put in
    // place first.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Both errnos mean the target already exists, which counts as losing the race rather than as
    // an error; any other errno throws.
    if (errno == EEXIST || errno == ENOTEMPTY) return false;
    throw std::system_error(errno, std::generic_category(), "rename " + from.string());
}

StreamingNemotronMultilingualAsrManager::Array zeros(const platform::ml::MLShape& shape, MLMultiArrayDataType type) {
    return EncoderCacheManager::createZeroArray(shape, type);
}

// A warm-up run whose failure matters to nobody.
void runDropped(const StreamingNemotronMultilingualAsrManager::Model& model,
                const std::map<std::string, StreamingNemotronMultilingualAsrManager::Array>& inputs,
                const platform::ml::MLPredictionOptions& options = {}) {
    try {
        // Prediction failures are swallowed. Callers still wrap their calls, because building the
        // inputs can throw before this is reached.
        model->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(inputs)), options);
    } catch (const std::exception&) {
    }
}

}  // namespace

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder) {
    std::stop_token stop;
    MLModelConfiguration base;
    std::int32_t promptId = 0;
    {
        std::lock_guard lock(mutex_);
        // A source stopped by an earlier cancel is replaced, so that the old request does not
        // cancel this load.
        if (loadStop_.stop_requested()) loadStop_ = std::stop_source();
        stop = loadStop_.get_token();
        base = mlConfiguration_;
        // The folder is recorded before staging, and rebuildVocabularyBias later compares against
        // it to spot a newer load.
        modelDirectory_ = folder;
    }
    // Staging and warm-up run without the lock and touch none of the recogniser's live models; the
    // swap happens only in install.
    Staged staged = stageFolder(folder, base, stop);
    promptId = static_cast<std::int32_t>(staged.config.defaultPromptId);
    warmupModels(staged, promptId);
    install(std::move(staged), stop);
    // Terms set before loading take effect now.
    rebuildVocabularyBias();
}

StreamingNemotronMultilingualAsrManager::Staged StreamingNemotronMultilingualAsrManager::stageFolder(
    const fs::path& folder, const MLModelConfiguration& base, std::stop_token stop) const {
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    const auto metadata = folder / "metadata.json";
    if (!present(metadata)) {
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    }
    Staged staged;
    staged.config = NemotronMultilingualStreamingConfig(metadata);
    const auto& config = staged.config;
    // The return values of these two calls are not used here.
    NemotronMetadata::int32Value(config.defaultPromptId, "default_prompt_id");
    NemotronMetadata::product(config.chunkMelFrames, 160, "chunk_mel_frames");
    logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
                 std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts, default=" +
                 std::to_string(config.defaultPromptId));
    // Each model's compute units can be overridden by its own environment variable, starting from
    // the base configuration.
    const auto unitsFor = [&](const std::string& variable) { return computeUnitOverride(variable, base, logger_); };
    // The encoder is required: locateModelBundle throws when neither of its bundles is present,
    // whereas loadAsset returns nullptr for the others.
    staged.encoder = MLModel::load(locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage"),
                                   unitsFor("TESSARO_ENCODER_CU"));
    throwIfCancelled(stop);
    if (!staged.encoder->modelDescription().stateDescriptionsByName.empty()) {
        logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
    }
    staged.decoder = loadAsset(folder, "decoder", unitsFor("TESSARO_DECODER_CU"), stop);
    staged.joint = loadAsset(folder, "joint", unitsFor("TESSARO_JOINT_CU"), stop);
    const bool argmaxPresent = present(folder / "decoder_joint_argmax.mlmodelc") ||
                               present(folder / "decoder_joint_argmax.mlpackage");
    // At most one step decoder is loaded, in this order of preference: fused argmax, then
    // noencproj, then decoder_joint. The last two use the base configuration with no override.
    if (argmaxPresent) {
        staged.decoderJointArgmax = loadAsset(folder, "decoder_joint_argmax", unitsFor("TESSARO_DECODERJOINT_CU"), stop);
        logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
    } else if ((staged.decoderJointNoEncProj = loadAsset(folder, "decoder_joint_noencproj", base, stop))) {
        logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
    } else if ((staged.decoderJoint = loadAsset(folder, "decoder_joint", base, stop))) {
        logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
    }
    const bool batchedPresent = present(folder / "joint_noencproj_batched.mlmodelc") ||
                                present(folder / "joint_noencproj_batched.mlpackage");
    if (batchedPresent) {
        staged.jointNoEncProjBatched =
            loadAsset(folder, "joint_noencproj_batched", unitsFor("TESSARO_JOINT_BATCHED_CU"), stop);
        logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
        const auto& inputs = staged.jointNoEncProjBatched->modelDescription().inputDescriptionsByName;
        const auto found = inputs.find("encoder_proj");
        if (found != inputs.end() && found->second.multiArrayConstraint) {
            const auto& shape = found->second.multiArrayConstraint->shape;
            // K comes from axis 1 of the encoder_proj input and is kept only if it is at least 1;
            // otherwise staged.batchedK keeps its default.
            if (shape.size() >= 2 && shape[1] >= 1) {
                staged.batchedK = shape[1];
                logger_.info("Smart-spec K = " + std::to_string(staged.batchedK) +
                             " (from joint_noencproj_batched encoder_proj input shape)");
            }
        }
    }
    reportSpeculation(staged);
    staged.tokenizer =
        std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", config.langTagTokenIds);
    return staged;
}

StreamingNemotronMultilingualAsrManager::Model StreamingNemotronMultilingualAsrManager::loadAsset(
    const fs::path& folder, const std::string& name, const MLModelConfiguration& configuration,
    std::stop_token stop) const {
    const std::string compiled = name + ".mlmodelc";
    const std::string uncompiled = name + ".mlpackage";
    if (!present(folder / compiled) && !present(folder / uncompiled)) return nullptr;
    auto model = MLModel::load(locateModelBundle(folder, compiled, uncompiled), configuration);
    // Cancellation is checked after each load, so a cancelled load stops between models rather
    // than in the middle of one.
    throwIfCancelled(stop);
    return model;
}

fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& folder, const std::string& compiled,
                                                                   const std::string& uncompiled) const {
    const fs::path target = folder / compiled;
    // A compiled bundle already in the folder is used as it is, with no compile step.
    if (present(target)) return target;
    if (!present(folder / uncompiled)) {
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " +
                                         folder.string());
    }
    logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    const fs::path temporary = MLModel::compileModel(folder / uncompiled);
    // Copied in under a private name and renamed into place in one step, so a
    // concurrent load never sees half a bundle and none is replaced.
    const fs::path partial = uniqueSibling(target);
    try {
        copyCompiledBundle(temporary, partial);
        // When another load placed the bundle first, this copy is deleted and the existing one is
        // used.
        if (!renameWithoutReplacing(partial, target)) fs::remove_all(partial);
        return target;
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        logger_.warning(std::string("Could not cache compiled model next to .mlpackage (") + error.what() +
                        "); using temp path.");
        // Any failure to cache falls back to the temporary compiled bundle, so loading still
        // succeeds.
        return temporary;
    }
}

void StreamingNemotronMultilingualAsrManager::copyCompiledBundle(const fs::path& from, const fs::path& to) const {
    fs::copy(from, to, fs::copy_options::recursive);
}

void StreamingNemotronMultilingualAsrManager::reportSpeculation(const Staged& staged) const {
    const auto value = platform::foundation::Environment::get("TESSARO_ENABLE_SMART_SPECULATIVE");
    if (value) {
        const auto lower = platform::text::UnicodeText::lowercased(*value);
        // The same values that turn speculation off in speculationEnabled; only a log line is
        // written here.
        if (lower == "0" || lower == "false" || lower == "no") {
            logger_.info("Smart-spec: explicitly disabled via TESSARO_ENABLE_SMART_SPECULATIVE=" + *value);
            return;
        }
    }
    if (!staged.jointNoEncProjBatched) {
        const std::string line =
            "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        // The missing assets are a warning only when the variable was set explicitly.
        value ? logger_.warning(line) : logger_.info(line);
        return;
    }
    logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(staged.batchedK) + ")");
}

void StreamingNemotronMultilingualAsrManager::warmupModels(const Staged& staged, std::int32_t promptId) const {
    const auto& config = staged.config;
    // Arrays like the ones a fresh stream starts from; the recogniser's own
    // are not touched.
    Array channel;
    Array time;
    Array length;
    Array h;
    Array c;
    // A failure to build these arrays ends the whole warm-up quietly; prediction failures are
    // ignored model by model.
    try {
        auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
        channel = std::move(caches.channel);
        time = std::move(caches.time);
        length = std::move(caches.len);
        length->storage<std::int32_t>()[0] = 1;
        h = zeros({config.decoderLayers, 1, config.decoderHidden}, MLMultiArrayDataType::float32);
        c = zeros({config.decoderLayers, 1, config.decoderHidden}, MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        return;
    }
    try {
        runDropped(staged.encoder,
                   {{"mel", zeros({1, config.melFeatures, config.totalMelFrames}, MLMultiArrayDataType::float32)},
                    {"mel_length", NemotronTensors::int32Scalar({1}, config.totalMelFrames)},
                    {"cache_channel", channel},
                    {"cache_time", time},
                    {"cache_len", length},
                    {"prompt_id", NemotronTensors::int32Scalar({1}, promptId)}});
    } catch (const std::exception&) {
    }
    Array token;
    Array tokenLength;
    Array encoderStep;
    try {
        token = NemotronTensors::int32Scalar({1, 1}, config.blankIdx);
        tokenLength = NemotronTensors::int32Scalar({1}, 1);
        encoderStep = zeros({1, config.encoderDim, 1}, MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        return;
    }
    const std::map<std::string, Array> step{{"token", token}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}};
    auto fused = step;
    fused.emplace("encoder", encoderStep);
    // Only the first available path is warmed, in the order argmax, decoder_joint, then decoder
    // and joint.
    if (staged.decoderJointArgmax) {
        runDropped(staged.decoderJointArgmax, fused);
    } else if (staged.decoderJoint) {
        runDropped(staged.decoderJoint, fused);
    } else if (staged.decoder && staged.joint) {
        runDropped(staged.decoder, step);
        try {
            // The joint takes a zero decoder vector of width 640 next to the zero encoder step.
            runDropped(staged.joint,
                       {{"encoder", encoderStep}, {"decoder", zeros({1, 640, 1}, MLMultiArrayDataType::float32)}});
        } catch (const std::exception&) {
        }
    }
    if (staged.jointNoEncProjBatched) {
        try {
            // The batched joint is warmed with its own prediction options, and a batch of K zero
            // rows.
            const auto options = makePredictionOptions(staged.jointNoEncProjBatched);
            runDropped(staged.jointNoEncProjBatched,
                       {{"encoder_proj", zeros({1, staged.batchedK, 640}, MLMultiArrayDataType::float32)},
                        {"decoder", zeros({1, 640, 1}, MLMultiArrayDataType::float32)}},
                       options.value_or(platform::ml::MLPredictionOptions{}));
        } catch (const std::exception&) {
        }
    }
    logger_.info("Model warm-up complete");
}

void StreamingNemotronMultilingualAsrManager::install(Staged staged, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    // Checked under the lock, so a load cancelled during staging throws here and leaves the
    // previous models and state untouched.
    throwIfCancelled(stop);
    config_ = std::move(staged.config);
    // A fresh stream starts from the blank token and the default prompt.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    melExtractor_ = std::make_shared<const NemotronMelExtractor>(config_.melFeatures);
    prefetchMelExtractor_ = std::make_shared<const NemotronMelExtractor>(config_.melFeatures);
    // A second folder never runs with the first one's assets or state.
    encoderState_.reset();
    encoder_ = std::move(staged.encoder);
    decoder_ = std::move(staged.decoder);
    joint_ = std::move(staged.joint);
    decoderJointArgmax_ = std::move(staged.decoderJointArgmax);
    decoderJointNoEncProj_ = std::move(staged.decoderJointNoEncProj);
    decoderJoint_ = std::move(staged.decoderJoint);
    jointNoEncProjBatched_ = std::move(staged.jointNoEncProjBatched);
    jointNoEncProjBatchedK_ = staged.batchedK;
    tokenizer_ = std::move(staged.tokenizer);
    // States and buffers are rebuilt only after the new config and every model are in place.
    resetStates();
    makeOptionsAndBuffers();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

}  // namespace tessaro

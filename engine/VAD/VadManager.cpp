/*
 * Drives the Silero voice detector one fixed-size chunk at a time. Each chunk is copied into
 * shaped_ and padded with its last sample, then prefixed by the previous chunk's context samples.
 * The result is sent to the model together with the hidden and cell state, and the model's
 * probability and next state become a VadResult. Whole recordings are scored chunk by chunk with
 * the state carried forward; streaming callers pass the state in and out themselves. Segmentation
 * helpers turn results into speech ranges or audio slices. Every public scoring path locks mutex_
 * because shaped_ and the pooled model inputs are shared across calls.
 */
#include "engine/VAD/VadManager.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelCompat.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "engine/VAD/VadError.hpp"
#include "engine/VAD/VadSpeechSegmenter.hpp"
#include "engine/VAD/VadStreaming.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <utility>

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

using Clock = std::chrono::steady_clock;

// The model input holds the context samples first, followed by one chunk.
constexpr std::int64_t audioLength = VadManager::chunkSize + VadState::contextLength;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each character passes through as unsigned char so that tolower gets a valid value for bytes
// above 127.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The matched name is kept so error messages can name the output that came up short.
struct FoundOutput {
    std::string name;
    std::shared_ptr<MLMultiArray> array;
};

// An output named exactly like a candidate, else for each candidate the first
// name (in the provider's sorted order) that contains it in any letter case.
std::optional<FoundOutput> featureValue(const MLFeatureProvider& outputs, const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        const auto value = outputs.featureValue(candidate);
        if (value && value->multiArrayValue()) return FoundOutput{candidate, value->multiArrayValue()};
    }
    // Exact names for every candidate are tried before any substring match; for example, the
    // candidate "vad_output" matches an output named "VAD_Output_0" only in this second pass.
    const auto names = outputs.featureNames();
    for (const auto& candidate : candidates) {
        const std::string wanted = lowercased(candidate);
        const auto match = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
            return lowercased(name).find(wanted) != std::string::npos;
        });
        // A substring match that is not a multi-array moves on to the next candidate rather than
        // to later names.
        if (match == names.end()) continue;
        const auto value = outputs.featureValue(*match);
        if (value && value->multiArrayValue()) return FoundOutput{*match, value->multiArrayValue()};
    }
    return std::nullopt;
}

// Logs the given line before throwing, so the log records which output was absent even when the
// caller swallows the error.
FoundOutput requireOutput(const MLFeatureProvider& outputs, const std::string& candidate, const AppLogger& logger,
                          const char* logLine, const char* message) {
    auto found = featureValue(outputs, {candidate});
    if (!found) {
        logger.error(logLine);
        throw VadError::modelProcessingFailed(message);
    }
    return std::move(*found);
}

// The first `count` values by logical index, whatever the strides and float type.
std::vector<float> leadingValues(const FoundOutput& output, std::int64_t count) {
    const MLMultiArray& array = *output.array;
    // Too few values throws modelProcessingFailed, naming the output and both counts.
    if (array.count() < count) {
        throw VadError::modelProcessingFailed(output.name + " output has " + std::to_string(array.count()) +
                                              " values, expected " + std::to_string(count));
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    // Dense float32 storage is copied directly; other types or strides go through value(i) by
    // logical index.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isDense()) {
        const auto storage = array.storage<float>();
        std::copy_n(storage.begin(), count, values.begin());
        return values;
    }
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

// Zeroes the array, then writes at most the array's room of `values` from its start.
void fill(ANEMemoryOptimizer& optimizer, MLMultiArray& array, std::span<const float> values) {
    optimizer.optimizedCopy(values, array, 0, true);
}

}  // namespace

// Without a directory, the models come from the default models directory.
VadManager::VadManager(VadConfig config, const ProgressHandler& progressHandler, const HubTask& task)
    : VadManager(config, std::optional<std::filesystem::path>(), progressHandler, task) {}

VadManager::VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
                       const ProgressHandler& progressHandler, const HubTask& task)
    : VadManager(config, std::optional<std::filesystem::path>(modelDirectory), progressHandler, task) {}

VadManager::VadManager(VadConfig config, const std::optional<std::filesystem::path>& modelDirectory,
                       const ProgressHandler& progressHandler, const HubTask& task)
    : VadManager(SkipModelLoading{}, config) {
    const auto start = Clock::now();
    // A given directory gets a "Models" subfolder appended.
    const auto modelsFolder =
        modelDirectory ? *modelDirectory / "Models" : MLModelConfigurationUtils::defaultModelsDirectory();
    load(modelsFolder, progressHandler, task);
    char elapsed[64];
    // The elapsed time is formatted to two decimals for the log line.
    std::snprintf(elapsed, sizeof elapsed, "%.2f", secondsSince(start));
    logger_.info("VAD system initialized in " + std::string(elapsed) + "s");
}

// Uses the given model without any download; isAvailable() then depends only on whether that
// pointer is non-null.
VadManager::VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel)
    : VadManager(SkipModelLoading{}, config) {
    vadModel_ = std::move(vadModel);
    logger_.info("VAD initialized with provided model");
}

// All other constructors start here; shaped_ is sized to one chunk of zeros, and no model is set
// yet.
VadManager::VadManager(SkipModelLoading, VadConfig config)
    : logger_(std::string(LoggerCategories::vadManager)), config_(config), shaped_(chunkSize, 0.0f) {}

void VadManager::load(const std::filesystem::path& modelsFolder, const ProgressHandler& progressHandler,
                      const HubTask& task) {
    const auto& required = ModelNames::VAD::requiredModels();
    const std::vector<std::string> names(required.begin(), required.end());
    const auto models = ModelHub::loadModels(Repo::vad, names, modelsFolder, config_.computeUnits, std::nullopt,
                                             DownloadConfig::defaultConfig(), progressHandler, task);
    vadModel_ = sileroModel(models);
    logger_.info("VAD model loaded successfully");
}

// Throws modelLoadingFailed when the Silero entry is absent or null, after logging the failure.
std::shared_ptr<platform::ml::MLModel> VadManager::sileroModel(const LoadedModels& models) {
    const auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    if (found == models.end() || !found->second) {
        AppLogger(std::string(LoggerCategories::vadManager)).error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    return found->second;
}

bool VadManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return vadModel_ != nullptr;
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& audioFile) {
    const auto samples = audioConverter_.resampleAudioFile(audioFile);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const platform::audio::PcmBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return processAudioSamples(samples);
}

// Without an input state, the chunk is scored from VadState::initial().
VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard lock(mutex_);
    return scoreChunk(chunk, inputState ? *inputState : VadState::initial());
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return scoreSamples(samples);
}

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    // The time resolution and sample counts are checked before the lock is taken, so bad settings
    // fail without scoring.
    checkTimeResolution(timeResolution);
    const VadSampleCounts counts = config.sampleCounts();
    std::lock_guard lock(mutex_);
    const VadResult scored = scoreChunk(chunk, state.modelState);
    const auto decimals = returnSeconds ? std::optional<int>(timeResolution) : std::nullopt;
    // The real chunk length is passed, not the padded one, so the stream position advances only by
    // samples actually given.
    return advanceVadStream(state, scored, static_cast<std::int64_t>(chunk.size()),
                            config.thresholds(config_.defaultThreshold), counts, decimals);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples,
                                                  const VadSegmentationConfig& config) {
    // The config is validated before any scoring, so an invalid config never reaches the model.
    config.validate();
    const auto results = processAudioSamples(samples);
    return segmentSpeech(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    // Speech is judged against the upper threshold that the config derives from the default
    // threshold.
    return tessaro::segmentSpeech(results, totalSamples, config.thresholds(config_.defaultThreshold).upper, config);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    for (const auto& segment : segmentSpeech(samples, config)) {
        // Segment bounds are clamped to the audio, with the end kept at or after the start, so
        // out-of-range segments yield shortened or empty pieces.
        const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, count);
        const std::int64_t end = std::clamp<std::int64_t>(segment.endSample(sampleRate), start, count);
        pieces.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return pieces;
}

// Example: with chunkSize C, 2C + 1 samples give 3 results, and the last one scores a single real
// sample padded with its own value.
std::vector<VadResult> VadManager::scoreSamples(std::span<const float> samples) {
    std::vector<VadResult> results;
    // Empty input returns no results and never calls the model.
    if (samples.empty()) return results;
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    VadState state = VadState::initial();
    for (std::size_t offset = 0; offset < samples.size(); offset += chunkSize) {
        const auto slice = samples.subspan(offset, std::min<std::size_t>(chunkSize, samples.size() - offset));
        results.push_back(scoreChunk(slice, state));
        // Each chunk's output state feeds the next chunk, so results depend on the order of the
        // chunks.
        state = results.back().outputState;
    }
    return results;
}

VadResult VadManager::scoreChunk(std::span<const float> chunk, const VadState& state) {
    // Without a model, scoring throws notInitialized before touching any buffer.
    if (!vadModel_) throw VadError::notInitialized();
    const auto start = Clock::now();
    shape(chunk);
    Scores scores = runModel(state);
    VadResult result;
    result.probability = scores.probability;
    // A probability equal to the threshold counts as voice.
    result.isVoiceActive = scores.probability >= config_.defaultThreshold;
    result.outputState = {std::move(scores.hiddenState), std::move(scores.cellState),
                          std::vector<float>(shaped_.end() - VadState::contextLength, shaped_.end())};
    result.processingTime = secondsSince(start);
    return result;
}

void VadManager::shape(std::span<const float> chunk) {
    // Input beyond chunkSize is ignored, and an empty chunk fills shaped_ with zeros.
    const std::size_t kept = std::min<std::size_t>(chunk.size(), chunkSize);
    std::copy_n(chunk.begin(), kept, shaped_.begin());
    const float last = kept == 0 ? 0.0f : chunk[kept - 1];
    std::fill(shaped_.begin() + static_cast<std::ptrdiff_t>(kept), shaped_.end(), last);
}

// Any std::exception from predict, including a VadError for an absent output, is logged and
// rethrown as modelProcessingFailed with the caught what() text as its message.
VadManager::Scores VadManager::runModel(const VadState& state) {
    try {
        return predict(state);
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

VadManager::Scores VadManager::predict(const VadState& state) {
    const auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, audioLength}, MLMultiArrayDataType::float32);
    const auto hidden = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, VadState::stateLength},
                                                         MLMultiArrayDataType::float32);
    const auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, VadState::stateLength},
                                                       MLMultiArrayDataType::float32);
    const std::span<const float> context(state.context);
    // fill() zeroes the array first, so context shorter than contextLength leaves zeros after it;
    // longer context is cut to contextLength.
    fill(memoryOptimizer_, *audio, context.first(std::min<std::size_t>(context.size(), VadState::contextLength)));
    // The chunk is written right after the context slots, without zeroing, so it does not disturb
    // the context.
    memoryOptimizer_.optimizedCopy(shaped_, *audio, VadState::contextLength, false);
    // The state vectors are written from the start and cut at the array's room; shorter vectors
    // leave trailing zeros.
    fill(memoryOptimizer_, *hidden, state.hiddenState);
    fill(memoryOptimizer_, *cell, state.cellState);

    const platform::ml::MLDictionaryFeatureProvider inputs(
        platform::ml::multiArrayFeatures({{"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}}));
    const auto outputs = compatPrediction(*vadModel_, inputs, {});

    const auto probability =
        requireOutput(*outputs, "vad_output", logger_, "No vad output found", "No VAD output");
    const auto nextHidden = requireOutput(*outputs, "new_hidden_state", logger_, "No new hidden state output found",
                                          "No new hidden state output");
    const auto nextCell = requireOutput(*outputs, "new_cell_state", logger_, "No new cell state output found",
                                        "No new cell state output");
    // The probability is the first value of its output, and each next state takes exactly
    // stateLength values.
    return {leadingValues(probability, 1)[0], leadingValues(nextHidden, VadState::stateLength),
            leadingValues(nextCell, VadState::stateLength)};
}

}  // namespace tessaro

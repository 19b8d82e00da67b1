/*
 * Wraps the compiled main Sortformer model. load() compiles it from a local path, and
 * loadFromHuggingFace() fetches it through the model hub. Both time the work and hand the model to
 * the constructor, which allocates aligned input arrays sized from the config. runMainModel()
 * copies a chunk, speaker cache and FIFO into those same arrays on every call, zero-padding the
 * rest, and runs one prediction. It returns the speaker predictions, the pre-encoder embeddings
 * and their valid length, accepting two output names for each. embeddedConfig() reads the chunk
 * and buffer sizes stored in the model's metadata.
 */
#include "engine/Diarizer/Sortformer/SortformerModels.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/Diarizer/Sortformer/SortformerError.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/system/HostInfo.hpp"

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// A function-local static, created on first use and shared by every call.
const AppLogger& logger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Formats into a 64-byte buffer; snprintf truncates anything longer.
std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The variant's enumerator name, used in the compute-unit warning.
std::string_view caseName(ModelNames::Sortformer::Variant variant) {
    using ModelNames::Sortformer::Variant;
    switch (variant) {
        case Variant::fastV2: return "fastV2";
        case Variant::fastV2_1: return "fastV2_1";
        case Variant::balancedV2: return "balancedV2";
        case Variant::balancedV2_1: return "balancedV2_1";
        case Variant::highContextV2: return "highContextV2";
        case Variant::highContextV2_1: return "highContextV2_1";
        case Variant::efficientV2_1: return "efficientV2_1";
    }
    return {};
}

// A base-10 integer with at most one leading sign, digits only, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    // from_chars accepts a leading '-' but not '+', so a single '+' is stripped by hand; "+-5" and
    // a lone "+" are then refused.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects out-of-range values and any trailing characters, e.g. "12a".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The named output when it holds the type and at least `minimum` values.
const MLMultiArray* usableOutput(const platform::ml::MLFeatureProvider& outputs, const std::string& name,
                                 MLMultiArrayDataType type, std::int64_t minimum = 0) {
    const auto value = outputs.featureValue(name);
    if (!value) return nullptr;
    const auto& array = value->multiArrayValue();
    // A missing array, a wrong element type or too few elements all count as absent, so the caller
    // can try the other name.
    if (!array || array->dataType() != type || array->count() < minimum) return nullptr;
    return array.get();
}

std::vector<float> floats(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    // Dense float32 storage is copied directly; any other type or layout is read element by
    // element through value().
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isDense()) {
        const auto storage = array.storage<float>();
        std::copy_n(storage.begin(), values.size(), values.begin());
        return values;
    }
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return values;
}

void fill(MLMultiArray& array, std::span<const float> values) {
    auto storage = array.storage<float>();
    // Copies what fits and zeroes the rest, so a shorter chunk, cache or FIFO leaves no values
    // from the previous call; surplus input is dropped.
    const std::size_t count = std::min(storage.size(), values.size());
    std::copy_n(values.begin(), count, storage.begin());
    std::fill(storage.begin() + static_cast<std::ptrdiff_t>(count), storage.end(), 0.0F);
}

void setLength(MLMultiArray& array, std::int64_t length) {
    // Writes only the first int32 element; the length arrays are created with one element.
    array.storage<std::int32_t>()[0] = static_cast<std::int32_t>(length);
}

}  // namespace

SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<const platform::ml::MLModel> main,
                                   double compilationDuration_)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration_),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    const auto f32 = MLMultiArrayDataType::float32;
    const auto i32 = MLMultiArrayDataType::int32;
    // Created once here and reused by every prediction: the chunk holds chunkMelFrames rows of
    // melFeatures values, while cache and FIFO hold their configured lengths in rows of
    // preEncoderDims.
    chunkArray = memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), SortformerConfig::melFeatures}, f32);
    fifoArray = memoryOptimizer->createAlignedArray({1, config.fifoLen, SortformerConfig::preEncoderDims}, f32);
    spkcacheArray = memoryOptimizer->createAlignedArray({1, config.spkcacheLen, SortformerConfig::preEncoderDims}, f32);
    chunkLengthArray = memoryOptimizer->createAlignedArray({1}, i32);
    fifoLengthArray = memoryOptimizer->createAlignedArray({1}, i32);
    spkcacheLengthArray = memoryOptimizer->createAlignedArray({1}, i32);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits, std::stop_token stop) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    logger().info("Compiling main model...");
    MLModelConfiguration configuration;
    // An explicit computeUnits overrides the recommendation.
    configuration.computeUnits = computeUnits.value_or(recommendedComputeUnits(config));
    auto model = loadBundleOrPackage(mainModelPath, configuration);
    // Checked only after the blocking load returns; a stop requested during loading takes effect
    // here.
    throwIfCancelled(stop);
    logger().info("Loaded main Sortformer model (computeUnits=" +
                  std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
    const double elapsed = secondsSince(start);
    logger().info("Models loaded in " + fixed("%.2f", elapsed) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const ProgressHandler& progressHandler, const HubTask& task) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path folder = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // The hub file name is derived from the variant, so a config without one cannot be fetched.
    if (!config.modelVariant) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    const std::string file = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + file + "...");
    const MLComputeUnits units = computeUnits.value_or(recommendedComputeUnits(config));
    const LoadedModels loaded = ModelHub::loadModels(Repo::sortformer, {file}, folder, units, file,
                                                     DownloadConfig::defaultConfig(), progressHandler, task);
    const auto model = loaded.find(file);
    // Fails both when the result lacks the file and when it holds a null model.
    if (model == loaded.end() || !model->second) {
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    }
    const double elapsed = secondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + fixed("%.2f", elapsed) + "s");
    return SortformerModels(config, model->second, elapsed);
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    using ModelNames::Sortformer::Variant;
    // Only the high-context variants in fp16 are checked against memory; any other setup gets all
    // compute units.
    const bool large = config.modelVariant == Variant::highContextV2 || config.modelVariant == Variant::highContextV2_1;
    if (!large || config.precision != ModelNames::Sortformer::ModelPrecision::fp16) return MLComputeUnits::all;
    // Bytes to GiB; at 8 GiB or more all units are used, below that the model runs on the CPU
    // alone.
    const double gib = static_cast<double>(platform::system::HostInfo::physicalMemoryBytes()) / 1073741824.0;
    if (gib >= 8.0) return MLComputeUnits::all;
    logger().warning("Loading large fp16 " + std::string(caseName(*config.modelVariant)) + " head on a " +
                     fixed("%.1f", gib) +
                     "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
                     "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                     "computeUnits explicitly to override.");
    return MLComputeUnits::cpuOnly;
}

MLModelConfiguration SortformerModels::defaultConfiguration() {
    // The CI variable only has to be set; its value is ignored.
    const bool ci = platform::foundation::Environment::get("CI").has_value();
    return MLModelConfigurationUtils::defaultConfiguration(ci ? MLComputeUnits::cpuAndNeuralEngine
                                                              : MLComputeUnits::all);
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& metadata = mainModel->modelDescription().metadata;
    // A key counts only when it is present and parses as an integer; one missing or malformed key
    // makes the whole result empty.
    const auto read = [&](const char* key) -> std::optional<std::int64_t> {
        const auto found = metadata.find(key);
        return found == metadata.end() ? std::nullopt : parseInteger(found->second);
    };
    const auto chunkLen = read("chunk_len");
    const auto left = read("chunk_left_context");
    const auto right = read("chunk_right_context");
    const auto fifo = read("fifo_len");
    const auto cache = read("spkcache_len");
    if (!chunkLen || !left || !right || !fifo || !cache) return std::nullopt;
    return EmbeddedConfig{*chunkLen, *left, *right, *fifo, *cache};
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk,
                                                                 std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo, std::int64_t fifoLength,
                                                                 const SortformerConfig&) const {
    fill(*chunkArray, chunk);
    fill(*fifoArray, fifo);
    fill(*spkcacheArray, spkcache);
    // The lengths tell the model how many leading rows are real, since fill() zero-pads each
    // array.
    setLength(*chunkLengthArray, chunkLength);
    setLength(*fifoLengthArray, fifoLength);
    setLength(*spkcacheLengthArray, spkcacheLength);
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures({
        {"chunk", chunkArray},
        {"chunk_lengths", chunkLengthArray},
        {"spkcache", spkcacheArray},
        {"spkcache_lengths", spkcacheLengthArray},
        {"fifo", fifoArray},
        {"fifo_lengths", fifoLengthArray},
    }));
    const auto outputs = mainModel->prediction(inputs);
    const auto f32 = MLMultiArrayDataType::float32;
    const auto i32 = MLMultiArrayDataType::int32;

    // The names ending in _out are tried first, then the plain names.
    const MLMultiArray* preds = usableOutput(*outputs, "speaker_preds_out", f32);
    if (!preds) preds = usableOutput(*outputs, "speaker_preds", f32);
    if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    const MLMultiArray* length = usableOutput(*outputs, "chunk_pre_encoder_lengths_out", i32, 1);
    if (!length) length = usableOutput(*outputs, "chunk_pre_encoder_lengths", i32, 1);
    if (!length) {
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    }
    const MLMultiArray* embs = usableOutput(*outputs, "chunk_pre_encoder_embs_out", f32);
    if (!embs) embs = usableOutput(*outputs, "chunk_pre_encoder_embs", f32);
    // float16 embeddings are accepted only under the _out name, and floats() converts them element
    // by element.
    if (!embs) embs = usableOutput(*outputs, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
    if (!embs) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");

    MainModelOutput output{floats(*preds), floats(*embs), static_cast<std::int64_t>(length->value(0))};
    // The valid length is bounded by both the chunk's capacity in model frames and the rows
    // actually returned; e.g. 128 mel frames with a factor of 8 and 20 embedding rows allow at
    // most 16.
    const std::int64_t frames = std::min<std::int64_t>(
        chunkArray->shape()[1] / SortformerConfig::subsamplingFactor,
        static_cast<std::int64_t>(output.chunkEmbeddings.size()) / SortformerConfig::preEncoderDims);
    // A negative or oversized length is thrown as an inference error rather than clamped.
    if (output.chunkLength < 0 || output.chunkLength > frames) {
        throw SortformerError::inferenceFailed("chunk_pre_encoder_lengths is " + std::to_string(output.chunkLength) +
                                               ", expected 0 to " + std::to_string(frames));
    }
    return output;
}

}  // namespace tessaro

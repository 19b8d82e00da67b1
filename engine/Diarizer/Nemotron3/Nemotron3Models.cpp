/*
 * Loads the diarization model, either from a local folder or from a versioned hub cache, together
 * with its silence embedding and, in split-graph mode, a pre-encode projection read as raw
 * little-endian floats. It then runs one streaming step per chunk. The constructor allocates the
 * input arrays and output buffers once, and every step refills them. run feeds the chunk, cache
 * and FIFO to a monolithic graph. runSplit instead projects the chunk on the CPU and packs cache,
 * FIFO and projected rows into one padded input with an attention bias and an output mask. Because
 * all copies share Arrays, steps must not overlap.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3Models.hpp"

#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/Download/DownloadConfig.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {
namespace {

constexpr std::int64_t S = Nemotron3Config::numSpeakers;
constexpr std::int64_t D = Nemotron3Config::preEncoderDims;
constexpr std::int64_t X = Nemotron3Config::upsampleFactor;
constexpr std::int64_t bins = Nemotron3Config::melFeatures;
// The split path reads each chunk row as subsamplingFactor consecutive mel frames, so the
// projection maps this many values to D.
constexpr std::int64_t projectionRows = Nemotron3Config::subsamplingFactor * bins;  // 1024
// Written into attn_bias for every packed position past the valid rows; valid positions get 0
// instead.
constexpr float emptyRowBias = -30000.0F;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A function-local static, so the logger is built once, on first use, and shared by every call
// here.
const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::nemotron3Models)};
    return shared;
}

// The declared element type of an output, half precision when none is declared.
MLMultiArrayDataType outputType(const platform::ml::MLModel& model, const std::string& name) {
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find(name);
    if (found == outputs.end() || !found->second.multiArrayConstraint) return MLMultiArrayDataType::float16;
    return found->second.multiArrayConstraint->dataType;
}

std::shared_ptr<MLMultiArray> outputBuffer(const platform::ml::MLModel& model, const std::string& name,
                                           const MLShape& shape) {
    // Allocated with the declared element type so that the model can write straight into it as an
    // output backing.
    return MLMultiArray::make(shape, outputType(model, name));
}

template <class T> void appendRows(const MLMultiArray& array, std::int64_t rows, std::int64_t columns,
                                   std::int64_t rowStride, std::vector<float>& values) {
    // Reads `columns` values starting at each multiple of rowStride, so any padding between rows
    // is skipped, and widens each value to float.
    const auto storage = array.storage<T>();
    for (std::int64_t r = 0; r < rows; ++r) {
        const auto row = storage.subspan(static_cast<std::size_t>(r * rowStride), static_cast<std::size_t>(columns));
        for (const T value : row) values.push_back(static_cast<float>(value));
    }
}

// Every element as a float, rows copied at their stride where the layout allows.
std::vector<float> floatsOf(const MLMultiArray& array) {
    const MLShape& shape = array.shape();
    const MLShape& strides = array.strides();
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(array.count()));
    // Only float32 and float16 take the row-copy path; every other type is read element by element
    // at the end.
    const bool typed = array.dataType() == MLMultiArrayDataType::float32 ||
                       array.dataType() == MLMultiArrayDataType::float16;
    const auto rank = shape.size();
    // True when every leading dimension is 1, so the array is a single matrix whose rows may be
    // padded apart; it is false for rank below 2.
    const bool unitRows = rank >= 2 && std::all_of(shape.begin(), shape.end() - 2, [](auto d) { return d == 1; });
    // Example: shape {1, 40, 4} with strides {320, 8, 1} gives 40 rows of 4 values read at a
    // stride of 8, skipping 4 padding values after each row.
    if (typed && !strides.empty() && strides.back() == 1 && (unitRows || array.isDense())) {
        const std::int64_t columns = rank == 0 ? 1 : shape.back();
        // In the dense case rows are count / columns; the max avoids a division by zero when the
        // last dimension is 0.
        const std::int64_t rows = unitRows ? shape[rank - 2] : array.count() / std::max<std::int64_t>(columns, 1);
        const std::int64_t rowStride = unitRows ? strides[rank - 2] : columns;
        if (array.dataType() == MLMultiArrayDataType::float32) {
            appendRows<float>(array, rows, columns, rowStride, values);
        } else {
            appendRows<_Float16>(array, rows, columns, rowStride, values);
        }
        return values;
    }
    // Fallback for other types and layouts: each element is read by flat index through value().
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<float>(array.value(i)));
    return values;
}

// Raw little-endian 32-bit floats.
std::vector<float> littleEndianFloats(const std::string& bytes) {
    // Trailing bytes that do not fill a whole float are dropped.
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        // The word is assembled from byte 3 down to byte 0, so byte 0 is the least significant
        // byte on any host; for example, bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
        for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(bytes[i * 4 + static_cast<std::size_t>(b)]);
        values[i] = std::bit_cast<float>(word);
    }
    return values;
}

// Any read error becomes nullopt, and callers report it as a missing or mis-sized file.
std::optional<std::string> readBytes(const fs::path& file) {
    try {
        return platform::foundation::FileSystem::readFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<platform::ml::MLModel> loadModel(const Nemotron3Config& config, const fs::path& location,
                                                 const platform::ml::MLModelConfiguration& configuration) {
    // The model at `location` is preferred; otherwise the .mlpackage with the same stem is loaded
    // through loadPackage.
    if (fs::exists(location)) return platform::ml::MLModel::load(location, configuration);
    const fs::path package = fs::path(location).replace_extension("mlpackage");
    if (fs::exists(package)) return loadPackage(package, configuration);
    throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                          location.parent_path().string());
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // Strips spaces, tabs, CR and LF so that the marker written with a trailing newline compares
    // equal to the bare version string.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A cache of other weights is removed as a corrupted one is: links are
// removed, never followed. A removal failure is thrown, before any download.
void removeStaleCache(const fs::path& folder) {
    // symlink_status counts a link, even a dangling one, as present without following it; a
    // missing folder needs nothing.
    if (!fs::exists(fs::symlink_status(folder))) return;
    const auto marker = readBytes(folder / ModelNames::Nemotron3::weightsVersionFile);
    // A missing or unreadable marker counts as an earlier release, so the whole folder is removed.
    const std::string version = marker ? trimmed(*marker) : "an earlier release";
    if (marker && version == ModelNames::Nemotron3::weightsVersion) return;
    logger().info("Cached Nemotron 3 models are from " + version + "; replacing with " +
                  std::string(ModelNames::Nemotron3::weightsVersion) + ".");
    // The throwing overload of remove_all is used, so a failure propagates before any download
    // begins.
    fs::remove_all(folder);
}

}  // namespace

// Shared by every copy of the model set; options is mutable here because predict may clear its
// output backings.
struct Nemotron3Models::Arrays {
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
    std::shared_ptr<MLMultiArray> chunk, chunkLength, spkcache, spkcacheLength, fifo, fifoLength;
    std::shared_ptr<MLMultiArray> packed, attnBias, outputMask;
    std::shared_ptr<MLMultiArray> preds, hires, embs;
    platform::ml::MLPredictionOptions options;
};

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      platform::ml::MLComputeUnits computeUnits) {
    return loadLocal(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::loadLocal(const Nemotron3Config& config, const fs::path& location,
                                           const fs::path& directory, platform::ml::MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // The model loads first, so a load failure throws before any weight file is read.
    auto model = loadModel(config, location, configuration);

    const auto silenceBytes = readBytes(directory / ModelNames::Nemotron3::silenceEmbeddingFile);
    if (!silenceBytes) throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + directory.string());
    auto silence = littleEndianFloats(*silenceBytes);
    // The silence embedding must hold exactly D floats; a file of any other size is rejected.
    if (static_cast<std::int64_t>(silence.size()) != D) {
        throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(silence.size()) +
                                              " floats, expected " + std::to_string(D));
    }
    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        const auto bytes = readBytes(directory / ModelNames::Nemotron3::preEncodeProjectionFile);
        // The projection file is read only in split-graph mode and must hold exactly
        // projectionRows x D floats of 4 bytes each.
        if (!bytes || static_cast<std::int64_t>(bytes->size()) != projectionRows * D * 4) {
            throw Nemotron3Error::modelLoadFailed(
                "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + directory.string());
        }
        projection = littleEndianFloats(*bytes);
    }
    // This duration covers the model load and the weight-file reads, and is stored as
    // compilationDuration.
    const double duration = secondsSince(start);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", duration);
    logger().info(std::string("Loaded Nemotron 3 diarization model in ") + seconds + "s");
    return Nemotron3Models(config, std::move(model), std::move(silence), std::move(projection), duration);
}

Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     platform::ml::MLComputeUnits computeUnits,
                                                     const ProgressHandler& progressHandler) {
    const Repo repo = Repo::nemotron3Diarization;
    const fs::path folder =
        cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) / folderName(repo);
    const std::string subPath = config.hubSubdirectory() + "/" + config.modelFileName;
    // Runs before the existence check below, so a cache of another weights version is never taken
    // as already downloaded.
    removeStaleCache(folder);
    // A coremldata.bin inside the model folder is taken to mean that the model is present;
    // otherwise only subPath is downloaded.
    if (!fs::exists(folder / subPath / "coremldata.bin")) {
        logger().info("Downloading " + subPath + " from " + remotePath(repo) + "...");
        ModelHub::download(repo, subPath, folder, DownloadConfig::defaultConfig(), progressHandler, nullptr);
    }
    std::set<std::string> missing;
    missing.insert(std::string(ModelNames::Nemotron3::silenceEmbeddingFile));
    if (config.splitGraph) missing.insert(std::string(ModelNames::Nemotron3::preEncodeProjectionFile));
    // Keeps only the weight files this configuration needs that are not yet in the folder.
    std::erase_if(missing, [&](const std::string& file) { return fs::exists(folder / file); });
    if (!missing.empty()) {
        // The repository root is requested again only when some weight file is missing, with a
        // path predicate built from the missing set and no progress handler.
        ModelHub::download(repo, "", folder, DownloadConfig::defaultConfig(), nullptr,
                           [&](const std::string& path) { return !missing.contains(path); });
    }
    // Loaded before the marker is written, so a folder that fails to load stays unmarked and is
    // removed on the next call.
    Nemotron3Models models = loadLocal(config, folder / subPath, folder, computeUnits);
    // Written only now: a marker beside files that do not load would keep them for good.
    try {
        platform::foundation::FileSystem::writeFileAtomically(
            folder / ModelNames::Nemotron3::weightsVersionFile,
            std::string(ModelNames::Nemotron3::weightsVersion) + "\n");
    } catch (const std::exception&) {
    }
    return models;
}

Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::ml::MLModel> model,
                                 std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
    : model_(std::move(model)),
      silenceEmbedding_(std::move(silenceEmbedding)),
      preEncodeProjection_(std::move(preEncodeProjection)),
      compilationDuration_(compilationDuration),
      arrays_(std::make_shared<Arrays>()) {
    // Checked again here because this constructor can also be called directly, not only through
    // loadLocal.
    if (static_cast<std::int64_t>(silenceEmbedding_.size()) != D) {
        throw Nemotron3Error::invalidState("the silence embedding holds " + std::to_string(silenceEmbedding_.size()) +
                                           " values, not " + std::to_string(D));
    }
    if (preEncodeProjection_ && static_cast<std::int64_t>(preEncodeProjection_->size()) != projectionRows * D) {
        throw Nemotron3Error::invalidState("the pre-encode projection holds " +
                                           std::to_string(preEncodeProjection_->size()) + " values, not " +
                                           std::to_string(projectionRows * D));
    }
    Arrays& a = *arrays_;
    ANEMemoryOptimizer& optimizer = *a.memoryOptimizer;
    const auto f32 = MLMultiArrayDataType::float32;
    const auto i32 = MLMultiArrayDataType::int32;
    // The number of rows in the packed split input and in both prediction outputs.
    const std::int64_t packedFrames = config.packedFrames();
    a.chunk = optimizer.createAlignedArray({1, config.chunkMelFrames(), bins}, f32);
    a.spkcache = optimizer.createAlignedArray({1, config.spkcacheLen, D}, f32);
    a.fifo = optimizer.createAlignedArray({1, config.fifoLen, D}, f32);
    a.chunkLength = optimizer.createAlignedArray({1}, i32);
    a.spkcacheLength = optimizer.createAlignedArray({1}, i32);
    a.fifoLength = optimizer.createAlignedArray({1}, i32);
    // The split inputs exist only in split mode; runSplit checks for them before it uses them.
    if (config.splitGraph) {
        a.packed = optimizer.createAlignedArray({1, packedFrames, D}, f32);
        a.attnBias = MLMultiArray::make({1, 1, 1, packedFrames}, f32);
        a.outputMask = MLMultiArray::make({1, packedFrames, 1}, f32);
    }
    // Output buffers are sized to packedFrames rows, and the 10 ms output to packedFrames x X
    // rows, with S speakers each.
    a.preds = outputBuffer(*model_, "speaker_preds", {1, packedFrames, S});
    a.hires = outputBuffer(*model_, "speaker_preds_10ms", {1, packedFrames * X, S});
    // Registered as output backings so that predictions write into these buffers.
    a.options.outputBackings = {{"speaker_preds", a.preds}, {"speaker_preds_10ms", a.hires}};
    // The embeddings buffer exists only for the monolithic graph; the split path computes its
    // embeddings on the CPU.
    if (!config.splitGraph) {
        a.embs = outputBuffer(*model_, "chunk_pre_encode_embs", {1, config.chunkEncFrames(), D});
        a.options.outputBackings["chunk_pre_encode_embs"] = a.embs;
    }
}

// Stays true until predict clears the backings after a rejected prediction.
bool Nemotron3Models::usesOutputBackings() const { return !arrays_->options.outputBackings.empty(); }

void Nemotron3Models::requireStateWithinCapacity(const Nemotron3StreamingState& state,
                                                 const Nemotron3Config& config) const {
    // Rejects negative lengths, lengths above capacity, and cache or FIFO vectors too short for
    // their stated lengths.
    const bool fits = state.spkcacheLength >= 0 && state.spkcacheLength <= config.spkcacheLen &&
                      state.fifoLength >= 0 && state.fifoLength <= config.fifoLen &&
                      static_cast<std::int64_t>(state.spkcache.size()) >= state.spkcacheLength * D &&
                      static_cast<std::int64_t>(state.fifo.size()) >= state.fifoLength * D;
    if (!fits) {
        throw Nemotron3Error::invalidState("cache length " + std::to_string(state.spkcacheLength) +
                                           " and FIFO length " + std::to_string(state.fifoLength) +
                                           " exceed their capacities " + std::to_string(config.spkcacheLen) +
                                           " and " + std::to_string(config.fifoLen));
    }
}

std::shared_ptr<MLFeatureProvider> Nemotron3Models::predict(const MLFeatureProvider& inputs) const {
    platform::ml::MLPredictionOptions& options = arrays_->options;
    try {
        return model_->prediction(inputs, options);
    } catch (const std::exception& error) {
        // Without backings there is nothing to drop, so the error is rethrown.
        if (options.outputBackings.empty()) throw;
        logger().warning(std::string("Output backings rejected (") + error.what() + "); retrying without them");
        // Clearing is permanent and reaches every copy, since options lives in the shared Arrays;
        // from then on readOutput uses only arrays from the result.
        options.outputBackings.clear();
        return model_->prediction(inputs, options);
    }
}

std::vector<float> Nemotron3Models::readOutput(const MLFeatureProvider& result, const std::string& name,
                                               const std::shared_ptr<MLMultiArray>& buffer,
                                               std::int64_t expectedCount) const {
    // The buffer stands in only while the model writes into it: a model that
    // declares no such output never fills it.
    const bool buffered = usesOutputBackings() && model_->modelDescription().outputDescriptionsByName.contains(name);
    const auto value = result.featureValue(name);
    // Prefers the array in the result, then the backing buffer when it stands in, and otherwise
    // fails as a missing output.
    const auto& array = value && value->multiArrayValue() ? value->multiArrayValue() : buffered ? buffer : nullptr;
    if (!array) throw Nemotron3Error::inferenceFailed("Missing " + name + " output");
    std::vector<float> values = floatsOf(*array);
    // More values than expected are accepted; fewer mean the output cannot cover the packed
    // frames.
    if (static_cast<std::int64_t>(values.size()) < expectedCount) {
        throw Nemotron3Error::inferenceFailed(name + " holds " + std::to_string(values.size()) +
                                              " values, fewer than its packed " + std::to_string(expectedCount));
    }
    return values;
}

Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, std::int64_t chunkLength,
                                             const Nemotron3StreamingState& state,
                                             const Nemotron3Config& config) const {
    // Checked before any copy, so an oversized state never reaches the input arrays.
    requireStateWithinCapacity(state, config);
    const auto start = Clock::now();
    Arrays& a = *arrays_;
    a.memoryOptimizer->optimizedCopy(chunk, *a.chunk, 0, true);
    a.memoryOptimizer->optimizedCopy(state.spkcache, *a.spkcache, 0, true);
    a.memoryOptimizer->optimizedCopy(state.fifo, *a.fifo, 0, true);
    // The lengths go through setValue as doubles into the int32 arrays.
    a.chunkLength->setValue(0, static_cast<double>(chunkLength));
    a.spkcacheLength->setValue(0, static_cast<double>(state.spkcacheLength));
    a.fifoLength->setValue(0, static_cast<double>(state.fifoLength));
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures(
        {{"chunk", a.chunk}, {"chunk_lengths", a.chunkLength}, {"spkcache", a.spkcache},
         {"spkcache_lengths", a.spkcacheLength}, {"fifo", a.fifo}, {"fifo_lengths", a.fifoLength}}));
    Output output;
    // Input preparation, prediction and readback are timed separately and returned for the
    // caller's profile.
    output.inputPrepSeconds = secondsSince(start);
    const auto predicted = Clock::now();
    const auto result = predict(inputs);
    output.predictSeconds = secondsSince(predicted);
    const auto readback = Clock::now();
    const std::int64_t packedFrames = config.packedFrames();
    output.predictions = readOutput(*result, "speaker_preds", a.preds, packedFrames * S);
    output.highResPredictions = readOutput(*result, "speaker_preds_10ms", a.hires, packedFrames * X * S);
    output.chunkEmbeddings = readOutput(*result, "chunk_pre_encode_embs", a.embs, config.chunkEncFrames() * D);
    // Rounds up, so a partial group of mel frames still counts as one encoder frame; for example,
    // chunkLength 2 x subsamplingFactor + 1 gives 3.
    output.chunkLength = (chunkLength + Nemotron3Config::subsamplingFactor - 1) / Nemotron3Config::subsamplingFactor;
    output.readbackSeconds = secondsSince(readback);
    return output;
}

Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, std::int64_t chunkLength,
                                                  const Nemotron3StreamingState& state,
                                                  const Nemotron3Config& config) const {
    Arrays& a = *arrays_;
    if (!a.packed || !a.attnBias || !a.outputMask || !preEncodeProjection_) {
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    }
    const std::int64_t frames = config.chunkEncFrames();
    // The chunk must hold chunkEncFrames x projectionRows values, and chunkLength must lie in 0
    // ... chunkMelFrames.
    if (static_cast<std::int64_t>(chunk.size()) < frames * projectionRows || chunkLength < 0 ||
        chunkLength > config.chunkMelFrames()) {
        throw Nemotron3Error::invalidState("a chunk of " + std::to_string(chunk.size()) + " values with " +
                                           std::to_string(chunkLength) + " valid frames does not fill " +
                                           std::to_string(config.chunkMelFrames()) + " mel frames");
    }
    requireStateWithinCapacity(state, config);
    const auto start = Clock::now();
    using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    // Reads the chunk in place as chunkEncFrames rows of projectionRows values, so each row stacks
    // subsamplingFactor consecutive mel frames.
    const Eigen::Map<const RowMajor> stacked(chunk.data(), frames, projectionRows);
    const Eigen::Map<const RowMajor> projection(preEncodeProjection_->data(), projectionRows, D);
    std::vector<float> projected(static_cast<std::size_t>(frames * D));
    // noalias lets Eigen write the product straight into `projected` with no temporary, since
    // `projected` is a separate buffer.
    Eigen::Map<RowMajor>(projected.data(), frames, D).noalias() = stacked * projection;

    const std::int64_t valid = (chunkLength + Nemotron3Config::subsamplingFactor - 1) /
                               Nemotron3Config::subsamplingFactor;
    // Example: a cache of 100 rows, a FIFO of 40 rows and 3 valid frames give 143 rows, and packed
    // positions from 143 on are padding.
    const std::int64_t rows = state.spkcacheLength + state.fifoLength + valid;
    auto packed = a.packed->storage<float>();
    // Rows are laid out as cache, then FIFO, then only the valid projected rows; the padded tail
    // of `projected` is left out.
    std::copy_n(state.spkcache.begin(), state.spkcacheLength * D, packed.begin());
    std::copy_n(state.fifo.begin(), state.fifoLength * D, packed.begin() + state.spkcacheLength * D);
    std::copy_n(projected.begin(), valid * D, packed.begin() + (state.spkcacheLength + state.fifoLength) * D);
    // Zeroing the tail keeps rows from an earlier, longer step out of this input.
    std::fill(packed.begin() + rows * D, packed.end(), 0.0F);
    auto bias = a.attnBias->storage<float>();
    auto mask = a.outputMask->storage<float>();
    // Every position is first reset to padding, so a shorter step does not inherit valid entries
    // from the previous one.
    std::fill(bias.begin(), bias.end(), emptyRowBias);
    std::fill(mask.begin(), mask.end(), 0.0F);
    // In the example above, bias 0 and mask 1 cover positions 0 to 142, while the remaining
    // positions keep emptyRowBias and mask 0.
    std::fill_n(bias.begin(), rows, 0.0F);
    std::fill_n(mask.begin(), rows, 1.0F);
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures(
        {{"packed", a.packed}, {"attn_bias", a.attnBias}, {"output_mask", a.outputMask}}));
    Output output;
    output.inputPrepSeconds = secondsSince(start);
    const auto predicted = Clock::now();
    const auto result = predict(inputs);
    output.predictSeconds = secondsSince(predicted);
    const auto readback = Clock::now();
    const std::int64_t packedFrames = config.packedFrames();
    output.predictions = readOutput(*result, "speaker_preds", a.preds, packedFrames * S);
    output.highResPredictions = readOutput(*result, "speaker_preds_10ms", a.hires, packedFrames * X * S);
    // Holds every projected row, including those past `valid`; chunkLength tells the caller how
    // many rows are valid.
    output.chunkEmbeddings = std::move(projected);
    output.chunkLength = valid;
    output.readbackSeconds = secondsSince(readback);
    return output;
}

}  // namespace tessaro

/*
 * Drives two stateful models that share one model state. A prefill function writes conditioning
 * rows into the per-layer key and value cache buffers in fixed-size windows. A generate function
 * returns one latent and an end-of-speech value per call and extends the cache by one position.
 * The engine tracks the cache position itself, under a mutex, and can zero, capture and restore
 * every layer's `k_cache`/`v_cache` buffer as raw half-precision bits. Capture and reset are how a
 * prefilled voice cache is reused between chunks. A float voice cache snapshot can also be
 * converted into this fp16 layout.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/dsp/HalfPrecision.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <algorithm>
#include <cstring>

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureDictionary;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {
namespace {

using namespace PocketTtsSynthesisSupport;

// Elements in one layer's key or value buffer: the full cache length times the embedding width.
// Zeroing and snapshot conversion produce buffers of this size.
constexpr std::int64_t bufferCount = std::int64_t{PocketTtsConstants::kvCacheMaxLen} * PocketTtsConstants::embeddingDim;
constexpr std::int64_t rowWidth = PocketTtsConstants::embeddingDim;
// Rows the prefill model takes per call; shorter batches are zero-padded up to it.
constexpr std::int64_t batchRows = PocketTtsConstants::condPrefillMaxTokens;
constexpr std::size_t latentDim = PocketTtsConstants::latentDim;

std::string keyName(int layer) { return "k_cache" + std::to_string(layer); }
std::string valueName(int layer) { return "v_cache" + std::to_string(layer); }

// A buffer is accepted only if it is float16 and its element count matches exactly; anything else
// becomes a `StateError` naming the buffer.
void validateBuffer(const MLMultiArray& buffer, const std::string& name, std::int64_t expectedCount) {
    if (buffer.dataType() != MLMultiArrayDataType::float16) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    if (buffer.count() != expectedCount) {
        throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, buffer.count());
    }
}

// Row-major means the last stride is 1 and each earlier stride is the product of the later
// dimensions. Shape [1,2,3,4] needs strides [24,12,4,1].
bool isContiguous(const MLShape& shape, const MLShape& strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t index = shape.size(); index-- > 0;) {
        if (strides[index] != expected) return false;
        expected *= shape[index];
    }
    return true;
}

// Element offsets of a rank-4 buffer in row-major index order; other ranks
// that are not contiguous have no defined walk and are refused.
template <class Visit>
void walkRank4(const MLMultiArray& buffer, const std::string& name, Visit visit) {
    const auto& shape = buffer.shape();
    const auto& strides = buffer.strides();
    // A rank-4 layout with padded strides is walked element by element. Shape [1,1,2,2] with
    // strides [8,8,4,1] maps indices 0–3 to offsets 0, 1, 4, 5.
    if (shape.size() != 4 || strides.size() != 4) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    std::size_t next = 0;
    for (std::int64_t i0 = 0; i0 < shape[0]; ++i0)
        for (std::int64_t i1 = 0; i1 < shape[1]; ++i1)
            for (std::int64_t i2 = 0; i2 < shape[2]; ++i2)
                for (std::int64_t i3 = 0; i3 < shape[3]; ++i3) {
                    visit(next++, i0 * strides[0] + i1 * strides[1] + i2 * strides[2] + i3 * strides[3]);
                }
}

std::shared_ptr<MLMultiArray> scalar(float value) { return floatArray({1}, std::span<const float>(&value, 1)); }

// The first `count` values, zero-filled past the end of `values`.
std::shared_ptr<MLMultiArray> padded(const MLShape& shape, std::span<const float> values, std::size_t count) {
    // Values longer than `count` are cut off; shorter ones leave trailing zeros.
    std::vector<float> filled(count, 0.0F);
    std::copy_n(values.begin(), std::min(count, values.size()), filled.begin());
    return floatArray(shape, filled);
}

}  // namespace

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
    return StateError(Case::stateBufferMismatch, std::move(name), expected, actual);
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
    return StateError(Case::unsupportedStateLayout, std::move(name), 0, 0);
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
    return StateError(Case::missingOutput, std::move(name), 0, 0);
}

// One model state is made here and shared by every prefill and generate call for the engine's
// lifetime.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)), mlState_(models_.generate->makeState()), layers_(layers) {}

// A float, because the models take the position as a float input.
float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

// Raw fp16 bits are copied in, and the source length must equal the buffer's element count.
// Contiguous buffers take a single `memcpy`. Strided ones must be rank 4.
void PocketTtsStateEngine::writeStateBuffer(std::span<const std::uint16_t> values, const std::string& name) {
    mlState_->withMultiArray(name, [&](MLMultiArray& buffer) {
        validateBuffer(buffer, name, static_cast<std::int64_t>(values.size()));
        auto* data = static_cast<std::uint16_t*>(buffer.dataPointer());
        if (isContiguous(buffer.shape(), buffer.strides())) {
            std::memcpy(data, values.data(), values.size_bytes());
            return;
        }
        walkRank4(buffer, name, [&](std::size_t index, std::int64_t offset) { data[offset] = values[index]; });
    });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) {
    std::vector<std::uint16_t> values;
    mlState_->withMultiArray(name, [&](MLMultiArray& buffer) {
        // Validated against the buffer's own count, so only the float16 type is really checked
        // here.
        validateBuffer(buffer, name, buffer.count());
        values.assign(static_cast<std::size_t>(buffer.count()), 0);
        const auto* data = static_cast<const std::uint16_t*>(buffer.dataPointer());
        if (isContiguous(buffer.shape(), buffer.strides())) {
            std::memcpy(values.data(), data, values.size() * sizeof(std::uint16_t));
            return;
        }
        walkRank4(buffer, name, [&](std::size_t index, std::int64_t offset) { values[index] = data[offset]; });
    });
    return values;
}

// Clears every layer's keys and values and rewinds the position to 0.
void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    const std::vector<std::uint16_t> zeros(bufferCount, 0);
    for (int layer = 0; layer < layers_; ++layer) {
        writeStateBuffer(zeros, keyName(layer));
        writeStateBuffer(zeros, valueName(layer));
    }
    position_ = 0;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (int layer = 0; layer < layers_; ++layer) {
        snapshot.kBuffers.push_back(readStateBuffer(keyName(layer)));
        snapshot.vBuffers.push_back(readStateBuffer(valueName(layer)));
    }
    snapshot.position = position_;
    return snapshot;
}

// Snapshot layers beyond the model's count are ignored; fewer layers throw. A size mismatch
// part-way leaves earlier layers already overwritten and the position unchanged.
void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const auto layers = static_cast<std::size_t>(layers_);
    if (snapshot.kBuffers.size() < layers || snapshot.vBuffers.size() < layers) {
        throw processingFailed("state snapshot has " +
                               std::to_string(std::min(snapshot.kBuffers.size(), snapshot.vBuffers.size())) +
                               " layers, expected " + std::to_string(layers_));
    }
    for (std::size_t layer = 0; layer < layers; ++layer) {
        writeStateBuffer(snapshot.kBuffers[layer], keyName(static_cast<int>(layer)));
        writeStateBuffer(snapshot.vBuffers[layer], valueName(static_cast<int>(layer)));
    }
    position_ = snapshot.position;
}

void PocketTtsStateEngine::prefill(std::span<const float> flatConditioning, int tokenCount) {
    std::lock_guard lock(mutex_);
    // Capacity is checked once for the whole token count, before any batch runs.
    if (tokenCount < 1) return;
    PocketTtsSynthesizer::validateKVCacheCapacity(static_cast<std::int64_t>(position_), tokenCount);
    for (std::int64_t offset = 0; offset < tokenCount;) {
        // Rows go in windows of at most `batchRows`, with `valid_len` telling the model how many
        // rows are real. `batchRows + 3` tokens take two calls, the second with valid_len 3.
        const std::int64_t batch = std::min<std::int64_t>(tokenCount - offset, batchRows);
        // The start is clamped, so conditioning shorter than the tokens claim yields an empty
        // span. The missing rows are then sent as zeros instead of reading out of range.
        const auto start = std::min(flatConditioning.size(), static_cast<std::size_t>(offset * rowWidth));
        const auto rows = flatConditioning.subspan(start);
        // Only the batch's own rows are copied; the rest of the window stays zero.
        const auto conditioning = padded({1, batchRows, rowWidth},
                                         rows.first(std::min(rows.size(), static_cast<std::size_t>(batch * rowWidth))),
                                         static_cast<std::size_t>(batchRows * rowWidth));
        const MLDictionaryFeatureProvider inputs(MLFeatureDictionary{
            {"conditioning", MLFeatureValue(conditioning)},
            {"valid_len", MLFeatureValue(scalar(static_cast<float>(batch)))},
            {"position", MLFeatureValue(scalar(position_))}});
        const auto outputs = models_.prefill->prediction(inputs, *mlState_);
        const auto reported = multiArrayOutput(*outputs, "new_position");
        // The model's reported `new_position` is preferred. Without it, the position advances by
        // the batch size.
        position_ = reported ? static_cast<float>(reported->value(0)) : position_ + static_cast<float>(batch);
        offset += batch;
    }
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(std::span<const float> sequence,
                                                                std::span<const float> noise) {
    std::lock_guard lock(mutex_);
    // The cache must have room for this one frame.
    PocketTtsSynthesizer::validateKVCacheCapacity(static_cast<std::int64_t>(position_), 1);
    const MLDictionaryFeatureProvider inputs(MLFeatureDictionary{
        {"sequence", MLFeatureValue(padded({1, 1, latentDim}, sequence, latentDim))},
        {"latent_init", MLFeatureValue(padded({1, latentDim}, noise, latentDim))},
        {"position", MLFeatureValue(scalar(position_))}});
    const auto outputs = models_.generate->prediction(inputs, *mlState_);
    const auto latent = multiArrayOutput(*outputs, "latent_final");
    if (!latent) throw StateError::missingOutput("latent_final");
    const auto eos = multiArrayOutput(*outputs, "is_eos");
    if (!eos) throw StateError::missingOutput("is_eos");
    // The position advances only after both outputs are found, so a missing output leaves it
    // unchanged.
    position_ += 1;
    return {PocketTtsSynthesizer::readFloatArray(*latent, latentDim, "latent_final"), static_cast<float>(eos->value(0))};
}

// Each float layer holds `seqLen` rows of keys followed by `seqLen` rows of values. With seqLen
// 10, keys are cache[0, 10·rowWidth) and values the next 10·rowWidth floats. A negative seqLen
// counts as 0.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                      int layers) {
    const auto count = static_cast<int>(snapshot.layers.size());
    if (count != layers) {
        throw processingFailed("voice snapshot layer count " + std::to_string(count) + " != model layer count " +
                               std::to_string(layers));
    }
    if (layers < 1) throw processingFailed("voice snapshot has no layers");
    const std::int64_t sequence = snapshot.cacheSeqLen;
    if (sequence > PocketTtsConstants::kvCacheMaxLen) {
        throw processingFailed("voice snapshot seqLen " + std::to_string(sequence) + " exceeds capacity " +
                               std::to_string(PocketTtsConstants::kvCacheMaxLen));
    }
    const auto half = static_cast<std::size_t>(std::max<std::int64_t>(sequence, 0) * rowWidth);
    Fp16Snapshot converted;
    for (int layer = 0; layer < layers; ++layer) {
        const auto& cache = snapshot.layers[static_cast<std::size_t>(layer)].cache;
        if (cache.size() != 2 * half) {
            throw processingFailed("voice snapshot layer " + std::to_string(layer) + " has " +
                                   std::to_string(cache.size()) + " floats, expected " + std::to_string(2 * half));
        }
        // The same loop fills the key buffers from the first half and the value buffers from the
        // second. Each is zero-padded to the full cache length.
        for (auto* buffers : {&converted.kBuffers, &converted.vBuffers}) {
            const std::size_t from = buffers == &converted.kBuffers ? 0 : half;
            std::vector<std::uint16_t> bits(bufferCount, 0);
            platform::dsp::HalfPrecision::floatToHalf(cache.data() + from, bits.data(), half);
            buffers->push_back(std::move(bits));
        }
    }
    // The position comes from the first layer's offset, not from `cacheSeqLen`.
    converted.position = static_cast<float>(snapshot.layers.front().offset);
    return converted;
}

}  // namespace tessaro

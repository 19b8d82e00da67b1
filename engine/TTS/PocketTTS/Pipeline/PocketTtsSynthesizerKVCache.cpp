/*
 * Builds, copies, checks and advances the per-layer cache state that the PocketTTS models read as
 * inputs and return as outputs on each call. A state starts either empty or from a voice snapshot.
 * It is then prefilled with a bos embedding, voice prompt rows and text embeddings, either one
 * token per call to the step model or in fixed-size windows through a separate prefill model. Each
 * call checks capacity against the shared position counter, passes every layer's cache and
 * position as named inputs, and swaps the returned arrays into the state. A layer's keys and
 * values are held either in one fused array or in two separate arrays.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include "engine/Shared/MLMultiArrayExtensions.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ml/MLModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {
namespace {

using namespace PocketTtsSynthesisSupport;

constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
// Floats per cache position, the product of the last two cache dimensions, so n positions span n ×
// positionWidth floats.
constexpr std::int64_t positionWidth = 16 * 64;
constexpr std::size_t embeddingDim = PocketTtsConstants::embeddingDim;

using Arrays = std::vector<PocketTtsSynthesizer::Array>;

// A one-element float32 array used both for per-layer position counters and for the prefill
// valid_len input.
PocketTtsSynthesizer::Array positionArray(double value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    array->setValue(0, value);
    return array;
}

// In the split layout, keys and values each get their own [1, capacity, 16, 64] array. The fused
// layout stacks them on a leading dimension of 2, keys first and values at float offset capacity ×
// positionWidth.
MLShape cacheShape(bool splitKV) {
    return splitKV ? MLShape{1, capacity, 16, 64} : MLShape{2, 1, capacity, 16, 64};
}

// Only a shortfall throws; vectors longer than the layer count are accepted and their extra
// entries are ignored.
void requireLayers(const Arrays& arrays, std::size_t layers, std::string_view what) {
    if (arrays.size() < layers) {
        throw processingFailed("PocketTTS KV cache state has " + std::to_string(arrays.size()) + " " +
                               std::string(what) + " arrays for " + std::to_string(layers) + " layers");
    }
}

void requireKeys(const std::vector<std::string>& keys, std::size_t layers, std::string_view what) {
    if (keys.size() < layers) {
        throw processingFailed("PocketTTS layer keys name " + std::to_string(keys.size()) + " " + std::string(what) +
                               " outputs for " + std::to_string(layers) + " layers");
    }
}

// What a model call for these keys needs of the state, checked before the call.
void requireStateFor(const PocketTtsSynthesizer::KVCacheState& state, const PocketTtsLayerKeys& keys) {
    // The layer count is taken from the cache output keys, and the position keys, value-cache keys
    // and every state vector must cover at least that many layers.
    const std::size_t layers = keys.cacheKeys.size();
    requireKeys(keys.positionKeys, layers, "position");
    if (keys.vCacheKeys) requireKeys(*keys.vCacheKeys, layers, "value-cache");
    requireLayers(state.caches, layers, "cache");
    requireLayers(state.positions, layers, "position");
    if (state.vCaches) requireLayers(*state.vCaches, layers, "value-cache");
}

// A counter read through its type and strides, truncated toward zero.
std::int64_t counterValue(const MLMultiArray& counter) {
    if (counter.count() < 1) throw processingFailed("PocketTTS KV cache position counter is empty");
    // For example, 3.9 reads as 3 and -2.5 as -2. Negative positions pass here and are rejected
    // later by validateKVCacheCapacity.
    const double value = std::trunc(counter.value(0));
    // The bound keeps the value within 32-bit int range, so the int cast in kvCachePosition cannot
    // overflow.
    if (!std::isfinite(value) || std::fabs(value) > 2147483647.0) {
        throw processingFailed("PocketTTS KV cache position counter is not a valid position");
    }
    return static_cast<std::int64_t>(value);
}

// copyData writes every element, so the copy is not zeroed first.
PocketTtsSynthesizer::Array cloneArray(const MLMultiArray& source) {
    auto copy = MLMultiArray::makeForOverwrite(source.shape(), source.dataType());
    copyData(*copy, source);
    return copy;
}

Arrays cloneArrays(const Arrays& arrays) {
    Arrays copies;
    copies.reserve(arrays.size());
    for (const auto& array : arrays) copies.push_back(cloneArray(*array));
    return copies;
}

// Each embedding must be exactly embeddingDim floats, because both prefill paths slice and
// concatenate embeddings at that width.
void requireEmbeddingWidths(const std::vector<std::vector<float>>& textEmbeddings) {
    for (const auto& embedding : textEmbeddings) {
        if (embedding.size() != embeddingDim) {
            throw processingFailed("text embedding has " + std::to_string(embedding.size()) +
                                   " floats, expected 1024");
        }
    }
}

std::shared_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLModel& model,
                                                         PocketTtsSynthesizer::Features inputs) {
    return model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
}

}  // namespace

// Split layout creates a key array and a value array per layer, while fused layout creates one
// array. Every position counter starts at 0.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::emptyKVCacheState(int layers, bool splitKV) {
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (int layer = 0; layer < layers; ++layer) {
        state.caches.push_back(MLMultiArray::make(cacheShape(splitKV), MLMultiArrayDataType::float32));
        if (splitKV) state.vCaches->push_back(MLMultiArray::make(cacheShape(true), MLMultiArrayDataType::float32));
        state.positions.push_back(positionArray(0));
    }
    return state;
}

PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::kvCacheStateFromSnapshot(
    const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV) {
    // The layer count must match exactly, unlike the at-least checks used elsewhere.
    if (snapshot.layers.size() != static_cast<std::size_t>(layers)) {
        throw processingFailed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) +
                               " != model layer count " + std::to_string(layers));
    }
    if (snapshot.cacheSeqLen > capacity) {
        throw processingFailed("voice snapshot seqLen " + std::to_string(snapshot.cacheSeqLen) +
                               " exceeds model capacity 512");
    }
    // A negative cacheSeqLen is clamped to 0. For example, cacheSeqLen 3 gives half = 3 × 1024 =
    // 3072 with positionWidth 1024, so the layer must hold 6144 floats: keys first, then values.
    const auto half = static_cast<std::size_t>(std::max<std::int64_t>(snapshot.cacheSeqLen, 0) * positionWidth);
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (std::size_t layer = 0; layer < snapshot.layers.size(); ++layer) {
        const auto& cache = snapshot.layers[layer].cache;
        if (cache.size() != 2 * half) {
            throw processingFailed("voice snapshot layer " + std::to_string(layer) + " has " +
                                   std::to_string(cache.size()) + " floats, expected " + std::to_string(2 * half));
        }
        // Only the first cacheSeqLen positions are written, and the rest of each array keeps
        // whatever make produced. The copies treat dataPointer as a contiguous float buffer in
        // shape order.
        const std::size_t bytes = half * sizeof(float);
        auto keys = MLMultiArray::make(cacheShape(splitKV), MLMultiArrayDataType::float32);
        auto* keyData = static_cast<float*>(keys->dataPointer());
        if (bytes > 0) std::memcpy(keyData, cache.data(), bytes);
        if (splitKV) {
            auto values = MLMultiArray::make(cacheShape(true), MLMultiArrayDataType::float32);
            if (bytes > 0) std::memcpy(values->dataPointer(), cache.data() + half, bytes);
            state.vCaches->push_back(std::move(values));
        } else if (bytes > 0) {
            // In the fused layout, the values go to the start of the second slice of the leading
            // dimension.
            std::memcpy(keyData + capacity * positionWidth, cache.data() + half, bytes);
        }
        state.caches.push_back(std::move(keys));
        // Each layer gets its own offset from the snapshot, and kvCachePosition later requires all
        // of these offsets to agree.
        state.positions.push_back(positionArray(static_cast<double>(snapshot.layers[layer].offset)));
    }
    return state;
}

// Every array is copied element by element, so the copy shares no array with the source and the
// value caches stay absent when the source has none.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::cloneKVCacheState(const KVCacheState& state) {
    KVCacheState copy;
    copy.caches = cloneArrays(state.caches);
    if (state.vCaches) copy.vCaches = cloneArrays(*state.vCaches);
    copy.positions = cloneArrays(state.positions);
    return copy;
}

// All layers must hold the same position, because capacity is checked once per call for the whole
// model.
int PocketTtsSynthesizer::kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty()) throw processingFailed("PocketTTS KV cache state has no position counters");
    const std::int64_t position = counterValue(*state.positions.front());
    for (const auto& counter : state.positions) {
        if (counterValue(*counter) != position) {
            throw processingFailed("PocketTTS KV cache layer positions are inconsistent");
        }
    }
    return static_cast<int>(position);
}

void PocketTtsSynthesizer::validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
    // currentPosition is bounded first and the check is written as a subtraction, so a huge
    // additionalPositions cannot overflow. For example, at position capacity − 1 one more position
    // fits and two do not.
    if (currentPosition >= 0 && currentPosition <= capacity && additionalPositions >= 0 &&
        capacity - currentPosition >= additionalPositions) {
        return;
    }
    throw processingFailed("PocketTTS KV cache capacity exceeded: position " + std::to_string(currentPosition) +
                           ", requested " + std::to_string(additionalPositions) +
                           " additional position(s), capacity 512");
}

PocketTtsSynthesizer::Array PocketTtsSynthesizer::createConditioningToken(std::span<const float> source,
                                                                          std::size_t offset, std::size_t dim) {
    // The offset is checked against the size before the remainder is taken, so offset + dim is
    // never computed and cannot wrap.
    if (offset > source.size() || source.size() - offset < dim) {
        throw processingFailed("conditioning source has " + std::to_string(source.size()) + " floats, expected " +
                               std::to_string(offset) + " + " + std::to_string(dim));
    }
    return floatArray({1, 1, static_cast<std::int64_t>(dim)}, source.subspan(offset, dim));
}

// Input names depend on whether the state holds value caches: k_cache/v_cache per layer in the
// split layout, cache in the fused layout, and position in both. insert_or_assign overwrites any
// earlier entries.
void PocketTtsSynthesizer::addCacheInputs(Features& inputs, const KVCacheState& state, std::size_t layers) {
    requireLayers(state.caches, layers, "cache");
    requireLayers(state.positions, layers, "position");
    if (state.vCaches) requireLayers(*state.vCaches, layers, "value-cache");
    for (std::size_t layer = 0; layer < layers; ++layer) {
        const std::string index = std::to_string(layer);
        if (state.vCaches) {
            inputs.insert_or_assign("k_cache" + index, MLFeatureValue(state.caches[layer]));
            inputs.insert_or_assign("v_cache" + index, MLFeatureValue((*state.vCaches)[layer]));
        } else {
            inputs.insert_or_assign("cache" + index, MLFeatureValue(state.caches[layer]));
        }
        inputs.insert_or_assign("position" + index, MLFeatureValue(state.positions[layer]));
    }
}

// Each layer's arrays are replaced by the model's output arrays rather than written into. A
// missing output throws after earlier layers have already been replaced, which leaves the state
// partly updated.
void PocketTtsSynthesizer::extractCacheOutputs(const platform::ml::MLFeatureProvider& outputs, KVCacheState& state,
                                               const PocketTtsLayerKeys& layerKeys, std::string_view modelLabel) {
    requireStateFor(state, layerKeys);
    const std::string label(modelLabel);
    const auto required = [&](const std::string& key, const char* kind) {
        auto array = multiArrayOutput(outputs, key);
        if (!array) throw processingFailed("Missing " + label + " " + kind + " output: " + key);
        return array;
    };
    for (std::size_t layer = 0; layer < layerKeys.cacheKeys.size(); ++layer) {
        auto cache = required(layerKeys.cacheKeys[layer], "cache");
        auto position = required(layerKeys.positionKeys[layer], "position");
        state.caches[layer] = std::move(cache);
        state.positions[layer] = std::move(position);
        // When the keys name value-cache outputs, each one is fetched and required, but it is
        // stored only if the state holds value caches.
        if (!layerKeys.vCacheKeys) continue;
        auto values = required((*layerKeys.vCacheKeys)[layer], "v-cache");
        if (state.vCaches) (*state.vCaches)[layer] = std::move(values);
    }
}

void PocketTtsSynthesizer::runCondStep(std::span<const float> source, std::size_t index, KVCacheState& state,
                                       const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    // Row index of the source is read, so index 2 takes floats 2048 to 3071. A short source throws
    // before any capacity check.
    auto token = createConditioningToken(source, index * embeddingDim, embeddingDim);
    validateKVCacheCapacity(kvCachePosition(state), 1);
    requireStateFor(state, layerKeys);
    Features inputs{{"conditioning", MLFeatureValue(std::move(token))}};
    addCacheInputs(inputs, state, layerKeys.cacheKeys.size());
    extractCacheOutputs(*predict(model, std::move(inputs)), state, layerKeys, "cond_step");
}

void PocketTtsSynthesizer::runCondPrefill(std::span<const float> flatConditioning, int tokenCount,
                                          KVCacheState& state, const platform::ml::MLModel& model,
                                          const PocketTtsLayerKeys& layerKeys) {
    // A non-positive count returns before any check or model call.
    if (tokenCount < 1) return;
    // Capacity is checked once for all tokens, so a prefill never stops partway through because
    // the cache is full.
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    requireStateFor(state, layerKeys);
    constexpr std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;
    // Input is sent in windows of condPrefillMaxTokens. For example, window + 3 tokens make two
    // calls: one with valid_len window, then one with valid_len 3 and the remaining rows zeroed.
    for (std::int64_t offset = 0; offset < tokenCount;) {
        const std::int64_t rows = std::min<std::int64_t>(tokenCount - offset, window);
        // Only the rows past the given values are zeroed: the others are copied over.
        auto conditioning = MLMultiArray::makeForOverwrite({1, window, PocketTtsConstants::embeddingDim},
                                                           MLMultiArrayDataType::float32);
        auto* data = static_cast<float*>(conditioning->dataPointer());
        const auto start = static_cast<std::size_t>(offset) * embeddingDim;
        std::size_t count = 0;
        // If flatConditioning holds fewer floats than rows × embeddingDim from start onward, the
        // missing rows are zero-filled by the fill below.
        if (start < flatConditioning.size()) {
            count = std::min(flatConditioning.size() - start, static_cast<std::size_t>(rows) * embeddingDim);
            std::memcpy(data, flatConditioning.data() + start, count * sizeof(float));
        }
        std::fill(data + count, data + static_cast<std::size_t>(conditioning->count()), 0.0F);
        Features inputs{{"conditioning", MLFeatureValue(std::move(conditioning))},
                        {"valid_len", MLFeatureValue(positionArray(static_cast<double>(rows)))}};
        addCacheInputs(inputs, state, layerKeys.cacheKeys.size());
        extractCacheOutputs(*predict(model, std::move(inputs)), state, layerKeys, "cond_prefill");
        offset += rows;
    }
}

PocketTtsSynthesizer::FlowLMStepResult PocketTtsSynthesizer::runFlowLMStep(const Array& sequence, const Array& bosEmb,
                                                                           KVCacheState& state,
                                                                           const platform::ml::MLModel& model,
                                                                           const PocketTtsLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    if (!layerKeys.transformerOut || !layerKeys.eosLogit) {
        throw processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    }
    requireStateFor(state, layerKeys);
    Features inputs{{"sequence", MLFeatureValue(sequence)}};
    // bos_emb is passed only in the fused layout.
    if (!layerKeys.vCacheKeys) inputs.insert_or_assign("bos_emb", MLFeatureValue(bosEmb));
    addCacheInputs(inputs, state, layerKeys.cacheKeys.size());
    const auto outputs = predict(model, std::move(inputs));
    auto transformerOut = multiArrayOutput(*outputs, *layerKeys.transformerOut);
    if (!transformerOut) throw processingFailed("Missing flowlm_step transformer output");
    const auto eos = multiArrayOutput(*outputs, *layerKeys.eosLogit);
    if (!eos) throw processingFailed("Missing flowlm_step EOS logit");
    // The EOS value is read before extractCacheOutputs, so a missing or malformed EOS output
    // throws without changing the cache state.
    const float eosLogit = readFloatArray(*eos, 1, *layerKeys.eosLogit).front();
    extractCacheOutputs(*outputs, state, layerKeys, "flowlm_step");
    return {std::move(transformerOut), eosLogit};
}

PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::prefillKVCache(
    const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
    const std::optional<std::vector<float>>& bosBeforeVoice, const platform::ml::MLModel& model,
    const PocketTtsLayerKeys& layerKeys, const platform::ml::MLModel& prefillModel,
    const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    const int layers = static_cast<int>(layerKeys.cacheKeys.size());
    const bool splitKV = layerKeys.vCacheKeys.has_value();
    // The fast path needs both the flag and the prefill model's keys; without the keys it falls
    // back to per-token steps.
    const bool fast = useFastPrefill && prefillLayerKeys.has_value();
    requireEmbeddingWidths(textEmbeddings);
    KVCacheState state;
    // A snapshot already contains the voice prefix, so the bos embedding and the prompt rows are
    // skipped.
    if (voiceData.cacheSnapshot) {
        state = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, splitKV);
    } else {
        state = emptyKVCacheState(layers, splitKV);
        if (voiceData.promptLength >= 1) {
            if (!bosBeforeVoice) {
                throw processingFailed(
                    "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the "
                    "language pack to get constants_bin/bos_before_voice.bin.");
            }
            if (bosBeforeVoice->size() != embeddingDim) {
                throw processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                       " floats, expected 1024");
            }
            const auto promptLength = static_cast<std::size_t>(voiceData.promptLength);
            // audioPrompt may be longer than needed; only its first promptLength rows are used.
            if (voiceData.audioPrompt.size() / embeddingDim < promptLength) {
                throw processingFailed("voice prompt has " + std::to_string(voiceData.audioPrompt.size()) +
                                       " floats, expected " + std::to_string(voiceData.promptLength) + " × 1024");
            }
            const std::span<const float> prompt(voiceData.audioPrompt.data(), promptLength * embeddingDim);
            if (fast) {
                // The bos embedding comes first. For example, promptLength 4 gives 5 × 1024 floats
                // in 5 tokens, the same order the slow path steps through one call at a time.
                std::vector<float> flat(*bosBeforeVoice);
                flat.insert(flat.end(), prompt.begin(), prompt.end());
                runCondPrefill(flat, static_cast<int>(promptLength + 1), state, prefillModel, *prefillLayerKeys);
            } else {
                runCondStep(*bosBeforeVoice, 0, state, model, layerKeys);
                for (std::size_t row = 0; row < promptLength; ++row) runCondStep(prompt, row, state, model, layerKeys);
            }
        }
    }
    prefillText(textEmbeddings, state, model, layerKeys, prefillModel, prefillLayerKeys, useFastPrefill);
    return state;
}

void PocketTtsSynthesizer::prefillText(const std::vector<std::vector<float>>& textEmbeddings, KVCacheState& state,
                                       const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                       const platform::ml::MLModel& prefillModel,
                                       const std::optional<PocketTtsLayerKeys>& prefillLayerKeys,
                                       bool useFastPrefill) {
    requireEmbeddingWidths(textEmbeddings);
    // An empty text list skips the fast path, which would otherwise call runCondPrefill with a
    // count of 0.
    if (useFastPrefill && prefillLayerKeys && !textEmbeddings.empty()) {
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * embeddingDim);
        for (const auto& embedding : textEmbeddings) flat.insert(flat.end(), embedding.begin(), embedding.end());
        runCondPrefill(flat, static_cast<int>(textEmbeddings.size()), state, prefillModel, *prefillLayerKeys);
    } else {
        for (const auto& embedding : textEmbeddings) runCondStep(embedding, 0, state, model, layerKeys);
    }
    // The log line reads only the first layer's counter; agreement between layers is checked
    // elsewhere by kvCachePosition.
    if (state.positions.empty()) throw processingFailed("PocketTTS KV cache state has no position counters");
    logger().info("KV cache prefilled to position " + std::to_string(counterValue(*state.positions.front())));
}

}  // namespace tessaro

/*
 * Runs one text-to-speech pass through three models. It checks topK and the speaker, reads that
 * speaker's reference JSON, builds the prompt ids and runs the prefill model once over them. The
 * prefill's key and value caches are copied layer by layer into a fresh decode state, which must
 * happen before the first decode step. The loop then draws one token at a time with temperature
 * top-k sampling and feeds it back through the same state and reused input arrays, until the
 * end-of-speech token or the context limit. The speech codes among the drawn tokens go to the
 * codec model in one call.
 */
#include "engine/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"
#include "engine/TTS/NeuTts/NeuTtsConstants.hpp"
#include "engine/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/dsp/HalfPrecision.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tessaro {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace HalfPrecision = platform::dsp::HalfPrecision;
using Clock = std::chrono::steady_clock;

// Looked up by its text in the tokenizer. Its id ends the loop, and it is barred from draws until
// minNewTokens tokens exist.
constexpr std::string_view endOfSpeech = "<|SPEECH_GENERATION_END|>";
// Elements in one layer of a cache; layer i starts at i × layerElements in both kv_k and kv_v.
constexpr std::int64_t layerElements = NeuTtsConstants::layerStateElements;

// The steady clock is used so that changes to the wall clock do not distort the timings.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Counts the elements the storage really holds: byte count divided by element size, so 2,097,152
// bytes of float16 give 1,048,576. A null data pointer counts as 0, which makes every later size
// check fail instead of reading.
std::size_t storageElements(const MLMultiArray& array) {
    return array.dataPointer() == nullptr ? 0 : array.byteCount() / platform::ml::elementSize(array.dataType());
}

// Float32 or float16 with the whole 28-layer cache inside its storage.
void checkCache(const MLMultiArray& cache, const std::string& name) {
    // The whole cache is checked once, before any layer is copied, so a short buffer fails before
    // the state is partly written.
    const auto type = cache.dataType();
    const bool floating = type == MLMultiArrayDataType::float32 || type == MLMultiArrayDataType::float16;
    const auto needed = static_cast<std::size_t>(NeuTtsConstants::layerCount * layerElements);
    if (!floating || storageElements(cache) < needed) throw NeuTtsSynthesizer::SynthesisError::missingOutput(name);
}

// Copies one layer's slice of a prefill cache into the float16 state tensor called name. A float16
// source is copied byte for byte, and a float32 source is narrowed to half precision. A wrong
// tensor type, a short tensor and a missing tensor all raise the same missingOutput error.
void copyLayer(platform::ml::MLState& state, const std::string& name, const MLMultiArray& cache,
               std::int64_t layer) {
    const auto fail = [&] { return NeuTtsSynthesizer::SynthesisError::missingOutput(name); };
    try {
        state.withMultiArray(name, [&](MLMultiArray& tensor) {
            if (tensor.dataType() != MLMultiArrayDataType::float16 ||
                storageElements(tensor) < static_cast<std::size_t>(layerElements)) {
                throw fail();
            }
            auto* target = static_cast<std::uint16_t*>(tensor.dataPointer());
            const auto begin = static_cast<std::size_t>(layer * layerElements);
            const auto count = static_cast<std::size_t>(layerElements);
            if (cache.dataType() == MLMultiArrayDataType::float16) {
                std::memcpy(target, static_cast<const std::uint16_t*>(cache.dataPointer()) + begin,
                            count * sizeof(std::uint16_t));
            } else {
                HalfPrecision::floatToHalf(static_cast<const float*>(cache.dataPointer()) + begin, target, count);
            }
        });
    } catch (const platform::ml::MLError&) {
        throw fail();  // no such state tensor
    }
}

// Null when the output is absent or yields no array; callers turn null into missingOutput.
std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::shared_ptr<MLMultiArray> int32Array(const platform::ml::MLShape& shape) {
    return MLMultiArray::make(shape, MLMultiArrayDataType::int32);
}

// The file path is passed along so that decoding errors name the file.
NeuTtsPrompt::SpeakerReference readReference(const std::filesystem::path& file) {
    return NeuTtsPrompt::SpeakerReference::decode(platform::foundation::FileSystem::readFile(file), file.string());
}

// Only ReferenceDecodingError is rewrapped, with the reference file's path in front. PromptError
// passes through unchanged.
std::vector<std::int64_t> promptIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                    const NeuTtsPrompt::SpeakerReference& reference, std::string_view emotion,
                                    const std::filesystem::path& file) {
    try {
        return NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
    } catch (const NeuTtsPrompt::ReferenceDecodingError& error) {
        throw NeuTtsPrompt::ReferenceDecodingError("Speaker reference " + file.string() + ": " + error.what());
    }
}

// The prefill's last-position logits and both whole caches. The caches are needed only until
// seedState has copied them.
struct Prefill {
    std::vector<float> logits;
    std::shared_ptr<MLMultiArray> kvK;
    std::shared_ptr<MLMultiArray> kvV;
};

// The ids fill the front of the fixed prefillLength window and are narrowed to int32. input_len
// tells the model how many of them are real.
Prefill runPrefill(const platform::ml::MLModel& model, const std::vector<std::int64_t>& ids) {
    auto inputIds = int32Array({1, NeuTtsConstants::prefillLength});
    std::copy(ids.begin(), ids.end(), inputIds->storage<std::int32_t>().begin());
    auto inputLength = int32Array({1});
    inputLength->storage<std::int32_t>()[0] = static_cast<std::int32_t>(ids.size());
    const MLDictionaryFeatureProvider inputs(
        platform::ml::multiArrayFeatures({{"input_ids", inputIds}, {"input_len", inputLength}}));
    const auto outputs = model.prediction(inputs);
    auto logits = outputArray(*outputs, "logits_last");
    auto kvK = outputArray(*outputs, "kv_k");
    auto kvV = outputArray(*outputs, "kv_v");
    if (!logits || !kvK || !kvV) throw NeuTtsSynthesizer::SynthesisError::missingOutput("logits_last/kv_k/kv_v");
    return {NeuTtsSynthesizer::floatBuffer(*logits), std::move(kvK), std::move(kvV)};
}

// The slot order is kept as filled: the draw walks it.
struct Slot {
    // An id of -1 marks an empty slot. Its −∞ value lets any finite logit replace it and gives it
    // zero weight in the draw.
    std::int64_t id = -1;
    float value = -std::numeric_limits<float>::infinity();
};

// Keeps the k largest logits in unsorted slots by overwriting the current lowest slot. For logits
// [3, 1, 4, 1, 5] with k = 2, the slots end as [{4, 5}, {2, 4}]. The slot count is k clamped to
// the logit count, but never below 1. Empty logits therefore give one empty slot.
std::vector<Slot> topSlots(std::span<const float> logits, std::int64_t k, std::optional<std::int64_t> excluding) {
    // Slots beyond the logits' count would stay empty and weigh nothing.
    const auto count = std::max<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(k), logits.size()), 1);
    std::vector<Slot> slots(count);
    std::size_t lowest = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float logit = logits[i];
        // The strict comparison keeps the earlier of equal logits and never admits NaN. An empty
        // optional never equals i, so nothing is skipped unless an id is excluded.
        if (!(logit > slots[lowest].value) || static_cast<std::int64_t>(i) == excluding) continue;
        slots[lowest] = {static_cast<std::int64_t>(i), logit};
        // The lowest slot is found again after each replacement, which costs k steps per accepted
        // logit.
        lowest = 0;  // the first of equal smallest values
        for (std::size_t slot = 1; slot < slots.size(); ++slot) {
            if (slots[slot].value < slots[lowest].value) lowest = slot;
        }
    }
    return slots;
}

}  // namespace

NeuTtsSynthesizer::SynthesisError::SynthesisError(Case errorCase, std::string name, std::string description)
    : case_(errorCase), name_(std::move(name)), description_(std::move(description)) {}

// name() keeps the bare output name, and what() gets the full sentence.
NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::missingOutput(std::string name) {
    auto description = "Model output '" + name + "' missing or has unexpected type";
    return {Case::missingOutput, std::move(name), std::move(description)};
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::noSpeechGenerated() {
    return {Case::noSpeechGenerated, "", "The language model produced no speech tokens"};
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker,
                                                        std::string_view emotion, float temperature,
                                                        std::int64_t topK, std::uint64_t seed) const {
    // This check comes before any file is read, so a bad topK never touches the disk.
    if (topK < 1) throw std::invalid_argument("topK must be at least 1, not " + std::to_string(topK));
    const auto& speakers = NeuTtsConstants::speakers;
    // Only listed speakers pass, so the reference path below is built from a known name only.
    if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end()) {
        throw NeuTtsPrompt::PromptError::unknownSpeaker(std::string(speaker));
    }
    const auto& tokenizer = *models_.tokenizer;
    const auto referenceFile = models_.repoDir / "samples" / (std::string(speaker) + ".json");
    const auto ids = promptIds(tokenizer, text, readReference(referenceFile), emotion, referenceFile);
    // Looked up after the prompt is built, so prompt errors are reported first.
    const auto endId = tokenizer.tokenId(endOfSpeech);
    if (!endId) throw NeuTtsPrompt::PromptError::missingSpecialToken(std::string(endOfSpeech));

    Result result;
    const auto prefillStart = Clock::now();
    auto prefill = runPrefill(*models_.prefill, ids);
    result.prefillSeconds = secondsSince(prefillStart);

    // A new state for each call keeps separate syntheses from sharing a cache.
    const auto state = models_.decode->makeState();
    seedState(*state, *prefill.kvK, *prefill.kvV);
    // The state now holds its own float16 copy, so the prefill arrays are released before
    // decoding.
    prefill.kvK.reset();
    prefill.kvV.reset();

    const auto decodeStart = Clock::now();
    SplitMix64 rng(seed);
    std::vector<float> logits = std::move(prefill.logits);
    // Built once. Each step writes its token and position into these arrays' storage and then
    // predicts with stepInputs.
    auto inputId = int32Array({1, 1});
    auto currentLength = int32Array({1});
    const MLDictionaryFeatureProvider stepInputs(
        platform::ml::multiArrayFeatures({{"input_id", inputId}, {"cur_len", currentLength}}));
    std::vector<std::int64_t> drawn;
    // length is the position of the token being fed, starting at the prompt length. A 300-id
    // prompt feeds its first drawn token with cur_len 300. At most maxContext − 1 − prompt length
    // tokens are drawn.
    for (auto length = static_cast<std::int64_t>(ids.size()); length < NeuTtsConstants::maxContext - 1; ++length) {
        const bool early = static_cast<std::int64_t>(drawn.size()) < NeuTtsConstants::minNewTokens;
        const std::int64_t token =
            sampleTopK(logits, topK, temperature, early ? std::optional<std::int64_t>(*endId) : std::nullopt, rng);
        drawn.push_back(token);
        // The end token is kept in drawn, so generatedTokenCount includes it, but it is never fed
        // to the decoder.
        if (token == *endId) break;
        inputId->storage<std::int32_t>()[0] = static_cast<std::int32_t>(token);
        currentLength->storage<std::int32_t>()[0] = static_cast<std::int32_t>(length);
        const auto outputs = models_.decode->prediction(stepInputs, *state);
        const auto next = outputArray(*outputs, "logits");
        if (!next) throw SynthesisError::missingOutput("logits");
        logits = floatBuffer(*next);
    }
    result.decodeSeconds = secondsSince(decodeStart);
    result.generatedTokenCount = static_cast<std::int64_t>(drawn.size());

    // extractCodes drops every non-speech id, the end token among them. A run of only such ids
    // leaves codes empty.
    const auto codes = NeuTtsPrompt::extractCodes(tokenizer, drawn);
    if (codes.empty()) throw SynthesisError::noSpeechGenerated();
    result.codeCount = static_cast<std::int64_t>(codes.size());
    const auto codecStart = Clock::now();
    // decodeCodes may send fewer codes than codeCount reports.
    result.samples = decodeCodes(codes);
    result.codecSeconds = secondsSince(codecStart);
    return result;
}

// Both caches are validated before the first copy. Each layer then fills kv_k_i and kv_v_i in
// turn.
void NeuTtsSynthesizer::seedState(platform::ml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV) {
    checkCache(kvK, "kv_k");
    checkCache(kvV, "kv_v");
    for (std::int64_t layer = 0; layer < NeuTtsConstants::layerCount; ++layer) {
        copyLayer(state, "kv_k_" + std::to_string(layer), kvK, layer);
        copyLayer(state, "kv_v_" + std::to_string(layer), kvV, layer);
    }
}

std::vector<float> NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array) {
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32) {
        throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(static_cast<std::int32_t>(type)));
    }
    // The element count is capped by the real storage, so a short buffer yields fewer values
    // rather than a read past its end.
    std::vector<float> values(std::min(static_cast<std::size_t>(array.count()), storageElements(array)));
    if (values.empty()) return values;
    if (type == MLMultiArrayDataType::float16) {
        HalfPrecision::halfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(), values.size());
    } else {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    }
    return values;
}

// A softmax over the top-k slots at the given temperature, followed by one inverse-CDF walk. With
// slots [{4, 5}, {2, 4}] at temperature 1, the weights are 1 and 0.368, and the probabilities
// 0.731 and 0.269. A draw of u = 0.8 passes the first slot and returns id 2.
std::int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, std::int64_t k, float temperature,
                                           std::optional<std::int64_t> excluding, SplitMix64& rng) {
    if (k < 1) throw std::invalid_argument("topK must be at least 1, not " + std::to_string(k));
    const auto slots = topSlots(logits, k, excluding);
    // Slot 0 takes the first logit that enters. An empty front therefore means every logit was
    // NaN, −∞, excluded or absent.
    if (slots.front().id < 0) throw SynthesisError::missingOutput("logits");  // nothing could enter

    float largest = slots.front().value;
    for (const auto& slot : slots) largest = std::max(largest, slot.value);
    // The floor turns a zero or negative temperature into near-greedy choice instead of a division
    // by zero.
    const float effective = temperature <= 1e-6F ? 1e-6F : temperature;
    const float scale = 1.0F / effective;
    std::vector<float> weights(slots.size());
    float sum = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Subtracting the largest value keeps exp at or below 1, so large logits cannot overflow.
        weights[i] = std::exp((slots[i].value - largest) * scale);
        sum += weights[i];
    }
    // Covers a zero or NaN sum. The front slot is returned without drawing from rng.
    if (!(sum > 0)) return slots.front().id;

    auto u = static_cast<float>(rng.uniform());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        u -= weights[i] / sum;
        if (u <= 0) return slots[i].id;
    }
    // Slots a short vocabulary left empty hold no id.
    for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
        if (slot->id >= 0) return slot->id;
    }
    return slots.front().id;
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(std::span<const std::int32_t> codes) const {
    // Codes beyond maxCodecCodes are dropped before the codec call.
    const auto count = std::min<std::size_t>(codes.size(), NeuTtsConstants::maxCodecCodes);
    auto input = int32Array({1, static_cast<std::int64_t>(count)});
    std::copy_n(codes.begin(), count, input->storage<std::int32_t>().begin());
    const MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures({{"codes", input}}));
    const auto outputs = models_.codec->prediction(inputs);
    const auto audio = outputArray(*outputs, "audio");
    if (!audio) throw SynthesisError::missingOutput("audio");
    return floatBuffer(*audio);
}

}  // namespace tessaro

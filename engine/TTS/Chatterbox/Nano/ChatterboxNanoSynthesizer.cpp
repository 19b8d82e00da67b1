/*
 * Runs one Nano synthesis from text to 24 kHz samples. The normalised, tokenized text is placed
 * after the voice conditioning and ends with the start-speech embedding in a single prefill pass,
 * whose key and value caches seed the stateful decode model. Speech tokens are then sampled and
 * decoded one at a time until the stop token or the step limit. The kept tokens, padded with
 * silence, pass through flow and vocoder, and one seeded generator feeds sampling, flow and
 * vocoder in that order.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.hpp"
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tessaro {
namespace {

namespace C = ChatterboxNanoConstants;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t hidden = C::hiddenSize;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// NaN or infinite values would silently turn the sampler into "always token 0".
void checkSampling(float temperature, float topP, float repetitionPenalty) {
    for (const float value : {temperature, topP, repetitionPenalty}) {
        if (!std::isfinite(value)) throw std::invalid_argument("Chatterbox Nano sampling values must be finite numbers");
    }
    if (repetitionPenalty <= 0) throw std::invalid_argument("Chatterbox Nano repetition penalty must be above 0");
}

const float* tableRow(const ChatterboxTable& table, std::int64_t row) {
    return table.values.data() + static_cast<std::size_t>(row * table.cols);
}

// Lays out the prefill input as the voice's conditioning rows, then one text-embedding row per
// token, then the start-speech row; the caller's length check keeps this within prefillLength
// rows.
std::shared_ptr<MLMultiArray> buildPrefillEmbeds(const ChatterboxNanoModels& models,
                                                 const std::vector<std::int64_t>& textIds) {
    auto embeds = MLMultiArray::make({1, C::prefillLength, hidden}, MLMultiArrayDataType::float32);
    const auto& cond = models.voice.condEmb.values;
    float* row = std::copy(cond.begin(), cond.end(), embeds->storage<float>().data());
    for (const auto token : textIds) row = std::copy_n(tableRow(models.tables.textEmb, token), hidden, row);
    std::copy_n(tableRow(models.tables.speechEmb, C::startSpeechToken), hidden, row);
    return embeds;
}

// Writes the speech-embedding row of the token just drawn into the single-position step input,
// which every step reuses.
void fillStepEmbeds(const ChatterboxNanoModels& models, MLMultiArray& embeds, std::int64_t token) {
    std::copy_n(tableRow(models.tables.speechEmb, token), hidden, embeds.storage<float>().data());
}

// Exactly one position's scores: a longer vector would let the sampler pick a
// token past the speech table.
std::vector<float> logitsOf(const MLMultiArray& array, std::string_view model) {
    auto logits = ChatterboxMLSupport::floatBuffer(array);
    if (static_cast<std::int64_t>(logits.size()) != C::outputVocabSize) {
        throw ChatterboxError::processingFailed("output 'logits' of the " + std::string(model) + " model holds " +
                                                std::to_string(logits.size()) + " values, expected " +
                                                std::to_string(C::outputVocabSize));
    }
    return logits;
}

}  // namespace

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(std::string_view text, float temperature,
                                                                        std::int64_t topK, float topP,
                                                                        float repetitionPenalty,
                                                                        std::uint64_t seed) const {
    const auto& models = *models_;
    // Checked before any model runs, so bad sampling values fail without spending a prefill.
    checkSampling(temperature, topP, repetitionPenalty);
    const auto textIds = models.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const auto n = static_cast<std::int64_t>(textIds.size());
    const std::int64_t c = models.voice.condEmb.rows;
    // Counts the conditioning rows, the text tokens and the start-speech token. With 34
    // conditioning rows, the reported text budget is 512 − 1 − 34 = 477 tokens.
    const std::int64_t contextLen = c + n + 1;
    if (contextLen > C::prefillLength) throw ChatterboxError::textTooLong(n, C::prefillLength - 1 - c);

    Result result;
    const auto embeds = buildPrefillEmbeds(models, textIds);
    auto start = Clock::now();
    auto prefilled = models.prefill->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
        {{"inputs_embeds", embeds}, {"input_len", ChatterboxMLSupport::int32Scalar(contextLen)}})));
    const char* prefillMissing = "prefill outputs missing";
    const auto logits = ChatterboxMLSupport::requiredOutput(*prefilled, "logits", prefillMissing);
    auto kvK = ChatterboxMLSupport::requiredOutput(*prefilled, "kv_k", prefillMissing);
    auto kvV = ChatterboxMLSupport::requiredOutput(*prefilled, "kv_v", prefillMissing);
    result.prefillSeconds = secondsSince(start);

    const auto state = models.decode->makeState();
    // Copies the prefill caches into the decode state for all 12 layers, layerStateElements values
    // per tensor.
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, C::layerCount, C::layerStateElements);
    // The cache now lives in the state; its prefill copy would double the peak.
    kvK.reset();
    kvV.reset();
    prefilled.reset();

    start = Clock::now();
    SplitMix64 rng(seed);
    auto current = logitsOf(*logits, "prefill");
    // The step inputs and their feature provider are built once; each step only overwrites the
    // embedding and cur_len values.
    const auto stepEmbeds = MLMultiArray::make({1, 1, hidden}, MLMultiArrayDataType::float32);
    const auto curLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    const MLDictionaryFeatureProvider stepInputs(
        platform::ml::multiArrayFeatures({{"inputs_embeds", stepEmbeds}, {"cur_len", curLen}}));
    // Because contextLen is at most 512 here, 1535 − contextLen is at least 1023, so the limit is
    // always maxNewTokens, 1000 decode steps.
    const std::int64_t stepLimit = std::min<std::int64_t>(C::maxContext - 1 - contextLen, C::maxNewTokens);
    const auto promptTokens = static_cast<std::int64_t>(models.voice.promptTokens.size());
    // Keeps the prompt, the kept tokens and the three silence tokens within the flow bucket;
    // standard with 150 prompt tokens allows 347 kept tokens.
    const std::int64_t budget = generationBudget(models.capacity, static_cast<int>(promptTokens));
    std::vector<std::int64_t> drawn;
    std::vector<std::int64_t> kept;
    for (std::int64_t step = 0;; ++step) {
        const auto token = sample(current, drawn, temperature, topK, topP, repetitionPenalty, rng);
        drawn.push_back(token);
        if (token == C::stopSpeechToken) break;
        // The start id 6561 may be drawn and fed back but is never kept for the flow model, and
        // the stop id has already left the loop.
        if (token < C::speechVocabSize) kept.push_back(token);
        const auto keptCount = static_cast<std::int64_t>(kept.size());
        // A budget of 0 makes the first kept token fail.
        if (keptCount > budget) throw ChatterboxError::generationTooLong(keptCount, budget);
        fillStepEmbeds(models, *stepEmbeds, token);
        // The token sits at position contextLen + step, right after the prefill context at step 0.
        curLen->storage<std::int32_t>()[0] = static_cast<std::int32_t>(contextLen + step);
        const auto decoded = models.decode->prediction(stepInputs, *state);
        current = logitsOf(*ChatterboxMLSupport::requiredOutput(*decoded, "logits", "decode outputs missing"), "decode");
        // The limit check follows the decode, so the last step's logits are computed but never
        // sampled.
        if (step + 1 == stepLimit) break;
    }
    result.decodeSeconds = secondsSince(start);
    result.drawnTokenCount = static_cast<std::int64_t>(drawn.size());
    // This is reached when the first draw is stop, or when every draw before the limit is the
    // start-speech id.
    if (kept.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");

    // Three silence tokens close the sequence, and speechTokenCount includes them.
    kept.insert(kept.end(), C::silenceTokenCount, C::silenceToken);
    result.speechTokenCount = static_cast<std::int64_t>(kept.size());
    start = Clock::now();
    const ChatterboxFlowVocoder::Buckets buckets{flowTokenBucket(models.capacity), melFrameBucket(models.capacity)};
    const auto mel = ChatterboxFlowVocoder::runFlow(*models.flow, models.voice, kept, buckets, rng);
    result.flowSeconds = secondsSince(start);
    start = Clock::now();
    // Passes twice the token count, matching the two mel frames per token that the mel and flow
    // buckets imply.
    result.samples = ChatterboxFlowVocoder::runVocoder(*models.vocoder, *mel, promptTokens,
                                                       2 * result.speechTokenCount, buckets, rng);
    result.vocoderSeconds = secondsSince(start);
    return result;
}

}  // namespace tessaro

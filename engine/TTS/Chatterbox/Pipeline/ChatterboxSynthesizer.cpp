/*
 * Runs one synthesis from text to audio. It checks the language and the sampling values, then
 * builds a two-row prefill (conditional and unconditional) and runs it once. The prefill's
 * key/value cache is copied into the decode model's state, and the loop then draws one speech
 * token per step. Each step applies classifier-free guidance, the alignment analyzer and `sample`,
 * and feeds the token back through the stateful decode. The speech tokens then go through flow and
 * vocoder. One SplitMix64 is threaded through every stage in that order, and each stage's wall
 * time is recorded.
 */
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include "engine/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Chatterbox/ChatterboxModels.hpp"
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.hpp"
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace tessaro {
namespace {

namespace C = ChatterboxConstants;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<float>>;

constexpr std::int64_t vocab = C::outputVocabSize;
constexpr std::int64_t hidden = C::hiddenSize;
constexpr std::int64_t attentionKeys = C::maxContext;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Only ASCII letters change, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// NaN or infinite values would silently turn the sampler into "always token 0".
void checkSampling(float cfgWeight, float temperature, float repetitionPenalty, float minP, float topP) {
    for (const float value : {cfgWeight, temperature, repetitionPenalty, minP, topP}) {
        if (!std::isfinite(value)) throw std::invalid_argument("Chatterbox sampling values must be finite numbers");
    }
    if (repetitionPenalty <= 0) throw std::invalid_argument("Chatterbox repetition penalty must be above 0");
    if (minP > 1) throw std::invalid_argument("Chatterbox minP must be at most 1");
}

// Row-major lookup: row 3 of a 1024-column table starts at element 3072.
const float* tableRow(const ChatterboxTable& table, std::int64_t row) {
    return table.values.data() + static_cast<std::size_t>(row * table.cols);
}

void addRows(float* target, const float* a, const float* b) {
    for (std::int64_t k = 0; k < hidden; ++k) target[k] = a[k] + b[k];
}

// Fills a [2, prefillLength, hidden] tensor. Batch 0 is conditional and batch 1 unconditional.
// Each row holds the voice rows, then n text positions, then two start-speech rows. With c = 34
// and n = 10, the text sits at 34–43 and the start rows at 44 and 45, which gives contextLen 46 as
// computed in synthesize.
std::shared_ptr<MLMultiArray> buildPrefillEmbeds(const ChatterboxModels& models, const std::vector<std::int64_t>& ids) {
    const auto& tables = models.tables;
    const auto& cond = models.voice.condEmb;
    auto embeds = MLMultiArray::make({2, C::prefillLength, hidden}, MLMultiArrayDataType::float32);
    float* values = embeds->storage<float>().data();
    std::vector<float> start(hidden);
    addRows(start.data(), tableRow(tables.speechEmb, C::startSpeechToken), tableRow(tables.speechPos, 0));
    const auto n = static_cast<std::int64_t>(ids.size());
    for (std::int64_t b = 0; b < 2; ++b) {
        float* row = values + b * C::prefillLength * hidden;
        std::copy(cond.values.begin(), cond.values.end(), row);
        for (std::int64_t j = 0; j < n; ++j) {
            float* position = row + (cond.rows + j) * hidden;
            const float* textPos = tableRow(tables.textPos, j);
            if (b == 0) {
                addRows(position, tableRow(tables.textEmb, ids[static_cast<std::size_t>(j)]), textPos);
            } else {
                std::copy_n(textPos, hidden, position);  // the unconditional row carries no text
            }
        }
        std::copy(start.begin(), start.end(), row + (cond.rows + n) * hidden);
        std::copy(start.begin(), start.end(), row + (cond.rows + n + 1) * hidden);
    }
    return embeds;
}

// The three heads averaged, in head order; head h's row starts at h × headStride + offset.
std::vector<float> averagedHeads(const std::vector<float>& a, std::int64_t headStride, std::int64_t offset,
                                 std::int64_t contextLen) {
    // Averages heads 0–2 over the first contextLen keys. With headStride 2K and offset K, head h's
    // value for key j is read at h·2K + K + j.
    std::vector<float> row(static_cast<std::size_t>(contextLen));
    for (std::int64_t j = 0; j < contextLen; ++j) {
        const auto at = [&](std::int64_t head) { return a[static_cast<std::size_t>(head * headStride + offset + j)]; };
        row[static_cast<std::size_t>(j)] = (at(0) + at(1) + at(2)) / 3;
    }
    return row;
}

// The prefill buffer is [3 heads, 2 batches, K keys]. The conditional row is returned first, then
// the unconditional one. Requiring 3·2·K values keeps every read inside the buffer.
Rows prefillAlignRows(const MLMultiArray& attn, std::int64_t contextLen) {
    const auto a = ChatterboxMLSupport::floatBuffer(attn, "align_attn", "prefill", 3 * 2 * attentionKeys);
    return {averagedHeads(a, 2 * attentionKeys, 0, contextLen),
            averagedHeads(a, 2 * attentionKeys, attentionKeys, contextLen)};
}

// The decode buffer is [3 heads, K keys] for the single step, so it yields one row.
std::vector<float> decodeAlignRow(const MLMultiArray& attn, std::int64_t contextLen) {
    const auto a = ChatterboxMLSupport::floatBuffer(attn, "align_attn", "decode", 3 * attentionKeys);
    return averagedHeads(a, attentionKeys, 0, contextLen);
}

// Both batch rows get the same token. Position step + 1 is used because speech position 0 went to
// the start token in the prefill.
void fillStepEmbeds(const ChatterboxModels& models, MLMultiArray& embeds, std::int64_t token, std::int64_t step) {
    float* values = embeds.storage<float>().data();
    addRows(values, tableRow(models.tables.speechEmb, token), tableRow(models.tables.speechPos, step + 1));
    std::copy_n(values, hidden, values + hidden);
}

// `logits` holds vocab conditional values, then vocab unconditional ones. With cond 2, uncond 1
// and cfgWeight 0.5, the guided value is 2.5. A weight of 0 leaves the conditional logits
// unchanged.
void guide(const std::vector<float>& logits, float cfgWeight, std::vector<float>& guided) {
    for (std::int64_t i = 0; i < vocab; ++i) {
        const float cond = logits[static_cast<std::size_t>(i)];
        const float uncond = logits[static_cast<std::size_t>(vocab + i)];
        guided[static_cast<std::size_t>(i)] = cond + cfgWeight * (cond - uncond);
    }
}

void normalise(std::vector<float>& probabilities) {
    float sum = 0;
    for (const float p : probabilities) sum += p;
    for (float& p : probabilities) p /= sum;
}

// Each distinct in-range token is penalised once, however often it was drawn. With penalty 2, a
// logit of 3 becomes 1.5 and a logit of −3 becomes −6, so both move down.
void applyRepetitionPenalty(std::vector<float>& logits, const std::vector<std::int64_t>& generated, float penalty) {
    std::vector<char> seen(logits.size(), 0);
    for (const auto token : generated) {
        if (token < 0 || token >= static_cast<std::int64_t>(logits.size())) continue;
        auto& once = seen[static_cast<std::size_t>(token)];
        if (once) continue;
        once = 1;
        float& x = logits[static_cast<std::size_t>(token)];
        x = x < 0 ? x * penalty : x / penalty;
    }
}

// Subtracting the maximum keeps every exponent at or below 1, so large logits cannot overflow.
void softmax(std::vector<float>& logits) {
    const float m = *std::max_element(logits.begin(), logits.end());
    for (float& x : logits) x = std::exp(x - m);
    normalise(logits);
}

// The threshold is relative to the top probability: with minP 0.1 and a top of 0.6, everything
// under 0.06 is dropped. Because minP ≤ 1, the top token always survives.
void applyMinP(std::vector<float>& probabilities, float minP) {
    const float threshold = minP * *std::max_element(probabilities.begin(), probabilities.end());
    for (float& p : probabilities) {
        if (p < threshold) p = 0;
    }
    normalise(probabilities);
}

// Indices are sorted by descending probability, with ties kept in index order. Tokens are kept up
// to and including the one that brings the running sum to topP. With 0.5, 0.3, 0.2 and topP 0.7,
// the first two are kept (0.8 ≥ 0.7) and renormalised to 0.625 and 0.375.
void applyTopP(std::vector<float>& probabilities, float topP) {
    std::vector<std::int32_t> order(probabilities.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return probabilities[static_cast<std::size_t>(a)] > probabilities[static_cast<std::size_t>(b)];
    });
    float running = 0;
    bool reached = false;
    for (const auto index : order) {
        float& p = probabilities[static_cast<std::size_t>(index)];
        if (reached) {
            p = 0;
            continue;
        }
        running += p;
        reached = running >= topP;
    }
    normalise(probabilities);
}

}  // namespace

// Even empty logits take one draw, so every call advances the generator exactly one step.
std::int64_t ChatterboxSynthesizer::sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                                           float temperature, float repetitionPenalty, float minP, float topP,
                                           SplitMix64& rng) {
    if (logits.empty()) {
        rng.uniform();
        return 0;
    }
    if (repetitionPenalty != 1) applyRepetitionPenalty(logits, generated, repetitionPenalty);
    if (temperature != 1) {
        // Temperatures at or below 0 are clamped to 1e-6, which scales logits by 1e6 and makes the
        // draw close to greedy.
        const float scale = 1 / std::max(temperature, 0.000001F);
        for (float& x : logits) x *= scale;
    }
    softmax(logits);
    // minP ≤ 0 and topP ≥ 1 leave the distribution as softmax produced it.
    if (minP > 0) applyMinP(logits, minP);
    if (topP < 1) applyTopP(logits, topP);
    // Inverse-CDF draw: probabilities are subtracted in index order, skipping zeros. With [0.2, 0,
    // 0.8] and u = 0.5, index 0 leaves 0.3 and index 2 brings it below zero, so the result is 2.
    float u = static_cast<float>(rng.uniform());
    std::int64_t lastPositive = -1;
    for (std::size_t index = 0; index < logits.size(); ++index) {
        const float p = logits[index];
        if (!(p > 0)) continue;
        lastPositive = static_cast<std::int64_t>(index);
        u -= p;
        if (u <= 0) return lastPositive;
    }
    // This is reached when rounding leaves u above 0: the last positive token is returned, or 0 if
    // none was positive.
    return std::max<std::int64_t>(lastPositive, 0);
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(std::string_view text, std::string_view language,
                                                                float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed) const {
    const auto& models = *models_;
    const auto code = lowercased(language);
    if (!C::supportedLanguages().contains(code)) throw ChatterboxError::unsupportedLanguage(code);
    checkSampling(cfgWeight, temperature, repetitionPenalty, minP, topP);

    // n counts the start and stop text tokens as well as the encoded ones.
    std::vector<std::int64_t> ids{C::startTextToken};
    const auto encoded = models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code);
    ids.insert(ids.end(), encoded.begin(), encoded.end());
    ids.push_back(C::stopTextToken);
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = models.voice.condEmb.rows;
    const std::int64_t contextLen = c + n + 2;
    // The reported limit is the largest allowed n. With prefillLength 512 and c = 34, n may be at
    // most 476.
    if (contextLen > C::prefillLength) throw ChatterboxError::textTooLong(n, C::prefillLength - 2 - c);

    Result result;
    auto start = Clock::now();
    auto prefilled = models.prefill->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
        {{"inputs_embeds", buildPrefillEmbeds(models, ids)},
         {"input_len", ChatterboxMLSupport::int32Scalar(contextLen)}})));
    const char* prefillMissing = "prefill outputs missing";
    const auto logits = ChatterboxMLSupport::requiredOutput(*prefilled, "logits", prefillMissing);
    const auto attention = ChatterboxMLSupport::requiredOutput(*prefilled, "align_attn", prefillMissing);
    auto kvK = ChatterboxMLSupport::requiredOutput(*prefilled, "kv_k", prefillMissing);
    auto kvV = ChatterboxMLSupport::requiredOutput(*prefilled, "kv_v", prefillMissing);
    result.prefillSeconds = secondsSince(start);

    const auto state = models.decode->makeState();
    // The state must hold every layer's cache before the first decode call reads it.
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, C::layerCount, C::layerStateElements);
    // The cache now lives in the state; its prefill copy would hold another 250 MB
    // through the decode, flow and vocoder.
    kvK.reset();
    kvV.reset();
    prefilled.reset();

    start = Clock::now();
    SplitMix64 rng(seed);
    ChatterboxAlignmentAnalyzer analyzer(c, c + n, C::stopSpeechToken);
    // Holds 2 × vocab logits, conditional then unconditional, as `guide` expects.
    auto current = ChatterboxMLSupport::floatBuffer(*logits, "logits", "prefill", 2 * vocab);
    // Holds both prefill rows at first; after each decode it holds only the conditional row.
    Rows rows = prefillAlignRows(*attention, contextLen);
    // These arrays are allocated once. The loop rewrites their storage in place and passes the
    // same stepInputs at every step.
    const auto stepEmbeds = MLMultiArray::make({2, 1, hidden}, MLMultiArrayDataType::float32);
    const auto curLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    const MLDictionaryFeatureProvider stepInputs(
        platform::ml::multiArrayFeatures({{"inputs_embeds", stepEmbeds}, {"cur_len", curLen}}));
    // Leaves one position free in maxContext and caps the count at maxNewTokens. With contextLen
    // 46 and maxContext 1024, the room is 977 before the cap.
    const std::int64_t budget = std::min<std::int64_t>(C::maxContext - contextLen - 1, C::maxNewTokens);
    // The start token lets the analyzer's first step see a previous token. The repetition penalty
    // also sees it, and it is subtracted again for drawnTokenCount.
    std::vector<std::int64_t> generated{C::startSpeechToken};
    std::vector<std::int64_t> speech;
    std::vector<float> guided(static_cast<std::size_t>(vocab));
    for (std::int64_t step = 0;; ++step) {
        guide(current, cfgWeight, guided);
        // The analyzer runs on each step's guided logits, with the latest alignment rows and the
        // previously drawn token, before the draw.
        analyzer.step(guided, rows, generated.back());
        // Leaves `guided` holding probabilities; `guide` refills it at the next step.
        const auto token = sample(guided, generated, temperature, repetitionPenalty, minP, topP, rng);
        generated.push_back(token);
        if (token == C::stopSpeechToken) break;
        // Drawn tokens at or above speechVocabSize are still fed back to the decode but are not
        // sent to flow.
        if (token < C::speechVocabSize) speech.push_back(token);
        fillStepEmbeds(models, *stepEmbeds, token, step);
        // The new token sits at position contextLen + step. At step 0 that is contextLen, so the
        // following alignment row covers contextLen + 1 keys, the new token included.
        curLen->storage<std::int32_t>()[0] = static_cast<std::int32_t>(contextLen + step);
        const auto decoded = models.decode->prediction(stepInputs, *state);
        const char* decodeMissing = "decode outputs missing";
        const auto stepLogits = ChatterboxMLSupport::requiredOutput(*decoded, "logits", decodeMissing);
        const auto stepAttention = ChatterboxMLSupport::requiredOutput(*decoded, "align_attn", decodeMissing);
        current = ChatterboxMLSupport::floatBuffer(*stepLogits, "logits", "decode", 2 * vocab);
        rows = {decodeAlignRow(*stepAttention, contextLen + step + 1)};
        // The loop stops once budget decode calls have run, so at most budget tokens are drawn.
        // With budget 3, steps 0, 1 and 2 each draw and decode.
        if (step + 1 == budget) break;
    }
    result.decodeSeconds = secondsSince(start);
    result.drawnTokenCount = static_cast<std::int64_t>(generated.size()) - 1;

    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    const auto promptTokens = static_cast<std::int64_t>(models.voice.promptTokens.size());
    const auto t = static_cast<std::int64_t>(speech.size());
    // The voice's prompt tokens and the generated ones must fit together in the flow bucket.
    if (promptTokens + t > C::flowTokenBucket) {
        throw ChatterboxError::generationTooLong(t, C::flowTokenBucket - promptTokens);
    }
    start = Clock::now();
    const ChatterboxFlowVocoder::Buckets buckets{C::flowTokenBucket, C::melFrameBucket};
    // Flow and vocoder continue the generator from where decoding left it, so the audio also
    // depends on how many tokens were drawn.
    const auto mel = ChatterboxFlowVocoder::runFlow(*models.flow, models.voice, speech, buckets, rng);
    result.flowSeconds = secondsSince(start);
    start = Clock::now();
    result.samples = ChatterboxFlowVocoder::runVocoder(*models.vocoder, *mel, promptTokens, 2 * t, buckets, rng);
    result.vocoderSeconds = secondsSince(start);
    result.speechTokenCount = t;
    return result;
}

}  // namespace tessaro

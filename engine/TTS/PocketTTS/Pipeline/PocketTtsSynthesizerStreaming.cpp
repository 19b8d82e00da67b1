/*
 * Runs one-shot streaming synthesis of a whole text and returns a frame stream. The voice, given
 * by name or as data, fixes a cache position; that position narrows the per-chunk token limit, and
 * the call fails early if the voice leaves too little room. With the state placement the text goes
 * as a single utterance into a state session that is finished at once. Otherwise the text is cut
 * into chunks that fit both the limit and the cache, and a streaming generator built from the
 * store's models and the mimi initial state produces the frames.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsStreamingGenerator.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"

#include <algorithm>

namespace tessaro {
namespace {

using PocketTtsSynthesisSupport::requireModelStore;

// The state placement speaks the whole text as one utterance of a state session.
PocketTtsFrameStream stateStream(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                                 std::optional<std::uint64_t> seed, int limit, PocketTtsLanguage language) {
    // The narrowed limit is passed on, so the state session gets the same per-chunk bound as the
    // chunked path.
    auto session = PocketTtsSynthesizer::makeStateSession(voiceData, temperature, seed, language, limit);
    // The frames handle is taken before the text is enqueued and finish() is called, and the
    // returned stream holds both the session and that handle.
    auto frames = session->frames();
    session->enqueue(std::string(text));
    session->finish();
    return PocketTtsFrameStream(std::move(session), std::move(frames));
}

}  // namespace

// Looks the voice up by name in the model store and then defers to the voice-data overload.
PocketTtsFrameStream PocketTtsSynthesizer::synthesizeStreaming(std::string_view text, std::string_view voice,
                                                               float temperature, std::optional<std::uint64_t> seed,
                                                               int maxTokensPerChunk, PocketTtsLanguage language) {
    const auto voiceData = requireModelStore()->voiceData(voice);
    return synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

PocketTtsFrameStream PocketTtsSynthesizer::synthesizeStreaming(std::string_view text,
                                                               const PocketTtsVoiceData& voiceData, float temperature,
                                                               std::optional<std::uint64_t> seed,
                                                               int maxTokensPerChunk, PocketTtsLanguage language) {
    const auto store = requireModelStore();
    // The user's words stay out of the log.
    logger().info("PocketTTS streaming synthesis with custom voice: '" + rescorer_text::lengthOnly(text) + "'");
    // For a voice with a cache snapshot this is the largest layer offset; for a plain prompt it is
    // promptLength + 1, e.g. 101 for a 100-frame prompt.
    const int position = voiceCachePosition(voiceData);
    // Throws processingFailed on a request below one or when the voice leaves fewer than two free
    // cache positions; otherwise it caps the request at the cache room that remains.
    const int limit = effectiveMaxTokensPerChunk(maxTokensPerChunk, position);
    if (store->placement() == PocketTtsModelPlacement::aneState) {
        return stateStream(text, voiceData, temperature, seed, limit, language);
    }
    auto constants = store->constants();
    // The preferred size becomes the merge target and is never above limit; e.g. a limit of 40
    // under a larger preferred constant gives 40.
    const int preferred = std::min(limit, PocketTtsConstants::preferredTokensPerChunk);
    // Passing the voice position makes every fit test also check that text tokens, voice position
    // and estimated frames stay within the cache.
    auto chunks = chunkTextWithMetadata(text, constants->tokenizer, limit, preferred, position, language);
    PocketTtsStreamingGenerator::Models models;
    models.condModel = store->condStep();
    models.stepModel = store->flowlmStep();
    models.flowModel = store->flowDecoder();
    models.mimiModel = store->mimiDecoder();
    models.condLayerKeys = store->condStepLayerKeys();
    const auto prefillKeys = store->condPrefillStepLayerKeys();
    // Same prefill choice as makeSession, except that condPrefillLayerKeys is assigned only when
    // prefill is used and otherwise keeps its default.
    models.useCondPrefill = store->hasCondPrefill() && prefillKeys;
    models.condPrefillModel = models.useCondPrefill ? store->condPrefill() : models.condModel;
    if (models.useCondPrefill) models.condPrefillLayerKeys = prefillKeys;
    models.flowlmLayerKeys = store->flowLMStepLayerKeys();
    models.mimiKeys = store->mimiDecoderKeys();
    const auto root = store->repoDir();

    // Loaded with the mimi keys already stored in models, so the generator's decoder and its
    // initial state share one key set.
    auto mimiState = loadMimiInitialState(root, models.mimiKeys);
    // Ownership of the generator passes to makeStream; the seed is resolved here, so an unseeded
    // call still runs with one concrete value.
    return PocketTtsStreamingGenerator::makeStream(std::make_unique<PocketTtsStreamingGenerator>(
        std::move(constants), voiceData, std::move(chunks), std::move(models), std::move(mimiState),
        PocketTtsSynthesisSupport::seedOrRandom(seed), temperature, language));
}

}  // namespace tessaro

/*
 * Builds long-lived synthesis sessions from the shared model store and picks one of two session
 * kinds by the store's placement. The cache path gathers the conditioning, flow-LM step, flow
 * decoder and mimi decoder models, prefills the voice into a KV snapshot up front and hands that
 * snapshot to the session. The state path instead checks that the host supports stateful models
 * and passes the raw voice data to the session. Both paths load the mimi decoder's initial state,
 * build the BOS embedding, resolve the seed once, and return a session that has already been
 * started.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace tessaro {
namespace {

using PocketTtsSynthesisSupport::processingFailed;
using PocketTtsSynthesisSupport::requireModelStore;
using PocketTtsSynthesisSupport::seedOrRandom;

// Calls start() before handing the shared pointer out, so neither factory returns a session that
// has not been started.
std::shared_ptr<PocketTtsSession> started(std::shared_ptr<PocketTtsSession> session) {
    session->start();
    return session;
}

}  // namespace

// The maxTokensPerChunk handed on here is the raw constant; it is not narrowed by the voice's
// cache position at this point.
std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeSession(const PocketTtsVoiceData& voiceData,
                                                                    float temperature,
                                                                    std::optional<std::uint64_t> seed,
                                                                    PocketTtsLanguage language) {
    // Every model, key set and constant below comes from this one store.
    const auto store = requireModelStore();
    // With the state placement no KV snapshot is built here, and the whole call is passed to
    // makeStateSession.
    if (store->placement() == PocketTtsModelPlacement::aneState) {
        return makeStateSession(voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    }
    auto constants = store->constants();
    PocketTtsSession::CacheModels models;
    models.condModel = store->condStep();
    models.stepModel = store->flowlmStep();
    models.flowModel = store->flowDecoder();
    auto mimiModel = store->mimiDecoder();
    models.condLayerKeys = store->condStepLayerKeys();
    models.condPrefillLayerKeys = store->condPrefillStepLayerKeys();
    // Cond prefill is used only when the store has a prefill model and prefill layer keys are
    // present. Otherwise the step model doubles as the prefill model and the prefill keys are
    // cleared, so prefillKVCache never receives keys for a model it is not running.
    models.useCondPrefill = store->hasCondPrefill() && models.condPrefillLayerKeys;
    models.condPrefillModel = models.useCondPrefill ? store->condPrefill() : models.condModel;
    if (!models.useCondPrefill) models.condPrefillLayerKeys.reset();
    models.flowlmLayerKeys = store->flowLMStepLayerKeys();
    auto mimiKeys = store->mimiDecoderKeys();
    const auto root = store->repoDir();

    // The mimi state is loaded from the repository directory with the decoder's keys, so both must
    // come from the same store.
    auto mimiState = loadMimiInitialState(root, mimiKeys);
    auto bosEmb = createBosEmbedding(constants->bosEmbedding);
    // The seed is resolved once, so the session is built around one concrete value even when the
    // caller gave none.
    const std::uint64_t chosenSeed = seedOrRandom(seed);
    // The voice is prefilled once, with an empty second argument and the BOS placement taken from
    // the constants, and the resulting snapshot travels with the models into the session.
    models.voiceKVSnapshot = prefillKVCache(voiceData, {}, constants->bosBeforeVoice, *models.condModel,
                                            models.condLayerKeys, *models.condPrefillModel,
                                            models.condPrefillLayerKeys, models.useCondPrefill);
    // The logged value is the cache position after the voice prefill, read back from the snapshot
    // by kvCachePosition.
    const int position = kvCachePosition(models.voiceKVSnapshot);
    logger().info("Session voice prefill at position " + std::to_string(position));
    // Aggregate initialisation, so the order must match Common's declaration: mimi state,
    // constants, mimi model, mimi keys, BOS embedding, temperature, seed, language, chunk limit.
    PocketTtsSession::Common common{std::move(mimiState), std::move(constants), std::move(mimiModel),
                                    std::move(mimiKeys),  std::move(bosEmb),    temperature,
                                    chosenSeed,           language,             PocketTtsConstants::maxTokensPerChunk};
    return started(std::make_shared<PocketTtsSession>(std::move(models), std::move(common)));
}

// Unlike makeSession, the caller chooses maxTokensPerChunk here; synthesizeStreaming passes a
// limit already narrowed for the voice.
std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeStateSession(const PocketTtsVoiceData& voiceData,
                                                                         float temperature,
                                                                         std::optional<std::uint64_t> seed,
                                                                         PocketTtsLanguage language,
                                                                         int maxTokensPerChunk) {
    const auto store = requireModelStore();
    // Checked before the state models are fetched, so a host without stateful multifunction models
    // fails early with processingFailed.
    if (!PocketTtsModelStore::hostSupportsStatefulModels()) {
        throw processingFailed("PocketTTS `.aneState` placement requires stateful multifunction models.");
    }
    auto constants = store->constants();
    auto stateModels = store->stateModels();
    auto mimiModel = store->mimiDecoder();
    auto mimiKeys = store->mimiDecoderKeys();
    const auto root = store->repoDir();

    auto mimiState = loadMimiInitialState(root, mimiKeys);
    auto bosEmb = createBosEmbedding(constants->bosEmbedding);
    PocketTtsSession::Common common{std::move(mimiState), std::move(constants), std::move(mimiModel),
                                    std::move(mimiKeys),  std::move(bosEmb),    temperature,
                                    seedOrRandom(seed),   language,             maxTokensPerChunk};
    // The voice data goes to the session without a prefill; this constructor takes the state
    // models rather than CacheModels.
    return started(std::make_shared<PocketTtsSession>(std::move(stateModels), voiceData, std::move(common)));
}

}  // namespace tessaro

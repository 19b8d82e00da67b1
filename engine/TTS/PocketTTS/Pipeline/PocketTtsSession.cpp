/*
 * Runs one session's synthesis loop on a worker thread. The thread pulls text from a channel,
 * trims it and splits it into token-limited chunks. For each chunk it conditions the KV cache on
 * the chunk's embedded tokens, then generates latent frames one step at a time until end of speech
 * or the frame budget, decodes each through Mimi, and pushes the audio onto the frame channel. The
 * cache path starts each chunk from a copy of the voice's KV snapshot. The stateful path resets a
 * `PocketTtsStateEngine` to a cached fp16 voice snapshot instead. Any exception ends the loop and
 * closes the frame channel with that exception.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <stdexcept>

namespace tessaro {
namespace {

using PocketTtsSynthesisSupport::processingFailed;
using Synth = PocketTtsSynthesizer;
using platform::runtime::Channel;

constexpr std::size_t embeddingDim = PocketTtsConstants::embeddingDim;

// A function-local static, so the logger is built once, on first use, and its initialisation is
// thread-safe.
const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

// The user's words stay out of the log.
std::string quotedLength(std::string_view text) { return "'" + rescorer_text::lengthOnly(text) + "'"; }

// An empty counters list is refused before reading a position from it. This position is the
// voice's cache use, which the constructors subtract from the per-chunk token limit.
int firstPosition(const Synth::KVCacheState& state) {
    if (state.positions.empty()) throw processingFailed("PocketTTS KV cache state has no position counters");
    return Synth::kvCachePosition(state);
}

}  // namespace

// `voiceCachePosition_` is declared before `maxTokensPerChunk_`, so it is set in time to reduce
// the token limit. `consumer_` is built from `frames_`, which is declared before it.
PocketTtsSession::PocketTtsSession(CacheModels models, Common common)
    : cache_(std::move(models)),
      common_(std::move(common)),
      voiceCachePosition_(firstPosition(cache_->voiceKVSnapshot)),
      maxTokensPerChunk_(Synth::effectiveMaxTokensPerChunk(common_.maxTokensPerChunk, voiceCachePosition_)),
      rng_(common_.seed),
      text_(std::make_shared<Channel<std::string>>()),
      frames_(std::make_shared<Channel<Synth::AudioFrame>>()),
      consumer_(Frames(frames_)) {}

// The stateful placement takes its cache position from the voice data. The engine and the fp16
// voice snapshot are built lazily, on the first chunk.
PocketTtsSession::PocketTtsSession(PocketTtsStateModels stateModels, PocketTtsVoiceData voiceData, Common common)
    : stateModels_(std::move(stateModels)),
      stateVoiceData_(std::move(voiceData)),
      common_(std::move(common)),
      voiceCachePosition_(Synth::voiceCachePosition(*stateVoiceData_)),
      maxTokensPerChunk_(Synth::effectiveMaxTokensPerChunk(common_.maxTokensPerChunk, voiceCachePosition_)),
      rng_(common_.seed),
      text_(std::make_shared<Channel<std::string>>()),
      frames_(std::make_shared<Channel<Synth::AudioFrame>>()),
      consumer_(Frames(frames_)) {}

// `finish` closes the text channel, so the loop drains what was queued and ends; `join` then waits
// for it. If the last handle is released on the loop thread itself, joining would wait on its own
// thread, so the thread is detached instead.
PocketTtsSession::~PocketTtsSession() {
    finish();
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void PocketTtsSession::start() {
    std::lock_guard lock(threadMutex_);
    if (started_) throw std::logic_error("PocketTtsSession::start() called twice");
    started_ = true;
    std::weak_ptr<PocketTtsSession> weak = weak_from_this();
    // The callback holds only a weak pointer, so the frame channel does not keep the session
    // alive. Releasing the consumer end cancels the session only while it still exists.
    frames_->onTermination([this, weak] {
        // The loop closing the stream is already on its way out.
        if (std::this_thread::get_id() == loopThread_.load()) return;
        if (auto session = weak.lock()) session->cancel();
    });
    // `loopThread_` is written from inside the new thread. Until then it holds the default id,
    // which matches no running thread.
    thread_ = std::thread([this] {
        loopThread_.store(std::this_thread::get_id());
        generateLoop();
    });
}

void PocketTtsSession::enqueue(std::string text) { text_->push(std::move(text)); }

void PocketTtsSession::finish() { text_->close(); }

// The stop is requested before the text channel closes. Both the wait in `next` and the per-step
// `cancelled()` checks then end the loop. On the loop's own thread it returns without joining,
// which would wait on itself.
void PocketTtsSession::cancel() {
    stop_.request_stop();
    text_->close();
    if (std::this_thread::get_id() == loopThread_.load()) return;
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
}

PocketTtsSession::Frames PocketTtsSession::frames() {
    std::lock_guard lock(threadMutex_);
    if (!consumer_) throw std::logic_error("PocketTtsSession::frames() taken twice");
    // `std::exchange` leaves `consumer_` empty, which is how a second call is detected.
    return std::exchange(consumer_, std::nullopt).value();
}

// Whitespace-only text is skipped without using up an utterance number. Enqueuing "Hi", "  ",
// "Bye" numbers them 0, then 1.
void PocketTtsSession::generateLoop() {
    try {
        int utterance = 0;
        while (auto text = text_->next(stop_.get_token())) {
            if (cancelled()) break;
            const std::string trimmed(platform::text::UnicodeText::trimWhitespaceAndNewlines(*text));
            if (trimmed.empty()) continue;
            // The preferred chunk size is capped at the effective limit, so it never exceeds the
            // largest chunk allowed.
            const auto chunks = Synth::chunkTextWithMetadata(
                trimmed, common_.constants->tokenizer, maxTokensPerChunk_,
                std::min(maxTokensPerChunk_, PocketTtsConstants::preferredTokensPerChunk), voiceCachePosition_,
                common_.language);
            logger().info("Session enqueued " + quotedLength(trimmed) + ", " + std::to_string(chunks.size()) +
                          " chunk(s)");
            const int count = static_cast<int>(chunks.size());
            for (int index = 0; index < count && !cancelled(); ++index) {
                // `Chunk` refers into `chunks`, which outlives each iteration of the inner loop.
                const Chunk chunk{chunks[static_cast<std::size_t>(index)], index, count, utterance};
                if (stateModels_) {
                    generateChunkStateful(chunk);
                } else {
                    generateChunk(chunk);
                }
            }
            ++utterance;
        }
    } catch (...) {
        // Errors reach the consumer through the channel rather than being lost on this thread.
        frames_->close(std::current_exception());
        return;
    }
    frames_->close();
}

// Token embeddings are flattened row-major into one buffer. Three tokens give 3 × embeddingDim
// floats, and callers recover the row count by dividing by embeddingDim.
std::vector<float> PocketTtsSession::chunkRows(const std::string& normalized) const {
    const auto rows = Synth::embedTokens(common_.constants->tokenizer.encode(normalized), *common_.constants);
    std::vector<float> flat;
    flat.reserve(rows.size() * embeddingDim);
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

// `room` is what the cache has left after conditioning, floored at 0. `frames` caps the text's
// estimate by that room. With 40 slots left and an estimate of 60, frames is 40 and equals room.
// `checkExhaustion` treats that case as a possible overrun.
PocketTtsSession::Budget PocketTtsSession::budgetFor(const Chunk& chunk, int position) const {
    const int room = std::max(0, PocketTtsConstants::kvCacheMaxLen - position);
    return {position, room, std::min(room, Synth::estimateMaxFrames(chunk.text.text))};
}

void PocketTtsSession::emit(std::vector<float> samples, int step, const Chunk& chunk) {
    frames_->push({std::move(samples), step, chunk.index, chunk.count, chunk.utterance});
}

// The first step whose logit passes the threshold becomes `eosStep`. Generation runs `tail` more
// steps after it. With EOS at step 30 and a tail of 5, steps 0–34 are emitted and step 35 stops
// the loop.
bool PocketTtsSession::endOfSpeech(float eosLogit, int step, int tail, std::optional<int>& eosStep,
                                   const std::string& what) const {
    if (eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
        eosStep = step;
        logger().info(what + " EOS at step " + std::to_string(step));
    }
    return eosStep && step >= *eosStep + tail;
}

// This throws only when the room, not the estimate, capped the frames and the EOS tail did not fit
// in it. With room 40, EOS at 38 and tail 5, 40 < 43, so it throws. An estimate-capped budget
// never throws, even without EOS.
void PocketTtsSession::checkExhaustion(const Budget& budget, std::optional<int> eosStep, int tail) const {
    if (cancelled() || budget.frames != budget.room) return;
    if (eosStep && budget.room >= *eosStep + tail) return;
    throw processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(budget.position) + ", capacity 512");
}

void PocketTtsSession::generateChunk(const Chunk& chunk) {
    const CacheModels& models = *cache_;
    if (!models.condModel || !models.stepModel || !models.flowModel) {
        throw processingFailed("PocketTTS session misconfigured: IO models missing");
    }
    const auto normalized = Synth::normalizeText(chunk.text.text, chunk.text.isMidSentence, common_.language);
    const std::string label = "Session chunk " + std::to_string(chunk.index);
    logger().info(label + ": " + quotedLength(normalized.text));
    const auto flat = chunkRows(normalized.text);
    const int rows = static_cast<int>(flat.size() / embeddingDim);
    // Models never write their inputs: each call's outputs replace the state's
    // arrays, so the chunk starts from the voice's own and leaves them as they are.
    auto state = models.voiceKVSnapshot;
    // The batched prefill is used only when it is enabled, its keys exist and there are rows. If
    // no separate prefill model is set, the conditioner itself serves. Otherwise each row goes
    // through one conditioner step.
    if (rows > 0 && models.useCondPrefill && models.condPrefillLayerKeys) {
        const auto& prefillModel = models.condPrefillModel ? *models.condPrefillModel : *models.condModel;
        Synth::runCondPrefill(flat, rows, state, prefillModel, *models.condPrefillLayerKeys);
    } else {
        for (int row = 0; row < rows; ++row) {
            Synth::runCondStep(flat, static_cast<std::size_t>(row), state, *models.condModel, models.condLayerKeys);
        }
    }
    const Budget budget = budgetFor(chunk, Synth::kvCachePosition(state));
    const int tail = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    // With value-cache keys the first input is the BOS latent; without them it is the NaN
    // sequence.
    auto sequence = models.flowlmLayerKeys.vCacheKeys ? Synth::createSequenceFromLatent(common_.constants->bosEmbedding)
                                                      : Synth::createNaNSequence();
    std::optional<int> eosStep;
    for (int step = 0; step < budget.frames && !cancelled(); ++step) {
        const auto result =
            Synth::runFlowLMStep(sequence, common_.bosEmb, state, *models.stepModel, models.flowlmLayerKeys);
        if (endOfSpeech(result.eosLogit, step, tail, eosStep, label)) break;
        // `rng_` carries on across chunks and utterances, so a chunk's noise depends on everything
        // generated before it for the same seed.
        const auto latent = Synth::flowDecode(*result.transformerOut, common_.temperature, *models.flowModel, rng_);
        // `common_.mimiState` continues across chunks, so decoded audio carries on from the
        // previous frame.
        emit(Synth::runMimiDecoder(latent, common_.mimiState, *common_.mimiModel, common_.mimiKeys), step, chunk);
        sequence = Synth::createSequenceFromLatent(latent);
    }
    checkExhaustion(budget, eosStep, tail);
}

// The engine is reset to the voice snapshot before every chunk. Each chunk is therefore
// conditioned on the voice alone, not on earlier chunks. Each step draws fresh flow noise from
// `rng_` and feeds the previous latent back as the next sequence.
void PocketTtsSession::generateChunkStateful(const Chunk& chunk) {
    PocketTtsStateEngine& engine = stateEngine();
    const auto& snapshot = stateVoiceFp16Snapshot(engine);
    const auto normalized = Synth::normalizeText(chunk.text.text, chunk.text.isMidSentence, common_.language);
    const std::string label = "Session chunk " + std::to_string(chunk.index) + " (state)";
    logger().info(label + ": " + quotedLength(normalized.text));
    const auto flat = chunkRows(normalized.text);
    engine.reset(snapshot);
    engine.prefill(flat, static_cast<int>(flat.size() / embeddingDim));
    const int position = static_cast<int>(engine.position());
    logger().info("State KV prefilled to position " + std::to_string(position));
    const Budget budget = budgetFor(chunk, position);
    const int tail = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    std::vector<float> sequence = common_.constants->bosEmbedding;
    std::optional<int> eosStep;
    for (int step = 0; step < budget.frames && !cancelled(); ++step) {
        const auto noise = Synth::flowNoise(common_.temperature, rng_);
        auto frame = engine.generateFrame(sequence, noise);
        if (endOfSpeech(frame.eosLogit, step, tail, eosStep, label)) break;
        emit(Synth::runMimiDecoder(frame.latent, common_.mimiState, *common_.mimiModel, common_.mimiKeys), step, chunk);
        sequence = std::move(frame.latent);
    }
    checkExhaustion(budget, eosStep, tail);
}

PocketTtsStateEngine& PocketTtsSession::stateEngine() {
    // Built once and reused for every chunk.
    if (stateEngine_) return *stateEngine_;
    if (!stateModels_) throw processingFailed("PocketTTS state session missing multifunction models");
    stateEngine_ = std::make_unique<PocketTtsStateEngine>(*stateModels_, transformerLayers(common_.language));
    return *stateEngine_;
}

// Computed once and cached. A voice with its own cache snapshot is converted to fp16 directly. A
// cloned voice is prefilled from zero with the `bos_before_voice` row followed by its prompt rows:
// promptLength 3 gives 4 rows. With promptLength 0, the snapshot is the zeroed cache at position
// 0.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceFp16Snapshot(PocketTtsStateEngine& engine) {
    if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
    if (!stateVoiceData_) throw processingFailed("PocketTTS state session missing voice data");
    const PocketTtsVoiceData& voice = *stateVoiceData_;
    if (voice.cacheSnapshot) {
        stateVoiceSnapshot_ = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(common_.language));
    } else {
        engine.resetToZero();
        if (voice.promptLength >= 1) {
            const auto& bos = common_.constants->bosBeforeVoice;
            if (!bos) {
                throw processingFailed(
                    "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack.");
            }
            if (bos->size() != embeddingDim) {
                throw processingFailed("bos_before_voice has " + std::to_string(bos->size()) + " floats, expected 1024");
            }
            std::vector<float> flat(*bos);
            const auto prompt = PocketTtsSynthesisSupport::requireCount(
                voice.audioPrompt, static_cast<std::size_t>(voice.promptLength) * embeddingDim, "voice prompt");
            flat.insert(flat.end(), prompt.begin(), prompt.end());
            engine.prefill(flat, static_cast<int>(voice.promptLength + 1));
        }
        stateVoiceSnapshot_ = engine.captureSnapshot();
    }
    logger().info("Session state voice snapshot ready at position " +
                  std::to_string(static_cast<int>(stateVoiceSnapshot_->position)));
    return *stateVoiceSnapshot_;
}

}  // namespace tessaro

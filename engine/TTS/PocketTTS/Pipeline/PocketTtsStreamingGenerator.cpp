/*
 * Runs one text's generation on its own thread and pushes audio frames into the channel the stream
 * reads. makeStream links cancellation and starts the thread. generate conditions the voice once,
 * then walks the chunks in order, each from a copy of that cache. A chunk ends at end of speech,
 * at its frame budget or on a stop request. Errors end the channel rather than leaving the thread.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsStreamingGenerator.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ml/MLModel.hpp"

#include <algorithm>

namespace tessaro {
namespace {

using PocketTtsSynthesisSupport::processingFailed;
using Synth = PocketTtsSynthesizer;

}  // namespace

PocketTtsStreamingGenerator::PocketTtsStreamingGenerator(std::shared_ptr<const PocketTtsConstantsBundle> constants,
                                                         PocketTtsVoiceData voiceData,
                                                         std::vector<Synth::TextChunk> chunks, Models models,
                                                         Synth::MimiState mimiState, std::uint64_t seed,
                                                         float temperature, PocketTtsLanguage language)
    : constants_(std::move(constants)),
      voiceData_(std::move(voiceData)),
      chunks_(std::move(chunks)),
      models_(std::move(models)),
      mimiState_(std::move(mimiState)),
      bosEmb_(Synth::createBosEmbedding(constants_->bosEmbedding)),
      rng_(seed),
      chunkCount_(static_cast<int>(chunks_.size())),
      temperature_(temperature),
      language_(language),
      frames_(std::make_shared<Channel>()) {}

PocketTtsStreamingGenerator::~PocketTtsStreamingGenerator() {
    // Stop first so the loop leaves at its next check, then join before the members go.
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
}

PocketTtsFrameStream PocketTtsStreamingGenerator::makeStream(std::unique_ptr<PocketTtsStreamingGenerator> generator) {
    PocketTtsStreamingGenerator& self = *generator;
    // The callback copies the stop source rather than holding the generator, so ending the stream
    // cancels generation without touching the object.
    self.frames_->onTermination([stop = self.stop_]() mutable { stop.request_stop(); });
    PocketTtsFrameStream::Frames frames(self.frames_);
    // The reference outlives the move below because the object stays put on the heap, owned next
    // by the stream.
    self.thread_ = std::thread([&self] { self.generate(); });
    return PocketTtsFrameStream(std::shared_ptr<PocketTtsStreamingGenerator>(std::move(generator)), std::move(frames));
}

void PocketTtsStreamingGenerator::generate() {
    std::exception_ptr failure;
    try {
        if (chunkCount_ > 0 && !cancelled()) prefillVoice();
        for (int index = 0; index < chunkCount_ && !cancelled(); ++index) generateChunk(index);
    } catch (...) {
        // Kept and handed to close, so the reader gets it as the stream's end, an exhausted cache
        // included.
        failure = std::current_exception();
    }
    // Gone before the reader hears of the end, which may then make the WAV.
    voiceCache_ = {};
    frames_->close(std::move(failure));
}

// Every chunk conditions the voice on an empty cache alike, so it is done once.
void PocketTtsStreamingGenerator::prefillVoice() {
    voiceCache_ = Synth::prefillKVCache(voiceData_, {}, constants_->bosBeforeVoice, *models_.condModel,
                                        models_.condLayerKeys, *models_.condPrefillModel,
                                        models_.condPrefillLayerKeys, models_.useCondPrefill);
}

void PocketTtsStreamingGenerator::generateChunk(int index) {
    const Synth::TextChunk& chunk = chunks_[static_cast<std::size_t>(index)];
    const std::string label = "Stream chunk " + std::to_string(index + 1);
    const auto normalized = Synth::normalizeText(chunk.text, chunk.isMidSentence, language_);
    // The user's words stay out of the log.
    Synth::logger().info(label + "/" + std::to_string(chunkCount_) + ": '" +
                         rescorer_text::lengthOnly(normalized.text) + "'");
    std::vector<int> ids;
    if (!normalized.text.empty()) ids = constants_->tokenizer.encode(normalized.text);
    // Models never write their inputs: each call's outputs replace the state's
    // arrays, so the chunk starts from the voice's own and leaves them as they are.
    auto state = voiceCache_;
    Synth::prefillText(Synth::embedTokens(ids, *constants_), state, *models_.condModel, models_.condLayerKeys,
                       *models_.condPrefillModel, models_.condPrefillLayerKeys, models_.useCondPrefill);
    const int position = Synth::kvCachePosition(state);
    // Room is never negative, and the budget is the smaller bound. With position 400, capacity 500
    // and an estimate of 60, the budget is 60; an estimate of 150 gives 100.
    const int room = std::max(PocketTtsConstants::kvCacheMaxLen - position, 0);
    const int budget = std::min(room, Synth::estimateMaxFrames(chunk.text));
    auto sequence = models_.flowlmLayerKeys.vCacheKeys ? Synth::createSequenceFromLatent(constants_->bosEmbedding)
                                                       : Synth::createNaNSequence();
    const int extra = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    std::optional<int> eosStep;
    for (int step = 0; step < budget && !cancelled(); ++step) {
        const auto result = Synth::runFlowLMStep(sequence, bosEmb_, state, *models_.stepModel, models_.flowlmLayerKeys);
        // Only the first step over the threshold is taken as the end.
        if (!eosStep && result.eosLogit > PocketTtsConstants::eosThreshold) {
            eosStep = step;
            Synth::logger().info(label + " EOS at step " + std::to_string(step));
        }
        // With EOS at step 10 and extra 3, steps 0 to 12 give frames. Step 13 breaks after its
        // flow-LM step but before decoding.
        if (eosStep && step >= *eosStep + extra) break;
        // rng_ runs on across chunks, so each chunk's noise follows from all earlier draws.
        const auto latent = Synth::flowDecode(*result.transformerOut, temperature_, *models_.flowModel, rng_);
        frames_->push({Synth::runMimiDecoder(latent, mimiState_, *models_.mimiModel, models_.mimiKeys), step, index,
                       chunkCount_, std::nullopt});
        sequence = Synth::createSequenceFromLatent(latent);
    }
    // Ending short is fine when cancelled, or when the estimate rather than the cache set the
    // budget.
    if (cancelled() || budget != room) return;
    // When the cache set the budget, EOS plus its trailing frames must fit. Room 100 with EOS at
    // 95 and extra 3 passes; no EOS, or EOS at 99, throws.
    if (eosStep && *eosStep + extra <= room) return;
    throw processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(position) + ", capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen));
}

}  // namespace tessaro

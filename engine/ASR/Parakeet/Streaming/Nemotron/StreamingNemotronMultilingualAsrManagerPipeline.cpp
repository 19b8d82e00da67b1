// One chunk of the multilingual recogniser: energy gate, encoder (or the
// output prefetched during the previous chunk), the next chunk's prefetch
// beside the per-frame greedy decode, and the commit of the decoder state.
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"
#include "platform/foundation/Environment.hpp"

#include <chrono>

using platform::foundation::Environment;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;

namespace tessaro {

using NemotronTensors::int32Scalar;
using NemotronTensors::outputArray;

namespace {

// Runs one audio chunk through the streaming recogniser. processChunk lets the energy gate skip
// quiet chunks, then takes the encoder output either from the previous chunk's prefetch or from
// computeEncoderOutput. It greedily decodes each encoder frame while a pool task encodes the next
// chunk. Decoding works on a DecodeLoop copy of the decoder state, and lastToken_, hState_ and
// cState_ are written back only after decoding returns, so a throw mid-decode leaves the previous
// chunk's state in place. adoptPrefetch runs last because it replaces the encoder caches with the
// ones the prefetch produced.
constexpr std::int64_t maxSymbolsPerFrame = 10;
// A skipped chunk advances the frame base by integer division, e.g. 8960 samples move it 7 frames,
// and any remainder below 1280 samples is dropped.
constexpr std::size_t samplesPerFrame = 1280;

// steady_clock keeps the timing counters from going backwards when the wall clock is changed.
std::uint64_t nowNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// When no options are stored, a single function-static default is returned, so the reference stays
// valid after the call.
const MLPredictionOptions& optionsOr(const StreamingNemotronMultilingualAsrManager::Options& options) {
    static const MLPredictionOptions none;
    return options ? *options : none;
}

// An empty span counts as low energy, so rootMeanSquare is never asked about zero samples.
bool lowEnergy(std::span<const float> samples, float threshold) {
    return samples.empty() || StreamingNemotronMultilingualAsrManager::rootMeanSquare(samples) < threshold;
}

// Stops and joins the chunk's prefetch on every way out of the chunk step.
template <class Future> struct PrefetchJoin {
    Future& pending;
    std::atomic<bool>& stop;
    // Setting stop lets the task give up at its next check instead of encoding a chunk that will
    // not be adopted. An invalid future (no job, or one already read by adoptPrefetch) is not
    // waited on.
    ~PrefetchJoin() {
        if (!pending.valid()) return;
        stop = true;
        pending.wait();
    }
};

}  // namespace

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                           std::optional<std::span<const float>> next) {
    // The decode models are not checked here; choosePath throws later if none of its paths can
    // run.
    if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ ||
        !tokenizer_) {
        throw ASRError::notInitialized();
    }
    const auto tokenizer = tokenizer_;
    // The loop starts from the committed state with an empty list of new tokens; only its final
    // values are committed.
    DecodeLoop loop{hState_, cState_, lastToken_, {}};
    ++counters_.chunkCount;
    // A gated chunk still counts in chunkCount and moves absoluteFrameBase_ so later frame
    // positions stay aligned. It runs no encoder, leaves every cache as it was and does not count
    // in processedChunks_.
    if (gateSkips(chunk)) {
        ++counters_.vadSkipCount;
        absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size() / samplesPerFrame);
        return;
    }
    const std::uint64_t t0 = nowNanos();
    Array encoded;
    Array encoderProj;
    // The caches were already advanced when this output was adopted, so the encoder is not run
    // again and the stored mel is dropped; the handover time counts as prep.
    if (prefetchedEncoded_) {
        encoded = std::move(prefetchedEncoded_);
        encoderProj = std::move(prefetchedEncoderProj_);
        prefetchedEncoded_.reset();
        prefetchedEncoderProj_.reset();
        prefetchedMel_.reset();
        counters_.prepNanos += nowNanos() - t0;
    } else {
        computeEncoderOutput(chunk, t0, encoded, encoderProj);
    }
    // Axis 2 is read as the frame count below, and encoderFrame reads the frame width from axis 1.
    if (encoded->shape().size() != 3) {
        throw ASRError::processingFailed("Unexpected output encoded: " + platform::ml::shapeText(encoded->shape()) +
                                         ", rank 3 expected");
    }

    // The task captures this flag by value, so shared ownership keeps it valid for as long as
    // either side holds it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto pending = startPrefetch(next, stop);
    // Declared after pending, the join is destroyed first, so the task is stopped and awaited on
    // every exit, including a throw from decoding.
    const PrefetchJoin<decltype(pending)> join{pending, *stop};
    const std::uint64_t t2 = nowNanos();
    const std::int64_t frames = encoded->shape()[2];
    // The speculative decode needs the batched joint, the bare decoder and an encoder_proj output;
    // otherwise each frame is decoded one step at a time.
    if (speculationEnabled() && jointNoEncProjBatched_ && decoder_ && encoderProj) {
        runSpeculativeBlankDecodeV2(encoded, encoderProj, frames, *tokenizer, loop);
    } else {
        decodeFrames(encoded, encoderProj, frames, *tokenizer, loop);
    }
    counters_.decNanos += nowNanos() - t2;
    lastToken_ = loop.token;
    hState_ = loop.h;
    cState_ = loop.c;
    // Partials are published only when this chunk emitted tokens.
    if (!loop.newTokens.empty()) publishPartialTranscript(partialCallback_, false);
    // This waits for the next chunk's encoder task, so decoding and that encode overlap but the
    // chunk does not return before it finishes.
    adoptPrefetch(pending);
    // The frame base advances by encoder frames actually produced, not by samples.
    absoluteFrameBase_ += frames;
    ++processedChunks_;
}

bool StreamingNemotronMultilingualAsrManager::gateSkips(std::span<const float> chunk) {
    const float threshold = vadRmsThreshold();
    // The negated comparison also turns the gate off for a NaN threshold, not only for zero or
    // negative values.
    if (!(threshold > 0.0f)) return false;
    // Any loud chunk resets the run of quiet chunks.
    if (!lowEnergy(chunk, threshold)) {
        vadConsecutiveLowChunks_ = 0;
        return false;
    }
    ++vadConsecutiveLowChunks_;
    // With a hangover of 3, the first two quiet chunks in a row are still encoded and the third is
    // skipped.
    return vadConsecutiveLowChunks_ >= vadHangoverChunks();
}

void StreamingNemotronMultilingualAsrManager::computeEncoderOutput(std::span<const float> chunk, std::uint64_t t0,
                                                                   Array& encoded, Array& encoderProj) {
    // A stored mel is used once and cleared; otherwise it is computed from the chunk, and both
    // count as prep from the caller's t0.
    Array mel = std::move(prefetchedMel_);
    prefetchedMel_.reset();
    if (!mel) mel = melExtractor_->melSpectrogram(chunk);
    counters_.prepNanos += nowNanos() - t0;
    const std::uint64_t t1 = nowNanos();
    std::map<std::string, Array> inputs{{"mel", prependMelCache(*mel)},
                                        {"mel_length", int32Scalar({1}, config_.totalMelFrames)},
                                        {"cache_len", cacheLen_},
                                        {"prompt_id", int32Scalar({1}, currentPromptId_)}};
    const auto& options = optionsOr(encoderPredictionOptions_);
    // A stateful encoder holds the channel and time caches in encoderState_, so only cache_len
    // travels as a tensor. The stateless model takes and returns all three.
    if (encoderState_) {
        const auto output =
            encoder_->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(inputs)), *encoderState_,
                                 options);
        // Each cache is replaced only when the model returns it; otherwise the previous one is
        // kept.
        if (auto length = outputArray(*output, "cache_len_out")) cacheLen_ = std::move(length);
        encoded = outputArray(*output, "encoded");
        encoderProj = outputArray(*output, "encoder_proj");
    } else {
        inputs.emplace("cache_channel", cacheChannel_);
        inputs.emplace("cache_time", cacheTime_);
        const auto output =
            encoder_->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(inputs)), options);
        if (auto channel = outputArray(*output, "cache_channel_out")) cacheChannel_ = std::move(channel);
        if (auto time = outputArray(*output, "cache_time_out")) cacheTime_ = std::move(time);
        if (auto length = outputArray(*output, "cache_len_out")) cacheLen_ = std::move(length);
        encoded = outputArray(*output, "encoded");
        encoderProj = outputArray(*output, "encoder_proj");
    }
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    counters_.encNanos += nowNanos() - t1;
    // The mel cache is taken from this chunk only after the encoder succeeded, so a throw above
    // leaves the old cache for a retry.
    melCache_ = extractMelCache(*mel);
}

std::future<std::optional<StreamingNemotronMultilingualAsrManager::Prefetched>>
StreamingNemotronMultilingualAsrManager::startPrefetch(std::optional<std::span<const float>> next,
                                                      const std::shared_ptr<std::atomic<bool>>& stop) {
    // Certain to find nothing: no job at all.
    if (!next || encoderState_ || Environment::get("TESSARO_DISABLE_TRIPLE_STAGE") || !prefetchMelExtractor_) {
        // A default future is invalid, which PrefetchJoin and adoptPrefetch both treat as no
        // prefetch.
        return {};
    }
    // The samples are copied because the span need not outlive this call. The caches already
    // include this chunk's encoder step, so the prefetch starts from the point the next chunk's
    // own step would.
    PrefetchInputs inputs{std::vector<float>(next->begin(), next->end()),
                          cacheChannel_,
                          cacheTime_,
                          cacheLen_,
                          melCache_,
                          prefetchMelExtractor_,
                          encoder_,
                          currentPromptId_,
                          config_.totalMelFrames,
                          config_.melFeatures,
                          config_.preEncodeCache};
    return prefetchPool_.submit([inputs = std::move(inputs), stop] { return prefetch(inputs, *stop); });
}

std::optional<StreamingNemotronMultilingualAsrManager::Prefetched> StreamingNemotronMultilingualAsrManager::prefetch(
    const PrefetchInputs& in, const std::atomic<bool>& stop) {
    // Unlike gateSkips there is no hangover here: any quiet next chunk yields nothing, and that
    // chunk later goes through the gate and its own encoder step.
    const float threshold = vadRmsThreshold();
    if (threshold > 0.0f && lowEnergy(in.samples, threshold)) return std::nullopt;
    if (stop) return std::nullopt;
    const auto mel = in.melExtractor->melSpectrogram(in.samples);
    const auto window = prependMelCachePure(in.melCache, *mel, in.totalMelFrames, in.melFeatures, in.preEncodeCache);
    // Stop is checked before the mel and before the encoder; once the encoder call begins it runs
    // to the end.
    if (stop) return std::nullopt;
    const auto output = in.encoder->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
        {{"mel", window},
         {"mel_length", int32Scalar({1}, in.totalMelFrames)},
         {"cache_channel", in.cacheChannel},
         {"cache_time", in.cacheTime},
         {"cache_len", in.cacheLen},
         {"prompt_id", int32Scalar({1}, in.promptId)}})));
    Prefetched result{outputArray(*output, "encoded"),        outputArray(*output, "encoder_proj"),
                      outputArray(*output, "cache_channel_out"), outputArray(*output, "cache_time_out"),
                      outputArray(*output, "cache_len_out"),     nullptr};
    // A missing encoded output or cache drops the whole result, so no partial set of caches is
    // adopted; encoder_proj may be absent.
    if (!result.encoded || !result.cacheChannel || !result.cacheTime || !result.cacheLen) return std::nullopt;
    result.newMelCache = extractMelCachePure(*mel, in.melFeatures, in.preEncodeCache);
    return result;
}

void StreamingNemotronMultilingualAsrManager::adoptPrefetch(std::future<std::optional<Prefetched>>& pending) {
    if (!pending.valid()) return;
    std::optional<Prefetched> result;
    try {
        result = pending.get();
    } catch (const std::exception& error) {
        // The next chunk is then encoded in its own step, from caches that
        // never saw it.
        logger_.warning(std::string("Next-chunk prefetch failed; encoding the chunk in its own step: ") +
                        error.what());
        return;
    }
    // With no result, the caches stay as this chunk left them and the next chunk is encoded
    // normally.
    if (!result) return;
    prefetchedEncoded_ = std::move(result->encoded);
    prefetchedEncoderProj_ = std::move(result->encoderProj);
    // The three caches and the mel cache are replaced together so they describe the same point in
    // the stream.
    cacheChannel_ = std::move(result->cacheChannel);
    cacheTime_ = std::move(result->cacheTime);
    cacheLen_ = std::move(result->cacheLen);
    melCache_ = std::move(result->newMelCache);
}

void StreamingNemotronMultilingualAsrManager::decodeFrames(const Array& encoded, const Array& encoderProj,
                                                           std::int64_t frames,
                                                           const NemotronMultilingualTokenizer& tokenizer,
                                                           DecodeLoop& loop) {
    // With the variable set, every step allocates fresh token and length arrays instead of reusing
    // the shared buffers.
    const bool reuse = !Environment::get("TESSARO_DISABLE_TOKEN_PREALLOC");
    for (std::int64_t f = 0; f < frames; ++f) {
        const Array frame = encoderFrame(*encoded, f);
        // A null projection steers choosePath away from the B3 path for this frame.
        const Array projected = encoderProj && decoderJointNoEncProj_ ? projectedFrame(*encoderProj, f) : nullptr;
        // At most 10 symbols are emitted per frame; after the tenth non-blank token the loop moves
        // to the next frame without another step.
        for (std::int64_t symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
            Array h;
            Array c;
            // On a blank the step's new h and c are dropped, so the loop keeps the state from the
            // last emitted token.
            const std::int64_t token = decodeStep(frame, projected, reuse, false, loop, h, c);
            if (token == config_.blankIdx) break;
            emitToken(token, f, tokenizer, loop, std::move(h), std::move(c));
        }
    }
}

std::int64_t StreamingNemotronMultilingualAsrManager::decodeStep(const Array& frame, const Array& projected,
                                                                 bool reuse, bool drain, DecodeLoop& loop, Array& h,
                                                                 Array& c) {
    static const StepTexts loopTexts{"B3+B1 fused decoder_joint_noencproj failed",
                                     "Triple-fused decoder_joint_argmax failed", "Fused decoder_joint failed",
                                     "Decoder failed", "Joint failed"};
    static const StepTexts drainTexts{"Drain B3+B1 failed", "Drain B2 failed", "Drain B1 failed",
                                      "Drain decoder failed", "Drain joint failed"};
    const StepTexts& texts = drain ? drainTexts : loopTexts;
    // A reused buffer is overwritten on every step, so its contents hold only the current step's
    // token.
    Array token = reuse && tokenInputBuf_ ? tokenInputBuf_ : MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    token->storage<std::int32_t>()[0] = loop.token;
    const Array tokenLength = reuse && tokenLenBuf_ ? tokenLenBuf_ : int32Scalar({1}, 1);
    std::map<std::string, Array> inputs{{"token", token}, {"token_length", tokenLength}, {"h_in", loop.h}, {"c_in", loop.c}};
    const auto run = [&](const Model& model, const Options& options) {
        return model->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(inputs)),
                                 optionsOr(options));
    };
    // The same inputs map serves every path, and each case adds the encoder input its model
    // expects.
    switch (choosePath(projected != nullptr)) {
        case DecodePath::b3: {
            inputs.emplace("encoder_proj", projected);
            const auto output = run(decoderJointNoEncProj_, decoderJointNoEncProjPredictionOptions_);
            const std::string& failure = texts.b3;
            const auto logits = NemotronTensors::requiredArray(*output, "logits", failure);
            h = NemotronTensors::requiredArray(*output, "h_out", failure);
            c = NemotronTensors::requiredArray(*output, "c_out", failure);
            // Logits paths go through selectToken, while the argmax path below returns the model's
            // own choice.
            return NemotronTensors::tokenFromOutput(selectToken(*logits), "logits");
        }
        case DecodePath::b2: {
            inputs.emplace("encoder", frame);
            const auto output = run(decoderJointArgmax_, decoderJointArgmaxPredictionOptions_);
            const std::string& failure = texts.b2;
            const auto tokenId = NemotronTensors::requiredArray(*output, "token_id", failure);
            h = NemotronTensors::requiredArray(*output, "h_out", failure);
            c = NemotronTensors::requiredArray(*output, "c_out", failure);
            // An empty token_id output is reported with the same failure text as a missing one.
            if (tokenId->count() < 1) throw ASRError::processingFailed(failure);
            return NemotronTensors::tokenFromOutput(static_cast<std::int64_t>(tokenId->value(0)), "token_id");
        }
        case DecodePath::b1: {
            inputs.emplace("encoder", frame);
            const auto output = run(decoderJoint_, decoderJointPredictionOptions_);
            const std::string& failure = texts.b1;
            const auto logits = NemotronTensors::requiredArray(*output, "logits", failure);
            h = NemotronTensors::requiredArray(*output, "h_out", failure);
            c = NemotronTensors::requiredArray(*output, "c_out", failure);
            return NemotronTensors::tokenFromOutput(selectToken(*logits), "logits");
        }
        case DecodePath::bare: break;
    }
    const Options none;
    // When draining, the bare decoder and joint run with default options.
    const auto decoded = run(decoder_, drain ? none : decoderPredictionOptions_);
    const auto decoderOut = NemotronTensors::requiredArray(*decoded, "decoder_out", texts.decoder);
    h = NemotronTensors::requiredArray(*decoded, "h_out", texts.decoder);
    c = NemotronTensors::requiredArray(*decoded, "c_out", texts.decoder);
    // The joint gets only the encoder frame and the decoder output's first step, so the map is
    // replaced rather than extended.
    inputs = {{"encoder", frame}, {"decoder", NemotronTensors::firstStep(*decoderOut, "decoder_out")}};
    const auto joined = run(joint_, drain ? none : jointPredictionOptions_);
    return NemotronTensors::tokenFromOutput(selectToken(*NemotronTensors::requiredArray(*joined, "logits", texts.joint)), "logits");
}

// Fused logits paths before the fused-argmax one while a bias needs logits.
StreamingNemotronMultilingualAsrManager::DecodePath StreamingNemotronMultilingualAsrManager::choosePath(
    bool projected) const {
    if (decoderJointNoEncProj_ && projected) return DecodePath::b3;
    if (decoderJointArgmax_) {
        if (vocabularyBias_ && decoderJoint_) return DecodePath::b1;
        if (vocabularyBias_ && decoder_ && joint_) return DecodePath::bare;
        // With a bias set but neither a logits model nor the bare pair loaded, the argmax model is
        // still chosen.
        return DecodePath::b2;
    }
    if (decoderJoint_) return DecodePath::b1;
    if (decoder_ && joint_) return DecodePath::bare;
    throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::encoderFrame(
    const MLMultiArray& encoded, std::int64_t timeIndex) {
    // A buffer of another width than the encoder's frames is never written.
    if (encoderStepBuf_ && encoderStepBuf_->count() == encoded.shape()[1]) {
        fillEncoderStep(*encoderStepBuf_, encoded, timeIndex);
        // The shared buffer is returned, so its contents change at the next call.
        return encoderStepBuf_;
    }
    return extractEncoderStep(encoded, timeIndex);
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::projectedFrame(
    const MLMultiArray& encoderProj, std::int64_t timeIndex) {
    const auto& shape = encoderProj.shape();
    // The projection's width is read from axis 2, and the buffer is reused only for a rank-3
    // input.
    if (encoderProjStepBuf_ && shape.size() == 3 && encoderProjStepBuf_->count() == shape[2]) {
        fillEncoderProjStep(*encoderProjStepBuf_, encoderProj, timeIndex);
        return encoderProjStepBuf_;
    }
    return extractEncoderProjStep(encoderProj, timeIndex);
}

}  // namespace tessaro

// The per-chunk work of the English Nemotron recogniser: features, the mel
// cache in front of them, the cache-aware encoder and the greedy RNN-T search.
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "engine/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include <algorithm>
#include <limits>

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

using NemotronTensors::int32Scalar;
using NemotronTensors::outputArray;

namespace {

// Caps the non-blank tokens taken on one encoder frame, so the inner search ends even when blank
// never wins.
constexpr std::int64_t maxSymbolsPerFrame = 10;
// A token on frame f spans f × 0.08 to (f + 1) × 0.08 seconds; frame 25, for example, gives 2.0 to
// 2.08 s.
constexpr double frameSeconds = 0.08;

}  // namespace

// The caches start as zeros with cache_len set to 1. The null mel cache makes the first chunk's
// window lack previous frames. lastToken starts at blank, so the first decode step is fed the
// blank id.
StreamingNemotronAsrManager::StreamState StreamingNemotronAsrManager::freshState(const NemotronStreamingConfig& config) {
    const auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
    caches.len->storage<std::int32_t>()[0] = 1;
    const platform::ml::MLShape stateShape{config.decoderLayers, 1, config.decoderHidden};
    return {caches.channel,
            caches.time,
            caches.len,
            nullptr,
            EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32),
            EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32),
            static_cast<std::int32_t>(config.blankIdx)};
}

bool StreamingNemotronAsrManager::processChunk(std::span<const float> chunk) {
    requireModels();
    const Models& models = *models_;
    // All work goes into the copy `next`. Until the commit below, a throw leaves state_, the
    // spares, the frame base and the token lists untouched.
    StreamState next = *state_;
    const auto features = models.melExtractor->melSpectrogram(chunk);
    const MLDictionaryFeatureProvider input(platform::ml::multiArrayFeatures(
        {{"mel", prependMelCache(*features, next.melCache)},
         {"mel_length", int32Scalar({1}, config_.totalMelFrames)},
         {"cache_channel", next.cacheChannel},
         {"cache_time", next.cacheTime},
         {"cache_len", next.cacheLen}}));
    platform::ml::MLPredictionOptions options;
    // The encoder writes its next caches into the spare arrays, so the current caches, which are
    // this call's inputs, stay intact if anything later fails.
    if (spareChannel_) options.outputBackings.emplace("cache_channel_out", spareChannel_);
    if (spareTime_) options.outputBackings.emplace("cache_time_out", spareTime_);
    const auto output = models.encoder->prediction(input, options);
    // An output the encoder does not return leaves the previous array in place.
    if (auto channel = outputArray(*output, "cache_channel_out")) next.cacheChannel = std::move(channel);
    if (auto time = outputArray(*output, "cache_time_out")) next.cacheTime = std::move(time);
    if (auto length = outputArray(*output, "cache_len_out")) next.cacheLen = std::move(length);
    const auto encoded = outputArray(*output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    // Taken from this chunk's own features, not from the window that includes the previous cache.
    next.melCache = extractMelCache(*features);

    const auto& shape = encoded->shape();
    const std::int64_t frames = shape.size() == 3 ? shape[2] : 0;
    std::vector<std::int64_t> tokens;
    std::vector<TokenTiming> timings;
    // A three-dimensional output with zero frames skips the search entirely.
    if (shape.size() != 3 || frames > 0) {
        const EncoderFrameView view(encoded, frames, shape.size() == 3 ? shape[1] : 0);
        auto frame = MLMultiArray::make({1, view.hiddenSize, 1}, MLMultiArrayDataType::float32);
        for (std::int64_t t = 0; t < view.count; ++t) {
            view.copyFrame(t, frame->storage<float>().data(), 1);
            // Greedy RNN-T search: a blank ends the frame without touching the state, while a
            // non-blank token updates lastToken and h/c so the next step is conditioned on it.
            for (std::int64_t symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
                Step step = decodeStep(next, frame);
                if (step.token == config_.blankIdx) break;
                const double start = static_cast<double>(absoluteFrameBase_ + t) * frameSeconds;
                tokens.push_back(step.token);
                // The piece text is empty when the tokenizer has none for the id; the confidence
                // is always 1.0.
                timings.push_back({models.tokenizer->piece(step.token).value_or(""), step.token, start,
                                   start + frameSeconds, 1.0f});
                next.lastToken = static_cast<std::int32_t>(step.token);
                next.hState = std::move(step.h);
                next.cState = std::move(step.c);
            }
        }
    }
    // Nothing below fails: the chunk is committed as a whole or not at all.
    if (spareChannel_ && next.cacheChannel == spareChannel_) spareChannel_ = state_->cacheChannel;
    if (spareTime_ && next.cacheTime == spareTime_) spareTime_ = state_->cacheTime;
    state_ = std::move(next);
    // Counts encoder frames across chunks and finishes; only reset sets it back to zero.
    absoluteFrameBase_ += frames;
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), tokens.begin(), tokens.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), timings.begin(), timings.end());
    ++processedChunks_;
    return !tokens.empty();
}

StreamingNemotronAsrManager::Step StreamingNemotronAsrManager::decodeStep(const StreamState& state,
                                                                          const Array& frame) const {
    // Reads the state without changing it; processChunk decides whether to adopt the returned h
    // and c.
    const Models& models = *models_;
    auto token = int32Scalar({1, 1}, state.lastToken);
    auto tokenLength = int32Scalar({1}, 1);
    Array logits;
    Array h;
    Array c;
    // The fused model runs in one prediction; otherwise the decoder runs, then the joint model on
    // the first step of decoder_out.
    if (models.decoderJoint) {
        const auto output = models.decoderJoint->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
            {{"token", token}, {"token_length", tokenLength}, {"h_in", state.hState}, {"c_in", state.cState},
             {"encoder", frame}})));
        logits = outputArray(*output, "logits");
        h = outputArray(*output, "h_out");
        c = outputArray(*output, "c_out");
        if (!logits || !h || !c) throw ASRError::processingFailed("Fused decoder_joint failed");
    } else {
        const auto decoded = models.decoder->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
            {{"token", token}, {"token_length", tokenLength}, {"h_in", state.hState}, {"c_in", state.cState}})));
        const auto decoderOut = outputArray(*decoded, "decoder_out");
        h = outputArray(*decoded, "h_out");
        c = outputArray(*decoded, "c_out");
        if (!decoderOut || !h || !c) throw ASRError::processingFailed("Decoder failed");
        const auto joined = models.joint->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
            {{"encoder", frame}, {"decoder", NemotronTensors::firstStep(*decoderOut, "decoder_out")}})));
        logits = outputArray(*joined, "logits");
        if (!logits) throw ASRError::processingFailed("Joint failed");
    }
    const std::int64_t best = NemotronTensors::argmax(*logits, "logits");
    // The token goes back into a 32-bit model input.
    if (best > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("Unexpected output logits: index " + std::to_string(best));
    }
    // Checked so that the next step's h_in and c_in keep the shapes the decoder was given before.
    NemotronTensors::requireLike(h, state.hState->shape(), "h_out");
    NemotronTensors::requireLike(c, state.cState->shape(), "c_out");
    return {best, std::move(h), std::move(c)};
}

StreamingNemotronAsrManager::Array StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& features,
                                                                                 const Array& melCache) const {
    // Places the previous chunk's cached frames before the features, giving totalMelFrames frames;
    // the cache pointer is null on the first chunk.
    return NemotronTensors::melWindow(melCache.get(), features, config_.melFeatures, config_.totalMelFrames,
                                      config_.preEncodeCache);
}

StreamingNemotronAsrManager::Array StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& features) const {
    // Keeps this chunk's last preEncodeCache frames for the next window.
    return NemotronTensors::lastMelFrames(features, config_.melFeatures, config_.preEncodeCache);
}

StreamingNemotronAsrManager::Array StreamingNemotronAsrManager::spareFor(const platform::ml::MLModel& encoder,
                                                                          const std::string& output,
                                                                          const Array& current) {
    const auto& declared = encoder.modelDescription().outputDescriptionsByName;
    const auto found = declared.find(output);
    // A null result means no output backing is set, and the encoder allocates that cache output
    // itself.
    if (found == declared.end() || !found->second.multiArrayConstraint) return nullptr;
    const auto& constraint = *found->second.multiArrayConstraint;
    if (constraint.dataType != current->dataType() || constraint.shape != current->shape()) return nullptr;
    return EncoderCacheManager::createZeroArray(current->shape(), current->dataType());
}

bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput(const Models& models, const StreamState& state) {
    const NemotronStreamingConfig& config = models.config;
    auto mel = MLMultiArray::make({1, config.melFeatures, config.totalMelFrames}, MLMultiArrayDataType::float32);
    auto values = mel->storage<float>();
    // A repeating non-constant pattern from 0.1 to 0.26; for example, i = 18 gives 1 × 0.01 + 0.1
    // = 0.11.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    // No output backings are passed, so the probe does not write into the caches of the state it
    // is given.
    const auto output = models.encoder->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
        {{"mel", mel},
         {"mel_length", int32Scalar({1}, config.totalMelFrames)},
         {"cache_channel", state.cacheChannel},
         {"cache_time", state.cacheTime},
         {"cache_len", state.cacheLen}})));
    const auto encoded = outputArray(*output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    for (std::int64_t i = 0; i < encoded->count(); ++i) {
        // Returns at the first element not equal to zero; a NaN also counts as non-zero, since NaN
        // == 0 is false.
        if (!(encoded->value(i) == 0)) return true;
    }
    return false;
}

}  // namespace tessaro

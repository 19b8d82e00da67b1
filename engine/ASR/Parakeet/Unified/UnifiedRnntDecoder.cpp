/*
 * Runs greedy RNN-T decoding: for each encoder frame the joint network picks a token, and each
 * non-blank token is fed back through the prediction network to get the next decoder output and
 * LSTM state. The decoder keeps h, c and the last token between calls. decode rebuilds the decoder
 * output from them at its start, works on local copies, and writes them back only after the whole
 * range is done, so an exception partway through leaves the stored state untouched. Outputs of
 * both models are checked by name, and the states also by shape and type; failures throw
 * ASRError::processingFailed.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"

#include <algorithm>

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {

namespace {

// The named output as a multi-array, or none.
std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider& output, const std::string& name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// Each returned state must be float32 with exactly the input state's shape, because it is fed
// straight back as the next step's input.
void requireLike(const MLMultiArray& array, const MLShape& shape, const std::string& name) {
    if (array.dataType() != MLMultiArrayDataType::float32 || array.shape() != shape) {
        throw ASRError::processingFailed("Unified decoder output " + name + " is " +
                                         platform::ml::shapeText(array.shape()) + " " +
                                         platform::ml::dataTypeName(array.dataType()) + ", expected " +
                                         platform::ml::shapeText(shape) + " Float32");
    }
}

// An empty array throws here instead of being read.
double firstElement(const MLMultiArray& array, const std::string& name) {
    if (array.count() < 1) throw ASRError::processingFailed("Unified joint decision output " + name + " is empty");
    return array.value(0);
}

}  // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(Model decoderModel, Model jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(config),
      hState_(zeroState(config_)),
      cState_(zeroState(config_)),
      lastToken_(static_cast<std::int32_t>(config_.blankIdx())) {}

UnifiedRnntDecoder::Array UnifiedRnntDecoder::zeroState(const UnifiedConfig& config) {
    // Fresh arrays are zero-filled.
    return MLMultiArray::make({config.decoderLayers(), 1, config.decoderHidden()}, MLMultiArrayDataType::float32);
}

void UnifiedRnntDecoder::reset() {
    Array h = zeroState(config_);
    Array c = zeroState(config_);
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const Array& h,
                                                               const Array& c) const {
    // The prediction network takes one token per call, as a [1, 1] int32 target with length 1.
    auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    targets->storage<std::int32_t>()[0] = token;
    auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    targetLength->storage<std::int32_t>()[0] = 1;
    const auto output =
        decoderModel_->prediction(UnifiedFeatureProviders::decoder(std::move(targets), std::move(targetLength), h, c));
    // A missing output among the three throws before the state shapes are checked.
    DecoderStep step{outputArray(*output, "decoder"), outputArray(*output, "h_out"), outputArray(*output, "c_out")};
    if (!step.decoderOutput || !step.hOut || !step.cOut) throw ASRError::processingFailed("Unified decoder failed");
    requireLike(*step.hOut, h->shape(), "h_out");
    requireLike(*step.cOut, c->shape(), "c_out");
    return step;
}

std::pair<std::int64_t, float> UnifiedRnntDecoder::runJoint(const Array& encoderStep,
                                                            const Array& decoderOutput) const {
    const auto output = jointDecisionModel_->prediction(UnifiedFeatureProviders::jointDecision(encoderStep, decoderOutput));
    const auto tokenId = outputArray(*output, "token_id");
    if (!tokenId) throw ASRError::processingFailed("Unified joint decision missing token_id");
    // The id is read as a double and truncated to an integer.
    const auto token = static_cast<std::int64_t>(firstElement(*tokenId, "token_id"));
    const auto tokenProb = outputArray(*output, "token_prob");
    return {token, tokenProb ? static_cast<float>(firstElement(*tokenProb, "token_prob")) : 0.0f};
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const Array& encoded, FrameRange frameRange,
                                                                     std::int64_t globalFrameOffset) {
    // The stored state is the one before lastToken_, so this step re-runs the prediction for
    // lastToken_ to get the decoder output the first joint call needs. It runs before the
    // empty-range check, so even an empty range calls the model and can throw.
    DecoderStep step = runDecoder(lastToken_, hState_, cState_);
    std::vector<Emission> emissions;
    if (frameRange.begin >= frameRange.end) return emissions;

    const MLShape& shape = encoded->shape();
    // For a tensor that is not rank 3 both sizes passed are 0, so any non-empty range then fails
    // the bounds check below.
    const EncoderFrameView frames(encoded, shape.size() == 3 ? shape[2] : 0, shape.size() == 3 ? shape[1] : 0);
    if (frameRange.begin < 0 || frameRange.end > frames.count) {
        throw ASRError::processingFailed("Unified decoder frame range " + std::to_string(frameRange.begin) + "..<" +
                                         std::to_string(frameRange.end) + " is outside the " +
                                         std::to_string(frames.count) + " encoder frames");
    }
    // The committed copies hold the state before the last emitted token, which is what hState_ and
    // cState_ mean between calls; step.hOut and step.cOut already include that token.
    Array committedH = hState_;
    Array committedC = cState_;
    std::int32_t last = lastToken_;
    // One [1, D, 1] buffer is reused for every frame; copyFrame overwrites it before that frame's
    // joint calls.
    auto encoderStep = MLMultiArray::make({1, frames.hiddenSize, 1}, MLMultiArrayDataType::float32);
    const auto blank = config_.blankIdx();
    for (std::int64_t t = frameRange.begin; t < frameRange.end; ++t) {
        frames.copyFrame(t, encoderStep->storage<float>().data(), 1);
        // A frame that reaches the cap moves on without a blank. Example: with a cap of 3 and
        // joint outputs a, b, c, blank, only a, b and c are emitted and the fourth query is never
        // made.
        for (std::int64_t symbols = 0; symbols < config_.maxSymbolsPerFrame(); ++symbols) {
            const auto [token, prob] = runJoint(encoderStep, step.decoderOutput);
            // A blank moves to the next frame without changing the decoder state, so that frame is
            // queried with the same decoder output.
            if (token == blank) break;
            emissions.push_back({token, t + globalFrameOffset, prob});
            committedH = step.hOut;
            committedC = step.cOut;
            last = static_cast<std::int32_t>(token);
            // The prediction for the new token runs at once so its output is ready for the next
            // joint call, in this frame or the next. Its state is committed only when another
            // token is emitted.
            step = runDecoder(last, step.hOut, step.cOut);
        }
    }
    // Reached only when every frame decoded without throwing.
    hState_ = std::move(committedH);
    cState_ = std::move(committedC);
    lastToken_ = last;
    return emissions;
}

}  // namespace tessaro

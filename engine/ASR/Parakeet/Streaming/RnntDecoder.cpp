/*
 * Runs greedy RNN-T decoding frame by frame. Each encoder frame is copied into its own [1, H, 1]
 * array and stepped through either the fused model or the decoder-then-joint pair, until a blank,
 * the symbol limit or the end-of-utterance token. Each step takes the last emitted token and the
 * hidden and cell states, and returns a token plus new states; the new states are kept only when
 * the token is a real one. decodeWithEOU works on a local copy of the state and writes it back
 * only on a normal return, so an exception from a model or an output check leaves the stored state
 * untouched.
 */
#include "engine/ASR/Parakeet/Streaming/RnntDecoder.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "engine/Shared/StoredDefaults.hpp"

#include <algorithm>
#include <utility>

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {

namespace {

namespace Defaults = StoredDefaults::RnntDecoder;

// Shared by freshState and stateOutput, so every state fed back as h_in or c_in has this exact
// shape.
const MLShape& stateShape() {
    static const MLShape shape{Defaults::layers, 1, Defaults::hiddenSize};
    return shape;
}

std::shared_ptr<MLMultiArray> int32Array(const MLShape& shape, std::int32_t value) {
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    array->storage<std::int32_t>()[0] = value;
    return array;
}

std::shared_ptr<MLMultiArray> output(const MLFeatureProvider& provider, const std::string& name) {
    const auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue()) throw RnntDecoderError::missingOutput(name);
    return value->multiArrayValue();
}

std::string describe(const MLMultiArray& array) {
    return platform::ml::shapeText(array.shape()) + " " + platform::ml::dataTypeName(array.dataType());
}

// The next hidden or cell state: it becomes the network's input as it stands.
std::shared_ptr<MLMultiArray> stateOutput(const MLFeatureProvider& provider, const std::string& name) {
    auto array = output(provider, name);
    // Rejecting any other type or shape here keeps the next step's h_in and c_in the same as a
    // fresh state's.
    if (array->dataType() != MLMultiArrayDataType::float32 || array->shape() != stateShape()) {
        throw ASRError::processingFailed("Unexpected RNNT decoder output " + name + ": " + describe(*array));
    }
    return array;
}

// Only the first element is read, converted to int32.
std::int32_t tokenOf(const MLFeatureProvider& provider) {
    const auto array = output(provider, "token_id");
    if (array->count() < 1) throw ASRError::processingFailed("Unexpected RNNT decoder output token_id: " + describe(*array));
    return static_cast<std::int32_t>(array->value(0));
}

// The prediction network's last step, [1, D, 1]; a single step as it is.
std::shared_ptr<MLMultiArray> lastDecoderStep(const std::shared_ptr<MLMultiArray>& decoder) {
    const MLShape& shape = decoder->shape();
    if (shape.size() != 3 || decoder->dataType() != MLMultiArrayDataType::float32 || shape[1] < 1 || shape[2] < 1) {
        throw ASRError::processingFailed("Unexpected RNNT decoder output decoder: " + describe(*decoder));
    }
    // A single time step is returned as is, without copying. Otherwise the last step is gathered
    // channel by channel through storageOffsetAt, so strided layouts read correctly; with shape
    // [1, 4, 3] the result holds the four values at time index 2.
    if (shape[2] < 2) return decoder;
    auto sliced = MLMultiArray::make({1, shape[1], 1}, MLMultiArrayDataType::float32);
    const auto source = std::as_const(*decoder).storage<float>();
    auto target = sliced->storage<float>();
    for (std::int64_t channel = 0; channel < shape[1]; ++channel) {
        const std::int64_t offset = decoder->storageOffsetAt({0, channel, shape[2] - 1});
        target[static_cast<std::size_t>(channel)] = source[static_cast<std::size_t>(offset)];
    }
    return sliced;
}

}  // namespace

RnntDecoderError::RnntDecoderError(const std::string& name)
    : std::runtime_error("RNNT decoder missing expected output: " + name), outputName_(name) {}

RnntDecoderError RnntDecoderError::missingOutput(const std::string& name) { return RnntDecoderError(name); }

RnntDecoder::RnntDecoder(Model decoderModel, Model jointModel, Model fusedModel)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)),
      state_(freshState()) {}

RnntDecoder::State RnntDecoder::freshState() {
    return {MLMultiArray::make(stateShape(), MLMultiArrayDataType::float32),
            MLMultiArray::make(stateShape(), MLMultiArrayDataType::float32), Defaults::blankId};
}

void RnntDecoder::resetState() { state_ = freshState(); }

DecodeResult RnntDecoder::decodeWithEOU(const std::shared_ptr<MLMultiArray>& encoderOutput, std::int64_t skipFrames,
                                        std::optional<std::int64_t> validOutLen) {
    const MLShape& shape = encoderOutput->shape();
    const std::int64_t frames = shape.size() == 3 ? shape[2] : 1;
    // validOutLen can only shorten the range: with T = 10, validOutLen 8 and skipFrames 2, frames
    // 2 through 7 are decoded. A validOutLen of 12 is clamped to 10.
    const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
    DecodeResult result;
    // An empty range returns no tokens and leaves the stored state as it was.
    if (end <= skipFrames) return result;
    const EncoderFrameView view(encoderOutput, end, shape.size() == 3 ? shape[1] : 0);
    State state = state_;
    // A negative skipFrames starts at frame 0.
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
        auto frame = MLMultiArray::make({1, view.hiddenSize, 1}, MLMultiArrayDataType::float32);
        view.copyFrame(t, frame->storage<float>().data(), 1);
        // At most maxSymbolsPerStep tokens per frame; reaching the limit without a blank still
        // moves on to the next frame.
        for (std::int64_t symbol = 0; symbol < Defaults::maxSymbolsPerStep; ++symbol) {
            Step next = step(state, frame);
            // End of utterance ends the call at once. Tokens already emitted are kept and later
            // frames are not decoded. The saved state is the one before this step, because the
            // step's own h and c are discarded.
            if (next.token == Defaults::eouId) {
                result.eouDetected = true;
                state_ = std::move(state);
                return result;
            }
            // A blank moves on to the next frame without adopting the step's states, so the
            // prediction network advances only on emitted tokens.
            if (next.token == Defaults::blankId) break;
            result.tokenIds.push_back(next.token);
            // The frame index counts from the start of encoderOutput, skipped frames included.
            result.tokenFrames.push_back(t);
            state = {std::move(next.h), std::move(next.c), next.token};
        }
    }
    state_ = std::move(state);
    return result;
}

RnntDecoder::Step RnntDecoder::step(const State& state, const std::shared_ptr<MLMultiArray>& frame) const {
    return fusedModel_ ? fusedStep(state, frame) : referenceStep(state, frame);
}

RnntDecoder::Step RnntDecoder::fusedStep(const State& state, const std::shared_ptr<MLMultiArray>& frame) const {
    const MLDictionaryFeatureProvider input(platform::ml::multiArrayFeatures({{"targets", int32Array({1, 1}, state.lastToken)},
                                                                              {"h_in", state.h},
                                                                              {"c_in", state.c},
                                                                              {"encoder_step", frame}}));
    const auto result = fusedModel_->prediction(input);
    const std::int32_t token = tokenOf(*result);
    auto h = stateOutput(*result, "h_out");
    return {token, std::move(h), stateOutput(*result, "c_out")};
}

RnntDecoder::Step RnntDecoder::referenceStep(const State& state, const std::shared_ptr<MLMultiArray>& frame) const {
    // The decoder model sees one target token with target_length 1. Its last output step is then
    // combined with the encoder frame by the joint model, which supplies the token.
    const MLDictionaryFeatureProvider decoderInput(
        platform::ml::multiArrayFeatures({{"targets", int32Array({1, 1}, state.lastToken)},
                                          {"target_length", int32Array({1}, 1)},
                                          {"h_in", state.h},
                                          {"c_in", state.c}}));
    const auto decoded = decoderModel_->prediction(decoderInput);
    const auto decoderStep = lastDecoderStep(output(*decoded, "decoder"));
    const MLDictionaryFeatureProvider jointInput(
        platform::ml::multiArrayFeatures({{"encoder_step", frame}, {"decoder_step", decoderStep}}));
    const auto joined = jointModel_->prediction(jointInput);
    const std::int32_t token = tokenOf(*joined);
    // The next states come from the decoder model's outputs; the joint model supplies only the
    // token.
    auto h = stateOutput(*decoded, "h_out");
    return {token, std::move(h), stateOutput(*decoded, "c_out")};
}

}  // namespace tessaro

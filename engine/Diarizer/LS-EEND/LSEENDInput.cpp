/*
 * Holds one stream's model inputs and ties its recurrent state to the prediction outputs. The
 * constructor validates the metadata, adopts or builds the state, and sizes the mel and mask
 * arrays from the metadata. loadInputs fills those arrays before each prediction, and featureValue
 * hands them and the state arrays to the model by name. bindOutputs points each "_new" output at
 * the state array it replaces, so setState has to rebind after swapping arrays.
 */
#include "engine/Diarizer/LS-EEND/LSEENDInput.hpp"

#include "engine/Diarizer/LS-EEND/LSEENDError.hpp"
#include "engine/Shared/ANEMemoryUtils.hpp"

#include <algorithm>

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {
namespace {

// Checked first, so hostile metadata allocates nothing.
LSEENDState initialState(const LSEENDMetadata& metadata, std::optional<LSEENDState> state) {
    // Validation comes before any allocation, because state_ is the first member initialized.
    metadata.validate();
    return state ? std::move(*state) : LSEENDState(metadata);
}

void copyInto(MLMultiArray& array, std::span<const float> values) {
    // The element counts are compared before anything is copied, so a wrong-sized span leaves the
    // array untouched.
    if (static_cast<std::int64_t>(values.size()) != array.count()) {
        throw LSEENDError::inputSizeMismatch(static_cast<std::int64_t>(values.size()), array.count());
    }
    std::copy(values.begin(), values.end(), array.storage<float>().begin());
}

}  // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(initialState(metadata, std::move(state))),
      melFeatures_(MLMultiArray::make({1, metadata.melFrames(), metadata.nMels}, MLMultiArrayDataType::float32)),
      decoderMask_(MLMultiArray::make({metadata.chunkSize}, MLMultiArrayDataType::float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::float32, false)) {
    bindOutputs();
}

std::set<std::string> LSEENDInput::featureNames() const {
    return {"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

std::optional<MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    if (name == "features") return MLFeatureValue(melFeatures_);
    if (name == "valid_mask") return MLFeatureValue(decoderMask_);
    if (name == "enc_kv") return MLFeatureValue(state_.encRetKv());
    if (name == "enc_scale") return MLFeatureValue(state_.encRetScale());
    if (name == "enc_conv_cache") return MLFeatureValue(state_.encConvCache());
    if (name == "cnn_window") return MLFeatureValue(state_.cnnWindow());
    if (name == "dec_kv") return MLFeatureValue(state_.decRetKv());
    if (name == "dec_scale") return MLFeatureValue(state_.decRetScale());
    return std::nullopt;
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    // Without rebinding, the backings would still name the old state's arrays, and predictions
    // would write into arrays no longer passed as inputs.
    bindOutputs();
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFrames) {
    // The mask is copied first, so a mel size mismatch throws after the mask is replaced but
    // before warmupFrames_ changes.
    copyInto(*decoderMask_, decoderMask);
    copyInto(*melFeatures_, melFeatures);
    warmupFrames_ = warmupFrames.value_or(std::count(decoderMask.begin(), decoderMask.end(), 0.0F));
}

void LSEENDInput::bindOutputs() {
    predictionOptions_.outputBackings = {{"probs", outputProbs_},
                                         {"enc_kv_new", state_.encRetKv()},
                                         {"enc_scale_new", state_.encRetScale()},
                                         {"enc_conv_cache_new", state_.encConvCache()},
                                         {"cnn_window_new", state_.cnnWindow()},
                                         {"dec_kv_new", state_.decRetKv()},
                                         {"dec_scale_new", state_.decRetScale()}};
}

}  // namespace tessaro

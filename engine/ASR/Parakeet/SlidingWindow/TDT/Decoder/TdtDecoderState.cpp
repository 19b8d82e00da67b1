/*
 * Builds and copies the prediction network's LSTM state. A fresh state gets zeroed aligned arrays,
 * `from` copies values into new dense arrays, and `update` adopts the model's output arrays after
 * each prediction.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include "engine/Shared/ANEMemoryUtils.hpp"
#include "engine/Shared/MLMultiArrayExtensions.hpp"

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

std::shared_ptr<MLMultiArray> zeroedLstmArray(std::int64_t decoderLayers) {
    auto array = ANEMemoryUtils::createAlignedArray({decoderLayers, 1, TdtDecoderState::predictionHiddenSize},
                                                    MLMultiArrayDataType::float32, true);
    // The explicit fill gives every new state an all-zero LSTM start, whatever the allocation
    // held.
    resetData(*array, 0);
    return array;
}

std::shared_ptr<MLMultiArray> denseCopy(const MLMultiArray& source) {
    auto copy = MLMultiArray::make(source.shape(), MLMultiArrayDataType::float32);
    copyData(*copy, source);
    return copy;
}

}  // namespace

TdtDecoderState::TdtDecoderState(std::int64_t decoderLayers)
    : hiddenState(zeroedLstmArray(decoderLayers)), cellState(zeroedLstmArray(decoderLayers)) {}

TdtDecoderState TdtDecoderState::make(std::int64_t decoderLayers) { return TdtDecoderState(decoderLayers); }

TdtDecoderState TdtDecoderState::from(const TdtDecoderState& other) {
    TdtDecoderState copy;
    copy.hiddenState = denseCopy(*other.hiddenState);
    copy.cellState = denseCopy(*other.cellState);
    copy.lastToken = other.lastToken;
    copy.timeJump = other.timeJump;
    return copy;
}

void TdtDecoderState::update(const platform::ml::MLFeatureProvider& outputs) {
    // The pointer is replaced, not written into, so states still sharing the old arrays keep their
    // values. A missing or non-array output leaves the previous array in place.
    if (auto hidden = outputs.featureValue("h_out"); hidden && hidden->multiArrayValue()) {
        hiddenState = hidden->multiArrayValue();
    }
    if (auto cell = outputs.featureValue("c_out"); cell && cell->multiArrayValue()) {
        cellState = cell->multiArrayValue();
    }
}

}  // namespace tessaro

/*
 * Checks an encoder output's rank, batch size, hidden-size axis and element type once, at
 * construction, and records its strides so copyFrame can read any usable frame in either layout.
 * Frame reads are pointer arithmetic on the raw float data, so the shared_ptr member keeps the
 * array alive for as long as the view is used.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<MLMultiArray> encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : array(std::move(encoderOutput)) {
    const platform::ml::MLShape& shape = array->shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid encoder output shape: " + platform::ml::shapeText(shape));
    }
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // The hidden axis is found by its size, and axis 1 wins when both axes match. E.g. shape [1,
    // 1024, 188] with hidden size 1024 gives hiddenAxis 1 and timeAxis 2.
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + platform::ml::shapeText(shape) +
                                         ", expected " + std::to_string(expectedHiddenSize));
    }
    timeStride = array->strides()[timeAxis];
    hiddenStride = array->strides()[hiddenAxis];
    // Frames past validLength are not usable. E.g. a time size of 188 with validLength 150 gives
    // count 150, and a validLength of 0 or less fails the check below.
    count = std::min(shape[timeAxis], validLength);
    if (count < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (array->dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         platform::ml::dataTypeName(array->dataType()));
    }
    hiddenSize = expectedHiddenSize;
    timeBaseOffset = 0;
    basePointer = static_cast<const float*>(array->dataPointer());
}

void EncoderFrameView::copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= count) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    }
    // The strides are used as element counts on a float pointer, not as byte offsets.
    const float* source = basePointer + index * timeStride + timeBaseOffset;
    if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    // When both sides are contiguous, the whole frame moves in one memmove; any other pair of
    // strides uses the element loop.
    if (hiddenStride == 1 && destinationStride == 1) {
        std::memmove(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return;
    }
    for (std::int64_t value = 0; value < hiddenSize; ++value) {
        destination[value * destinationStride] = source[value * hiddenStride];
    }
}

}  // namespace tessaro

#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>

namespace tessaro {

// A strided view over an encoder output of layout [1, hidden, time] or
// [1, time, hidden] that copies one frame at a time into a caller's array.
// Invalid layouts fail with ASRError.processingFailed texts.
struct EncoderFrameView {
    std::int64_t hiddenSize;
    std::int64_t count;  // usable frames: min(time axis size, valid length)
    std::shared_ptr<platform::ml::MLMultiArray> array;
    int timeAxis;
    int hiddenAxis;
    std::int64_t timeStride;
    std::int64_t hiddenStride;
    // The runtime refuses negative strides, so frame 0 always sits at the data pointer.
    std::int64_t timeBaseOffset;
    const float* basePointer;

    EncoderFrameView(std::shared_ptr<platform::ml::MLMultiArray> encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    // Writes the frame's `hiddenSize` values to destination[0], destination[stride], ...
    void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;
};

}  // namespace tessaro

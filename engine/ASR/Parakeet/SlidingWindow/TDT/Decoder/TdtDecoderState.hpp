#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace tessaro {

// The prediction network's state carried from one window to the next. A plain
// copy shares the three arrays with its source (the decoder writes the LSTM
// arrays in place); `from` makes an independent copy.
struct TdtDecoderState {
    static constexpr std::int64_t predictionHiddenSize = 640;

    std::shared_ptr<platform::ml::MLMultiArray> hiddenState;
    std::shared_ptr<platform::ml::MLMultiArray> cellState;
    std::optional<std::int64_t> lastToken;
    std::shared_ptr<platform::ml::MLMultiArray> predictorOutput;  // null: nothing cached
    std::optional<std::int64_t> timeJump;

    // Zero-filled aligned [layers, 1, 640] float arrays; allocation errors are thrown.
    explicit TdtDecoderState(std::int64_t decoderLayers);

    // A fresh state for a transcription. Allocation errors are thrown rather
    // than ending the process: every caller can report them.
    static TdtDecoderState make(std::int64_t decoderLayers);

    // New dense arrays holding `other`'s values, its last token and time jump,
    // and no cached prediction output.
    static TdtDecoderState from(const TdtDecoderState& other);

    // Takes "h_out" and "c_out" when present as multi-arrays; never fails.
    void update(const platform::ml::MLFeatureProvider& outputs);

private:
    TdtDecoderState() = default;
};

}  // namespace tessaro

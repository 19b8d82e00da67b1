#pragma once

#include <cstdint>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

namespace tessaro {

// The decoders of the non-autoregressive recognisers pick one token per output
// frame of a [batch, time, vocabulary] logits array.
struct LogitsArgmax {
    // The best vocabulary index of each of the first `frames` time steps of batch
    // entry 0, read through the strides of dimensions 1 and 2; the lowest index
    // wins a tie. Float32 and float16 are read directly, other types by value.
    // Throws std::invalid_argument for rank below 3 or `frames` outside 0...T.
    static std::vector<std::int64_t> argmaxPerFrame(const platform::ml::MLMultiArray& logits, std::int64_t frames);
};

}  // namespace tessaro

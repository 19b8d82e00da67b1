#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ml {
class MLFeatureProvider;
class MLModel;
class MLMultiArray;
}  // namespace platform::ml

// What the neural grapheme-to-phoneme models share for their greedy decoding.
namespace tessaro::G2PGreedyDecoding {

// An int32 array of shape [1, count].
std::shared_ptr<platform::ml::MLMultiArray> int32Row(const std::vector<std::int32_t>& values);

// The named output of one prediction; nothing when the prediction fails or the
// output is missing or no multi-array, so the caller reports its own error.
std::shared_ptr<platform::ml::MLMultiArray> predictedArray(const platform::ml::MLModel& model,
                                                           const platform::ml::MLFeatureProvider& input,
                                                           const std::string& name);

// The first index of the highest score at [0, row, v]; NaN never wins and 0
// stands when nothing beats minus infinity. Nothing when logits of shape
// [1, n, V] cannot hold the row, so a broken model is never read outside its array.
std::optional<std::int64_t> greedyIndex(const platform::ml::MLMultiArray& logits, std::int64_t row);

}  // namespace tessaro::G2PGreedyDecoding

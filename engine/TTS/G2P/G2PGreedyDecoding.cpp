/*
 * Helpers for greedy decoding: an int32 input row, a named prediction output with every failure
 * turned into null, and the arg-max index of one logits row.
 */
#include "engine/TTS/G2P/G2PGreedyDecoding.hpp"

#include "platform/ml/MLModel.hpp"

#include <algorithm>
#include <limits>

namespace tessaro::G2PGreedyDecoding {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> int32Row(const std::vector<std::int32_t>& values) {
    auto array = MLMultiArray::make({1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::int32);
    std::ranges::copy(values, array->storage<std::int32_t>().begin());
    return array;
}

std::shared_ptr<MLMultiArray> predictedArray(const platform::ml::MLModel& model,
                                             const platform::ml::MLFeatureProvider& input, const std::string& name) {
    try {
        const auto value = model.prediction(input)->featureValue(name);
        return value ? value->multiArrayValue() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

std::optional<std::int64_t> greedyIndex(const MLMultiArray& logits, std::int64_t row) {
    const auto& shape = logits.shape();
    // Only batch index 0 is read. Strict > keeps the first maximum on ties; e.g. scores {1, 3, 3}
    // give 1.
    if (shape.size() != 3 || shape[0] < 1 || shape[1] <= row) return std::nullopt;
    std::int64_t best = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::int64_t v = 0; v < shape[2]; ++v) {
        const double score = logits.valueAt({0, row, v});
        if (score > bestScore) {
            bestScore = score;
            best = v;
        }
    }
    return best;
}

}  // namespace tessaro::G2PGreedyDecoding

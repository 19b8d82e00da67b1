/*
 * Picks the highest-scoring vocabulary index for each of the leading time steps of a logits array,
 * one row at a time. rowScores gives argmax a contiguous float row. For float32 with unit
 * vocabulary stride it points straight into the array's storage; otherwise it fills a scratch
 * buffer that argmaxPerFrame sizes once and reuses for every frame. argmaxPerFrame checks the rank
 * and the frame count before reading anything.
 */
#include "engine/ASR/Shared/LogitsArgmax.hpp"

#include "platform/dsp/HalfPrecision.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <stdexcept>
#include <string>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

// The first index of the largest value; NaN never wins over a number before it.
std::int64_t argmax(const float* values, std::int64_t count) {
    std::int64_t best = 0;
    for (std::int64_t v = 1; v < count; ++v) {
        // The strict comparison keeps the earlier index on a tie, so the scores 2, 5, 5 give 1.
        if (values[v] > values[best]) best = v;
    }
    return best;
}

// One time step's scores as contiguous floats: the array's own storage when it
// already is, else converted into `row`.
const float* rowScores(const MLMultiArray& logits, std::int64_t t, std::vector<float>& row) {
    const std::int64_t vocabulary = logits.shape()[2];
    // Dimension 0 adds nothing to the offset, so this reads batch entry 0. With strides [T*V, V,
    // 1], time step 3 starts at element 3V.
    const std::int64_t start = t * logits.strides()[1];
    const std::int64_t step = logits.strides()[2];
    switch (logits.dataType()) {
        case MLMultiArrayDataType::float32: {
            const auto* values = static_cast<const float*>(logits.dataPointer()) + start;
            if (step == 1) return values;
            for (std::int64_t v = 0; v < vocabulary; ++v) row[static_cast<std::size_t>(v)] = values[v * step];
            return row.data();
        }
        case MLMultiArrayDataType::float16: {
            const auto* values = static_cast<const std::uint16_t*>(logits.dataPointer()) + start;
            if (step == 1) {
                // With unit stride the halves are contiguous and convert in one call, because
                // row.size() equals the vocabulary size.
                platform::dsp::HalfPrecision::halfToFloat(values, row.data(), row.size());
            } else {
                for (std::int64_t v = 0; v < vocabulary; ++v) {
                    platform::dsp::HalfPrecision::halfToFloat(values + v * step, &row[static_cast<std::size_t>(v)], 1);
                }
            }
            return row.data();
        }
        default: {
            // Other types are read one element at a time through valueAt, using a full index whose
            // other coordinates stay 0.
            platform::ml::MLShape index(logits.shape().size(), 0);
            index[1] = t;
            for (std::int64_t v = 0; v < vocabulary; ++v) {
                index[2] = v;
                row[static_cast<std::size_t>(v)] = static_cast<float>(logits.valueAt(index));
            }
            return row.data();
        }
    }
}

}  // namespace

std::vector<std::int64_t> LogitsArgmax::argmaxPerFrame(const MLMultiArray& logits, std::int64_t frames) {
    const auto& shape = logits.shape();
    if (shape.size() < 3) {
        throw std::invalid_argument("logits need at least 3 dimensions, got " + platform::ml::shapeText(shape));
    }
    if (frames < 0 || frames > shape[1]) {
        throw std::invalid_argument("frame count " + std::to_string(frames) + " outside 0..." + std::to_string(shape[1]));
    }
    std::vector<std::int64_t> best(static_cast<std::size_t>(frames), 0);
    // An empty vocabulary has no best index, so every frame reports 0 and the array is never read.
    if (shape[2] == 0) return best;
    // The row may be returned by pointer from rowScores, and it stays valid only until the next
    // frame overwrites it.
    std::vector<float> row(static_cast<std::size_t>(shape[2]));
    for (std::int64_t t = 0; t < frames; ++t) best[static_cast<std::size_t>(t)] = argmax(rowScores(logits, t, row), shape[2]);
    return best;
}

}  // namespace tessaro

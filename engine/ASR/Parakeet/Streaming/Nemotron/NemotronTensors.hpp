#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tessaro {

// Readings of the Nemotron decoder and joint outputs, through their data
// types and strides.
namespace NemotronTensors {

// The index of the largest value in row-major order: the first of equal
// maxima wins, a NaN never does. Float16 is widened. Empty or not a float
// array: ASRError.processingFailed naming `name`.
std::int64_t argmax(const platform::ml::MLMultiArray& logits, const std::string& name);

// Step 0 of a float32 [1, H, U] output as a dense [1, H, 1] array; another
// rank or type, or an empty dimension: ASRError.processingFailed naming `name`.
std::shared_ptr<platform::ml::MLMultiArray> firstStep(const platform::ml::MLMultiArray& output,
                                                      const std::string& name);

// `output` when it is float32 of `shape`; else ASRError.processingFailed naming `name`.
const std::shared_ptr<platform::ml::MLMultiArray>& requireLike(const std::shared_ptr<platform::ml::MLMultiArray>& output,
                                                               const platform::ml::MLShape& shape,
                                                               const std::string& name);

// The encoder's float32 mel input [1, bands, total]: `cache` (when given)
// from frame 0, `features` from frame `carried` on, zeros elsewhere; frames
// and bands that do not fit are dropped. Both inputs are float32.
std::shared_ptr<platform::ml::MLMultiArray> melWindow(const platform::ml::MLMultiArray* cache,
                                                      const platform::ml::MLMultiArray& features, std::int64_t bands,
                                                      std::int64_t total, std::int64_t carried);
// The last min(frames, kept) frames of float32 `features` as a new [1, bands, n] array.
std::shared_ptr<platform::ml::MLMultiArray> lastMelFrames(const platform::ml::MLMultiArray& features,
                                                          std::int64_t bands, std::int64_t kept);

// The element at `offset` elements from the data pointer, widened or
// narrowed to float from the array's own type.
float elementAt(const platform::ml::MLMultiArray& array, std::int64_t offset);

// An int32 array of `shape` whose first element is `value`.
std::shared_ptr<platform::ml::MLMultiArray> int32Scalar(const platform::ml::MLShape& shape, std::int64_t value);
// The named output as a multi-array; else ASRError.processingFailed(failure).
std::shared_ptr<platform::ml::MLMultiArray> requiredArray(const platform::ml::MLFeatureProvider& output,
                                                          const std::string& name, const std::string& failure);
// A chosen token that goes back into a 32-bit model input; else
// ASRError.processingFailed naming the output it came from.
std::int64_t tokenFromOutput(std::int64_t token, const std::string& name);
// The named output as a multi-array; null when missing or of another kind.
std::shared_ptr<platform::ml::MLMultiArray> outputArray(const platform::ml::MLFeatureProvider& output,
                                                        const std::string& name);
}  // namespace NemotronTensors

}  // namespace tessaro

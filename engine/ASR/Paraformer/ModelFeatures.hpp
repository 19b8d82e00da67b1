#pragma once

#include "platform/ml/MLFeatureProvider.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tessaro {

// How the Paraformer and SenseVoice recognisers feed their models and take their outputs.
struct ModelFeatures {
    // The named multi-array output; ASRError processingFailed
    // "<model> produced no `<name>`" when it is missing or no multi-array.
    static std::shared_ptr<platform::ml::MLMultiArray> required(const platform::ml::MLFeatureProvider& outputs,
                                                                const std::string& name, const std::string& model);
    // A [1] 32-bit integer input.
    static std::shared_ptr<platform::ml::MLMultiArray> int32Scalar(std::int64_t value);
    // ASRError processingFailed naming the output, its shape and the one expected.
    [[noreturn]] static void badShape(const std::string& model, const std::string& name,
                                      const platform::ml::MLShape& shape, const std::string& expected);
};

}  // namespace tessaro

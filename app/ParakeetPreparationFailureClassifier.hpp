#pragma once

#include <exception>

namespace quenly {

class ParakeetPreparationFailureClassifier {
public:
    ParakeetPreparationFailureClassifier() = delete;

    // Whether a load failed because the encoder could not be specialised for the compute
    // device: the engine's encoder-instantiation error, or a description among the error and
    // its first five nested causes that names the failed specialisation.
    static bool isEncoderSpecializationFailure(std::exception_ptr error);
};

}  // namespace quenly

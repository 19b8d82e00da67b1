#pragma once

#include <string_view>
#include <vector>

namespace tessaro {

// Reader of "plda-parameters.json": the psi tensor under "tensors" / "psi" /
// "data_base64", Base64 of little-endian 32-bit floats (characters outside
// the alphabet ignored, trailing bytes dropped).
class PLDAParameters {
public:
    // The psi values widened to doubles. OfflineDiarizationError
    // processingFailed when the text holds no psi tensor, an empty one or a
    // non-finite value; JSON syntax errors are nlohmann's parse_error.
    static std::vector<double> parsePsi(std::string_view fileContents);
};

}  // namespace tessaro

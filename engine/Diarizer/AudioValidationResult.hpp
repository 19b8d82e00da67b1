#pragma once

#include <string>
#include <vector>

namespace tessaro {

// The outcome of checking a recording before diarization.
struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;

    bool operator==(const AudioValidationResult&) const = default;
};

}  // namespace tessaro

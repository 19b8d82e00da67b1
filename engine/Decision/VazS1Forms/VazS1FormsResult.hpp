#pragma once

#include <string>
#include <vector>

namespace tessaro {

// The option scorer's answer for one context.
struct VazS1FormsResult {
    int selectedIndex = 0;
    std::string selectedOption;  // as the caller gave it, never cut
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<int> truncatedOptionIndices;
};

}  // namespace tessaro

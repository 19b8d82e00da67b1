#pragma once

#include <vector>

namespace tessaro {

// The scorer model's two outputs checked and turned into a choice: the softmax of
// the given options' logits decides; the model's own probabilities are reported.
struct VazS1FormsOutput {
    // Both arrays hold 32 values. Throws VazS1FormsError invalidOutput.
    VazS1FormsOutput(const std::vector<float>& logits, const std::vector<float>& rawProbabilities, long long optionCount);

    int selectedIndex = 0;
    std::vector<float> logits;
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;
};

}  // namespace tessaro

/*
 * Checks the scorer model's two 32-slot outputs and reduces them to the first optionCount options.
 * The anonymous check runs before any copying, so the constructor's slicing and max_element never
 * see a short vector or an empty range. The logits are softmaxed in double precision to pick the
 * selected index, while the model's own probabilities are only validated and copied through.
 */
#include "engine/Decision/VazS1Forms/VazS1FormsOutput.hpp"

#include "engine/Decision/VazS1Forms/VazS1FormsError.hpp"

#include <algorithm>
#include <cmath>

namespace tessaro {

namespace {

// Both model output arrays have this fixed width; entries past optionCount are padding.
constexpr std::size_t slots = 32;

void check(const std::vector<float>& logits, const std::vector<float>& raw, long long optionCount) {
    // Refusing an optionCount below 2 guarantees the constructor a non-empty range for
    // max_element.
    if (optionCount < 2 || optionCount > static_cast<long long>(slots) || logits.size() != slots || raw.size() != slots) {
        throw VazS1FormsError::invalidOutput("Unexpected output size");
    }
    const auto finite = [](float value) { return std::isfinite(value); };
    if (!std::ranges::all_of(logits, finite) || !std::ranges::all_of(raw, finite)) {
        throw VazS1FormsError::invalidOutput("Model outputs contain a nonfinite value");
    }
    if (std::ranges::any_of(raw, [](float p) { return p < 0 || p > 1; })) {
        throw VazS1FormsError::invalidOutput("Probabilities must be between zero and one");
    }
    if (std::any_of(raw.begin() + optionCount, raw.end(), [](float p) { return p != 0; })) {
        throw VazS1FormsError::invalidOutput("Padded options received probability mass");
    }
}

}  // namespace

VazS1FormsOutput::VazS1FormsOutput(const std::vector<float>& logitValues, const std::vector<float>& raw,
                                   long long optionCount) {
    check(logitValues, raw, optionCount);
    logits.assign(logitValues.begin(), logitValues.begin() + optionCount);
    rawProbabilities.assign(raw.begin(), raw.begin() + optionCount);
    // Subtracting the largest logit keeps every exponent at or below zero, so exp cannot overflow.
    // For example, logits 1 and 2 give exp(-1)=0.368 and exp(0)=1, a sum of 1.368, and
    // probabilities 0.269 and 0.731.
    const double maximum = *std::ranges::max_element(logits);
    std::vector<double> exponentials;
    double sum = 0;
    for (const float logit : logits) sum += exponentials.emplace_back(std::exp(static_cast<double>(logit) - maximum));
    for (const double e : exponentials) probabilities.push_back(static_cast<float>(e / sum));
    // max_element returns the first of equal maxima, so a tie selects the lowest index.
    selectedIndex = static_cast<int>(std::ranges::max_element(probabilities) - probabilities.begin());
}

}  // namespace tessaro

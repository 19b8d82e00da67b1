#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

namespace tessaro {

class ARPALanguageModel;

// Rows are frames, columns are classes; values are natural-log probabilities.
using CtcFrames = std::vector<std::vector<float>>;
using CtcVocabulary = std::unordered_map<std::int64_t, std::string>;

// ln(e^a + e^b), exact when either side is negative infinity.
float logAddExp(float a, float b);

// Joins the pieces of known ids, turns "▁" into spaces and trims spaces and tabs.
std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary);

std::string ctcGreedyDecode(const CtcFrames& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId);
// Reads the first batch entry of a [batch, frames, classes, ...] array through its strides.
std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);

// Prefix beam search with an optional word bigram model applied at word boundaries.
// Throws std::invalid_argument for a negative width or candidate count and for a
// frame shorter than the first.
std::string ctcBeamSearch(const CtcFrames& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          std::int64_t beamWidth, float lmWeight, float wordBonus, std::int64_t blankId,
                          std::int64_t tokenCandidates);
std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);

}  // namespace tessaro

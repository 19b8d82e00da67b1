/*
 * Derived helpers over the recognizer constants: sentence-final punctuation, encoder frame counts,
 * the minimum input length and the vocabulary ids of punctuation tokens.
 */
#include "engine/Shared/ASRConstants.hpp"

#include <cmath>

namespace tessaro::ASRConstants {

const std::set<std::string, std::less<>>& sentenceFinalPunctuation() {
    // The transparent std::less<> comparator lets callers look up a string_view without building a
    // std::string.
    static const std::set<std::string, std::less<>> marks{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
    return marks;
}

// Rounds up, so a partial frame counts: 16000 samples / 1280 = 12.5 gives 13 frames.
std::int64_t calculateEncoderFrames(std::int64_t samples) {
    return static_cast<std::int64_t>(
        std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

std::int64_t minimumRequiredSamples(std::int64_t rate) {
    // Truncates toward zero: 16000 × 0.3 gives 4800.
    return static_cast<std::int64_t>(static_cast<double>(rate) * minimumAudioDurationSeconds);
}

std::set<std::int64_t> punctuationTokenIds(const std::unordered_map<std::int64_t, std::string>& vocabulary) {
    std::set<std::int64_t> ids;
    for (const auto& [id, text] : vocabulary) {
        std::string_view rest = text;
        // At most one leading word-boundary mark or one space is stripped before an exact match,
        // so "." with either prefix counts but ".." does not.
        if (rest.starts_with(sentencePieceWordBoundary)) {
            rest.remove_prefix(sentencePieceWordBoundary.size());
        } else if (rest.starts_with(' ')) {
            rest.remove_prefix(1);
        }
        if (sentenceFinalPunctuation().contains(rest)) ids.insert(id);
    }
    return ids;
}

}  // namespace tessaro::ASRConstants

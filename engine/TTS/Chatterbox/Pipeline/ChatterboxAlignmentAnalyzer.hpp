#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro {

// Follows the language model's text-alignment attention step by step and
// rewrites the logits: no end of speech before the text is spoken, a forced
// end after a long tail, a repetition of earlier text or a repeated token.
struct ChatterboxAlignmentAnalyzer {
    std::int64_t textStart = 0;
    std::int64_t textEnd = 0;  // one past the last text column
    std::int64_t eosIndex = 0;
    std::vector<std::vector<float>> alignment;  // rows cut to the text columns
    std::int64_t currFramePos = 0;
    std::int64_t textPosition = 0;
    bool started = false;
    bool complete = false;
    std::optional<std::int64_t> completedAt;
    std::vector<std::int64_t> generatedTokens;  // the last 8

    ChatterboxAlignmentAnalyzer(std::int64_t start, std::int64_t end, std::int64_t eos)
        : textStart(start), textEnd(end), eosIndex(eos) {}

    // Throws std::invalid_argument when alignRows is empty, a row ends before
    // textStart or eosIndex lies outside the logits.
    void step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
              std::optional<std::int64_t> nextToken);

private:
    std::int64_t textLength() const { return textEnd - textStart; }
    void appendRows(const std::vector<std::vector<float>>& alignRows);
    void updateStarted();
    bool longTail() const;
    bool repetition() const;
    bool tokenRepetition(std::optional<std::int64_t> nextToken);
};

}  // namespace tessaro

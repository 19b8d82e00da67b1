/*
 * Watches the text-alignment attention of each generated step and edits that step's logits to
 * decide when speech may or must end. step checks its inputs before touching any state, then
 * appends the rows cut to the text columns and moves textPosition by the argmax of the newest row.
 * After completion, the rows since completedAt are tested for a long tail and for attention back
 * on earlier text. The last tokens are tested for an immediate repeat, and currFramePos counts
 * calls.
 */
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace tessaro {
namespace {

constexpr float blocked = -32768.0F;
constexpr float forced = 32768.0F;
constexpr std::size_t tokenWindow = 8;

std::int64_t argmax(const std::vector<float>& row) {
    std::int64_t best = 0;
    float bestValue = -std::numeric_limits<float>::infinity();
    for (std::size_t column = 0; column < row.size(); ++column) {
        if (row[column] > bestValue) {
            bestValue = row[column];
            best = static_cast<std::int64_t>(column);
        }
    }
    return best;
}

}  // namespace

void ChatterboxAlignmentAnalyzer::step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<std::int64_t> nextToken) {
    if (alignRows.empty()) throw std::invalid_argument("alignment step without attention rows");
    for (const auto& row : alignRows) {
        if (static_cast<std::int64_t>(row.size()) < textStart) {
            throw std::invalid_argument("attention row ends before the text columns");
        }
    }
    if (eosIndex < 0 || eosIndex >= static_cast<std::int64_t>(logits.size())) {
        throw std::invalid_argument("end-of-speech index outside the logits");
    }
    const std::int64_t length = textLength();
    appendRows(alignRows);
    const std::int64_t cur = argmax(alignment.back());
    // Jumps outside −3..+6 are ignored: from textPosition 10, an argmax of 14 is taken, but 20 or
    // 6 is not.
    if (cur - textPosition >= -3 && cur - textPosition <= 6) textPosition = cur;
    if (!started) updateStarted();
    // Latches once the position is within 3 of the end: with 20 text columns, that happens at
    // position 17.
    if (!complete) complete = textPosition >= length - 3;
    bool forceEnd = false;
    if (complete) {
        // Set to the row count after this step's rows were added, so the tail checks start with
        // the next step's rows.
        if (!completedAt) completedAt = static_cast<std::int64_t>(alignment.size());
        forceEnd = longTail() || repetition();
    }
    // tokenRepetition is called first so that it runs, and records nextToken, on every step.
    forceEnd = tokenRepetition(nextToken) || forceEnd;
    // Uses the raw argmax, not textPosition: with 20 text columns, end of speech stays blocked
    // while cur is 16 or less.
    if (length > 5 && cur < length - 3) logits[static_cast<std::size_t>(eosIndex)] = blocked;
    if (forceEnd) {
        // Comes after the block, so a forced end overrides it.
        std::fill(logits.begin(), logits.end(), blocked);
        logits[static_cast<std::size_t>(eosIndex)] = forced;
    }
    ++currFramePos;
}

void ChatterboxAlignmentAnalyzer::appendRows(const std::vector<std::vector<float>>& alignRows) {
    const std::int64_t length = textLength();
    for (const auto& row : alignRows) {
        const std::int64_t end = std::min(textEnd, static_cast<std::int64_t>(row.size()));
        // Keeps the columns from textStart up to textEnd or the row's end. A shorter row is padded
        // with zeros to the full text length.
        std::vector<float> prepared(row.begin() + textStart, row.begin() + std::max(end, textStart));
        prepared.resize(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), 0.0F);
        // At step n only the first n + 1 text columns may carry weight: with currFramePos 2,
        // columns 3 and up are zeroed.
        if (currFramePos + 1 < length) {
            std::fill(prepared.begin() + currFramePos + 1, prepared.end(), 0.0F);
        }
        alignment.push_back(std::move(prepared));
    }
}

void ChatterboxAlignmentAnalyzer::updateStarted() {
    const std::size_t rows = alignment.size();
    float corner = 0.0F;
    for (std::size_t row = rows >= 2 ? rows - 2 : 0; row < rows; ++row) {
        const auto& values = alignment[row];
        for (std::size_t column = values.size() >= 2 ? values.size() - 2 : 0; column < values.size(); ++column) {
            corner = std::max(corner, values[column]);
        }
    }
    // More than 0.1 on the last two text columns in the last two rows leaves started as it was.
    // Otherwise started becomes whether any row put 0.5 on the first four columns.
    if (corner > 0.1F) return;
    float opening = 0.0F;
    for (const auto& values : alignment) {
        for (std::size_t column = 0; column < std::min<std::size_t>(4, values.size()); ++column) {
            opening = std::max(opening, values[column]);
        }
    }
    started = opening >= 0.5F;
}

bool ChatterboxAlignmentAnalyzer::longTail() const {
    std::array<float, 3> sums{};
    for (std::size_t row = static_cast<std::size_t>(*completedAt); row < alignment.size(); ++row) {
        const auto& values = alignment[row];
        const std::size_t first = values.size() >= 3 ? values.size() - 3 : 0;
        for (std::size_t column = first; column < values.size(); ++column) sums[column - first] += values[column];
    }
    // A long tail is found when any of the last three text columns has gathered 5 since
    // completion, for example 10 rows of 0.6 on one column.
    return *std::max_element(sums.begin(), sums.end()) >= 5.0F;
}

bool ChatterboxAlignmentAnalyzer::repetition() const {
    const std::int64_t length = textLength();
    if (length <= 5) return false;
    float total = 0.0F;
    for (std::size_t row = static_cast<std::size_t>(*completedAt); row < alignment.size(); ++row) {
        const auto& values = alignment[row];
        float largest = 0.0F;
        // Columns 0 to length − 6 are the text before its last five columns; attention summing
        // past 5 there after completion counts as going back.
        for (std::int64_t column = 0; column <= length - 6; ++column) {
            largest = std::max(largest, values[static_cast<std::size_t>(column)]);
        }
        total += largest;
    }
    return total > 5.0F;
}

bool ChatterboxAlignmentAnalyzer::tokenRepetition(std::optional<std::int64_t> nextToken) {
    if (nextToken) {
        generatedTokens.push_back(*nextToken);
        if (generatedTokens.size() > tokenWindow) {
            generatedTokens.erase(generatedTokens.begin(),
                                  generatedTokens.end() - static_cast<std::ptrdiff_t>(tokenWindow));
        }
    }
    const std::size_t count = generatedTokens.size();
    // Needs at least three kept tokens with the last two equal: [5, 9, 9] forces an end, [9, 9]
    // does not.
    return count >= 3 && generatedTokens[count - 1] == generatedTokens[count - 2];
}

}  // namespace tessaro

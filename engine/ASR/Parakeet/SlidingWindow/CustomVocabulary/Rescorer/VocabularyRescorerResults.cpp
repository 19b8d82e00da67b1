/*
 * Converts CandidateOrigin and LegacyApplicationOutcome to and from their string names, and
 * constructs RescoreOutput. Each enum has one constexpr table of value/name pairs. Two templates
 * scan a table linearly in both directions, so every conversion for a given enum reads the same
 * table.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerResults.hpp"

#include <array>
#include <utility>

namespace tessaro {
namespace {

// The names spell the enumerators exactly. The array size must equal the row count, because
// unlisted rows would be value-initialized pairs.
constexpr std::array<std::pair<CandidateOrigin, std::string_view>, 4> originNames{{
    {CandidateOrigin::wordCentric, "wordCentric"},
    {CandidateOrigin::termCentricSingleWord, "termCentricSingleWord"},
    {CandidateOrigin::termCentricMultiWord, "termCentricMultiWord"},
    {CandidateOrigin::spotterRescue, "spotterRescue"},
}};

constexpr std::array<std::pair<LegacyApplicationOutcome, std::string_view>, 4> outcomeNames{{
    {LegacyApplicationOutcome::applied, "applied"},
    {LegacyApplicationOutcome::rejectedByComparison, "rejectedByComparison"},
    {LegacyApplicationOutcome::unavailableEvidence, "unavailableEvidence"},
    {LegacyApplicationOutcome::supersededByOverlap, "supersededByOverlap"},
}};

// Returns the name of the first row holding value, or an empty view when no row holds it.
template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
    for (const auto& [candidate, name] : names) {
        if (candidate == value) return name;
    }
    return {};
}

// Matching is exact and case-sensitive. Any text that equals no name in the table yields nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, std::string_view>, N>& names, std::string_view text) {
    for (const auto& [value, name] : names) {
        if (name == text) return value;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(CandidateOrigin origin) { return nameOf(originNames, origin); }

std::optional<CandidateOrigin> candidateOriginFromRawValue(std::string_view text) {
    return valueOf(originNames, text);
}

std::string_view rawValue(LegacyApplicationOutcome outcome) { return nameOf(outcomeNames, outcome); }

std::optional<LegacyApplicationOutcome> legacyApplicationOutcomeFromRawValue(std::string_view text) {
    return valueOf(outcomeNames, text);
}

// wasModified is read from this->replacements because the parameter of the same name has already
// been moved from. This relies on replacements being declared before wasModified.
RescoreOutput::RescoreOutput(std::string text, std::vector<RescoringResult> replacements)
    : text(std::move(text)), replacements(std::move(replacements)), wasModified(!this->replacements.empty()) {}

}  // namespace tessaro

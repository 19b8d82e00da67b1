/*
 * Supplies the vocabulary-boosting tuning values that can be overridden from the environment, and
 * picks rescorer settings by vocabulary size. Each default accessor reads its variable through
 * envInt, envFloat or envBool. It falls back to a fixed value when the variable is unset or does
 * not parse. Nothing is cached, so every call reads the environment again.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include "platform/foundation/Environment.hpp"
#include "platform/text/CLocaleNumber.hpp"
#include "platform/text/UnicodeText.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace tessaro {
namespace {

using platform::foundation::Environment;

// Accepts only an optional single sign followed by digits, with nothing after them. For example,
// "+12" gives 12 and "-3" gives -3, while "", " 7", "12x" and "+-5" give nothing.
std::optional<int> envInt(const char* name) {
    const auto value = Environment::get(name);
    if (!value || value->empty()) return std::nullopt;
    const char* begin = value->data();
    const char* end = begin + value->size();
    // from_chars takes "-" but not "+".
    const bool plus = *begin == '+';
    if (plus) ++begin;
    // For "+-5", begin sits on "-" once the plus is skipped; without this digit check, from_chars
    // would read it as -5.
    const char* digits = !plus && *begin == '-' ? begin + 1 : begin;
    if (digits == end || *digits < '0' || *digits > '9') return std::nullopt;
    std::int64_t parsed = 0;
    const auto [stop, error] = std::from_chars(begin, end, parsed);
    // A stop short of the end rejects trailing text such as "12 ".
    if (error != std::errc{} || stop != end) return std::nullopt;
    return static_cast<int>(parsed);
}

std::optional<float> envFloat(const char* name) {
    const auto value = Environment::get(name);
    if (!value) return std::nullopt;
    return platform::text::CLocaleNumber::parseFloat(*value);
}

std::optional<bool> envBool(const char* name) {
    const auto value = Environment::get(name);
    if (!value) return std::nullopt;
    // The text is lower-cased first, so "TRUE" and "On" count; any other text gives nothing and
    // the caller's default applies.
    const std::string lowered = platform::text::UnicodeText::lowercased(*value);
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
    return std::nullopt;
}

}  // namespace

int ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    return envInt("VESK_CBW_TAPER_PIVOT").value_or(1);
}

float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    return envFloat("VESK_CBW_TAPER_EXP").value_or(2.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return envFloat("VESK_SPOTTER_MIN_SIM").value_or(0.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat("VESK_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}

bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
    return envBool("VESK_SPOTTER_RESCUE").value_or(true);
}

// Only the similarity floor grows with size: 10 terms or fewer gives 0.50, 11 to 100 gives 0.55,
// and more gives 0.60. The cbw is 4.5 in every case, and zero or negative sizes take the first
// branch.
ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(int vocabSize) {
    if (vocabSize <= largeVocabThreshold) return {0.50f, 4.5f};
    if (vocabSize <= extraLargeVocabThreshold) return {0.55f, 4.5f};
    return {0.60f, 4.5f};
}

}  // namespace tessaro

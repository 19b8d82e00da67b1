/*
 * Maps each Language to its two-letter code and back through one shared table. normalize returns
 * its text unchanged whatever the language, and isAvailable answers false.
 */
#include "engine/TTS/Shared/NemoTextNormalizer.hpp"

#include <array>
#include <utility>

namespace tessaro::NemoTextNormalizer {
namespace {

constexpr std::array<std::pair<Language, std::string_view>, 7> languageCodes{{
    {Language::english, "en"},
    {Language::mandarin, "zh"},
    {Language::japanese, "ja"},
    {Language::french, "fr"},
    {Language::spanish, "es"},
    {Language::german, "de"},
    {Language::hindi, "hi"},
}};

}  // namespace

// Indexes the table by the enum's numeric value, so languageCodes must list the languages in the
// enum's declaration order.
std::string_view rawValue(Language language) { return languageCodes[static_cast<std::size_t>(language)].second; }

std::optional<Language> languageFromRawValue(std::string_view text) {
    // A linear, case-sensitive scan: "EN" or "en-US" finds nothing and yields std::nullopt.
    for (const auto& [language, code] : languageCodes) {
        if (code == text) return language;
    }
    return std::nullopt;
}

std::string normalize(std::string_view text, Language) { return std::string(text); }

bool isAvailable() { return false; }

}  // namespace tessaro::NemoTextNormalizer

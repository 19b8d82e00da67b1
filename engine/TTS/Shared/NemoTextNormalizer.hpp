#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaro::NemoTextNormalizer {

// A stand-in normaliser: no normalisation back end is available.
enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

// "en", "zh", "ja", "fr", "es", "de", "hi".
std::string_view rawValue(Language language);
std::optional<Language> languageFromRawValue(std::string_view text);

// The text unchanged, for every language.
std::string normalize(std::string_view text, Language language);
// Always false.
bool isAvailable();

}  // namespace tessaro::NemoTextNormalizer

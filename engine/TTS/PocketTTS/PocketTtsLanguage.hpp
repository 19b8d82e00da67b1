#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

// One language pack of the PocketTTS model repository.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

inline constexpr std::array<PocketTtsLanguage, 10> allPocketTtsLanguages{
    PocketTtsLanguage::english,    PocketTtsLanguage::french24L,     PocketTtsLanguage::german,
    PocketTtsLanguage::german24L,  PocketTtsLanguage::italian,       PocketTtsLanguage::italian24L,
    PocketTtsLanguage::portuguese, PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
    PocketTtsLanguage::spanish24L};

// The pack's folder name: "english", "french_24l", ...
std::string_view rawValue(PocketTtsLanguage language);
// Exactly the raw values, case-sensitive.
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view text);
// "v2.1/" followed by the raw value.
std::string repoSubdirectory(PocketTtsLanguage language);
// 24 for the "_24l" packs, 6 for the others.
int transformerLayers(PocketTtsLanguage language);

}  // namespace tessaro

#pragma once

#include "engine/Repo.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace tessaro {

// The Kokoro language variants.
enum class DudevaRerVariant { english, mandarin, japanese, spanish, french };

inline constexpr std::array<DudevaRerVariant, 5> allDudevaRerVariants{
    DudevaRerVariant::english, DudevaRerVariant::mandarin, DudevaRerVariant::japanese, DudevaRerVariant::spanish,
    DudevaRerVariant::french};

// Inline so that the error type links without the variant's other lookups.
constexpr std::string_view rawValue(DudevaRerVariant variant) {
    switch (variant) {
        case DudevaRerVariant::english: return "english";
        case DudevaRerVariant::mandarin: return "mandarin";
        case DudevaRerVariant::japanese: return "japanese";
        case DudevaRerVariant::spanish: return "spanish";
        case DudevaRerVariant::french: return "french";
    }
    return "english";
}

// Exact, case-sensitive case names.
std::optional<DudevaRerVariant> dudevaRerVariantFromRawValue(std::string_view text);

// The hub repository of the variant's models and voices.
Repo repo(DudevaRerVariant variant);
std::string_view defaultVoice(DudevaRerVariant variant);
// Whether the variant's voice packs lie in "voices/" of its repository folder.
bool useVoicesSubdir(DudevaRerVariant variant);
std::span<const std::string_view> knownVoices(DudevaRerVariant variant);

}  // namespace tessaro

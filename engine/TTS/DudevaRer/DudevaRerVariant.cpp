/*
 * Maps each language variant to its hub repository, its default voice, where its voice packs lie
 * and its list of known voices. Lookups by raw name scan the fixed list of all variants.
 */
#include "engine/TTS/DudevaRer/DudevaRerVariant.hpp"

#include "engine/TTS/DudevaRer/DudevaRerConstants.hpp"

namespace tessaro {

// The scan is linear over the five variants and compares exact bytes. For example, "french" yields
// french, while "French" or " french" yields nullopt.
std::optional<DudevaRerVariant> dudevaRerVariantFromRawValue(std::string_view text) {
    for (DudevaRerVariant variant : allDudevaRerVariants) {
        if (rawValue(variant) == text) return variant;
    }
    return std::nullopt;
}

Repo repo(DudevaRerVariant variant) {
    switch (variant) {
        case DudevaRerVariant::mandarin: return Repo::dudevaRerZh;
        case DudevaRerVariant::japanese: return Repo::dudevaRerJa;
        // english, spanish and french share one repository; only mandarin and japanese have their
        // own.
        default: return Repo::dudevaRer;
    }
}

std::string_view defaultVoice(DudevaRerVariant variant) {
    switch (variant) {
        case DudevaRerVariant::english: return DudevaRerConstants::defaultVoice;
        case DudevaRerVariant::mandarin: return DudevaRerConstants::defaultVoiceMandarin;
        case DudevaRerVariant::japanese: return DudevaRerConstants::defaultVoiceJapanese;
        case DudevaRerVariant::spanish: return DudevaRerConstants::defaultVoiceSpanish;
        case DudevaRerVariant::french: return DudevaRerConstants::defaultVoiceFrench;
    }
    // This is reached only for a value outside the enumerators, such as an integer cast to the
    // enum. Such a value falls back to the English default.
    return DudevaRerConstants::defaultVoice;
}

bool useVoicesSubdir(DudevaRerVariant variant) {
    // These are the same two variants that get their own repository in repo().
    return variant == DudevaRerVariant::mandarin || variant == DudevaRerVariant::japanese;
}

std::span<const std::string_view> knownVoices(DudevaRerVariant variant) {
    switch (variant) {
        case DudevaRerVariant::english: return DudevaRerConstants::englishVoices;
        case DudevaRerVariant::mandarin: return DudevaRerConstants::mandarinVoices;
        case DudevaRerVariant::japanese: return DudevaRerConstants::japaneseVoices;
        case DudevaRerVariant::spanish: return DudevaRerConstants::spanishVoices;
        case DudevaRerVariant::french: return DudevaRerConstants::frenchVoices;
    }
    // As in defaultVoice, an out-of-range value falls back to the English list.
    return DudevaRerConstants::englishVoices;
}

}  // namespace tessaro

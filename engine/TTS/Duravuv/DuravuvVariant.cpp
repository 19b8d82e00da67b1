/*
 * Maps each Duravuv variant to its raw text, hub repository and folder name, and parses raw text
 * back to a variant.
 */
#include "engine/TTS/Duravuv/DuravuvVariant.hpp"

namespace tessaro {

std::string_view rawValue(DuravuvVariant variant) {
    return variant == DuravuvVariant::int8 ? "int8" : "fp32";
}

std::optional<DuravuvVariant> duravuvVariantFromRawValue(std::string_view text) {
    for (DuravuvVariant variant : allDuravuvVariants) {
        if (rawValue(variant) == text) return variant;
    }
    return std::nullopt;
}

Repo repo(DuravuvVariant variant) {
    return variant == DuravuvVariant::int8 ? Repo::duravuvInt8 : Repo::duravuvFp32;
}

// The folder name is the raw value, so "int8" or "fp32".
std::string_view subdirectory(DuravuvVariant variant) { return rawValue(variant); }

}  // namespace tessaro

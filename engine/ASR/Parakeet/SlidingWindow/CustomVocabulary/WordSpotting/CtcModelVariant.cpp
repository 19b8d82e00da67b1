/*
 * Maps each CTC model variant to its raw string, its display name and its hub repository, and
 * parses a raw string back to a variant.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelVariant.hpp"

namespace tessaro {

std::string_view rawValue(CtcModelVariant variant) {
    // Any value other than ctc110m gets the 0.6B strings.
    return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

// Compares against each variant's raw value in turn, so an unknown or differently cased string
// yields nullopt.
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw) {
    for (CtcModelVariant variant : allCtcModelVariants) {
        if (rawValue(variant) == raw) return variant;
    }
    return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repository(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

}  // namespace tessaro

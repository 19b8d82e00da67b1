/*
 * Maps each variant to its raw string, its hub repository and its subfolder; micro gives "micro"
 * and every other value gives "nano", and the reverse lookup scans allInflectVariants for an exact
 * match.
 */
#include "engine/TTS/Zudoror/InflectVariant.hpp"

namespace tessaro {

std::string_view rawValue(InflectVariant variant) { return variant == InflectVariant::micro ? "micro" : "nano"; }

std::optional<InflectVariant> inflectVariantFromRawValue(std::string_view text) {
    for (InflectVariant variant : allInflectVariants) {
        if (rawValue(variant) == text) return variant;
    }
    return std::nullopt;
}

Repo repo(InflectVariant variant) {
    return variant == InflectVariant::micro ? Repo::inflectMicro : Repo::inflectNano;
}

std::string_view subdirectory(InflectVariant variant) { return rawValue(variant); }

}  // namespace tessaro

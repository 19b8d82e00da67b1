/*
 * Maps each Kokoro chain version to its text name and back; parsing tries every entry of
 * allDudevaRerVersions and accepts only an exact match.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerVersion.hpp"

namespace tessaro {

std::string_view rawValue(DudevaRerVersion version) {
    return version == DudevaRerVersion::legacy ? "legacy" : "v3";
}

std::optional<DudevaRerVersion> dudevaRerVersionFromRawValue(std::string_view text) {
    for (DudevaRerVersion version : allDudevaRerVersions) {
        if (rawValue(version) == text) return version;
    }
    return std::nullopt;
}

}  // namespace tessaro

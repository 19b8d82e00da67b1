#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro {

// A loaded voice style as the synthesizer takes it: both components flattened
// (outermost index slowest) with their dims.
struct Supertonic3VoiceStyle {
    std::string name;  // the file name without its extension, such as "M1"
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Throws voiceStyleLoadFailed when the file cannot be read or decoded, and
    // voiceStyleShapeMismatch when "style_ttl" is not [1, 50, 256] (checked
    // first) or "style_dp" not [1, 8, 16]. The value count is not checked here.
    static Supertonic3VoiceStyle load(const std::filesystem::path& file);

    bool operator==(const Supertonic3VoiceStyle&) const = default;
};

}  // namespace tessaro

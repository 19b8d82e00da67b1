#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// A voice-style file as written by its producer: every key required.
struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;  // "data", outermost dimension first
        std::vector<std::int64_t> dims;                     // "dims"
        std::string type;                                   // "type", read and not used
        bool operator==(const Component&) const = default;
    };

    Component styleTtl;  // "style_ttl"
    Component styleDp;   // "style_dp"

    // Throws std::runtime_error with the parser's text when the JSON is malformed,
    // a key is missing or a value has another type; a number beyond the range of
    // float is an error too.
    static Supertonic3VoiceStyleData decode(std::string_view json);
    std::string encoded() const;

    bool operator==(const Supertonic3VoiceStyleData&) const = default;
};

}  // namespace tessaro

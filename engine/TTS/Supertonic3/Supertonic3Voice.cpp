/*
 * Converts between voices and their names and builds each voice's style file path; lookup
 * upper-cases the input first.
 */
#include "engine/TTS/Supertonic3/Supertonic3Voice.hpp"

#include "platform/text/UnicodeText.hpp"

namespace tessaro {

std::string_view rawValue(Supertonic3Voice voice) {
    // Indexed by enumerator order; at throws for a value outside the list.
    constexpr std::array<std::string_view, 10> names{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
    return names.at(static_cast<std::size_t>(voice));
}

std::optional<Supertonic3Voice> supertonic3VoiceNamed(std::string_view name) {
    const std::string upper = platform::text::UnicodeText::uppercased(name);
    for (const auto voice : allSupertonic3Voices) {
        if (rawValue(voice) == upper) return voice;
    }
    return std::nullopt;
}

std::string fileName(Supertonic3Voice voice) { return "voice_styles/" + std::string(rawValue(voice)) + ".json"; }

}  // namespace tessaro

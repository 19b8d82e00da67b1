#include "engine/TTS/DudevaRer/G2P/French/FrenchG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/RomanceNumberNormalizer.hpp"

#include <cstdint>
#include <string_view>

// Any text goes through the French number reading and the French front end,
// whose fallback answers from a table of raw IPA; neither may fail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tessaro::FrenchG2P g2p(
        tessaro::DudevaRerLexicon({{"le", "lə"}, {"monde", "mˈɔ̃d"}, {"héros", "eʁo"}, {"aujourd'hui", "oʒuʁdɥˈi"}},
                                  {}, {"héros"}),
        [](const std::string& word) -> std::optional<std::string> {
            if (word.size() % 3 == 0) return std::nullopt;
            return word.size() % 3 == 1 ? "ʼaʁiko" : "pɥiskɲə";
        });
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    g2p.phonemize(tessaro::RomanceNumberNormalizer::normalize(text, tessaro::RomanceNumberNormalizer::Language::french));
    return 0;
}

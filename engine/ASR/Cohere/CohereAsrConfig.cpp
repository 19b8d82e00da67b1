/*
 * Looks up each Cohere language's code, English name and prompt token in one table indexed by the
 * enum's value, and builds the decoding prompt from them.
 */
#include "engine/ASR/Cohere/CohereAsrConfig.hpp"

#include <algorithm>

namespace tessaro::CohereAsrConfig {

namespace {

struct LanguageRow {
    std::string_view rawValue;
    std::string_view englishName;
    int tokenId;
};

// In the order of Language.
constexpr std::array<LanguageRow, 14> languageRows{{
    {"en", "English", 62},  {"fr", "French", 69},  {"de", "German", 76},    {"es", "Spanish", 169},
    {"it", "Italian", 97},  {"pt", "Portuguese", 149}, {"nl", "Dutch", 60}, {"pl", "Polish", 148},
    {"el", "Greek", 77},    {"ar", "Arabic", 28},  {"ja", "Japanese", 98},  {"zh", "Chinese", 50},
    {"vi", "Vietnamese", 194}, {"ko", "Korean", 110},
}};

// The table is indexed by the enum's underlying value, so its rows must stay in the enum's order.
const LanguageRow& row(Language language) { return languageRows[static_cast<std::size_t>(language)]; }

}  // namespace

std::string_view rawValue(Language language) { return row(language).rawValue; }

std::optional<Language> languageFromRawValue(std::string_view text) {
    // Linear search in allLanguages order; the first exact match wins.
    const auto found = std::find_if(allLanguages.begin(), allLanguages.end(),
                                    [&](Language language) { return rawValue(language) == text; });
    if (found == allLanguages.end()) return std::nullopt;
    return *found;
}

std::string_view englishName(Language language) { return row(language).englishName; }

int tokenId(Language language) { return row(language).tokenId; }

std::vector<int> promptSequence(Language language) {
    using namespace SpecialTokens;
    const int id = tokenId(language);
    // The language token is placed twice; for English the sequence is 13764, 7, 4, 16, 62, 62, 5,
    // 9, 11, 13.
    return {wordBoundary, startOfContext, startToken, emoUndefined, id, id, pnc, noitn, notimestamp, nodiarize};
}

}  // namespace tessaro::CohereAsrConfig

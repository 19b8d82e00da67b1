/*
 * Declares the script and language enums, the code and script lookups, and the top-K token filter.
 * Enumerator order matters: the implementation indexes its language table by enumerator value, and
 * allLanguages lists the same languages in the same order.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

// Each script selects the code point ranges every scalar of a token must fall in.
enum class Script { latin, cyrillic, greek };

enum class Language {
    english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish,
    finnish, hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian,
    croatian, bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek,
};

// The size 28 is written out. More initializers fail to compile, while fewer would fill the
// remaining slots with english, so it must equal the enumerator count.
inline constexpr std::array<Language, 28> allLanguages{
    Language::english,   Language::spanish,   Language::french,     Language::german,
    Language::italian,   Language::portuguese, Language::romanian,  Language::dutch,
    Language::danish,    Language::swedish,   Language::finnish,    Language::hungarian,
    Language::estonian,  Language::latvian,   Language::lithuanian, Language::maltese,
    Language::polish,    Language::czech,     Language::slovak,     Language::slovenian,
    Language::croatian,  Language::bosnian,   Language::russian,    Language::ukrainian,
    Language::belarusian, Language::bulgarian, Language::serbian,   Language::greek,
};

// The ISO 639-1 code.
std::string_view rawValue(Language language);
// Returns nullopt for unknown or differently cased codes.
std::optional<Language> languageFromRawValue(std::string_view code);
// Serbian maps to Cyrillic only, so Latin-script Serbian tokens are rejected under it.
Script script(Language language);

// Lets a decoder with a language hint prefer, among its top candidates, a token
// written in that language's script.
class TokenLanguageFilter {
public:
    // `tokenId` comes from topKIds; `probability` is the softmax share in 0...1, or 0 when the
    // logits are not finite.
    struct Choice {
        std::int64_t tokenId;
        float probability;
    };

    // Returns nullopt when no candidate is both in the vocabulary and in the script, including
    // when the inputs are empty.
    static std::optional<Choice> filterTopK(const std::vector<std::int64_t>& topKIds,
                                            const std::vector<float>& topKLogits,
                                            const std::unordered_map<std::int64_t, std::string>& vocabulary,
                                            Script preferredScript);

    // True when every Unicode scalar of the text is allowed in the script.
    static bool matches(std::string_view text, Script script);
};

}  // namespace tessaro

#pragma once

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tessaro {

// The user's own pronunciations: a word and the syllables it is read as, either
// pinyin with a tone digit or the voice's raw symbols. Validated completely when
// built, so the segmenter can trust every entry. An immutable value.
class MandarinCustomLexicon {
public:
    // Raw voice symbols, copied into the phoneme string as they are.
    struct Bopomofo {
        std::string symbols;
        bool operator==(const Bopomofo&) const = default;
    };
    using Token = std::variant<MandarinPinyinNormalizer::Syllable, Bopomofo>;
    // Words are kept composed (NFC), so canonically equivalent spellings are one key.
    using Entries = std::unordered_map<std::string, std::vector<Token>>;

    struct Match {
        std::int64_t length = 0;  // in characters
        std::vector<Token> tokens;
        bool operator==(const Match&) const = default;
    };

    MandarinCustomLexicon() = default;
    // Takes the entries as they are.
    explicit MandarinCustomLexicon(Entries entries);
    // Word → token texts ("zi4", "@ㄅㄚ3"), validated in the map's order. Throws
    // DudevaRerError inputProcessingFailed on the first bad entry.
    explicit MandarinCustomLexicon(const std::map<std::string, std::vector<std::string>>& entries);

    // The file format: one word and its tokens per line, "#" comments. Throws
    // DudevaRerError inputProcessingFailed naming the first bad line.
    static MandarinCustomLexicon parse(std::string_view text);
    // Read failures pass unchanged; invalid UTF-8 and bad lines throw DudevaRerError.
    static MandarinCustomLexicon load(const std::filesystem::path& file);
    static const MandarinCustomLexicon& empty();

    // This lexicon's entries and the other's; the other's tokens win on a shared word.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;
    // The longest word that starts at `from` in a list of characters.
    std::optional<Match> longestMatch(const std::vector<std::string>& characters, std::size_t from) const;

    const Entries& entries() const { return entries_; }
    std::int64_t maxKeyCharCount() const { return maxKeyCharCount_; }
    std::size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }

    bool operator==(const MandarinCustomLexicon&) const = default;

private:
    Entries entries_;
    std::int64_t maxKeyCharCount_ = 0;
};

}  // namespace tessaro

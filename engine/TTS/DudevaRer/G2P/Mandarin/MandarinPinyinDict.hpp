#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

// The Mandarin front end's two pronunciation tables: multi-character words with
// one tone-marked reading per character, and single characters with their
// readings, the preferred one first. Immutable; copies share the tables.
class MandarinPinyinDict {
public:
    // A structure that ran past the end of its file or held invalid UTF-8.
    class LoadError : public std::runtime_error {
    public:
        explicit LoadError(std::string label);
        const std::string& label() const { return label_; }

    private:
        std::string label_;
    };

    // Looked up by any text view without building a key.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Words are kept composed (NFC), so canonically equivalent spellings are one key.
    using Phrases = std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>>;
    // Keyed by a character's first Unicode scalar value.
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    MandarinPinyinDict(Phrases phrases, Singles singles);

    // Reads pinyin_single.bin, then pinyin_phrases.bin (not opened when the first
    // fails). Read failures pass unchanged; parse failures throw LoadError.
    static MandarinPinyinDict load(const std::filesystem::path& singlesFile, const std::filesystem::path& phrasesFile);
    static Singles parseSingles(std::string_view bytes);
    static Phrases parsePhrases(std::string_view bytes);

    const Phrases& phrases() const { return tables_->phrases; }
    const Singles& singles() const { return tables_->singles; }
    // The longest phrase in characters; never less than 1.
    std::int64_t maxPhraseCharCount() const { return tables_->maxPhraseCharCount; }
    // The character lengths, longest first, of the phrases whose first two
    // characters begin with these scalars: the only windows worth looking up there.
    std::span<const std::size_t> phraseLengths(char32_t first, char32_t second) const;

private:
    struct Tables {
        Phrases phrases;
        Singles singles;
        std::int64_t maxPhraseCharCount = 1;
        // Open addressing on the two scalars: looked up at nearly every character.
        struct LengthSlot {
            std::uint64_t key = 0;
            std::uint32_t offset = 0;
            std::uint32_t count = 0;  // 0 marks a free slot
        };
        std::vector<LengthSlot> lengthSlots;
        std::vector<std::size_t> lengths;
    };
    std::shared_ptr<const Tables> tables_;
};

}  // namespace tessaro

#pragma once

#include "engine/TTS/LuxTTS/G2P/LuxTtsG2pData.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

class ResourceBundle;

// LuxTTS's English grapheme-to-phoneme converter: lexicon rows, phrase and
// homograph tables and rules for the rest. Immutable once built, so any number
// of threads may phonemize on one instance at once.
class LuxTtsG2p {
public:
    using Row = LuxTtsG2pData::Row;
    using PhraseEntry = LuxTtsG2pData::PhraseEntry;

    // Offsets count Unicode scalars of the normalised text; `end` is exclusive.
    struct RawToken {
        std::string text;
        std::size_t start = 0;
        std::size_t end = 0;
        bool operator==(const RawToken&) const = default;
    };

    // One element of a clause: a word as written, the parts of a hyphenated
    // compound, or a finished phoneme string no rule touches.
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        std::vector<std::string> texts;

        static Item word(std::string text) { return {Kind::word, {std::move(text)}}; }
        static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, std::move(parts)}; }
        static Item literal(std::string phonemes) { return {Kind::literal, {std::move(phonemes)}}; }
        const std::string& text() const { return texts.front(); }
    };

    // Countdowns of the context words seen in a clause.
    struct Counters {
        int verb = 0;
        int verbs = 0;
        int noun = 0;
        int past = 0;

        std::optional<std::string> homographKey(std::string_view token) const;
    };

    // Where a unit stands and what follows it.
    struct Position {
        bool atEnd = false;
        bool atStart = false;
        std::optional<std::string> nextFirstPhone;
        bool nextIsBreak = false;
    };

    // From the engine's resource bundle. Throws LuxTtsError tokenizerFailed
    // "bundled G2P resources missing" when the bundle or a resource is missing,
    // and whatever the two-file constructor throws.
    LuxTtsG2p();
    explicit LuxTtsG2p(const ResourceBundle& bundle);
    // Throws the file and JSON errors unchanged, LuxTtsError tokenizerFailed
    // for a lexicon that does not decompress or is not UTF-8 and for an aux file
    // of the wrong shape.
    LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);
    explicit LuxTtsG2p(LuxTtsG2pData data);

    const LuxTtsG2pData& data() const { return data_; }

    // Normalises, then phonemizes; never fails.
    std::string phonemize(std::string_view text) const;
    std::string phonemizeNormalized(std::string_view text) const;
    static std::vector<RawToken> rawTokens(std::string_view text);

    // The row of the word as written, else of its lower-cased form.
    const Row* lookup(std::string_view word) const;

    // One phoneme string per unit of the clause, in order, some of them empty.
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;
    std::optional<std::string> flagWord(std::string_view word) const;

    std::string selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens,
                             const Position& position) const;
    std::string selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                           const Position& position, bool stressedAfter) const;
    // The first character that is not a stress mark.
    static std::optional<std::string> firstPhone(std::string_view pronunciation);

    std::string oovPron(std::string_view word) const;
    static std::string suffixS(std::string_view pronunciation);
    std::string spellLetters(std::string_view word) const;
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    static std::vector<std::string> camelParts(std::string_view word);

private:
    struct OpenClause;
    struct Unit;
    struct Context;

    void addElements(const std::vector<RawToken>& tokens, std::optional<std::size_t>& previousEnd,
                     OpenClause& clause, std::string& output) const;
    void addPunctuation(const std::string& punctuation, bool attached, OpenClause& clause, std::string& output) const;
    void closeClause(OpenClause& clause, std::string& output) const;

    std::vector<Unit> units(const std::vector<Item>& items, bool clauseInitial,
                            const std::vector<bool>& breakBefore) const;
    bool acceptsPhrase(const PhraseEntry& entry, bool atEnd, bool atStart) const;
    Context markContext(const std::vector<Unit>& units, const std::vector<Item>& items,
                        const std::vector<bool>& breakBefore) const;
    void applyContextWord(Counters& counters, std::string_view word) const;
    std::vector<std::string> choosePronunciations(const std::vector<Unit>& units, const Context& context,
                                                  const std::vector<Item>& items, bool clauseInitial,
                                                  const std::vector<bool>& breakBefore) const;
    std::string chooseWord(std::string_view text, const std::optional<std::string>& key, const Position& position,
                           bool& recentStress) const;
    bool readsAsLetters(std::string_view text) const;
    std::string composePhrase(const std::vector<std::string>& tokens, bool atEnd) const;
    std::string readingOf(std::string_view word) const;
    std::string letterName(std::string_view letter, std::string_view mark) const;

    LuxTtsG2pData data_;
};

}  // namespace tessaro

/*
 * Builds the tokenizer's symbol table once, on first use, and turns text into symbol ids. The pad
 * comes first, then punctuation, letters and IPA letters, each split into grapheme clusters, and
 * each symbol's position becomes its id. encode looks each character of well-formed text up in
 * that map, retries in composed form, and drops what it cannot find.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeText.hpp"

namespace tessaro::StyleTTS2TextCleaner {
namespace {

using platform::text::UnicodeText;

std::vector<std::string> buildSymbols() {
    // The pad goes first so that its id is 0, the id encode pushes for prependPad.
    std::vector<std::string> table{std::string(padSymbol)};
    for (const auto part : {punctuation, letters, ipaLetters}) {
        for (auto& cluster : UnicodeText::graphemeClusters(part)) table.push_back(std::move(cluster));
    }
    return table;
}

SymbolTable buildDictionary() {
    SymbolTable table;
    const auto& all = symbols();
    // Assignment overwrites, so a cluster listed twice would keep its later index.
    for (std::size_t index = 0; index < all.size(); ++index) table[all[index]] = static_cast<std::int32_t>(index);
    return table;
}

}  // namespace

const std::vector<std::string>& symbols() {
    // A function-local static is built once, thread-safely. dictionary reads this table, so the
    // symbols always exist before the map is built.
    static const std::vector<std::string> table = buildSymbols();
    return table;
}

const SymbolTable& dictionary() {
    static const SymbolTable table = buildDictionary();
    return table;
}

int vocabularySize() { return static_cast<int>(symbols().size()); }

std::vector<std::int32_t> encode(std::string_view text, bool prependPad) {
    const auto& table = dictionary();
    const auto wellFormed = TextCharacters::wellFormed(text);
    std::vector<std::int32_t> ids;
    // Each character takes at least one byte, so the byte count is an upper bound on the ids.
    ids.reserve(wellFormed.size() + (prependPad ? 1 : 0));
    if (prependPad) ids.push_back(0);
    TextCharacters::forEachCharacter(wellFormed, [&](std::string_view character) {
        auto found = table.find(character);
        // The table is composed; a decomposed spelling finds its symbol once composed.
        if (found == table.end() && character.size() > 1) found = table.find(UnicodeText::normalizeNfc(character));
        // Characters found under neither spelling add no id, so the result can be shorter than the
        // text.
        if (found != table.end()) ids.push_back(found->second);
    });
    return ids;
}

}  // namespace tessaro::StyleTTS2TextCleaner

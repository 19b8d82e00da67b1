/*
 * Reads the two G2P resources into tables. The lexicon path inflates raw DEFLATE text, requires
 * valid UTF-8 and turns each line into a Row keyed by its first tab-separated field. The aux path
 * parses JSON, checks the shape of its four required members before reading any of them, then
 * fills the phrase, homograph, letter and flag-word tables.
 */
#include "engine/TTS/LuxTTS/G2P/LuxTtsG2pData.hpp"

#include "engine/Shared/JsonText.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/LuxTTS/LuxTtsTextLines.hpp"
#include "platform/foundation/RawDeflate.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace tessaro {
namespace {

using Json = nlohmann::json;

// Only a capacity hint for the map; a lexicon of any size loads, and a larger one just rehashes.
constexpr std::size_t expectedEntries = 140000;

LuxTtsError malformedAux() { return LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

// The first eight tab-separated fields of a row, empty ones kept; the rest are ignored.
struct Fields {
    std::array<std::string_view, 8> parts;
    std::size_t count = 0;

    // The loop stops after seven fields so the eighth ends at the next tab or at the row's end;
    // "a\tb" gives count 2, and a row without a tab gives count 1 holding the whole row.
    explicit Fields(std::string_view row) {
        std::size_t start = 0;
        for (auto tab = row.find('\t'); tab != std::string_view::npos && count + 1 < parts.size();
             tab = row.find('\t', start)) {
            parts[count++] = row.substr(start, tab - start);
            start = tab + 1;
        }
        const auto end = row.find('\t', start);
        parts[count++] = row.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    }

    // A missing or empty field reads as no variant, so a row may skip a middle variant with two
    // adjacent tabs.
    LuxTtsG2pData::Variant variant(std::size_t index) const {
        if (index >= count || parts[index].empty()) return std::nullopt;
        return std::string(parts[index]);
    }
};

bool isStringArray(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
}

bool isStringObject(const Json& value) {
    return value.is_object() && std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
}

template <typename Predicate>
bool isObjectOf(const Json& value, Predicate predicate) {
    return value.is_object() && std::all_of(value.begin(), value.end(), predicate);
}

const Json& member(const Json& top, const char* name) {
    const auto found = top.find(name);
    if (found == top.end()) throw malformedAux();
    return *found;
}

// A form that is absent, null or not a string reads as no form instead of failing.
std::optional<std::string> form(const Json& phrase, const char* name) {
    const auto found = phrase.find(name);
    if (found == phrase.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Splits on single spaces and drops empty pieces: "a  b " gives two words, an empty key none. The
// loop runs while start ≤ size so that a last word without a trailing space is taken.
std::vector<std::string> wordsOf(std::string_view key) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= key.size()) {
        const auto space = std::min(key.find(' ', start), key.size());
        if (space > start) words.emplace_back(key.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

// Values go in the member order of PhraseEntry, so the two must change together; flagWords is the
// key split into words.
LuxTtsG2pData::PhraseEntry phraseEntry(const std::string& key, const Json& phrase) {
    LuxTtsG2pData::PhraseEntry entry{form(phrase, "mid"),   form(phrase, "midcap"), form(phrase, "final"),
                                     form(phrase, "vowel"), form(phrase, "start"),  form(phrase, "startcap"),
                                     form(phrase, "r"),     false,                  wordsOf(key)};
    const auto flags = phrase.find("flags");
    if (flags != phrase.end() && isStringArray(*flags)) {
        entry.atEndOnly = std::find(flags->begin(), flags->end(), Json("$atend")) != flags->end();
    }
    return entry;
}

// An absent list gives an empty set; readAux has already checked that every list holds only
// strings.
LuxTtsStringSet flagSet(const Json& flagSets, const char* name) {
    LuxTtsStringSet set;
    const auto found = flagSets.find(name);
    if (found == flagSets.end()) return set;
    for (const auto& word : *found) set.insert(word.get<std::string>());
    return set;
}

}  // namespace

LuxTtsStringMap<LuxTtsG2pData::Row> LuxTtsG2pData::readLexicon(std::string_view compressed) {
    std::string text;
    try {
        text = platform::foundation::RawDeflate::decompress(compressed);
    } catch (const platform::foundation::RawDeflateError& error) {
        // Decompression errors are rewrapped with their text; other exceptions pass through
        // unchanged.
        throw LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + error.what());
    }
    if (!platform::text::UnicodeText::isValidUtf8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
    LuxTtsStringMap<Row> entries;
    entries.reserve(expectedEntries);
    LuxTtsTextLines::forEach(text, [&](std::string_view row) {
        const Fields fields(row);
        // A row without a tab carries no pronunciation and is skipped.
        if (fields.count < 2) return;
        const auto [place, inserted] = entries.try_emplace(std::string(fields.parts[0]));
        // A repeated headword replaces the earlier row wholly, so no variant of the first row
        // survives.
        if (!inserted) place->second = Row{};
        Row& entry = place->second;
        entry.mid = fields.parts[1];
        // A two-field row keeps all six variants empty; fields 2 to 7 map in order to final,
        // unstr, vowel, pause, start and rvar.
        if (fields.count == 2) return;
        entry.final = fields.variant(2);
        entry.unstr = fields.variant(3);
        entry.vowel = fields.variant(4);
        entry.pause = fields.variant(5);
        entry.start = fields.variant(6);
        entry.rvar = fields.variant(7);
    });
    return entries;
}

LuxTtsG2pData LuxTtsG2pData::readAux(std::string_view json) {
    const Json top = JsonText::parse(json);
    if (!top.is_object()) throw malformedAux();
    const Json& phrases = member(top, "phrases");
    const Json& homographs = member(top, "homographs");
    const Json& flagSets = member(top, "flag_sets");
    const Json& letters = member(top, "letters");
    // Every shape is checked before any table is filled: phrases must map to objects, homographs
    // to string-to-string objects, flag_sets to string arrays, and letters to strings.
    if (!isObjectOf(phrases, [](const Json& value) { return value.is_object(); }) ||
        !isObjectOf(homographs, isStringObject) || !isObjectOf(flagSets, isStringArray) || !isStringObject(letters)) {
        throw malformedAux();
    }
    LuxTtsG2pData data;
    for (const auto& [key, phrase] : phrases.items()) {
        auto entry = phraseEntry(key, phrase);
        // maxPhraseLength starts at 1 and only grows, to the most words in any phrase key.
        data.maxPhraseLength = std::max(data.maxPhraseLength, entry.flagWords.size());
        data.phrases.insert_or_assign(key, std::move(entry));
    }
    for (const auto& [word, pronunciations] : homographs.items()) {
        auto& byKey = data.homographs[word];
        for (const auto& [key, pronunciation] : pronunciations.items()) byKey.emplace(key, pronunciation.get<std::string>());
    }
    for (const auto& [letter, name] : letters.items()) data.letters.emplace(letter, name.get<std::string>());
    data.verbf = flagSet(flagSets, "verbf");
    data.verbsf = flagSet(flagSets, "verbsf");
    data.nounf = flagSet(flagSets, "nounf");
    data.pastf = flagSet(flagSets, "pastf");
    data.verbextend = flagSet(flagSets, "verbextend");
    data.pauseWords = flagSet(flagSets, "pause");
    data.pauseWords.merge(flagSet(flagSets, "brk"));
    data.allcapsWords = flagSet(flagSets, "allcaps");
    // Runs after allcapsWords is assigned so the removal sticks: a word listed under both allcaps
    // and abbrev ends up absent from allcapsWords.
    for (const auto& word : flagSet(flagSets, "abbrev")) data.allcapsWords.erase(word);
    return data;
}

}  // namespace tessaro

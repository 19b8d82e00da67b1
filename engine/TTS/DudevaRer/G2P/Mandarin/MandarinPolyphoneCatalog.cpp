/*
 * Parses a catalog of polyphonic characters, one hanzi and one bopomofo reading per line, into a
 * numbered label set. The constructor collects each character's readings in line order and numbers
 * every distinct reading in sorted order. It then maps each character to the numbers of its own
 * readings. Lookups compose their input first, to match the composed keys stored at load. Labels
 * turn into a digit-tone form by replacing a trailing tone mark.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinUtf8File.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace tessaro {

namespace {

using platform::text::UnicodeText;

// Byte length of a UTF-8 sequence from its lead byte; it is only asked at lead positions, because
// the text is made well-formed before parsing.
std::size_t sequenceLength(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    return byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

// Byte offset of the first space separator or tab; npos when there is none.
std::size_t separatorOffset(std::string_view line) {
    for (std::size_t offset = 0; offset < line.size();) {
        // Clamped so that a sequence cut short at the end still gives a view inside the line.
        const std::size_t length = std::min(sequenceLength(line[offset]), line.size() - offset);
        if (UnicodeText::isHorizontalWhitespace(TextCharacters::firstScalar(line.substr(offset, length)))) return offset;
        offset += length;
    }
    return std::string_view::npos;
}

// Either CR or LF ends a line and empty pieces are dropped, so CRLF endings and blank lines add
// nothing.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        if (end > start) found.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

struct Entry {
    std::string character;
    std::string reading;
};

Entry entry(std::string_view line) {
    const std::size_t separator = separatorOffset(line);
    if (separator == std::string_view::npos) {
        throw MandarinPolyphoneCatalog::LoadError("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'");
    }
    // The first column must be exactly one character; a second character before the separator
    // makes the line malformed.
    const std::string_view column = line.substr(0, separator);
    if (TextCharacters::characters(column).size() != 1) {
        throw MandarinPolyphoneCatalog::LoadError("expected single hanzi in column 1, got '" + std::string(column) + "'");
    }
    // Trimming removes the separator and any further whitespace, so several spaces or tabs between
    // the columns are accepted.
    const std::string_view reading = UnicodeText::trimHorizontalWhitespace(line.substr(separator));
    if (reading.empty()) throw MandarinPolyphoneCatalog::LoadError("empty bopomofo for '" + std::string(column) + "'");
    return {UnicodeText::normalizeNfc(column), UnicodeText::normalizeNfc(reading)};
}

}  // namespace

MandarinPolyphoneCatalog::LoadError::LoadError(std::string detail)
    : std::runtime_error("POLYPHONIC_CHARS.txt parse error: " + detail), detail_(std::move(detail)) {}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view input) {
    const std::string text = TextCharacters::wellFormed(input);
    std::unordered_map<std::string, std::vector<std::string>> readingsByChar;
    std::map<std::string, std::int64_t> labelNumbers;  // UTF-8 byte order is scalar order
    for (const auto raw : lines(text)) {
        const std::string_view line = UnicodeText::trimHorizontalWhitespace(raw);
        if (line.empty() || line.starts_with('#')) continue;
        auto [character, reading] = entry(line);
        auto& readings = readingsByChar[character];
        // A character's first line fixes its place in chars_, which also becomes its charIndex_
        // value.
        if (readings.empty()) chars_.push_back(character);
        // emplace keeps the first insertion, so a reading shared by several characters gets a
        // single label.
        labelNumbers.emplace(reading, 0);
        readings.push_back(std::move(reading));
    }
    // Numbers follow sorted order, not line order. If 行 lists ㄒㄧㄥˊ then ㄏㄤˊ and these are the only
    // readings, ㄏㄤˊ (starting U+310F) gets 0 and ㄒㄧㄥˊ (U+3112) gets 1, and 行's candidates become
    // [1, 0].
    for (auto& [label, number] : labelNumbers) {
        number = static_cast<std::int64_t>(labels_.size());
        labels_.push_back(label);
    }
    for (std::size_t index = 0; index < chars_.size(); ++index) {
        charIndex_[chars_[index]] = static_cast<std::int64_t>(index);
        auto& candidates = candidatesByChar_[chars_[index]];
        for (const auto& reading : readingsByChar[chars_[index]]) {
            const std::int64_t number = labelNumbers.at(reading);
            // A reading listed twice for one character yields its number once, at its first
            // position.
            if (std::ranges::find(candidates, number) == candidates.end()) candidates.push_back(number);
        }
    }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& file) {
    return MandarinPolyphoneCatalog(MandarinUtf8File::read(file));
}

std::optional<std::span<const std::int64_t>> MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    // Composed before lookup, so a decomposed spelling finds the same entry.
    const auto found = candidatesByChar_.find(UnicodeText::normalizeNfc(character));
    if (found == candidatesByChar_.end()) return std::nullopt;
    return std::span<const std::int64_t>(found->second);
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::int64_t label) const {
    // Negative or too-large labels give nothing rather than index out of range.
    if (label < 0 || label >= static_cast<std::int64_t>(labels_.size())) return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::int64_t label) const {
    const auto text = bopomofo(label);
    if (!text) return std::nullopt;
    return toneDigitForm(*text);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view bopomofo) {
    if (bopomofo.empty()) return {};
    static constexpr std::array<std::pair<std::string_view, char>, 4> marks{
        {{"ˊ", '2'}, {"ˇ", '3'}, {"ˋ", '4'}, {"˙", '5'}}};
    const auto characters = TextCharacters::characters(bopomofo);
    const std::string_view last = characters.back();
    for (const auto& [mark, digit] : marks) {
        // ㄏㄤˊ becomes ㄏㄤ2 and the neutral mark ˙ becomes 5; a reading with no trailing mark, such
        // as ㄓㄨㄥ, becomes ㄓㄨㄥ1.
        if (last == mark) return std::string(bopomofo.substr(0, bopomofo.size() - last.size())) + digit;
    }
    return std::string(bopomofo) + '1';
}

}  // namespace tessaro

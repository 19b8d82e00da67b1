/*
 * Holds the pinyin readings of single code points and of multi-character phrases, parsed from two
 * binary files of length-prefixed UTF-8 records. The constructor stores phrase keys in NFC and
 * builds an open-addressing table, which phraseLengths looks up. It maps the first two scalars of
 * each phrase of two or more characters to the lengths of all phrases starting with them, longest
 * first. A Reader walks each file forward, and the parse functions check the bytes remaining
 * before each fixed field.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinDict.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace tessaro {
namespace {

using platform::text::UnicodeText;

// A forward reader over one file's bytes; every failure names the structure it was reading.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool atEnd() const { return offset_ >= bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - offset_; }

    // Reads width bytes lowest first and advances; it checks no bounds itself, so callers confirm
    // the bytes remain.
    std::uint32_t littleEndian(std::size_t width) {
        std::uint32_t value = 0;
        for (std::size_t index = 0; index < width; ++index) {
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[offset_ + index])) << (8 * index);
        }
        offset_ += width;
        return value;
    }

    // Callers check length against remaining before taking.
    std::string_view take(std::size_t length) {
        const auto taken = bytes_.substr(offset_, length);
        offset_ += length;
        return taken;
    }

    // n readings of one length byte and that many UTF-8 bytes each.
    std::vector<std::string> readings(std::size_t count, const std::string& label) {
        std::vector<std::string> list;
        list.reserve(count);
        for (std::size_t index = 0; index < count; ++index) {
            // Each reading needs at least its length byte; the label suffix tells which part ran
            // out or failed UTF-8 validation.
            if (atEnd()) throw MandarinPinyinDict::LoadError(label);
            const std::size_t length = littleEndian(1);
            if (length > remaining()) throw MandarinPinyinDict::LoadError(label + " payload");
            const auto text = take(length);
            if (!UnicodeText::isValidUtf8(text)) throw MandarinPinyinDict::LoadError(label + " utf8");
            list.emplace_back(text);
        }
        return list;
    }

private:
    std::string_view bytes_;
    std::size_t offset_ = 0;
};

// The first scalar fills the high 32 bits and the second the low 32 bits, so each ordered pair has
// its own key.
std::uint64_t pairKey(char32_t first, char32_t second) { return (std::uint64_t{first} << 32) | second; }

std::size_t slotOf(std::uint64_t key, std::size_t slotCount) {
    // Multiplies by the 64-bit golden-ratio constant and keeps the bits from 32 up, masked to the
    // slot count, which must be a power of two.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (slotCount - 1);
}

}  // namespace

MandarinPinyinDict::LoadError::LoadError(std::string label)
    : std::runtime_error("Mandarin G2P dict " + label + " is truncated"), label_(std::move(label)) {}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles) {
    auto tables = std::make_shared<Tables>();
    for (auto& [word, readings] : phrases) {
        // Keys are stored in NFC; two words with the same NFC form keep whichever readings are
        // inserted last.
        tables->phrases.insert_or_assign(UnicodeText::normalizeNfc(word), std::move(readings));
    }
    tables->singles = std::move(singles);
    // std::greater orders each pair's lengths longest first, and the set drops duplicate lengths.
    std::unordered_map<std::uint64_t, std::set<std::size_t, std::greater<>>> lengths;
    for (const auto& [word, readings] : tables->phrases) {
        const auto characters = TextCharacters::characters(word);
        // Every phrase counts toward the longest length, single characters included.
        tables->maxPhraseCharCount = std::max(tables->maxPhraseCharCount, static_cast<std::int64_t>(characters.size()));
        if (characters.size() < 2) continue;
        lengths[pairKey(TextCharacters::firstScalar(characters[0]), TextCharacters::firstScalar(characters[1]))].insert(
            characters.size());
    }
    std::size_t slotCount = 16;
    while (slotCount < 2 * lengths.size()) slotCount *= 2;
    tables->lengthSlots.resize(slotCount);
    for (const auto& [key, set] : lengths) {
        std::size_t slot = slotOf(key, slotCount);
        while (tables->lengthSlots[slot].count != 0) slot = (slot + 1) & (slotCount - 1);
        // Each slot points at its run in the flat lengths vector by offset and count.
        tables->lengthSlots[slot] = {key, static_cast<std::uint32_t>(tables->lengths.size()),
                                     static_cast<std::uint32_t>(set.size())};
        tables->lengths.insert(tables->lengths.end(), set.begin(), set.end());
    }
    tables_ = std::move(tables);
}

std::span<const std::size_t> MandarinPinyinDict::phraseLengths(char32_t first, char32_t second) const {
    const std::uint64_t key = pairKey(first, second);
    const auto& slots = tables_->lengthSlots;
    // Probes from the hashed slot; an empty slot ends the search with no lengths, and one is
    // always reached because half the slots stay empty.
    for (std::size_t slot = slotOf(key, slots.size());; slot = (slot + 1) & (slots.size() - 1)) {
        if (slots[slot].count == 0) return {};
        // The span points into the dictionary's own vector.
        if (slots[slot].key == key) return std::span(tables_->lengths).subspan(slots[slot].offset, slots[slot].count);
    }
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesFile,
                                            const std::filesystem::path& phrasesFile) {
    // Singles are read and parsed before the phrases file is opened; an exception from either
    // stops the load.
    auto singles = parseSingles(platform::foundation::FileSystem::readFile(singlesFile));
    auto phrases = parsePhrases(platform::foundation::FileSystem::readFile(phrasesFile));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
    Singles singles;
    Reader reader(bytes);
    while (!reader.atEnd()) {
        // Each record needs five fixed bytes: a 4-byte code point and a 1-byte reading count.
        if (reader.remaining() < 5) throw LoadError("singles");
        const std::uint32_t codePoint = reader.littleEndian(4);
        const std::size_t count = reader.littleEndian(1);
        // The code point is stored as read; a repeated one keeps the later record's readings.
        singles.insert_or_assign(codePoint, reader.readings(count, "singles pinyin"));
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
    Phrases phrases;
    Reader reader(bytes);
    while (!reader.atEnd()) {
        // Each record needs at least a 2-byte word length and a 1-byte reading count.
        if (reader.remaining() < 3) throw LoadError("phrases");
        const std::size_t wordLength = reader.littleEndian(2);
        // Checks that the word and its count byte both fit before taking the word.
        if (wordLength + 1 > reader.remaining()) throw LoadError("phrases payload");
        const auto word = reader.take(wordLength);
        if (!UnicodeText::isValidUtf8(word)) throw LoadError("phrases utf8");
        const std::size_t count = reader.littleEndian(1);
        // Words are normalized to NFC as read; duplicates after normalization keep the later
        // readings.
        phrases.insert_or_assign(UnicodeText::normalizeNfc(word), reader.readings(count, "phrases pinyin"));
    }
    return phrases;
}

}  // namespace tessaro

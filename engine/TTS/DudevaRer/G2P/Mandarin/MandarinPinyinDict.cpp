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

    std::uint32_t littleEndian(std::size_t width) {
        std::uint32_t value = 0;
        for (std::size_t index = 0; index < width; ++index) {
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[offset_ + index])) << (8 * index);
        }
        offset_ += width;
        return value;
    }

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

std::uint64_t pairKey(char32_t first, char32_t second) { return (std::uint64_t{first} << 32) | second; }

}  // namespace

MandarinPinyinDict::LoadError::LoadError(std::string label)
    : std::runtime_error("Mandarin G2P dict " + label + " is truncated"), label_(std::move(label)) {}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles) {
    auto tables = std::make_shared<Tables>();
    for (auto& [word, readings] : phrases) {
        tables->phrases.insert_or_assign(UnicodeText::normalizeNfc(word), std::move(readings));
    }
    tables->singles = std::move(singles);
    std::unordered_map<std::uint64_t, std::set<std::size_t, std::greater<>>> lengths;
    for (const auto& [word, readings] : tables->phrases) {
        const auto characters = TextCharacters::characters(word);
        tables->maxPhraseCharCount = std::max(tables->maxPhraseCharCount, static_cast<std::int64_t>(characters.size()));
        if (characters.size() < 2) continue;
        lengths[pairKey(TextCharacters::firstScalar(characters[0]), TextCharacters::firstScalar(characters[1]))].insert(
            characters.size());
    }
    for (const auto& [scalar, set] : lengths) tables->phraseLengths.emplace(scalar, std::vector<std::size_t>(set.begin(), set.end()));
    tables_ = std::move(tables);
}

std::span<const std::size_t> MandarinPinyinDict::phraseLengths(char32_t first, char32_t second) const {
    const auto found = tables_->phraseLengths.find(pairKey(first, second));
    if (found == tables_->phraseLengths.end()) return {};
    return found->second;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesFile,
                                            const std::filesystem::path& phrasesFile) {
    auto singles = parseSingles(platform::foundation::FileSystem::readFile(singlesFile));
    auto phrases = parsePhrases(platform::foundation::FileSystem::readFile(phrasesFile));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
    Singles singles;
    Reader reader(bytes);
    while (!reader.atEnd()) {
        if (reader.remaining() < 5) throw LoadError("singles");
        const std::uint32_t codePoint = reader.littleEndian(4);
        const std::size_t count = reader.littleEndian(1);
        singles.insert_or_assign(codePoint, reader.readings(count, "singles pinyin"));
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
    Phrases phrases;
    Reader reader(bytes);
    while (!reader.atEnd()) {
        if (reader.remaining() < 3) throw LoadError("phrases");
        const std::size_t wordLength = reader.littleEndian(2);
        if (wordLength + 1 > reader.remaining()) throw LoadError("phrases payload");
        const auto word = reader.take(wordLength);
        if (!UnicodeText::isValidUtf8(word)) throw LoadError("phrases utf8");
        const std::size_t count = reader.littleEndian(1);
        phrases.insert_or_assign(UnicodeText::normalizeNfc(word), reader.readings(count, "phrases pinyin"));
    }
    return phrases;
}

}  // namespace tessaro

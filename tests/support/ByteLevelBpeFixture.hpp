/*
 * Test fixtures for byte-level BPE: a vocabulary and merge list learnt greedily from a sample, a
 * decoder from ids back to bytes, a fixed sample text and a seeded generator of mixed-script text.
 * learnt and decode both go through tessaro::ByteLevelBpe's byte table, so ids 0 to 255 stand for
 * single bytes and later ids for merged symbols. The generator's seed fixes its output, so a
 * failing text can be produced again.
 */
#pragma once

#include "engine/TTS/Chatterbox/Tokenizer/ByteLevelBpe.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace testsupport {

// A byte-level vocabulary of all 256 byte characters (id = byte value) plus
// merges learnt from a sample text, each merge's result added to the vocabulary.
class ByteLevelVocabulary {
public:
    // ordered_json keeps insertion order: the 256 byte entries come first, then merges in the
    // order learnt.
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    std::vector<std::pair<std::string, std::string>> merges;

    static ByteLevelVocabulary learnt(std::string_view sample, int mergeCount) {
        ByteLevelVocabulary result;
        const auto& table = tessaro::ByteLevelBpe::bytesToUnicode();
        for (int byte = 0; byte < 256; ++byte) result.vocab[table[static_cast<std::size_t>(byte)]] = byte;
        // Learnt over the whole sample as one sequence of byte characters: the
        // commonest adjacent pair becomes the next merge.
        std::vector<std::string> symbols;
        // Cast through unsigned char so bytes above 0x7F index 128 to 255 rather than going
        // negative.
        for (const char byte : sample) symbols.push_back(table[static_cast<unsigned char>(byte)]);
        for (int step = 0; step < mergeCount; ++step) {
            std::map<std::pair<std::string, std::string>, int> counts;
            // Overlapping pairs all count, e.g. symbols a a a count the pair (a, a) twice.
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) ++counts[{symbols[i], symbols[i + 1]}];
            // Fewer than two symbols leave nothing to merge, so fewer than mergeCount merges may
            // be learnt.
            if (counts.empty()) break;
            auto best = counts.begin();
            // Strict > keeps the first maximum in map order, so a tie goes to the
            // lexicographically smallest pair and the result is deterministic.
            for (auto it = counts.begin(); it != counts.end(); ++it) {
                if (it->second > best->second) best = it;
            }
            const auto pair = best->first;
            result.merges.push_back(pair);
            // Merge number step gets id 256 + step.
            result.vocab[pair.first + pair.second] = 256 + step;
            std::vector<std::string> joined;
            // Left to right without overlap: for the pair (a, a), symbols a a a become aa a.
            for (std::size_t i = 0; i < symbols.size(); ++i) {
                if (i + 1 < symbols.size() && symbols[i] == pair.first && symbols[i + 1] == pair.second) {
                    joined.push_back(pair.first + pair.second);
                    ++i;
                } else {
                    joined.push_back(symbols[i]);
                }
            }
            symbols = std::move(joined);
        }
        return result;
    }

    // The bytes the ids stand for, through the vocabulary and the byte table.
    std::string decode(const std::vector<std::int64_t>& ids) const {
        // The reverse maps are built on the first call and kept, hence mutable.
        if (symbolOf_.empty()) {
            for (const auto& [symbol, id] : vocab.items()) symbolOf_[id.get<std::int64_t>()] = symbol;
            const auto& table = tessaro::ByteLevelBpe::bytesToUnicode();
            for (int byte = 0; byte < 256; ++byte) byteOf_[table[static_cast<std::size_t>(byte)]] = static_cast<char>(byte);
        }
        std::string bytes;
        for (const std::int64_t id : ids) {
            // at throws for an id the vocabulary does not hold.
            const std::string& symbol = symbolOf_.at(id);
            for (std::size_t i = 0; i < symbol.size();) {
                // A lead byte below 0x80 is taken as a one-byte character and any other as a
                // two-byte UTF-8 sequence; each piece maps back to one byte through the table.
                const std::size_t length = static_cast<unsigned char>(symbol[i]) < 0x80 ? 1 : 2;
                bytes += byteOf_.at(symbol.substr(i, length));
                i += length;
            }
        }
        return bytes;
    }

private:
    mutable std::unordered_map<std::int64_t, std::string> symbolOf_;
    mutable std::unordered_map<std::string, char> byteOf_;
};

inline const char* sampleText() {
    return "The quick brown fox jumps over the lazy dog. It's 2025, and the dog's owner doesn't mind.\n"
           "Caf\u00e9 na\u00efve r\u00e9sum\u00e9 \u00fcber stra\u00dfe \u4f60\u597d\u4e16\u754c \U0001F600\U0001F44D "
           "the the the there then them";
}

// Texts of ASCII, Latin letters with combining marks, CJK, emoji and runs of
// mixed white space (with U+00A0 and CR LF).
class TextGenerator {
public:
    explicit TextGenerator(std::uint32_t seed) : random_(seed) {}

    std::string next() {
        static const std::vector<std::string> pieces = {
            "a", "b", "Z", "q", "th", "e", "'s", "'T", "7", "42", ".", ",", "!", "?", "-", "_", "(", "\"",
            "e\u0301", "o\u0308", "\u00e9", "n\u0303", "\u00df", "\u4f60", "\u597d", "\u3002", "\U0001F600",
            "\U0001F44D\U0001F3FD", " ", "  ", "\t", "\n", "\r\n", "\u00a0", " \u00a0 ", "\u3000", "\n\n"};
        // From 0 to 24 pieces, so empty texts occur too.
        std::uniform_int_distribution<std::size_t> length(0, 24);
        std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
        std::string text;
        for (std::size_t i = length(random_); i > 0; --i) text += pieces[pick(random_)];
        return text;
    }

private:
    // Seeded in the constructor, so equal seeds give equal sequences of texts.
    std::mt19937 random_;
};

}  // namespace testsupport

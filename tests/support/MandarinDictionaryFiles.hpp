#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline void appendLittleEndian(std::string& out, std::uint32_t value, std::size_t width) {
    for (std::size_t index = 0; index < width; ++index) out += static_cast<char>((value >> (8 * index)) & 0xFF);
}

// Each reading as a length byte and its UTF-8 bytes, after a count byte.
inline void appendReadings(std::string& out, const std::vector<std::string>& readings) {
    out += static_cast<char>(readings.size());
    for (const auto& reading : readings) {
        out += static_cast<char>(reading.size());
        out += reading;
    }
}

// pinyin_single.bin: a 32-bit code point, then its readings, per record.
inline std::string pinyinSinglesFile(const std::vector<std::pair<std::uint32_t, std::vector<std::string>>>& records) {
    std::string out;
    for (const auto& [codePoint, readings] : records) {
        appendLittleEndian(out, codePoint, 4);
        appendReadings(out, readings);
    }
    return out;
}

// pinyin_phrases.bin: a 16-bit byte length and the word, then its syllables, per record.
inline std::string pinyinPhrasesFile(const std::vector<std::pair<std::string, std::vector<std::string>>>& records) {
    std::string out;
    for (const auto& [word, syllables] : records) {
        appendLittleEndian(out, static_cast<std::uint32_t>(word.size()), 2);
        out += word;
        appendReadings(out, syllables);
    }
    return out;
}

}  // namespace testsupport

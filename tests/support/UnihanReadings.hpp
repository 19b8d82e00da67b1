/*
 * Reads the compressed Unihan readings file by piping it through bzcat and keeps only the
 * kMandarin and kTGHZ2013 fields of each "U+" line. It then merges the two per code point:
 * kMandarin readings come first, and TGHZ readings are appended only when they are not already
 * there.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Debian's unicode-data: the Mandarin readings of about 41,000 characters.
inline const std::filesystem::path unihanReadingsFile = "/usr/share/unicode/Unihan_Readings.txt.bz2";

// Each character's readings: its kMandarin readings first, then the other
// kTGHZ2013 readings ("482.140:zhòu" gives zhòu). Empty when the file is missing.
inline std::map<std::uint32_t, std::vector<std::string>> unihanMandarinReadings() {
    std::map<std::uint32_t, std::vector<std::string>> mandarin;
    std::map<std::uint32_t, std::vector<std::string>> tghz;
    if (!std::filesystem::exists(unihanReadingsFile)) return mandarin;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(("bzcat '" + unihanReadingsFile.string() + "'").c_str(), "r"), ::pclose);
    if (!pipe) return mandarin;
    std::string text;
    char buffer[65536];
    // The whole decompressed output is read into memory before any line is parsed.
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, read);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto field = line.find('\t');
        if (!line.starts_with("U+") || field == std::string::npos) continue;
        const auto value = line.find('\t', field + 1);
        // The key lies between the first and second tabs, so "U+4E2D\tkMandarin\tzhōng" gives the
        // key kMandarin and the value "zhōng".
        const std::string key = line.substr(field + 1, value - field - 1);
        if (key != "kMandarin" && key != "kTGHZ2013") continue;
        const auto codePoint = static_cast<std::uint32_t>(std::stoul(line.substr(2, field - 2), nullptr, 16));
        auto& readings = key == "kMandarin" ? mandarin[codePoint] : tghz[codePoint];
        std::istringstream entries(line.substr(value + 1));
        // An entry with no colon keeps its whole text, because npos + 1 wraps to 0.
        for (std::string entry; entries >> entry;) readings.push_back(entry.substr(entry.rfind(':') + 1));
    }
    for (const auto& [codePoint, readings] : tghz) {
        auto& all = mandarin[codePoint];
        for (const auto& reading : readings) {
            if (std::find(all.begin(), all.end(), reading) == all.end()) all.push_back(reading);
        }
    }
    return mandarin;
}

}  // namespace testsupport

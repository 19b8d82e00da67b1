/*
 * Test helpers for record tests: whole-file binary read and write, fixed UUIDs numbered by their
 * last twelve hex digits, UTC civil times turned into Dates, and transcript entries with default
 * words and text.
 */
#pragma once

#include "app/Domain.hpp"
#include "platform/foundation/Calendar.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace quenly::testing {

using testsupport::TemporaryFolder;

inline std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// A fixed identifier whose text ends in the given number.
inline Uuid uuid(unsigned n) {
    char text[37];
    // %012X puts n in the last twelve hex digits, so 26 ends in 00000000001A; the 36 characters
    // plus the terminator fill the buffer.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012X", n);
    return *Uuid::parse(text);
}

// Seconds since 2001-01-01 of a UTC civil time.
inline Date utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
    // Counts days from 1970-01-01 with years starting in March, so the leap day ends its year;
    // 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 =
    // 0.
    const int y = year - (month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097LL + static_cast<long long>(doe) - 719468;
    return Date::fromUnixSeconds(static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second));
}

inline TranscriptEntry entry(unsigned n, Date createdAt, std::int64_t words = 3, std::string text = "one two three") {
    return TranscriptEntry{uuid(n), createdAt, std::move(text), 2.5, 0.25, words, words,
                           TranscriptTokenCountSource::parakeet};
}

}  // namespace quenly::testing

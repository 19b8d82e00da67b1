/*
 * Parses a float with strtof_l against a cached "C" locale, so the process locale has no effect,
 * and accepts only text that strtof consumes entirely.
 */
#include "platform/text/CLocaleNumber.hpp"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace platform::text {
namespace {

locale_t cLocale() {
    // Created on first use and kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

std::optional<float> CLocaleNumber::parseFloat(std::string_view text) {
    // strtof would skip leading blanks itself, so they are refused here to make the number start
    // the text.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // strtof_l needs a terminated string; an embedded NUL would end it early.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(text);
    char* end = nullptr;
    const float value = strtof_l(terminated.c_str(), &end, cLocale());
    // A trailing character, as in "1.5x" or "1.5 ", stops end short of the terminator.
    if (end != terminated.c_str() + terminated.size()) return std::nullopt;
    return value;
}

}  // namespace platform::text

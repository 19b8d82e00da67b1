/*
 * Formats numbers as UTF-8 text for one locale with ICU. The integer, whole-number and percent
 * texts share a per-thread cache of `NumberFormat`s keyed by locale and style. Spelling out uses a
 * separate per-thread cache of rule-based formatters. The compact and one-fraction-digit texts
 * build a fresh `LocalizedNumberFormatter` on each call.
 */
#include "platform/text/NumberFormatter.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/numfmt.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace platform::text {
namespace {

enum class Style { decimal, percent };

// Making a format costs far more than formatting a number: each thread keeps the formats it
// has used.
const icu::NumberFormat& formatFor(const std::string& localeIdentifier, Style style) {
    thread_local std::map<std::pair<std::string, Style>, std::unique_ptr<icu::NumberFormat>> formats;
    auto key = std::make_pair(localeIdentifier, style);
    if (const auto found = formats.find(key); found != formats.end()) return *found->second;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeIdentifier.c_str());
    std::unique_ptr<icu::NumberFormat> format(style == Style::percent
                                                  ? icu::NumberFormat::createPercentInstance(locale, status)
                                                  : icu::NumberFormat::createInstance(locale, status));
    if (U_FAILURE(status) || !format) throw std::runtime_error("ICU number format unavailable for " + localeIdentifier);
    // Zero fraction digits makes the decimal style round to whole numbers and the percent style
    // show none.
    format->setMaximumFractionDigits(0);
    return *formats.emplace(std::move(key), std::move(format)).first->second;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Both ICU calls share `status`, so a single check after them catches a failure in either.
std::string formatted(const icu::number::LocalizedNumberFormatter& format, double value) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = format.formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU number formatting failed");
    return utf8(text);
}

}  // namespace

std::string NumberFormatter::integer(std::int64_t value) const {
    icu::UnicodeString text;
    formatFor(locale_, Style::decimal).format(static_cast<int64_t>(value), text);
    return utf8(text);
}

// The rounding comes from the zero fraction digits set in `formatFor`.
std::string NumberFormatter::wholeNumber(double value) const {
    icu::UnicodeString text;
    formatFor(locale_, Style::decimal).format(value, text);
    return utf8(text);
}

// ICU's percent style multiplies by 100 before rounding.
std::string NumberFormatter::percent(double fraction) const {
    icu::UnicodeString text;
    formatFor(locale_, Style::percent).format(fraction, text);
    return utf8(text);
}

namespace {

// Rule-based formatters are costly to build and not safe to share between threads.
icu::RuleBasedNumberFormat& spellOutFormat(const std::string& localeIdentifier) {
    thread_local std::map<std::string, std::unique_ptr<icu::RuleBasedNumberFormat>> formats;
    // `operator[]` inserts an empty pointer on first use. If construction fails, that empty entry
    // stays and the next call builds again.
    auto& format = formats[localeIdentifier];
    if (format) return *format;
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(localeIdentifier.c_str()), status);
    // A locale without this rule set fails here, and the call throws.
    if (U_SUCCESS(status)) made->setDefaultRuleSet(u"%spellout-numbering", status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU spell-out format unavailable for " + localeIdentifier);
    format = std::move(made);
    return *format;
}

}  // namespace

std::string NumberFormatter::spellOut(std::int64_t value) const {
    icu::UnicodeString text;
    spellOutFormat(locale_).format(static_cast<int64_t>(value), text);
    return utf8(text);
}

// Abbreviated by magnitude, such as 1234 as "1.2K" in English.
std::string NumberFormatter::compactShort(double value) const {
    return formatted(icu::number::NumberFormatter::withLocale(icu::Locale(locale_.c_str()))
                         .notation(icu::number::Notation::compactShort()),
                     value);
}

// Always exactly one fraction digit: 2 gives "2.0".
std::string NumberFormatter::oneFractionDigit(double value) const {
    return formatted(icu::number::NumberFormatter::withLocale(icu::Locale(locale_.c_str()))
                         .precision(icu::number::Precision::fixedFraction(1)),
                     value);
}

}  // namespace platform::text

#include "platform/text/NumberFormatter.hpp"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace platform::text {
namespace {

enum class Style { decimal, percent };

std::unique_ptr<icu::NumberFormat> makeFormat(const std::string& localeIdentifier, Style style) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeIdentifier.c_str());
    std::unique_ptr<icu::NumberFormat> format(style == Style::percent
                                                  ? icu::NumberFormat::createPercentInstance(locale, status)
                                                  : icu::NumberFormat::createInstance(locale, status));
    if (U_FAILURE(status) || !format) throw std::runtime_error("ICU number format unavailable for " + localeIdentifier);
    format->setMaximumFractionDigits(0);
    return format;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string NumberFormatter::integer(std::int64_t value) const {
    icu::UnicodeString text;
    makeFormat(locale_, Style::decimal)->format(static_cast<int64_t>(value), text);
    return utf8(text);
}

std::string NumberFormatter::wholeNumber(double value) const {
    icu::UnicodeString text;
    makeFormat(locale_, Style::decimal)->format(value, text);
    return utf8(text);
}

std::string NumberFormatter::percent(double fraction) const {
    icu::UnicodeString text;
    makeFormat(locale_, Style::percent)->format(fraction, text);
    return utf8(text);
}

namespace {

// Rule-based formatters are costly to build and not safe to share between threads.
icu::RuleBasedNumberFormat& spellOutFormat(const std::string& localeIdentifier) {
    thread_local std::map<std::string, std::unique_ptr<icu::RuleBasedNumberFormat>> formats;
    auto& format = formats[localeIdentifier];
    if (format) return *format;
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(localeIdentifier.c_str()), status);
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

}  // namespace platform::text

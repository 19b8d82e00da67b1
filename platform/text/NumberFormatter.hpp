#pragma once

#include <cstdint>
#include <string>

namespace platform::text {

// Locale-aware number texts for one locale (an ICU locale identifier such as "en_US").
class NumberFormatter {
public:
    explicit NumberFormatter(std::string localeIdentifier) : locale_(std::move(localeIdentifier)) {}

    // With the locale's grouping: 1234 -> "1,234" in English.
    std::string integer(std::int64_t value) const;
    // Rounded to a whole number (the locale's default rounding), with grouping.
    std::string wholeNumber(double value) const;
    // A fraction as a percentage without fraction digits: 0.42 -> "42%" in English.
    std::string percent(double fraction) const;
    // Spelled out by the locale's rule set "%spellout-numbering": 21 -> "twenty-one"
    // in English. Safe from many threads: each thread keeps its own formatter.
    std::string spellOut(std::int64_t value) const;

private:
    std::string locale_;
};

}  // namespace platform::text

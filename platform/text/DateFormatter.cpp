#include "platform/text/DateFormatter.hpp"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <memory>
#include <stdexcept>

namespace platform::text {

std::string DateFormatter::string(foundation::Date date, std::string_view skeleton) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(locale_.c_str());
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) throw std::runtime_error("ICU date patterns unavailable for " + locale_);
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))),
        status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU date format unavailable for " + locale_);
    // The zone's offset at this very moment, so a date on either side of a change of
    // daylight-saving time reads in the offset it had.
    const int offsetMilliseconds = timeZone_.secondsFromGMT(date) * 1000;
    format.adoptTimeZone(new icu::SimpleTimeZone(offsetMilliseconds, icu::UnicodeString(u"local")));
    icu::UnicodeString text;
    format.format(date.unixSeconds() * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace platform::text

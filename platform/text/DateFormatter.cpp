#include "platform/text/DateFormatter.hpp"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace platform::text {

namespace {

// Making a pattern generator costs far more than formatting a date: each thread keeps the
// format of every locale and skeleton it has used.
icu::SimpleDateFormat& formatFor(const std::string& localeIdentifier, std::string_view skeleton) {
    thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> formats;
    std::string key = localeIdentifier + '\n' + std::string(skeleton);
    if (const auto found = formats.find(key); found != formats.end()) return *found->second;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeIdentifier.c_str());
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) throw std::runtime_error("ICU date patterns unavailable for " + localeIdentifier);
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))),
        status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU date format unavailable for " + localeIdentifier);
    return *formats.emplace(std::move(key), std::move(format)).first->second;
}

}  // namespace

std::string DateFormatter::string(foundation::Date date, std::string_view skeleton) const {
    icu::SimpleDateFormat& format = formatFor(locale_, skeleton);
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

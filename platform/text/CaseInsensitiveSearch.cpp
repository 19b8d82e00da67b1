#include "platform/text/CaseInsensitiveSearch.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace platform::text {
namespace {

const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !normalizer) throw std::runtime_error("ICU NFC normaliser unavailable");
    return *normalizer;
}

bool isTurkic(std::string_view locale) {
    // The language is the part before the first "_", "-" or "@", so "tr_TR", "az-Latn" and "tr"
    // count, while "tra" does not.
    const auto language = locale.substr(0, locale.find_first_of("_-@"));
    return language == "tr" || language == "az";
}

icu::UnicodeString composed(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = nfc().normalize(text, status);
    // On failure the text goes on unnormalised instead of throwing.
    return U_FAILURE(status) ? text : out;
}

}  // namespace

CaseInsensitiveSearch::CaseInsensitiveSearch(std::string_view query, std::string_view localeIdentifier)
    : locale_(localeIdentifier), query_(folded(query, localeIdentifier)) {}

std::string CaseInsensitiveSearch::folded(std::string_view text, std::string_view localeIdentifier) {
    icu::UnicodeString unicode = composed(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
    // Full folding can change lengths and produce sequences that NFC would change, so the result
    // is composed again and both sides end in the same form.
    unicode.foldCase(isTurkic(localeIdentifier) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    std::string out;
    composed(unicode).toUTF8String(out);
    return out;
}

bool CaseInsensitiveSearch::matches(std::string_view text) const {
    return matchesFolded(folded(text, locale_));
}

bool CaseInsensitiveSearch::matchesFolded(std::string_view foldedText) const {
    // A plain byte search works because both sides are folded, valid UTF-8, and UTF-8 cannot match
    // starting partway into a character.
    return !query_.empty() && foldedText.find(query_) != std::string_view::npos;
}

}  // namespace platform::text

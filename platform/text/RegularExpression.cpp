/*
 * Compiles a UTF-8 pattern once with ICU and runs it over prepared `RegexText`s. Each search
 * borrows a matcher from a locked pool of idle matchers, or creates one. It runs that matcher on
 * the text's UTF-16 without copying it, converts each group's UTF-16 range into a UTF-8 range
 * through the text's offset table, and returns the matcher to the pool. `find`, `matches` and
 * `firstMatch` all collect through the visitor of `forEachMatch`.
 */
#include "platform/text/RegularExpression.hpp"

#include <unicode/regex.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::text {

// Matchers are costly to make, so idle ones are kept for the next call; a call
// takes one for itself, so no two threads ever share a matcher.
struct RegularExpression::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    // Guards `idle` only; `pattern` is not changed after construction.
    std::mutex idleLock;
    std::vector<std::unique_ptr<icu::RegexMatcher>> idle;

    std::unique_ptr<icu::RegexMatcher> takeMatcher(const icu::UnicodeString& input) {
        {
            const std::lock_guard lock(idleLock);
            if (!idle.empty()) {
                auto matcher = std::move(idle.back());
                idle.pop_back();
                matcher->reset(input);
                return matcher;
            }
        }
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
        if (U_SUCCESS(status) && matcher) matcher->setStackLimit(0, status);  // no limit: a long text is never left unmatched
        if (U_FAILURE(status) || !matcher) throw std::runtime_error("ICU regular expression matcher unavailable");
        return matcher;
    }

    // The matcher is cleared before the lock is taken, keeping the locked section short.
    void returnMatcher(std::unique_ptr<icu::RegexMatcher> matcher) {
        static const icu::UnicodeString nothing;
        matcher->reset(nothing);  // lets go of the caller's text
        const std::lock_guard lock(idleLock);
        idle.push_back(std::move(matcher));
    }
};

namespace {

uint32_t flagsOf(RegexOptions options) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    return flags;
}

// Group 0 is the whole match; a group that took no part reports start -1 and becomes `nullopt`.
// Example: group [1,3) in u"a😀" gives UTF-16 {1,2} and UTF-8 {1,4}.
std::optional<RegexGroup> groupOf(const icu::RegexMatcher& matcher, int32_t index, const RegexText& text) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t start = matcher.start(index, status);
    const int32_t end = matcher.end(index, status);
    if (U_FAILURE(status) || start < 0) return std::nullopt;
    const auto from = static_cast<std::size_t>(start);
    const auto to = static_cast<std::size_t>(end);
    const std::size_t utf8From = text.utf8Offset(from);
    return RegexGroup{{from, to - from}, {utf8From, text.utf8Offset(to) - utf8From}};
}

}  // namespace

// A compile error throws `std::invalid_argument`, naming the offset ICU reports and ICU's error
// name.
RegularExpression::RegularExpression(std::string_view pattern, RegexOptions options) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, flagsOf(options), where, status));
    if (U_FAILURE(status) || !compiled) {
        throw std::invalid_argument("regular expression does not compile at offset " + std::to_string(where.offset) +
                                    ": " + std::string(pattern) + " (" + u_errorName(status) + ")");
    }
    auto made = std::make_unique<Compiled>();
    made->pattern = std::move(compiled);
    compiled_ = std::move(made);
}

RegularExpression::~RegularExpression() = default;

// `visit` returns false to stop. It sees the same `match` object each time, refilled per match, so
// a visitor must copy what it keeps.
void RegularExpression::forEachMatch(const RegexText& text, const std::function<bool(const RegexMatch&)>& visit) const {
    UErrorCode status = U_ZERO_ERROR;
    // A read-only alias: the matcher works on the prepared text without copying it.
    const icu::UnicodeString input(false, text.utf16().data(), static_cast<int32_t>(text.utf16().size()));
    auto matcher = compiled_->takeMatcher(input);
    const int32_t groupCount = matcher->groupCount();
    RegexMatch match;
    match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
    // A failed `find` ends the loop; the matcher is returned to the pool before the error is
    // thrown.
    while (matcher->find(status) && U_SUCCESS(status)) {
        match.groups.clear();
        for (int32_t index = 0; index <= groupCount; ++index) match.groups.push_back(groupOf(*matcher, index, text));
        if (!visit(match)) break;
    }
    compiled_->returnMatcher(std::move(matcher));
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU regular expression failed: ") + u_errorName(status));
}

// With `firstOnly` the visitor asks to stop after its first match.
std::vector<RegexMatch> RegularExpression::find(const RegexText& text, bool firstOnly) const {
    std::vector<RegexMatch> found;
    forEachMatch(text, [&](const RegexMatch& match) {
        found.push_back(match);
        return !firstOnly;
    });
    return found;
}

std::vector<RegexMatch> RegularExpression::matches(const RegexText& text) const { return find(text, false); }

std::optional<RegexMatch> RegularExpression::firstMatch(const RegexText& text) const {
    auto found = find(text, true);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

}  // namespace platform::text

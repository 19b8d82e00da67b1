#pragma once

#include "platform/text/RegexText.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::text {

// A half-open range: its start and its length.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;

    std::size_t end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

// Where a capture group matched, in UTF-16 units and as UTF-8 byte offsets.
struct RegexGroup {
    TextRange utf16;
    TextRange utf8;
    bool operator==(const RegexGroup&) const = default;
};

// One match: group 0 is the whole match; a group that took no part is absent.
struct RegexMatch {
    std::vector<std::optional<RegexGroup>> groups;

    const RegexGroup& whole() const { return *groups.front(); }
    const std::optional<RegexGroup>& group(std::size_t index) const { return groups.at(index); }
};

struct RegexOptions {
    bool caseInsensitive = false;
    // "^" and "$" also match at line starts and ends.
    bool anchorsMatchLines = false;
};

// A regular expression in ICU syntax, compiled once. Matching never changes it,
// so one instance serves any number of threads at once. A long text is matched
// whole: there is no limit on backtracking that could end a match early.
class RegularExpression {
public:
    // Throws std::invalid_argument when the pattern does not compile.
    explicit RegularExpression(std::string_view pattern, RegexOptions options = {});
    ~RegularExpression();
    RegularExpression(const RegularExpression&) = delete;
    RegularExpression& operator=(const RegularExpression&) = delete;

    // Every non-overlapping match, left to right.
    std::vector<RegexMatch> matches(const RegexText& text) const;
    std::vector<RegexMatch> matches(std::string_view utf8) const { return matches(RegexText(utf8)); }
    std::vector<RegexMatch> matches(std::u16string_view utf16) const { return matches(RegexText(utf16)); }

    // Hands each match to `visit`, left to right, until it returns false. The
    // match is valid only during the call; nothing is collected.
    void forEachMatch(const RegexText& text, const std::function<bool(const RegexMatch&)>& visit) const;

    std::optional<RegexMatch> firstMatch(const RegexText& text) const;
    std::optional<RegexMatch> firstMatch(std::string_view utf8) const { return firstMatch(RegexText(utf8)); }
    std::optional<RegexMatch> firstMatch(std::u16string_view utf16) const { return firstMatch(RegexText(utf16)); }

private:
    std::vector<RegexMatch> find(const RegexText& text, bool firstOnly) const;

    struct Compiled;  // keeps ICU's headers out of this one
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace platform::text

#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Case-insensitive containment under a locale's rules: both texts composed (NFC) and fully
// case-folded (Turkic dotted and dotless I for "tr" and "az"); diacritics still count and the
// query is used as typed, spaces included.
class CaseInsensitiveSearch {
public:
    CaseInsensitiveSearch(std::string_view query, std::string_view localeIdentifier);

    // The text as matching compares it; fold each text once where many queries meet it.
    static std::string folded(std::string_view text, std::string_view localeIdentifier);

    // An empty query is contained in nothing.
    bool matches(std::string_view text) const;
    bool matchesFolded(std::string_view foldedText) const;

private:
    std::string locale_;
    std::string query_;
};

}  // namespace platform::text

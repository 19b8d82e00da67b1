/*
 * Maps languages to ISO codes and scripts through one table indexed by enumerator value, and tests
 * text against a script scalar by scalar using inclusive code point ranges. `filterTopK` skips
 * candidates missing from the vocabulary or outside the script and picks the highest-logit
 * survivor. It reports that survivor's softmax share over all n candidates, not just the
 * survivors.
 */
#include "engine/Shared/TokenLanguageFilter.hpp"

#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaro {
namespace {

// U+2581 is removed from candidate text before the script test, so a word-start marker never makes
// a token fail.
constexpr char32_t wordBoundary = U'\u2581';

struct Range {
    char32_t first;
    char32_t last;
};

// These cover printable ASCII, Latin-1 Supplement through Latin Extended-B, combining diacritical
// marks, and Latin Extended Additional.
constexpr Range latinRanges[] = {{0x20, 0x7F}, {0xA0, 0x24F}, {0x300, 0x36F}, {0x1E00, 0x1EFF}};
// Cyrillic and Greek keep the ASCII space, digits and punctuation but leave out the ASCII letters
// 0x41–0x5A and 0x61–0x7A. So "Привет" passes for Cyrillic and "Hi" does not.
constexpr Range cyrillicRanges[] = {{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x400, 0x4FF}};
// 0x300–0x3FF covers both the combining marks and the Greek block, and 0x1F00–0x1FFF is Greek
// Extended.
constexpr Range greekRanges[] = {{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x300, 0x3FF}, {0x1F00, 0x1FFF}};

template <std::size_t N>
bool inRanges(char32_t scalar, const Range (&ranges)[N]) {
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [scalar](const Range& r) { return scalar >= r.first && scalar <= r.last; });
}

bool allowed(char32_t scalar, Script script) {
    switch (script) {
        case Script::latin: return inRanges(scalar, latinRanges);
        case Script::cyrillic: return inRanges(scalar, cyrillicRanges);
        case Script::greek: return inRanges(scalar, greekRanges);
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

bool scalarsMatch(const std::u32string& scalars, Script script) {
    // An empty scalar list passes, since all_of holds vacuously.
    return std::all_of(scalars.begin(), scalars.end(), [script](char32_t s) { return allowed(s, script); });
}

struct LanguageEntry {
    Language language;
    std::string_view code;
    Script script;
};

// Row order must match the Language enumerator order, because `entry()` indexes this table by the
// enumerator's value.
constexpr LanguageEntry languageTable[] = {
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
};

const LanguageEntry& entry(Language language) { return languageTable[static_cast<std::size_t>(language)]; }

// Accepts a candidate whose text, without word-boundary markers, is empty or in the script.
bool accepted(const std::string& text, Script script) {
    auto scalars = platform::text::UnicodeText::scalars(text);
    // Stripping markers first means a token that is only U+2581 becomes empty and is accepted.
    std::erase(scalars, wordBoundary);
    return scalars.empty() || scalarsMatch(scalars, script);
}

}  // namespace

std::string_view rawValue(Language language) { return entry(language).code; }

// A linear, case-sensitive scan, so "EN" is not found.
std::optional<Language> languageFromRawValue(std::string_view code) {
    for (const auto& e : languageTable) {
        if (e.code == code) return e.language;
    }
    return std::nullopt;
}

Script script(Language language) { return entry(language).script; }

bool TokenLanguageFilter::matches(std::string_view text, Script script) {
    return scalarsMatch(platform::text::UnicodeText::scalars(text), script);
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(
    const std::vector<std::int64_t>& topKIds, const std::vector<float>& topKLogits,
    const std::unordered_map<std::int64_t, std::string>& vocabulary, Script preferredScript) {
    // Entries beyond the shorter of the two vectors are ignored.
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const auto found = vocabulary.find(topKIds[i]);
        if (found == vocabulary.end() || !accepted(found->second, preferredScript)) continue;
        // The strict comparison keeps the earliest index when logits tie.
        if (!best || topKLogits[i] > topKLogits[*best]) best = i;
    }
    if (!best) return std::nullopt;

    // The maximum is taken over all n candidates, including rejected ones, so the share is
    // relative to the whole top-K.
    float maxLogit = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i) maxLogit = std::max(maxLogit, topKLogits[i]);
    const Choice zero{topKIds[*best], 0.0f};
    // If every logit is -infinity, or the maximum is +infinity, the shift would yield NaN, so the
    // token is returned with probability 0.
    if (!std::isfinite(maxLogit)) return zero;

    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) sum += std::exp(topKLogits[i] - maxLogit);
    if (!(sum > 0.0f)) return zero;
    // For example, logits [2, 1, 0] with index 0 rejected: the maximum is 2 and the sum is 1 +
    // e^-1 + e^-2 ≈ 1.503, so index 1 gets e^-1 / 1.503 ≈ 0.245.
    const float share = std::exp(topKLogits[*best] - maxLogit) / sum;
    // The clamp absorbs float rounding that could push the share just past 0 or 1.
    return Choice{topKIds[*best], std::clamp(share, 0.0f, 1.0f)};
}

}  // namespace tessaro

/*
 * Builds the model's symbol table by joining the pad, punctuation, letter and IPA groups in that
 * order; a symbol's identifier is its index. Because the pad comes first, identifier 0 is "_",
 * which is the value intersperse places between symbols. scalarToID inverts the table once;
 * sequence drops unknown scalars, and intersperse then adds the padding.
 */
#include "engine/TTS/Zudoror/InflectSymbols.hpp"

#include "platform/text/UnicodeText.hpp"

#include <unordered_map>

namespace tessaro::InflectSymbols {
namespace {

constexpr std::u32string_view pad = U"_";
constexpr std::u32string_view punctuation = U";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
constexpr std::u32string_view letters = U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The apostrophe appears twice; the model was trained with the later index.
constexpr std::u32string_view ipa =
    U"\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A\u025B"
    U"\u025C\u025D\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C\u0268\u026A\u029D\u026D"
    U"\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278\u03B8\u0153\u0276\u0298"
    U"\u0279\u027A\u027E\u027B\u0280\u0281\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C\u0263\u0264"
    U"\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0"
    U"\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE\u2193\u2191\u2192\u2197\u2198\u0027\u0329\u0027"
    U"\u1D7B";

// Built once, on first use, from symbols(), so the order of the groups fixes every id.
const std::unordered_map<char32_t, std::int32_t>& scalarToID() {
    static const auto table = [] {
        std::unordered_map<char32_t, std::int32_t> map;
        const auto& all = symbols();
        // The loop runs by ascending index and overwrites duplicates, so a repeated scalar such as
        // the apostrophe maps to its last position.
        for (std::size_t index = 0; index < all.size(); ++index) map[all[index]] = static_cast<std::int32_t>(index);
        return map;
    }();
    return table;
}

}  // namespace

const std::vector<char32_t>& symbols() {
    static const auto table = [] {
        std::vector<char32_t> all;
        // The order of the groups sets each identifier; reordering them would shift every id the
        // model reads.
        for (const auto group : {pad, punctuation, letters, ipa}) all.insert(all.end(), group.begin(), group.end());
        return all;
    }();
    return table;
}

std::vector<std::int32_t> sequence(std::string_view text) {
    const auto& table = scalarToID();
    std::vector<std::int32_t> ids;
    // Decodes the UTF-8 text into scalars; for example, a digit is not in the table and is
    // skipped.
    for (const char32_t scalar : platform::text::UnicodeText::scalars(text)) {
        if (const auto found = table.find(scalar); found != table.end()) ids.push_back(found->second);
    }
    return ids;
}

std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids) {
    // Sized 2n+1 and filled with the pad id, so for {5, 9} the result is {0, 5, 0, 9, 0}.
    std::vector<std::int32_t> result(2 * ids.size() + 1, 0);
    for (std::size_t index = 0; index < ids.size(); ++index) result[2 * index + 1] = ids[index];
    return result;
}

}  // namespace tessaro::InflectSymbols

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

// The Mandarin voice's symbols: one syllable becomes its initial's and final's
// symbols followed by a tone digit (zhong, 1 → ㄓ中1).
namespace tessaro::MandarinBopomofoMap {

using SymbolTable = std::unordered_map<std::string_view, std::string_view>;

// Toneless pinyin, tone and r-colouring to the voice's symbols, or nothing when
// the syllable has no symbols (ng). A tone outside 1 to 5 writes no digit.
std::optional<std::string> encode(std::string_view syllable, std::int64_t tone, bool erhua);
// The same, appended to `out`; false (and `out` unchanged) when it cannot be encoded.
bool appendEncoded(std::string& out, std::string_view syllable, std::int64_t tone, bool erhua);

// Initial (zh, b, ...) → symbol.
const SymbolTable& initialMap();
// Final (ong, iii, van, ...) → symbol; each symbol is one character.
const SymbolTable& finalMap();
// The characters the voice takes as they are.
const std::set<std::string, std::less<>>& allowedPunctuation();

}  // namespace tessaro::MandarinBopomofoMap

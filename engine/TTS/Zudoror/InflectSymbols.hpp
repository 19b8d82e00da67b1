#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The model's symbol table: IPA text to symbol identifiers.
namespace tessaro::InflectSymbols {

// 178 scalars; a symbol's identifier is its index.
const std::vector<char32_t>& symbols();

// The identifiers of the text's scalars; scalars outside the table are dropped.
std::vector<std::int32_t> sequence(std::string_view text);

// 0, s1, 0, s2, ..., 0, sn, 0; an empty input gives the single 0.
std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids);

}  // namespace tessaro::InflectSymbols

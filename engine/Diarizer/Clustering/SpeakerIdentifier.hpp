#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro {

// The number an identifier stands for when it is a base-10 integer: an
// optional "+" or "-", then one or more digits and nothing else, within the
// signed 64-bit range.
std::optional<std::int64_t> numericSpeakerId(std::string_view id);

}  // namespace tessaro

#pragma once

#include <string_view>

namespace tessaro {

// Flow-LM step weights of the GPU placement; the other placements ignore it.
enum class PocketTtsPrecision { fp16, int8 };

// The case name, as log lines print it.
inline std::string_view caseName(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8";
}

}  // namespace tessaro

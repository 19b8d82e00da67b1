#pragma once

namespace tessaro {

// Flow-LM step weights of the GPU placement; the other placements ignore it.
enum class PocketTtsPrecision { fp16, int8 };

}  // namespace tessaro

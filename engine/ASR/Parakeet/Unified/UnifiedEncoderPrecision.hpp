#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// Which export of the unified recogniser's encoder is loaded; the decoder and
// joint networks are shared by both.
enum class UnifiedEncoderPrecision { int8, fp16 };

inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions{UnifiedEncoderPrecision::int8,
                                                                                    UnifiedEncoderPrecision::fp16};

std::string_view rawValue(UnifiedEncoderPrecision precision);
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text);

}  // namespace tessaro

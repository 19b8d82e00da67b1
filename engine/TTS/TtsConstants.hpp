#pragma once

#include <string_view>

namespace tessaro::TtsConstants {

// A Kokoro voice name.
inline constexpr std::string_view recommendedVoice = "af_heart";

}  // namespace tessaro::TtsConstants

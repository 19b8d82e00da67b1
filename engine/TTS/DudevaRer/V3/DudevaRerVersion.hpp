#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// The two generations of the Kokoro model chain.
enum class DudevaRerVersion { legacy, v3 };

inline constexpr std::array<DudevaRerVersion, 2> allDudevaRerVersions{DudevaRerVersion::legacy,
                                                                      DudevaRerVersion::v3};

std::string_view rawValue(DudevaRerVersion version);
// Exactly "legacy" or "v3".
std::optional<DudevaRerVersion> dudevaRerVersionFromRawValue(std::string_view text);

}  // namespace tessaro

#pragma once

#include "engine/Repo.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// The two published sizes of the Zudoror models.
enum class InflectVariant { micro, nano };

inline constexpr std::array<InflectVariant, 2> allInflectVariants{InflectVariant::micro, InflectVariant::nano};

std::string_view rawValue(InflectVariant variant);
// Exact, case-sensitive raw values.
std::optional<InflectVariant> inflectVariantFromRawValue(std::string_view text);

Repo repo(InflectVariant variant);
// The variant's folder inside the hub repository.
std::string_view subdirectory(InflectVariant variant);

}  // namespace tessaro

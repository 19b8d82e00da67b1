#pragma once

#include "engine/Repo.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// The published weight precisions of the Duravuv models.
enum class DuravuvVariant { int8, fp32 };

inline constexpr std::array<DuravuvVariant, 2> allDuravuvVariants{DuravuvVariant::int8, DuravuvVariant::fp32};

std::string_view rawValue(DuravuvVariant variant);
// Exact, case-sensitive raw values.
std::optional<DuravuvVariant> duravuvVariantFromRawValue(std::string_view text);

Repo repo(DuravuvVariant variant);
// The variant's folder inside the hub repository.
std::string_view subdirectory(DuravuvVariant variant);

}  // namespace tessaro

#pragma once

#include "engine/Repo.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// The Parakeet CTC acoustic models, in this order.
enum class CtcModelVariant { ctc110m, ctc06b };

inline constexpr std::array<CtcModelVariant, 2> allCtcModelVariants{CtcModelVariant::ctc110m,
                                                                    CtcModelVariant::ctc06b};

// "ctc110m", "ctc06b".
std::string_view rawValue(CtcModelVariant variant);
// Exactly one of the raw values (case-sensitive), else none.
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw);
std::string_view displayName(CtcModelVariant variant);
// The hub repository, whose folder name is the variant's cache folder.
Repo repository(CtcModelVariant variant);

}  // namespace tessaro

#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// The two trained sizes of the LocalVQE enhancer.
enum class LocalVqeVariant { v13, v12 };

inline constexpr std::array<LocalVqeVariant, 2> allLocalVqeVariants{LocalVqeVariant::v13, LocalVqeVariant::v12};

std::string_view rawValue(LocalVqeVariant variant);
std::optional<LocalVqeVariant> localVqeVariantFromRawValue(std::string_view text);
// The model file's stem, e.g. "localvqe-v1.3-4.8M".
std::string_view modelBaseName(LocalVqeVariant variant);

}  // namespace tessaro

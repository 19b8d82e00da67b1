/*
 * Maps each enhancer variant to its version string and model file stem. A version string is parsed
 * back by trying every variant in allLocalVqeVariants, and an enum value outside the listed cases
 * falls back to v13's strings.
 */
#include "engine/Enhancement/LocalVQE/LocalVqeVariant.hpp"

namespace tessaro {

std::string_view rawValue(LocalVqeVariant variant) {
    switch (variant) {
        case LocalVqeVariant::v13: return "v1.3";
        case LocalVqeVariant::v12: return "v1.2";
    }
    return "v1.3";
}

std::optional<LocalVqeVariant> localVqeVariantFromRawValue(std::string_view text) {
    for (const auto variant : allLocalVqeVariants) {
        if (rawValue(variant) == text) return variant;
    }
    return std::nullopt;
}

std::string_view modelBaseName(LocalVqeVariant variant) {
    switch (variant) {
        case LocalVqeVariant::v13: return "localvqe-v1.3-4.8M";
        case LocalVqeVariant::v12: return "localvqe-v1.2-1.3M";
    }
    return "localvqe-v1.3-4.8M";
}

}  // namespace tessaro

/*
 * Builds the download variant name, for example "ane-int4" for aneBucketed(int4); fp16Dynamic has
 * none.
 */
#include "engine/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"

namespace tessaro {

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind_) {
        case Kind::dynamic: return "dyn-" + std::string(rawValue(*quantization_));
        case Kind::aneBucketed: return "ane-" + std::string(rawValue(*quantization_));
        case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tessaro

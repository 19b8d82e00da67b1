/*
 * Provides the shared normalizer instance and an addRule that does nothing but log a warning
 * through an ITN-tagged logger.
 */
#include "engine/ITN/TextNormalizer.hpp"

#include "engine/Shared/AppLogger.hpp"

namespace tessaro {
namespace {

const AppLogger& logger() {
    static const AppLogger instance("ITN");
    return instance;
}

}  // namespace

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer instance;
    return instance;
}

void TextNormalizer::addRule(const std::string& /*spoken*/, const std::string& /*written*/) const {
    logger().warning("addRule ignored: NemoTextProcessing engine not linked");
}

}  // namespace tessaro

/*
 * Returns one shared instance, built from the member defaults on first use.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"

namespace tessaro {

const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig value{};
    return value;
}

}  // namespace tessaro

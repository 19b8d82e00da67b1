/*
 * Derives a version-2 configuration by changing only the blank id in the TDT settings and
 * rebuilding the ASRConfig with every other setting passed through.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"

namespace tessaro {

ASRConfig TdtDecoderV2::adaptConfigForV2(const ASRConfig& config) {
    // Skips the rebuild when the blank id already matches.
    if (config.tdtConfig().blankId == v2BlankId) return config;
    TdtConfig tdtConfig = config.tdtConfig();
    tdtConfig.blankId = v2BlankId;
    return ASRConfig(config.sampleRate(), tdtConfig, config.encoderHiddenSize(), config.parallelChunkConcurrency(),
                     config.streamingEnabled(), config.streamingThreshold(), config.melChunkContextOverride(),
                     config.dualDecodeArbitration(), config.seamGapRepair(), config.seamGapRepairMinGapSeconds(),
                     config.seamTimingRealignment());
}

}  // namespace tessaro

#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"
#include "engine/Shared/TokenLanguageFilter.hpp"

#include <cstdint>
#include <optional>

namespace tessaro {

// The windows of the sliding-window recogniser: left context, a centre chunk
// whose tokens are new (also the step between windows) and right context.
struct SlidingWindowAsrConfig {
    double chunkSeconds = 11.0;
    double hypothesisChunkSeconds = 2.0;  // carried; nothing reads it
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    double minContextForConfirmation = 10.0;
    double confirmationThreshold = 0.85;
    std::optional<TdtConfig> tdtConfig;  // none: the batch recogniser's defaults
    std::optional<Language> language;

    // Both presets make windows of exactly 15 s.
    static SlidingWindowAsrConfig defaultPreset();
    static SlidingWindowAsrConfig streaming();
    // Contexts of 2 s, a hypothesis chunk of min(chunk / 2, 1) s.
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    SlidingWindowAsrConfig applying(const TdtConfig& config) const;
    SlidingWindowAsrConfig applying(std::optional<Language> hint) const;

    // Each duration in samples truncated on its own, then summed. The
    // checks of `validate` other than the 15 s bound run first.
    std::int64_t windowSamples() const;
    // Samples of the centre, left and right context, each truncated.
    std::int64_t chunkSamples() const;
    std::int64_t leftContextSamples() const;
    std::int64_t rightContextSamples() const;
    // The batch recogniser's settings.
    ASRConfig asrConfig() const;
    // SlidingWindowAsrError.invalidConfiguration for a window beyond 15 s
    // (240000 samples), and, naming the field, for a chunk under one sample,
    // a negative context, a duration that is not finite or a sample count
    // beyond 64 bits.
    void validate() const;

    bool operator==(const SlidingWindowAsrConfig&) const = default;
};

}  // namespace tessaro

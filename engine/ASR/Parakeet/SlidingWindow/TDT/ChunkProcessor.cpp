/*
 * Plans where the overlapping model windows of a long recording start, using the audio itself.
 * chunkLayout sizes a window and its stride from the model window less any mel context.
 * regularChunkStarts lays starts on a fixed stride grid. silenceAlignedChunkStarts moves each grid
 * start to a quiet nearby frame boundary and decides whether that window gets a warm-up prefix.
 * speechEndSamples finds where audible audio ends, and every planning read goes through the shared
 * sample source, so these calls pass on its read errors.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkSignal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tessaro {

namespace {

constexpr std::int64_t frameSamples = ChunkSignal::frameSamples;
// The model's input length; with no mel context chunkLayout takes 240,000 − 160 = 239,840 and
// floors it to 187 frames, or 239,360 samples.
constexpr std::int64_t modelWindowSamples = 240000;
constexpr std::int64_t melHopSamples = 160;
// Six frames: a searched start is never placed later than the previous start plus a chunk minus
// this, which leaves at least 7,680 samples (0.48 s) of overlap with the previous window.
constexpr std::int64_t minimumOverlapSamples = 7680;
// Search reach on each side of a nominal start: ±50 frames (±4 s) first, then ±6 frames (±0.48 s)
// with a looser silence test.
constexpr std::int64_t farSearchFrames = 50;
constexpr std::int64_t nearSearchFrames = 6;
// A candidate's energy is the mean square of ±1,280 samples (±0.08 s) around it.
constexpr std::int64_t energyHalfWindow = 1280;
constexpr float farSilenceRatio = 0.05f;
constexpr float nearSilenceRatio = 0.35f;
constexpr float boundaryLoudnessRatio = 0.8f;
constexpr float speechEndRms = 0.0005f;
// Warm-up test: 320-sample blocks (20 ms) over the first 3,200 samples (0.2 s) after a start,
// where a block RMS of 0.003 or more counts as speech.
constexpr std::int64_t warmupBlockSamples = 320;
constexpr std::int64_t warmupSpanSamples = 3200;
constexpr float warmupSpeechRms = 0.003f;

std::int64_t floorToFrame(std::int64_t samples) { return samples / frameSamples * frameSamples; }

// The energies of the candidate starts of one search and the quietest of them.
struct SilenceSearch {
    std::vector<float> energies;
    float best = std::numeric_limits<float>::max();
    std::int64_t bestPosition = 0;

    // A quiet point must fall to `ratio` of the median candidate energy. When the median is zero,
    // only a best of exactly zero passes, and an empty search never passes.
    bool silentEnough(float ratio) const {
        if (energies.empty()) return false;
        const float median = this->median();
        return median > 0 ? best <= ratio * median : best <= 0;
    }

    float median() const {
        std::vector<float> sorted = energies;
        std::sort(sorted.begin(), sorted.end());
        // For an even count this is the upper median; with four energies it is index 2 of the
        // sorted copy.
        return sorted[sorted.size() / 2];
    }
};

}  // namespace

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                               AppLogger logger, double overlapSeconds, std::int64_t melContextSamples,
                               std::int64_t noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource)),
      totalSamples_(totalSamples),
      logger_(std::move(logger)),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {
    if (!std::isfinite(overlapSeconds) || overlapSeconds < 0) {
        throw std::invalid_argument("The window overlap must be a finite, non-negative number of seconds.");
    }
}

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    const std::int64_t context = melChunkContext ? melContextSamples_ : 0;
    // Floored to whole frames and never below one frame; with context 0 this gives 239,360
    // samples.
    const std::int64_t chunk = floorToFrame(std::max(modelWindowSamples - context - melHopSamples, frameSamples));
    // Only v3-family sets decoded without mel context get a warm-up prefix size; every other case
    // gets zero.
    const bool warmupFamily = !melChunkContext && modelVersion && isV3Family(*modelVersion);
    return {chunk, strideSamples(chunk), context, warmupFamily ? noMelWarmupPrefixFrames_ * frameSamples : 0};
}

std::int64_t ChunkProcessor::strideSamples(std::int64_t chunkSamples) const {
    // The overlap in samples at 16 kHz is capped at half the chunk, so the stride stays at least
    // half a chunk. For example, 2.0 s gives 32,000 samples (25 frames), and a 239,360-sample
    // chunk then has a stride of 207,360.
    const double wanted = std::trunc(overlapSeconds_ * 16000.0);
    const auto limited = static_cast<std::int64_t>(std::min(static_cast<double>(chunkSamples / 2), wanted));
    return floorToFrame(std::max(chunkSamples - floorToFrame(limited), frameSamples));
}

std::int64_t ChunkProcessor::speechEndSamples() const {
    if (totalSamples_ < 1) return totalSamples_;
    std::vector<float> block;
    // Walks back one 1,280-sample block at a time, aligned to the end. It returns the end of the
    // last block with an RMS of at least 0.0005; if every block is quieter, the whole length is
    // returned.
    for (std::int64_t end = totalSamples_;;) {
        const std::int64_t blockStart = std::max<std::int64_t>(end - frameSamples, 0);
        ChunkSignal::read(*sampleSource_, blockStart, end - blockStart, block);
        if (ChunkSignal::rms(block) >= speechEndRms) return end;
        if (end <= frameSamples) return totalSamples_;
        end = blockStart;
    }
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
    // Start 0 always comes first. A stride below one sample would never advance, so in that case
    // only start 0 is returned.
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (strideSamples < 1) return starts;
    for (std::int64_t start = strideSamples; start < totalSamples_; start += strideSamples) {
        starts.push_back({start, false});
    }
    return starts;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(
    std::int64_t chunkSamples, std::int64_t strideSamples, bool canUseWarmupPrefix) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (strideSamples < 1) return starts;
    // The index of the frame holding the last sample; no candidate is placed past it.
    const std::int64_t lastFrame = (totalSamples_ - 1) / frameSamples;
    const auto search = [&](std::int64_t nominalFrame, std::int64_t reach, std::int64_t previous,
                            std::int64_t latest, std::int64_t fallback) {
        SilenceSearch result{.energies = {}, .best = std::numeric_limits<float>::max(), .bestPosition = fallback};
        const std::int64_t last = std::min(nominalFrame + reach, lastFrame);
        for (std::int64_t frame = std::max<std::int64_t>(1, nominalFrame - reach); frame <= last; ++frame) {
            const std::int64_t position = frame * frameSamples;
            // A candidate must lie strictly after the previous start and no later than `latest`.
            // When none qualify, the best position stays at the fallback and the energy list is
            // empty.
            if (position <= previous || position > latest) continue;
            const float energy = boundaryEnergyScore(position, energyHalfWindow);
            result.energies.push_back(energy);
            if (energy < result.best) {
                result.best = energy;
                result.bestPosition = position;
            }
        }
        return result;
    };

    std::int64_t previous = 0;
    // Nominal starts follow the fixed stride grid from 0, not the previous chosen start, so moving
    // one start does not shift the later nominal positions.
    for (std::int64_t nominal = strideSamples; nominal < totalSamples_; nominal += strideSamples) {
        const std::int64_t latest = previous + chunkSamples - minimumOverlapSamples;
        const std::int64_t nominalFrame = nominal / frameSamples;
        // The fallback is the nominal start floored to a frame, at least one frame after the
        // previous start and no later than `latest`.
        const std::int64_t fallback = std::min(latest, std::max(nominalFrame * frameSamples, previous + frameSamples));
        ChunkStartDecision decision{fallback, false};
        const SilenceSearch far = search(nominalFrame, farSearchFrames, previous, latest, fallback);
        if (far.silentEnough(farSilenceRatio)) {
            // A clear pause within ±4 s wins. A warm-up prefix is requested only when it is
            // allowed and speech follows within 0.2 s.
            decision = {far.bestPosition, canUseWarmupPrefix && shouldUseWarmupPrefix(far.bestPosition)};
            const float median = far.median();
            const std::int64_t windowEnd = far.bestPosition + chunkSamples - minimumOverlapSamples;
            // A warm-up start that moved earlier than the fallback is dropped, in favour of the
            // fallback without warm-up, when three things hold. The end of the window it would
            // open lies inside the recording, and both the fallback and that end are louder than
            // 0.8 of the median energy.
            if (median > 0 && decision.useWarmupPrefix && far.bestPosition < fallback && windowEnd < totalSamples_ &&
                boundaryEnergyScore(fallback, energyHalfWindow) > boundaryLoudnessRatio * median &&
                boundaryEnergyScore(windowEnd, energyHalfWindow) > boundaryLoudnessRatio * median) {
                decision = {fallback, false};
            }
        } else {
            // Without a clear pause, a point within ±6 frames that reaches 35% of the median is
            // taken; otherwise the fallback is used.
            const SilenceSearch near = search(nominalFrame, nearSearchFrames, previous, latest, fallback);
            decision = {near.silentEnough(nearSilenceRatio) ? near.bestPosition : fallback, false};
        }
        // Keeps starts strictly increasing, for example when `latest` does not exceed the previous
        // start; the forced start is capped at the recording length.
        if (decision.start <= previous) decision.start = std::min(totalSamples_, previous + strideSamples);
        starts.push_back(decision);
        previous = decision.start;
    }
    return starts;
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t position) const {
    std::vector<float> block;
    for (std::int64_t offset = 0; offset < warmupSpanSamples;) {
        // Reaching the end of the recording within the span also counts as speech.
        if (position + offset >= totalSamples_) return true;
        const std::int64_t length = std::min(warmupBlockSamples, totalSamples_ - (position + offset));
        ChunkSignal::read(*sampleSource_, position + offset, length, block);
        if (ChunkSignal::rms(block) >= warmupSpeechRms) return true;
        offset += length;
    }
    return false;
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
    const std::int64_t begin = std::max<std::int64_t>(centeredAt - halfWindowSamples, 0);
    const std::int64_t end = std::min(centeredAt + halfWindowSamples, totalSamples_);
    // A window clipped to nothing at either end scores zero energy.
    if (begin >= end) return 0;
    std::vector<float> block;
    ChunkSignal::read(*sampleSource_, begin, end - begin, block);
    return ChunkSignal::meanSquare(block);
}

}  // namespace tessaro

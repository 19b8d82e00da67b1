/*
 * Turns per-chunk speech probabilities into padded sample ranges of speech. RangeFinder walks the
 * chunks once as a two-threshold state machine: a chunk at the upper threshold opens a range,
 * enough chunks below the lower one close it, and a range that outgrows the maximum is cut at a
 * recorded silence. Afterwards an open range closes at the audio's length, and ranges are padded
 * toward their neighbours and clamped. segmentSpeech feeds it VadResult probabilities and returns
 * seconds.
 */
#include "engine/VAD/VadSpeechSegmenter.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace tessaro {

namespace {

constexpr std::int64_t chunkSize = 4096;

// Overflow can only pass the bound that b's sign points to, so that bound is returned instead of
// wrapping.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A silence inside speech where a too-long range may be cut.
struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    float minProbability = 1.0f;
};

class RangeFinder {
public:
    RangeFinder(std::int64_t length, VadThresholds thresholds, const VadSegmentationConfig& config)
        : length_(length), thresholds_(thresholds), config_(config), counts_(config.sampleCounts()) {
        // The maximum is reduced by one chunk and two pads, floored at 0: with the defaults,
        // 224000 − 4096 − 3200 = 216704.
        if (counts_.maxSpeech) {
            const std::int64_t limit =
                saturatingSubtract(*counts_.maxSpeech - chunkSize, saturatingAdd(counts_.pad, counts_.pad));
            maxSpeech_ = std::max<std::int64_t>(0, limit);
        }
    }

    std::vector<VadSampleRange> run(std::span<const float> probabilities) {
        for (std::size_t i = 0; i < probabilities.size(); ++i) {
            step(static_cast<std::int64_t>(i) * chunkSize, probabilities[i]);
        }
        // A range still open after the last chunk closes at the audio's length, if it starts
        // inside the audio and is at least minSpeech long.
        if (triggered_ && start_ < length_ && length_ - start_ >= counts_.minSpeech) ranges_.push_back({start_, length_});
        pad();
        return clamped();
    }

private:
    void step(std::int64_t cur, float p) {
        if (p >= thresholds_.upper) {
            // Speech resumed: a pending silence longer than minSilenceAtMaxSpeech becomes a
            // candidate cut for a later split.
            if (pending_ && cur - tempEnd_ > counts_.minSilenceAtMaxSpeech) {
                silences_.push_back({tempEnd_, cur - tempEnd_, minProbability_});
            }
            clearPendingSilence();
            if (!triggered_) {
                triggered_ = true;
                start_ = cur;
                return;
            }
        } else if (!triggered_) {
            return;
        }
        // Checked before the silence logic, so a too-long range is split even while its chunks
        // stay above the upper threshold.
        if (maxSpeech_ && cur - start_ > *maxSpeech_) {
            split(cur, p);
            return;
        }
        // Between the thresholds nothing changes: a pending silence is neither ended nor reset,
        // and its minimum is not updated.
        if (p >= thresholds_.lower) return;
        if (!pending_) {
            pending_ = true;
            tempEnd_ = cur;
            minProbability_ = p;
        }
        minProbability_ = std::min(minProbability_, p);
        // With minSilence 12000 and a silence pending from chunk k, this first passes at chunk k +
        // 3, where cur − tempEnd is 12288.
        if (cur - tempEnd_ >= counts_.minSilence) endSpeech();
    }

    void split(std::int64_t cur, float p) {
        const std::optional<CandidateSilence> chosen = chooseCut();
        const std::int64_t cut = chosen ? chosen->start : cur;
        if (start_ < cut && cut - start_ >= counts_.minSpeech) ranges_.push_back({start_, std::min(cut, length_)});
        silences_.clear();
        // With no candidate, or one running up to the current chunk, detection goes idle;
        // otherwise a new range opens where the chosen silence ended.
        if (!chosen || chosen->start + chosen->duration >= cur) {
            triggered_ = false;
            clearPendingSilence();
            return;
        }
        start_ = chosen->start + chosen->duration;
        if (p >= thresholds_.lower) {
            clearPendingSilence();
            return;
        }
        pending_ = true;
        tempEnd_ = cur;
        minProbability_ = p;
        // A zero minSilence ends speech on this low chunk at once, as step would.
        if (counts_.minSilence <= 0) endSpeech();
    }

    // The longest quiet silence, else the longest or the latest of all; the
    // earliest of equally long ones.
    std::optional<CandidateSilence> chooseCut() const {
        if (const CandidateSilence* quiet = longest(true)) return *quiet;
        if (silences_.empty()) return std::nullopt;
        return config_.useMaxPossibleSilenceAtMaxSpeech ? *longest(false) : silences_.back();
    }

    const CandidateSilence* longest(bool quietOnly) const {
        const CandidateSilence* best = nullptr;
        for (const auto& silence : silences_) {
            // Quiet means its lowest probability is at most silenceThresholdForSplit.
            if (quietOnly && !(silence.minProbability <= config_.silenceThresholdForSplit)) continue;
            if (!best || silence.duration > best->duration) best = &silence;
        }
        return best;
    }

    void endSpeech() {
        // The range ends at tempEnd, where the silence began, so the silent chunks are left out.
        if (tempEnd_ > start_ && tempEnd_ - start_ >= counts_.minSpeech) {
            ranges_.push_back({start_, std::min(tempEnd_, length_)});
        }
        triggered_ = false;
        clearPendingSilence();
        silences_.clear();
    }

    void clearPendingSilence() { pending_ = false; }

    void pad() {
        if (ranges_.empty()) return;
        const std::int64_t pad = counts_.pad;
        ranges_.front().start = std::max<std::int64_t>(0, saturatingSubtract(ranges_.front().start, pad));
        for (std::size_t i = 0; i + 1 < ranges_.size(); ++i) {
            VadSampleRange& range = ranges_[i];
            VadSampleRange& next = ranges_[i + 1];
            const std::int64_t gap = saturatingSubtract(next.start, range.end);
            // A short gap is shared evenly: with pad 1600, a gap of 2000 moves each side by 1000
            // so they meet, while a gap of 5000 moves each by 1600.
            const std::int64_t shift = gap < saturatingAdd(pad, pad) ? gap / 2 : pad;
            range.end = std::min(saturatingAdd(range.end, shift), length_);
            next.start = std::max<std::int64_t>(0, saturatingSubtract(next.start, shift));
        }
        ranges_.back().end = std::min(saturatingAdd(ranges_.back().end, pad), length_);
    }

    std::vector<VadSampleRange> clamped() const {
        std::vector<VadSampleRange> kept;
        for (VadSampleRange range : ranges_) {
            range.start = std::clamp<std::int64_t>(range.start, 0, length_);
            range.end = std::clamp<std::int64_t>(range.end, range.start, length_);
            // Ranges emptied by clamping, such as one starting at or after the audio's end, are
            // dropped.
            if (range.start < range.end) kept.push_back(range);
        }
        return kept;
    }

    const std::int64_t length_;
    const VadThresholds thresholds_;
    const VadSegmentationConfig& config_;
    const VadSampleCounts counts_;
    std::optional<std::int64_t> maxSpeech_;
    bool triggered_ = false;
    std::int64_t start_ = 0;
    // A pending silence: where it began and its lowest probability so far.
    bool pending_ = false;
    std::int64_t tempEnd_ = 0;
    float minProbability_ = 1.0f;
    std::vector<CandidateSilence> silences_;
    std::vector<VadSampleRange> ranges_;
};

}  // namespace

std::vector<VadSampleRange> detectSpeechSampleRanges(std::span<const float> probabilities,
                                                     std::int64_t audioLengthSamples, float threshold,
                                                     const VadSegmentationConfig& config) {
    // The upper threshold is always the given one, not the one config.thresholds would derive.
    const VadThresholds thresholds{threshold, config.effectiveNegativeThreshold(threshold)};
    // Built before the length check so an invalid config throws even for empty audio.
    RangeFinder finder(audioLengthSamples, thresholds, config);
    if (audioLengthSamples <= 0) return {};
    return finder.run(probabilities);
}

std::vector<VadSegment> segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples, float threshold,
                                      const VadSegmentationConfig& config) {
    config.validate();
    if (results.empty() || totalSamples <= 0) return {};
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& result : results) probabilities.push_back(result.probability);
    std::vector<VadSegment> segments;
    for (const auto& range : detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
        // Clamped again and divided by 16000: samples 8000 to 24000 become 0.5 s to 1.5 s.
        const std::int64_t start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
        const std::int64_t end = std::clamp<std::int64_t>(range.end, start, totalSamples);
        segments.push_back({static_cast<double>(start) / 16000.0, static_cast<double>(end) / 16000.0});
    }
    return segments;
}

}  // namespace tessaro

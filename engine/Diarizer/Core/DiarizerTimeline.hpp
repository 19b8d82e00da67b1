#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Diarizer/Core/DiarizerChunkResult.hpp"
#include "engine/Diarizer/Core/DiarizerPredictions.hpp"
#include "engine/Diarizer/Core/DiarizerSegment.hpp"
#include "engine/Diarizer/Core/DiarizerSpeaker.hpp"
#include "engine/Diarizer/Core/DiarizerTimelineConfig.hpp"
#include "engine/Diarizer/Core/DiarizerTimelineUpdate.hpp"

namespace tessaro {

// The thread-safe record of one diarization stream: stored predictions, the
// speakers of each slot and their finalized and tentative segments. Every
// operation holds the timeline's lock for its whole duration; a speaker's lock
// is only ever taken inside it. The lock is not recursive: callbacks given to
// the timeline must not call it.
class DiarizerTimeline {
    // The carried segment state of one slot between blocks.
    struct SegmentScratch {
        static constexpr std::int64_t noFrame = std::numeric_limits<std::int64_t>::min();

        bool speaking = false;
        bool hasSegment = false;  // a closed segment that the next run may still join
        std::int64_t startFrame = noFrame;
        std::int64_t endFrame = noFrame;
        float activitySum = 0.0F;
        std::int64_t activeFrameCount = 0;
        std::int64_t unmergedStartFrame = noFrame;
        float unmergedActivitySum = 0.0F;
        std::int64_t unmergedActiveFrameCount = 0;
    };

public:
    using Speakers = std::map<int, std::shared_ptr<DiarizerSpeaker>>;
    using SpeakerPredicate = std::function<bool(const DiarizerSpeaker&)>;

    // The whole mutable state of a timeline.
    class Snapshot {
    public:
        const std::map<int, DiarizerSpeaker::Snapshot>& speakers() const { return speakers_; }
        const std::vector<float>& finalizedPredictions() const { return finalizedPredictions_; }
        const std::vector<float>& tentativePredictions() const { return tentativePredictions_; }
        std::int64_t numFinalizedFrames() const { return numFinalizedFrames_; }

    private:
        friend class DiarizerTimeline;

        std::map<int, DiarizerSpeaker::Snapshot> speakers_;
        std::vector<float> finalizedPredictions_;
        std::vector<float> tentativePredictions_;
        std::int64_t numFinalizedFrames_ = 0;
        std::vector<SegmentScratch> scratches_;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // Which speakers callers keep across a reset.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    // Proof that the timeline's lock is held, for a caller that runs a longer
    // sequence of updates as one.
    class Guard {
    public:
        DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
        void finalize();
        void reset(bool keepingSpeakers);

    private:
        friend class DiarizerTimeline;
        explicit Guard(DiarizerTimeline& timeline);

        DiarizerTimeline& timeline_;
        std::unique_lock<std::mutex> lock_;
    };

    // Throws std::invalid_argument for a negative speaker count or frame limit.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // Rebuilt from complete prediction lists, without speakers; rebuild errors are thrown.
    DiarizerTimeline(const std::vector<float>& finalizedPredictions, const std::vector<float>& tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(const std::vector<float>& allPredictions, DiarizerTimelineConfig config, bool isComplete);
    // Speakers are recreated (fresh identifiers) only when the configuration
    // stores segments. Throws std::invalid_argument when the snapshot was
    // taken with another slot count.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);

    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    [[nodiscard]] Guard lock();

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    // The speaker objects are shared with the timeline.
    Speakers speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;
    int speakerCapacity() const { return config_.numSpeakers; }
    const DiarizerTimelineConfig& config() const { return config_; }

    // Wraps the lists into a chunk starting at numFinalizedFrames and applies
    // it; the update shares the given lists.
    DiarizerTimelineUpdate addPredictions(DiarizerPredictions finalized, DiarizerPredictions tentative);
    // Throws DiarizerTimelineError for a list that is not whole frames, and
    // std::invalid_argument for frame counts that disagree with the lists;
    // either way nothing changes.
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    // Everything tentative becomes finalized.
    void finalize();
    void reset(bool keepingSpeakers);
    // The predicate runs under the timeline's lock.
    void resetKeepingSpeakersWhere(const SpeakerPredicate& keep);
    DiarizerTimelineUpdate rebuild(const std::vector<float>& finalizedPredictions,
                                   const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                   bool isComplete);
    // Throws std::invalid_argument when the snapshot was taken with another
    // slot count; nothing changes then.
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);
    Snapshot takeSnapshot() const;

    // Without a slot, the lowest free one. Null when the slot is outside the
    // capacity or none is free.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name, std::optional<int> atIndex);
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                   std::optional<int> atIndex, bool transferCurrentSegment);
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(int atIndex, bool clearCurrentSegment);

    // Stream frames; NaN outside the stored finalized frames or the tentative block.
    float probability(int speaker, std::int64_t frame) const;
    float tentativeProbability(int speaker, std::int64_t frame) const;

private:
    struct PassOutput {
        std::vector<DiarizerSegment> finalized;
        std::vector<DiarizerSegment> tentative;
    };

    // Takes the chunk by value: it becomes the update's.
    DiarizerTimelineUpdate addChunkUnlocked(DiarizerChunkResult chunk);
    void finalizeUnlocked();
    void resetUnlocked(bool keepingSpeakers);
    void clearStream();

    void updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                        PassOutput& output);
    void scanFrame(int slot, SegmentScratch& scratch, std::int64_t frame, float value, bool isFinalized,
                   PassOutput& output);
    void emitTrailing(int slot, const SegmentScratch& scratch, std::int64_t blockEnd, PassOutput& output);
    void emit(int slot, std::int64_t start, std::int64_t end, float activitySum, std::int64_t frameCount,
              bool finalized, PassOutput& output);

    void verifyPredictionCounts(std::size_t finalizedCount, std::size_t tentativeCount) const;
    std::int64_t framesIn(std::size_t valueCount) const;
    void trimPredictions();
    std::optional<int> chooseSlot(std::optional<int> atIndex) const;
    void requireMatchingSlots(const Snapshot& snapshot) const;
    void restore(const Snapshot& snapshot);

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    Speakers speakers_;
    std::vector<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace tessaro

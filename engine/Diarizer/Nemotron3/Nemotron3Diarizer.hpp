#pragma once

#include "engine/Diarizer/Nemotron3/Nemotron3ChunkResult.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3Segment.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaro {

// The Nemotron 3 end-to-end diarizer: 16 kHz mono audio in, per-speaker
// probabilities on a 10 ms grid out, for a whole recording or a stream. One
// caller at a time.
//
// A streaming call that fails leaves the state with the chunks that
// succeeded; the chunks it took are gone, so later streaming calls fail until
// reset() rather than return misplaced frames.
class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        std::int64_t chunkCount = 0;
        std::int64_t skippedChunks = 0;
    };

    struct Probabilities {
        std::vector<float> probabilities;  // frameCount x numSpeakers
        std::int64_t frameCount = 0;
    };

    // The model set must have been built for `config`.
    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    // A whole recording from a fresh state; `speechMask` has one entry per 10
    // ms mel frame and lets chunks without speech skip the model.
    Probabilities processComplete(std::span<const float> audio, const std::optional<std::vector<bool>>& speechMask);

    // invalidState after finishStream until reset.
    void appendAudio(std::span<const float> samples);
    // The chunks whose core and whole right context have arrived.
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    // Everything left; nothing when the stream was already finished.
    std::vector<Nemotron3ChunkResult> finishStream();
    void reset();
    // One chunk given by the caller against the current state.
    Nemotron3ChunkResult step(std::span<const float> chunkFeatures, std::int64_t chunkMelLength,
                              std::int64_t leftOffsetMel, std::int64_t rightOffsetMel);

    // Runs above `threshold` lasting at least `minDuration`, by start time.
    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                  std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                  float minDuration);

    const Nemotron3Config& config() const { return config_; }
    std::int64_t streamedFrameCount() const { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const { return lastProfile_; }

private:
    Nemotron3ChunkResult runChunk(std::span<const float> features, std::int64_t melLength, std::int64_t leftOffset,
                                  std::int64_t rightOffset, PipelineProfile* profile);
    std::vector<Nemotron3ChunkResult> runStream(bool final);
    void requireRunningStream() const;

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    AppLogger logger_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    bool streamStopped_ = false;
    std::int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
};

}  // namespace tessaro

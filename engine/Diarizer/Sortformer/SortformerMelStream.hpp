#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"
#include "engine/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"

namespace tessaro {

// Streamed audio as log-mel frames, computed as soon as their analysis window
// is complete, and cut into the same chunks the whole-recording loader cuts.
// Consumed samples and frames are dropped from the front, keeping the left
// context the next chunk needs.
class SortformerMelStream {
public:
    explicit SortformerMelStream(const SortformerConfig& config);

    // A new stream whose first frame is centred on the first sample.
    void reset();
    // Buffers the samples and computes the frames they complete; ignored once flushed.
    void append(std::span<const float> samples);
    // Completes the last frames as centred framing does; later audio is ignored.
    void flush();
    // The next chunk with its full look-ahead; with `final`, also the frames after
    // the last such chunk, with as much core and look-ahead as exist.
    std::optional<SortformerChunk> nextChunk(bool final);

    bool exhausted() const { return melInputExhausted_; }
    // True once per stream: the first audio that came after the flush.
    bool takeDroppedAudioWarning();
    std::int64_t realSamplesReceived() const { return realSamplesReceived_; }
    std::int64_t melFramesEmitted() const { return melFramesEmitted_; }

private:
    void emitCompleteFrames();
    void emitFrames(std::int64_t count);

    const SortformerConfig config_;
    AudioMelSpectrogram melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0.0F;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::int64_t realSamplesReceived_ = 0;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
};

}  // namespace tessaro

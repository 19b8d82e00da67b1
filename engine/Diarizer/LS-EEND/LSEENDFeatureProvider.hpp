#pragma once

#include "engine/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDState.hpp"
#include "engine/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tessaro {

// The LS-EEND front end: audio of any rate becomes log10-mel frames with a
// running mean removed over the whole stream, cut into model inputs (a chunk
// with its context) together with the valid mask that blanks the first
// output frames of a stream. Each operation holds the provider's lock.
class LSEENDFeatureProvider {
public:
    // A complete position of the stream, the model state included.
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    // From a snapshot the queues, mean and mask position are restored and the
    // snapshot's state arrays adopted. Bad metadata fails with
    // LSEENDError::initializationFailed before anything is made.
    LSEENDFeatureProvider(const LSEENDMetadata& metadata, const std::optional<Snapshot>& restoringFrom);

    // Model inputs that can be emitted without processing more audio.
    std::int64_t readyChunks() const;

    // Without a rate the samples are taken to be at the model's rate. A
    // conversion error queues nothing. Eagerly, the audio becomes mel frames at
    // once. Returns the samples queued.
    std::int64_t enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
    // The whole file converted and queued as mel frames; the samples queued.
    std::int64_t enqueueAudioFile(const std::filesystem::path& file);
    // The closing silence that brings the last real audio to the model,
    // ending on a chunk boundary (one chunk later when the mel frames have a
    // right context, which the last chunk would otherwise wait for).
    void drainRightContextWithSilence(bool flush);
    // The provider's own input holder filled with the next model input, or
    // null. The holder is overwritten by the next call, rollback and reset.
    LSEENDInput* emitNextChunk();

    Snapshot takeSnapshot() const;
    // Once restored, the snapshot's arrays are the live state.
    void rollback(const Snapshot& snapshot, bool keepingState);
    void reset();

    // The holder every emitted input is written into; it owns the model state.
    const LSEENDInput& input() const { return input_; }
    std::int64_t flushSampleCount() const { return flushSampleCount_; }
    const std::vector<float>& decoderMaskPattern() const { return decoderMask_; }

private:
    void processAudioQueue();

    mutable std::mutex lock_;
    const std::int64_t nMels_;
    const std::int64_t chunkFrames_;
    const std::int64_t flushSampleCount_;
    const std::vector<float> decoderMask_;
    const std::int64_t sampleRate_;
    AudioMelSpectrogram melSpectrogram_;
    AudioMelSpectrogram::FlatResult features_;  // reused by every block
    AudioConverter converter_;
    LSEENDInput input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
};

}  // namespace tessaro

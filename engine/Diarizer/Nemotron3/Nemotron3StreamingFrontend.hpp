#pragma once

#include "engine/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3FeatureChunk.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tessaro {

// Turns audio arriving in blocks of any size into model chunks: mel frames
// are computed as soon as their windows are complete (centred framing, with
// the pre-emphasis carried across blocks), and a chunk is released once its
// core and its whole right context exist, or at the end of the stream
// whatever is left. Copies share the mel extractor.
class Nemotron3StreamingFrontend {
public:
    explicit Nemotron3StreamingFrontend(Nemotron3Config config);

    void appendAudio(std::span<const float> samples);
    // The next chunk, or none; `final` releases what the end of the stream leaves.
    std::optional<Nemotron3FeatureChunk> nextChunk(bool final);
    // Back to an empty stream; the buffers keep their storage.
    void reset();

    std::int64_t samplesReceived() const { return samplesReceived_; }
    std::int64_t melFramesComputed() const { return melFramesComputed_; }

private:
    void computeMel(bool final);

    Nemotron3Config config_;
    std::shared_ptr<AudioMelSpectrogram> mel_;
    float preemph_ = 0.97F;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    std::int64_t melCacheStart_ = 0;
    std::int64_t melFramesComputed_ = 0;
    std::int64_t nextCoreMel_ = 0;
};

}  // namespace tessaro

#pragma once

#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSampleSink.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace tessaro {

// The joined samples of a text's chunks, with room reserved ahead at the
// samples per phoneme scalar so far, so the result is never held twice.
class DudevaRerChunkJoiner final : public DudevaRerSampleSink {
public:
    explicit DudevaRerChunkJoiner(std::size_t scalars) : scalarsLeft_(scalars) {}

    // Called before each chunk runs, with its phoneme scalars.
    void beginChunk(std::size_t scalars);
    void expect(std::size_t count) override;
    std::span<float> room(std::size_t count) override;
    std::vector<float> take() { return std::move(samples_); }

private:
    std::vector<float> samples_;
    std::size_t scalarsDone_ = 0;
    std::size_t scalarsLeft_;
};

}  // namespace tessaro

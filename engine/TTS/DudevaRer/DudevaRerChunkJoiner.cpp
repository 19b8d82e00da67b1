/*
 * Collects the samples of all chunks of one text in a single buffer and tracks how many phoneme
 * scalars are finished and how many remain. Each growth reserves room for the rest of the text at
 * the samples-per-scalar rate seen so far.
 */
#include "engine/TTS/DudevaRer/DudevaRerChunkJoiner.hpp"

#include "engine/TTS/Shared/SampleReservation.hpp"

namespace tessaro {

// The chunk's scalars count as done from the moment it starts, so the rate used by expect includes
// the chunk being produced.
void DudevaRerChunkJoiner::beginChunk(std::size_t scalars) {
    scalarsLeft_ -= scalars;
    scalarsDone_ += scalars;
}

void DudevaRerChunkJoiner::expect(std::size_t count) {
    SampleReservation::reserveAhead(
        samples_, count, SampleReservation::expectedRemainder(samples_.size() + count, scalarsDone_, scalarsLeft_));
}

// Reserving before the resize lets the buffer grow once for the projected total. The returned span
// covers only the count new floats.
std::span<float> DudevaRerChunkJoiner::room(std::size_t count) {
    expect(count);
    const std::size_t start = samples_.size();
    samples_.resize(start + count);
    return std::span<float>(samples_).subspan(start);
}

}  // namespace tessaro

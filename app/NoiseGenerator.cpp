/*
 * Fills a stereo pair of noise channels at once. Each channel's state goes into one lane of a
 * small float vector, the two seeds draw side by side, and the colour's shaping runs once per
 * sample on the vector. The state is written back afterwards, so later next() calls continue where
 * the block stopped.
 */
#include "app/NoiseGenerator.hpp"

namespace quenly {
namespace {

// Lane 0 is the left channel, lane 1 the right; the other two idle.
using Lanes = float __attribute__((vector_size(16)));

// The idle lanes hold zeros so that their arithmetic stays finite; only lanes 0 and 1 are ever
// read back.
Lanes lanes(float left, float right) { return Lanes{left, right, 0.0f, 0.0f}; }

// One loop per colour: the state stays in registers and the loop body has no branch.
template <class Shape>
void fillLanes(NoiseGenerator& left, float* leftOut, NoiseGenerator& right, float* rightOut, std::uint32_t count,
               Shape shape) {
    // The seeds live in locals during the loop and are stored back after it; the two seeds never
    // mix.
    std::uint64_t leftSeed = left.seed;
    std::uint64_t rightSeed = right.seed;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Lanes w = lanes(noiseshaping::draw(leftSeed), noiseshaping::draw(rightSeed));
        const Lanes sample = shape(w);
        leftOut[i] = sample[0];
        rightOut[i] = sample[1];
    }
    left.seed = leftSeed;
    right.seed = rightSeed;
}

// White and brown keep one number of state per channel.
template <class Shape>
void fillOneState(NoiseGenerator& left, float* leftOut, NoiseGenerator& right, float* rightOut, std::uint32_t count,
                  float NoiseGenerator::*state, float NoiseGenerator::*gain, Shape shape) {
    Lanes both = lanes(left.*state, right.*state);
    const Lanes gains = lanes(left.*gain, right.*gain);
    // `both` is captured by reference and updated on each sample, then copied back into the
    // generators once the loop ends.
    fillLanes(left, leftOut, right, rightOut, count, [&](Lanes w) { return shape(both, w, gains); });
    left.*state = both[0];
    right.*state = both[1];
}

}  // namespace

// The xorshift steps map 0 to 0, so a zero seed would draw -1 forever.
NoiseGenerator::NoiseGenerator(NoiseColor color, std::uint64_t seed)
    : color(color), seed(seed == 0 ? zeroSeedReplacement : seed) {}

void NoiseGenerator::fillPair(NoiseGenerator& left, float* leftOut, NoiseGenerator& right, float* rightOut,
                              std::uint32_t count) {
    switch (left.color) {
        case NoiseColor::white:
            fillOneState(left, leftOut, right, rightOut, count, &NoiseGenerator::softened, &NoiseGenerator::whiteGain,
                         [](Lanes& state, Lanes w, Lanes gain) { return noiseshaping::white(state, w, gain); });
            return;
        case NoiseColor::pink: {
            // Pink keeps seven numbers of state per channel, so it loads and stores them here
            // instead of through fillOneState.
            std::array<Lanes, 7> state;
            for (std::size_t k = 0; k < state.size(); ++k) state[k] = lanes(left.pink[k], right.pink[k]);
            const Lanes gain = lanes(left.pinkGain, right.pinkGain);
            fillLanes(left, leftOut, right, rightOut, count, [&](Lanes w) { return noiseshaping::pink(state, w, gain); });
            for (std::size_t k = 0; k < state.size(); ++k) {
                left.pink[k] = state[k][0];
                right.pink[k] = state[k][1];
            }
            return;
        }
        case NoiseColor::brown:
            fillOneState(left, leftOut, right, rightOut, count, &NoiseGenerator::brown, &NoiseGenerator::brownGain,
                         [](Lanes& state, Lanes w, Lanes gain) { return noiseshaping::brown(state, w, gain); });
            return;
    }
}

}  // namespace quenly

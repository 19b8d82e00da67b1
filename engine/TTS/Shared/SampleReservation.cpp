#include "engine/TTS/Shared/SampleReservation.hpp"

#include <cmath>
#include <new>

namespace tessaro::SampleReservation {

std::size_t expectedRemainder(std::size_t samplesDone, std::size_t unitsDone, std::size_t unitsLeft,
                              double fixedAhead) {
    const double rate = unitsDone == 0 ? 0 : static_cast<double>(samplesDone) / static_cast<double>(unitsDone);
    const double remainder = std::ceil(rate * static_cast<double>(unitsLeft)) + fixedAhead;
    const std::size_t largest = std::vector<float>().max_size();
    return remainder < static_cast<double>(largest) ? static_cast<std::size_t>(remainder) : largest;
}

void reserveAhead(std::vector<float>& samples, std::size_t incoming, std::size_t expectedAfter) {
    if (samples.capacity() - samples.size() >= incoming) return;
    std::size_t wanted = samples.size();
    for (const std::size_t more : {incoming, expectedAfter, incoming}) {
        // Beyond a vector's reach the append fails by itself, as it would have.
        if (more > samples.max_size() - wanted) return;
        wanted += more;
    }
    try {
        samples.reserve(wanted);
    } catch (const std::bad_alloc&) {
        // The append that follows grows the vector by itself.
    }
}

}  // namespace tessaro::SampleReservation

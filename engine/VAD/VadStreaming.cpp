/*
 * Advances a caller-held streaming detector by one scored chunk with a two-threshold hysteresis,
 * returning a new state with the model's recurrent state and the position carried forward, plus at
 * most one start or end event. Positions use checked 64-bit arithmetic that throws
 * std::overflow_error instead of wrapping.
 */
#include "engine/VAD/VadStreaming.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tessaro {

namespace {

constexpr double sampleRate = 16000;

std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw std::overflow_error("Stream position beyond a 64-bit sample count");
    return sum;
}

std::int64_t subtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        throw std::overflow_error("Stream position beyond a 64-bit sample count");
    }
    return difference;
}

VadStreamEvent makeEvent(VadStreamEvent::Kind kind, std::int64_t sampleIndex, std::optional<int> decimals) {
    // Positions before the stream began, which a pad can produce, are reported as 0.
    VadStreamEvent event{kind, std::max<std::int64_t>(0, sampleIndex), std::nullopt};
    if (decimals) {
        const double scale = std::pow(10.0, *decimals);
        // Sample 12345 is 0.7715625 s, reported as 0.8 with one decimal and 0.77 with two.
        event.time = std::round(static_cast<double>(event.sampleIndex) / sampleRate * scale) / scale;
    }
    return event;
}

}  // namespace

void checkTimeResolution(int timeResolution) {
    if (timeResolution < 0 || timeResolution > 15) {
        throw std::invalid_argument("timeResolution must be from 0 to 15 decimal places, got " +
                                    std::to_string(timeResolution));
    }
}

VadStreamResult advanceVadStream(const VadStreamState& state, const VadResult& scored, std::int64_t passedSamples,
                                 VadThresholds thresholds, const VadSampleCounts& counts,
                                 std::optional<int> decimals) {
    const float p = scored.probability;
    const std::int64_t end = add(state.processedSamples, passedSamples);
    VadStreamResult result{state, std::nullopt, p};
    VadStreamState& next = result.state;
    next.modelState = scored.outputState;
    next.processedSamples = end;

    if (p >= thresholds.upper) {
        if (!next.triggered) {
            result.event = makeEvent(VadStreamEvent::Kind::speechStart,
                                     subtract(subtract(end, counts.pad), passedSamples), decimals);
            next.triggered = true;
        }
        next.tempEndSample.reset();
    } else if (p < thresholds.lower && next.triggered) {
        // Silence is timed from the end of its first low chunk; chunks between the thresholds
        // neither start nor cancel it.
        if (!next.tempEndSample) next.tempEndSample = end;
        if (subtract(end, *next.tempEndSample) >= counts.minSilence) {
            result.event = makeEvent(VadStreamEvent::Kind::speechEnd,
                                     subtract(add(*next.tempEndSample, counts.pad), passedSamples), decimals);
            next.triggered = false;
            next.tempEndSample.reset();
        }
    }
    return result;
}

}  // namespace tessaro

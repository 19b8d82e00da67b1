/*
 * Builds a test conversation of tone-like speaker turns together with its reference segmentation.
 * drawTurns draws turns from a seeded generator, picking each next speaker so that no window of
 * windowSeconds hears more than the allowed number of speakers. The constructor then renders every
 * turn into a zero buffer at sampleRate, each speaker at its own pitch, odd speakers with a slowly
 * varying random level and even ones steady. reference() and section() read the turns and samples
 * back, so the same options and seed give the same audio and labels.
 */
#include "tests/support/SyntheticConversation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <set>
#include <stdexcept>

namespace testsupport {

namespace {

// Speakers heard anywhere in [from, to).
std::set<int> speakersBetween(const std::vector<SyntheticTurn>& turns, double from, double to) {
    std::set<int> heard;
    for (const auto& turn : turns) {
        // Strict comparisons: a turn ending exactly at from, or starting exactly at to, is not
        // counted.
        if (turn.end > from && turn.start < to) heard.insert(turn.speaker);
    }
    return heard;
}

// A next speaker other than `current` that keeps every window within the limit.
int nextSpeaker(const std::vector<SyntheticTurn>& turns, int current, double start,
                const SyntheticConversationOptions& options, std::mt19937_64& random) {
    // The window looks back windowSeconds from the new start, and a candidate is allowed when
    // adding it keeps the distinct speakers within maxSpeakersPerWindow; with no candidate, as
    // with a single speaker, the current one continues.
    const auto recent = speakersBetween(turns, start - options.windowSeconds, start);
    std::vector<int> allowed;
    for (int speaker = 0; speaker < options.speakers; ++speaker) {
        if (speaker == current) continue;
        std::set<int> with = recent;
        with.insert(speaker);
        if (static_cast<int>(with.size()) <= options.maxSpeakersPerWindow) allowed.push_back(speaker);
    }
    if (allowed.empty()) return current;
    return allowed[std::uniform_int_distribution<std::size_t>(0, allowed.size() - 1)(random)];
}

std::vector<SyntheticTurn> drawTurns(const SyntheticConversationOptions& options) {
    if (options.speakers < 1 || options.speakers > SyntheticConversation::maxSpeakers) {
        throw std::invalid_argument("A synthetic conversation has 1 to 10 speakers");
    }
    std::mt19937_64 random(options.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto between = [&](double low, double high) { return low + (high - low) * unit(random); };
    std::vector<SyntheticTurn> turns;
    double time = between(0, options.maxPauseSeconds);
    // -1 only marks the first pass, which starts with speaker 0; later turns go through
    // nextSpeaker.
    int speaker = options.speakers > 1 ? -1 : 0;
    double earlierEnd = 0;  // the latest end before the last turn
    while (true) {
        speaker = speaker < 0 ? 0 : nextSpeaker(turns, speaker, time, options, random);
        const double end = std::min(time + between(options.minTurnSeconds, options.maxTurnSeconds),
                                    options.durationSeconds);
        // The loop ends once the duration cuts a turn below minTurnSeconds, e.g. time 58.7 with
        // duration 60 and minimum 1.5 leaves 1.3 s and stops.
        if (end - time < options.minTurnSeconds) break;
        // Updated before the push, so earlierEnd covers every turn but the new one.
        if (!turns.empty()) earlierEnd = std::max(earlierEnd, turns.back().end);
        turns.push_back({speaker, time, end});
        // An overlap starts only after every earlier turn but this one has
        // ended, so at most two voices sound together.
        const bool overlaps = options.speakers > 1 && unit(random) < options.overlapProbability;
        // The overlap is drawn from 0.2 up to the lesser of maxOverlapSeconds and half the turn,
        // and the start is then held at least 50 ms past earlierEnd.
        time = overlaps ? std::max(end - between(0.2, std::min(options.maxOverlapSeconds, (end - time) / 2)),
                                   earlierEnd + 0.05)
                        : end + between(0.1, options.maxPauseSeconds);
    }
    return turns;
}

}  // namespace

SyntheticConversation::SyntheticConversation(const SyntheticConversationOptions& options)
    : turns_(drawTurns(options)) {
    // The buffer's length follows the duration, not the turns, so render clips turns at its end.
    samples_.assign(static_cast<std::size_t>(std::llround(options.durationSeconds * sampleRate)), 0.0f);
    render(options.seed);
}

SyntheticConversation::SyntheticConversation(std::vector<SyntheticTurn> turns, double durationSeconds,
                                             std::uint64_t seed)
    : turns_(std::move(turns)) {
    samples_.assign(static_cast<std::size_t>(std::llround(durationSeconds * sampleRate)), 0.0f);
    render(seed);
}

// Speaker 0 sits at 400 Hz and each next speaker 250 Hz higher, e.g. speaker 3 at 1150 Hz.
double SyntheticConversation::speakerFrequency(int speaker) { return 400.0 + 250.0 * speaker; }

std::string SyntheticConversation::speakerLabel(int speaker) { return "S" + std::to_string(speaker); }

void SyntheticConversation::render(std::uint64_t seed) {
    // Mixing the seed with a constant gives a stream separate from drawTurns' stream for the same
    // seed.
    std::mt19937_64 random(seed ^ 0x5eedULL);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr std::size_t envelopeStep = 640;  // 40 ms between noise points
    for (const auto& turn : turns_) {
        const auto first = static_cast<std::size_t>(std::llround(turn.start * sampleRate));
        // Only last is clamped; a turn starting past it leaves the loop empty.
        const auto last = std::min(samples_.size(), static_cast<std::size_t>(std::llround(turn.end * sampleRate)));
        const double omega = 2 * std::numbers::pi * speakerFrequency(turn.speaker) / sampleRate;
        const double phase = 2 * std::numbers::pi * unit(random);
        const bool band = turn.speaker % 2 == 1;
        // Odd speakers follow a piecewise linear envelope whose target is redrawn every 640
        // samples, putting level between 0.5 and 1.0; even speakers still draw from and to,
        // keeping the stream in step.
        double from = unit(random), to = unit(random);
        for (std::size_t n = first; n < last; ++n) {
            const std::size_t step = (n - first) % envelopeStep;
            if (band && step == 0 && n != first) {
                from = to;
                to = unit(random);
            }
            const double noise = from + (to - from) * static_cast<double>(step) / envelopeStep;
            const double level = band ? 0.5 + 0.5 * noise : 1.0;
            // Samples add, so overlapping turns sum their tones.
            samples_[n] += static_cast<float>(amplitude * level * std::sin(omega * static_cast<double>(n) + phase));
        }
    }
}

std::vector<tessaro::DERSpeakerSegment> SyntheticConversation::reference() const {
    std::vector<tessaro::DERSpeakerSegment> segments;
    // Each label is "S" followed by the speaker number, e.g. "S2".
    for (const auto& turn : turns_) segments.push_back({speakerLabel(turn.speaker), turn.start, turn.end});
    return segments;
}

// Both ends are clamped to the buffer, and an end before the start yields an empty vector.
std::vector<float> SyntheticConversation::section(double start, double end) const {
    const auto first = std::min(samples_.size(), static_cast<std::size_t>(std::llround(start * sampleRate)));
    const auto last = std::min(samples_.size(), static_cast<std::size_t>(std::llround(end * sampleRate)));
    return {samples_.begin() + static_cast<std::ptrdiff_t>(first),
            samples_.begin() + static_cast<std::ptrdiff_t>(std::max(first, last))};
}

}  // namespace testsupport

#pragma once

#include "engine/Diarizer/DiarizationDER.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One speaker's turn, in seconds.
struct SyntheticTurn {
    int speaker = 0;
    double start = 0;
    double end = 0;
};

// How a seeded conversation is drawn: turns of random length, separated by
// pauses or overlapping the previous turn (never more than two voices at
// once), with at most `maxSpeakersPerWindow` voices in any window of
// `windowSeconds`.
struct SyntheticConversationOptions {
    std::uint64_t seed = 1;
    int speakers = 3;
    double durationSeconds = 600;
    double minTurnSeconds = 1.5;
    double maxTurnSeconds = 6;
    double maxPauseSeconds = 1;
    double overlapProbability = 0.15;
    double maxOverlapSeconds = 1;
    int maxSpeakersPerWindow = 3;
    double windowSeconds = 10;
};

// A conversation rendered as 16 kHz audio together with its reference turns.
// Each speaker sounds on a carrier of its own (`speakerFrequency`): even
// speakers as a steady tone, odd ones as a narrow noise band (the carrier's
// amplitude follows seeded noise). The diarizer's scripted models recognise
// speakers by these carriers.
class SyntheticConversation {
public:
    static constexpr int sampleRate = 16000;
    static constexpr float amplitude = 0.3f;
    static constexpr int maxSpeakers = 10;

    explicit SyntheticConversation(const SyntheticConversationOptions& options);
    // Exactly these turns, in audio of `durationSeconds`.
    SyntheticConversation(std::vector<SyntheticTurn> turns, double durationSeconds, std::uint64_t seed = 1);

    static double speakerFrequency(int speaker);
    // "S0", "S1", ...
    static std::string speakerLabel(int speaker);

    const std::vector<float>& samples() const { return samples_; }
    const std::vector<SyntheticTurn>& turns() const { return turns_; }
    // The turns as reference segments, in turn order.
    std::vector<tessaro::DERSpeakerSegment> reference() const;
    // The samples of [start, end) seconds.
    std::vector<float> section(double start, double end) const;

private:
    void render(std::uint64_t seed);

    std::vector<SyntheticTurn> turns_;
    std::vector<float> samples_;
};

}  // namespace testsupport

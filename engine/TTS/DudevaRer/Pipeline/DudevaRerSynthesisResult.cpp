/*
 * Joins per-chunk results into one: samples, token ids and durations are appended in the given
 * order, while the counts and every stage timing are summed field by field.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSynthesisResult.hpp"

#include "engine/TTS/DudevaRer/DudevaRerConstants.hpp"

#include <algorithm>

namespace tessaro {
namespace {

void add(DudevaRerStageTimings& sum, const DudevaRerStageTimings& part) {
    sum.albert += part.albert;
    sum.postAlbert += part.postAlbert;
    sum.alignment += part.alignment;
    sum.prosody += part.prosody;
    sum.noise += part.noise;
    sum.vocoder += part.vocoder;
    sum.tail += part.tail;
    sum.nativeSource += part.nativeSource;
    sum.decoder += part.decoder;
    sum.generator += part.generator;
}

template <class T> void append(std::vector<T>& into, const std::vector<T>& part) {
    into.insert(into.end(), part.begin(), part.end());
}

}  // namespace

DudevaRerSynthesisResult DudevaRerSynthesisResult::concatenating(const std::vector<DudevaRerSynthesisResult>& results) {
    // normalizedText and phonemes are not joined and keep their defaults.
    DudevaRerSynthesisResult joined;
    // With no results the engine's constant rate is used; otherwise the first chunk's rate is
    // taken and the others' are not compared.
    joined.sampleRate = results.empty() ? DudevaRerConstants::sampleRate : results.front().sampleRate;
    for (const auto& result : results) {
        append(joined.samples, result.samples);
        joined.encoderTokens += result.encoderTokens;
        joined.acousticFrames += result.acousticFrames;
        append(joined.inputIds, result.inputIds);
        append(joined.predictedDurations, result.predictedDurations);
        add(joined.timings, result.timings);
    }
    // An empty list gives false rather than the vacuous true of all_of; otherwise every chunk must
    // have used the fast vocoder.
    joined.usedFastVocoder = !results.empty() && std::all_of(results.begin(), results.end(), [](const auto& result) {
        return result.usedFastVocoder;
    });
    return joined;
}

}  // namespace tessaro

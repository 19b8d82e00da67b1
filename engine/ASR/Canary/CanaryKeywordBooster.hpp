#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "engine/Shared/Download/ModelHub.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Corrects a finished transcript with a user vocabulary: a CTC model spots which
// terms were spoken and when; a spotted term the transcript lacks replaces the
// closest run of words, or, when none is close enough and the caller allows it,
// is inserted where its time falls in the text. Keeps nothing between calls.
struct CanaryKeywordBooster {
    struct Result {
        std::string text;
        // Each kept term's text once, in ascending order.
        std::vector<std::string> detected;
        // In the order applied.
        std::vector<std::string> applied;
        bool operator==(const Result&) const = default;
    };

    CtcKeywordSpotter spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
    float minScore;
    float minSimilarity;
    // A span at least this similar already says the term: it is not replaced.
    float maxSimilarity;
    bool insertOnMiss;
    float insertScoreFloor;

    // The Parakeet CTC 110M model from its default cache folder (fetched when
    // missing) and its tokenizer, with the blank after its 1024 tokens.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor,
                                     const HubTask& task = {});

    // 16 kHz mono samples. Errors of the spotter pass unchanged.
    Result boost(std::string_view transcript, std::span<const float> audioSamples,
                 const CustomVocabularyContext& vocabulary) const;
    // What `boost` does with the spotter's detections, for audio of `sampleCount` samples.
    Result apply(std::string_view transcript, const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
                 std::size_t sampleCount) const;
};

}  // namespace tessaro

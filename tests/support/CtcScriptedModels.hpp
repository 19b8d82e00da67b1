#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A level-coded CTC model pair with the real models' features, loaded through
// the bundle road. Audio made of constant levels, one per encoder frame, comes
// out as a log-probability matrix whose rows are known in advance.
//
// Mel model "CtcScriptedMel": in "audio" float32 or float16, [240000] or
// [1, 240000], and "audio_length" int32 [1]; out "melspectrogram_features"
// [1, 1, 1501] (or [1, 1, 1501, 1]) holding the mean of each 160-sample hop of
// the audio up to audio_length, and "mel_length" int32 [1] (the hops that hold
// audio, or a fixed value).
//
// Encoder "CtcScriptedEncoder": in the features, "mel_length" int32 [1] and
// "input_1" float16 [1, 1, 1, 1]; out raw logits for 188 frames, hitLogit for the
// class whose level the frame's middle hop holds (silence and unknown levels:
// the blank, the last class) and 0 elsewhere ("ctc_head_raw_output"), or their
// softmax ("ctc_head_output"). A negative level makes it fail
// with MLError predictionFailed "The scripted encoder met a negative level.".
namespace testsupport {

inline constexpr std::int64_t ctcScriptedFrames = 188;
inline constexpr std::int64_t ctcSamplesPerFrame = 1280;  // 8 hops of 160 samples

struct CtcScriptedOptions {
    std::int64_t classes = 16;        // the blank is the last one
    int audioRank = 1;                // 1 or 2
    std::string audioType = "float32";  // or "float16"
    int featuresRank = 3;             // 3 or 4
    std::string featuresName = "melspectrogram_features";
    std::string melLength = "hops";   // "hops", "none" (not declared) or a fixed number
    int outputRank = 3;               // 3: [1, T, V]; 4: [1, V, 1, T]; 2: [1, T]
    std::string outputs = "raw";      // "raw", "head" (ctc_head_output only), "both" or "none"
    bool nanLogits = false;
    float hitLogit = 10.0f;  // the frame's class; every other class is 0
};

void registerCtcScriptedModels();

// Writes "MelSpectrogram.mlmodelc" and "AudioEncoder.mlmodelc" into `folder`
// and loads them, with a vocabulary of classes - 1 entries.
tessaro::CtcModels loadScriptedCtcModels(const std::filesystem::path& folder, const CtcScriptedOptions& options = {});

// The audio level that stands for `classId`; 0 is silence.
float ctcLevel(std::int64_t classId);
// One constant level per encoder frame (ctcSamplesPerFrame samples each); -1 is silence.
std::vector<float> ctcLevelCodedAudio(const std::vector<std::int64_t>& classPerFrame);

// A character tokenizer for the CTC side: "<unk>" is 0, the word boundary 1,
// then 'a' to 'z'.
inline constexpr int letterBoundaryId = 1;
int letterTokenId(char letter);
// A word's ids as the tokenizer encodes it: the boundary, then its letters
// lower-cased.
std::vector<int> letterTokenIds(const std::string& word);
// The tokenizer.json of that tokenizer.
std::string letterTokenizerJson();

}  // namespace testsupport

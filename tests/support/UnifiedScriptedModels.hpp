#pragma once

#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// Scripted Parakeet Unified models with the real models' features, loaded
// through the bundle road, driven by tone-coded audio.
//
// Tone-coded audio: every 80 ms encoder frame is either quiet (a faint bed of
// 100 Hz harmonics that looks the same to every mel frame) or a tone, a
// multiple of 100 Hz, in the middle of one code's group of mel bands. After
// the per-feature normalisation a tone frame is the only place its bands
// stand out. Every 160-sample hop holds whole periods, so its mean stays at
// a small positive offset: a constant level added per frame codes the same
// audio for the level-coded CTC models.
//
// Encoder "UnifiedEncoder": "mel" float32 [1,128,F] and "mel_length" int32
// [1] in; "encoder" [1,D,F/8] and "encoder_length" = mel_length / 8 out. Into
// channel 0 of frame t it writes the code of the band whose lowest value over
// the middle mel frames 8t+1 ... 8t+6 stands out most (above 1.0), or -1.
//
// Prediction network "UnifiedPredictionNetwork": "decoder" [1,640,1] holding
// the token fed in channel 0; h_out = h_in + 1, c_out = c_in.
//
// Joint "UnifiedJointDecision": "token_id" = the frame's code unless it is
// the token the decoder holds (or the frame is quiet): then the blank, 1024.
// "token_prob" 0.9 unless left out.
namespace testsupport {

inline constexpr std::int64_t unifiedBlank = 1024;
inline constexpr std::int64_t unifiedCodeCount = 12;  // codes 0 ... 11 are token ids

struct UnifiedModelOptions {
    std::int64_t hidden = 4;  // D of "encoder"
    std::set<std::string> omit;  // outputs of any model left undeclared
    std::string failingModel;    // "encoder", "decoder" or "joint"
    std::int64_t failAtCall = 0; // 1-based call of that model that throws; 0: none
    std::string log;             // name calls are counted under; empty: none
    bool encoderRefusesLoad = false;
    bool neverBlank = false;     // the joint answers the token after the one held, never the blank

    UnifiedModelOptions withHidden(std::int64_t value) const { auto o = *this; o.hidden = value; return o; }
    UnifiedModelOptions omitting(std::string output) const { auto o = *this; o.omit.insert(std::move(output)); return o; }
    UnifiedModelOptions failingAt(std::string model, std::int64_t call) const {
        auto o = *this;
        o.failingModel = std::move(model);
        o.failAtCall = call;
        return o;
    }
    UnifiedModelOptions logging(std::string value) const { auto o = *this; o.log = std::move(value); return o; }
    UnifiedModelOptions refusingEncoderLoad() const { auto o = *this; o.encoderRefusesLoad = true; return o; }
    UnifiedModelOptions neverAnsweringBlank() const { auto o = *this; o.neverBlank = true; return o; }
};

struct UnifiedCallCounts {
    std::int64_t encoder = 0;
    std::int64_t decoder = 0;
    std::int64_t joint = 0;
};

void registerUnifiedScriptedModels();

// Every encoder file name: the four streaming geometries and the offline
// export, int8 and fp16.
std::vector<std::string> unifiedEncoderFiles();
// The bundles by file name: every encoder name, the decoder and the joint.
std::map<std::string, platform::ml::ScriptedFunction> unifiedBundles(const UnifiedModelOptions& options);
// Code c is token c; the blank and two extra pieces are named too.
std::string unifiedVocabularyJson(const std::map<std::int64_t, std::string>& pieces);
void writeUnifiedModelFolder(const std::filesystem::path& folder, const UnifiedModelOptions& options,
                             const std::string& vocabularyJson);
// The hub repository of the unified set, "metadata.json" included.
HubRepository unifiedHubRepository(const UnifiedModelOptions& options, const std::string& vocabularyJson);

UnifiedCallCounts unifiedCallCounts(const std::string& log);

// 1280 samples per code; -1 is a quiet frame.
std::vector<float> unifiedToneAudio(const std::vector<std::int64_t>& codePerFrame);

}  // namespace testsupport

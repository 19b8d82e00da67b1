#pragma once

#include "engine/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A scripted LS-EEND model "LSEENDScripted" with the family's eight inputs and
// seven outputs. It hears the voices of a testsupport::SyntheticConversation:
// it undoes the front end's running mean (a stream is taken to start in
// silence), and a voice is loud in a mel frame when its carrier's band peaks
// there, well above silence and within a factor of 100 of the loudest band. An
// output frame holds a voice heard in at least half of its mel frames; voices
// take slots by first appearance (0.95 in the slot, 0.02 elsewhere), and
// every frame leaves the model convDelay frames late. The running mean, the
// slot table and the late frames live in the state tensors, and every "_new"
// output is written into its backing.
namespace lseendtest {

struct ScriptedOptions {
    // The sizes the model is built with; snake-case JSON.
    std::string config;
    // The "config" metadata entry: the same text unless given; none when publishConfig is false.
    std::optional<std::string> publishedConfig;
    bool publishConfig = true;
    int voices = 4;                  // carriers listened for
    std::int64_t probsFrames = -1;   // frames of the declared "probs" output; -1: chunkSize
    std::int64_t failAtStep = -1;    // the step (from 0 since the state was zeroed) that throws
};

// Sample rate 16000, hop 160, window 400, 23 mels, chunk 10, subsampling 4,
// context 7, convDelay 2, 8 units, 2 heads, one layer each, 4 speaker rows,
// 4 speakers, kernel 3, frames of 0.04 s.
tessaro::LSEENDMetadata smallMetadata();
// Snake-case JSON of metadata, optionally without one key or with one key replaced.
std::string configJson(const tessaro::LSEENDMetadata& metadata, const std::string& omit = {},
                       const std::string& replaceKey = {}, const std::string& replaceValue = {});

ScriptedOptions defaultOptions();
platform::ml::ScriptedFunction scriptedFunction(const ScriptedOptions& options);
// Writes "<name>.mlmodelc" into folder and loads it through LSEENDModel.
std::shared_ptr<tessaro::LSEENDModel> loadScriptedModel(const std::filesystem::path& folder,
                                                        const ScriptedOptions& options = defaultOptions(),
                                                        const std::string& name = "ls_eend_test");

// A voice alone at 16 kHz after 0.1 s of silence, `seconds` in all.
std::vector<float> voice(int speaker, double seconds);
std::vector<float> silence(double seconds);

}  // namespace lseendtest

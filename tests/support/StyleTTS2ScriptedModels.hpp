#pragma once

#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Scripted stand-ins for the fourteen StyleTTS2 stage bundles, honouring the
// chain's feature names, element types and shapes, with 4 channels per map.
// Every output follows from the inputs (float math in double, stored as the
// output's type):
//   text_encoder   "t_en" [1, 4, N]          t_en[c][n] = id[n] + 0.25 c
//   bert           "bert_dur" [1, T, 4]      bert_dur[t][c] = tokens[t] + 0.5 c
//                  "d_en" [1, 4, T]          d_en[c][t] = 2 tokens[t] + c
//   ref_encoder    "ref_s" [1, 256]          ref_s[i] = mel[i mod size]
//   sampler        "s_pred" [1, 256]         its "noise_init"
//   duration       "d" [1, N, 4]             d[n][c] = d_en[c][n] + s[c]
//                  "duration_logits" [1, N, 40]: token n's duration (the table,
//                  cyclic) bins at +30, the rest at -30
//   f0n source     "F0_pred" [1, 2F]         en[0][j / 2] + s[0]
//                  "N_pred" [1, 2F]          en[1][j / 2]
//                  "har_source" [1, 1, 300F] en[2][k / 300] + en[3][k / 300]
//   decoder_pre    "x_pre" [1, 512, 2F]      asr[c mod 4][j / 2] + f0[j] + n[j] + ref[c mod 128]
//   decoder_upsample "waveform" [1, 300F]    x_pre[k mod 512][k / 150] + har[k] + ref[1]
namespace testsupport::styletts2 {

inline const std::string repoName = "Norvale/StyleTTS-2-coreml";
inline const std::string subFolder = "iteration_3/compiled";
inline const std::string kokoroRepoName = "Norvale/kokoro-82m-coreml";

struct StageOptions {
    std::string durations = "2,1,3";  // frames per token, cyclic
    std::string outputType = "float32";
    std::string fails{};                // a stage ("bert", ...) whose prediction throws
    std::string omit{};                 // an output declared optional and not produced
    int bertOutputs = 2;                // 3 adds an output "z_extra"
    bool wideDEn = false;               // "d_en" is [1, 4, T + 1]
    int waveformSamples = 0;            // > 0: the waveform's length instead of 300 F
    int xPreChannels = 512;
    std::string pauses{};               // a stage that waits while the gate is closed
    std::string grows{};                // an output one row or column longer, of zeros
};

// The default models' and the buckets' file names.
std::vector<std::string> defaultFiles();
std::vector<std::string> allFiles();

platform::ml::ScriptedFunction stageFunction(const std::string& file, const StageOptions& options = {});
// Writes `files` (default: all fourteen) as bundles into `folder`.
void writeModels(const std::filesystem::path& folder, const StageOptions& options = {},
                 const std::vector<std::string>& files = allFiles());
// The repository with the fourteen bundles under its compiled sub-folder.
HubRepository repository(const StageOptions& options = {});

// The Kokoro repository with the echoing G2P bundles, its vocabulary and the lexicon.
HubRepository kokoroRepository(const std::string& lexiconJson);
// The G2P vocabulary: graphemes a, b, c, ... read as their IPA-safe letters.
std::string g2pVocabulary();

// Loads of the bundle named `file` since the process started.
int loadCount(const std::string& file);

// The inputs of the stage's latest prediction, by feature name, as doubles.
std::map<std::string, std::vector<double>> lastInputs(const std::string& stage);
std::map<std::string, std::vector<std::int64_t>> lastInputShapes(const std::string& stage);
// The gate a pausing stage waits at: closed, it holds the stage until opened.
void closeGate();
void openGate();
// Whether a pausing stage came to wait at the closed gate within 30 s.
bool waitUntilPaused();

// Stages run since the last reset.
std::vector<std::string> stagesRun();
void reset();

}  // namespace testsupport::styletts2

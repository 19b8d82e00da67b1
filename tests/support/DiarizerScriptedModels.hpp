#pragma once

#include "engine/Diarizer/DiarizerModels.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

// Scripted models of the chunked diarizer that recognise the voices of a
// SyntheticConversation by their carriers.
//
// Segmentation "DiarScriptedSegmentation": in "audio" float32 [1, 1, 160000];
// out "segments" float32 [1, 589, 7]. Frame f reads samples [270 f, 270 f + 991):
// a speaker sounds there when its carrier holds at least 35% of a full-length
// voice. Sounding speakers are numbered by their first frame in the chunk (at
// most three), and the frame's powerset class scores 1, every other class 0.
//
// Embedding "DiarScriptedEmbedding": in "waveform" float32 [3, 160000] and
// "mask" float32 [3, 589]; out "embedding" float32 [3, 256]. Row 0 is the unit
// vector of the speaker whose carrier carries the most energy over the masked
// frames of mask row 0 (speakers' vectors are orthogonal), plus noise drawn
// from a seed of the masked frames.
namespace testsupport {

inline constexpr std::int64_t diarizerFrames = 589;
inline constexpr std::int64_t diarizerFrameStepSamples = 270;
inline constexpr std::int64_t diarizerFrameSpanSamples = 991;

struct DiarizerScriptedOptions {
    int speakers = 10;  // carriers listened for
    // Segmentation variants.
    std::string segmentsName = "segments";
    bool declaredShape = true;  // false: any rank-3 shape, none declared
    std::int64_t classes = 7;
    int segmentsRank = 3;  // 2 gives [589, classes]
    std::string segmentsType = "float32";  // or "float16"
    // Embedding variants.
    std::int64_t embeddingValues = 256;  // per row
    std::string embeddingName = "embedding";
    float noise = 0.02f;  // per component
};

void registerDiarizerScriptedModels();

platform::ml::ScriptedFunction diarizerSegmentationFunction(const DiarizerScriptedOptions& options = {});
platform::ml::ScriptedFunction diarizerEmbeddingFunction(const DiarizerScriptedOptions& options = {});

// Writes "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc" into
// `folder` and loads them.
tessaro::DiarizerModels loadScriptedDiarizerModels(const std::filesystem::path& folder,
                                                   const DiarizerScriptedOptions& options = {});

// The scripted embedding's clean vector of a speaker.
std::vector<float> diarizerSpeakerVector(int speaker);

// Scripted models of the offline diarizer.
//
// Segmentation "OfflineDiarScriptedSegmentation": in "audio" float32
// [N, 1, 160000] (N from 1 to 32); out "segments" float32 [N, 589, 8]. Frames
// read the audio as the chunked segmentation does; the speakers sounding in a
// frame are numbered by their first frame in the window (at most three), and
// the frame's powerset class over them scores 10, every other class 0.
//
// FBank "OfflineDiarScriptedFbank": in "audio" [1, 160000]; out
// "fbank_features" float32 [1, 1, 80, 998]: per frame every 160 samples, bin
// s holds the log of speaker s's carrier share over the 991 samples from the
// frame's start (floored at 1e-4).
//
// Embedding "OfflineDiarScriptedEmbedding": in "fbank_features" and
// "weights" [1, 589]; out "embedding" [1, 256]: the weights-weighted mean of
// the frames' speaker vectors (`diarizerSpeakerVector`; a frame's speaker is
// its loudest bin when that leads the next by more than 1) as a unit vector,
// plus noise seeded by the weighted frames.
//
// PldaRho "OfflineDiarScriptedPldaRho": in "embeddings" float32 [n, 256]
// (n from 1 to 32); out "rho" float32 [n, 128], a fixed seeded projection of
// each row (`offlinePldaProjection`) that gives the default embedding noise
// unit variance per value, as a PLDA whitens one speaker's spread.
// `offlinePldaPsi` is the matching spread between speakers.
//
// FBank's last bin marks silent frames (no non-zero sample among the 400 from
// the frame's start), whose speaker bins all hold the floor: the embedding
// undoes the extractor's per-bin re-centring from such a frame.
struct OfflineScriptedOptions {
    int speakers = 10;
    // Segmentation variants.
    std::string segmentsName = "segments";  // "log_probs", or any other name
    int segmentsRank = 3;                    // 2 gives [589, classes]
    std::int64_t classes = 8;
    std::int64_t winnerClass = -1;  // when >= 0, the class every sounding frame wins
    std::string segmentsType = "float32";  // or "float16"
    std::int64_t missingWindows = 0;        // the output's batch is this much smaller than the input's
    // FBank and Embedding variants: "audio" and "weights" declared as
    // [1, n] (""), [1, 1.5 n] ("wide"), [n, flexible] ("flexible"), size
    // ranges only ("ranges") or nothing usable ("unusable"); `omit` leaves
    // out the named feature.
    std::string fbankAudio;
    std::string embeddingWeights;
    std::string omit;
    std::int64_t embeddingValues = 256;
    double noise = 0.02;
    // PldaRho variants.
    std::string rhoName = "rho";
    std::int64_t rhoValues = 128;  // per row
    // Busy waits added to every prediction, to keep a worker busy: per window
    // for the segmentation, per call for FBank, Embedding and PldaRho.
    double segmentationCostSeconds = 0;
    double embeddingCostSeconds = 0;
};

enum class OfflineScriptedModel { segmentation, fbank, embedding, pldaRho };

// Time spent inside the offline scripted models' predictions, busy waits
// included, by model and from every thread, since the last reset.
double offlinePredictionSeconds(OfflineScriptedModel model);
void resetOfflinePredictionSeconds();

void registerOfflineDiarizerScriptedModels();
platform::ml::ScriptedFunction offlineSegmentationFunction(const OfflineScriptedOptions& options = {});
platform::ml::ScriptedFunction offlinePldaRhoFunction(const OfflineScriptedOptions& options = {});
platform::ml::ScriptedFunction offlineFbankFunction(const OfflineScriptedOptions& options = {});
platform::ml::ScriptedFunction offlineEmbeddingFunction(const OfflineScriptedOptions& options = {});
// What the scripted PldaRho gives for one 256-value row, as its float32 output.
std::vector<double> offlinePldaProjection(const std::vector<float>& embedding);
// 128 between-speaker variances for the scripted PldaRho's features.
std::vector<double> offlinePldaPsi();

}  // namespace testsupport

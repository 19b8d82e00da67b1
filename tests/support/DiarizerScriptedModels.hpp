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

}  // namespace testsupport

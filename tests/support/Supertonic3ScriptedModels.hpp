#pragma once

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Scripted Supertonic-3 models with the published features and simple rules:
// the duration predictor answers its "duration" parameter or 0.05 s per
// unmasked id; the text encoder's embedding holds the ids; the vector
// estimator halves "noisy_latent"; the vocoder gives `samplesPerFrame` samples
// per latent frame, frame t holding channel 0's value at t.
//
// Parameters (all optional): "id" (load count), "missing" (the output is not
// declared), "outputType" ("float16"), "fail" (predictions throw "scripted
// failure"), "duration", "length" (the vector estimator's fixed latent
// length, 0 for any), "extraFrames" (the vector estimator answers that many
// frames more), "samplesPerFrame" (3072), "samples" (the vocoder's fixed count).
namespace testsupport::supertonic3 {

enum class Stage { durationPredictor, textEncoder, vectorEstimator, vocoder };

platform::ml::ScriptedFunction scriptedFunction(Stage stage, std::map<std::string, std::string> parameters = {});

// How many times a model of this id was loaded in this process.
int scriptedLoadCount(const std::string& id);

// What the models saw since the last reset (process-wide).
struct Record {
    int durationCalls = 0;
    // Per duration prediction: "text_ids" and the count of ones in "text_mask".
    std::vector<std::vector<std::int64_t>> textIds;
    std::vector<int> unmasked;
    int encoderCalls = 0;
    std::vector<std::pair<float, float>> steps;  // "current_step", "total_step"
    std::vector<platform::ml::MLShape> estimatorShapes;  // "noisy_latent"
    std::vector<float> firstNoisyLatent;
    std::vector<float> firstLatentMask;
    std::vector<platform::ml::MLShape> vocoderShapes;  // "latent"
    std::vector<float> lastVocoderLatent;
    double predictSeconds = 0;  // spent inside the models' predictions
};
Record record();
void resetRecord();

}  // namespace testsupport::supertonic3

#pragma once

#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Scripted LuxTTS bundles with the models' exact features: the text encoder's
// row for slot s holds the id in s, 100 times; the decoder answers
// v = (target − x) / (1 − t), v = 0 or the `tableVelocity` table; the vocoder
// turns each "mel" column into 512 samples equal to the column's first value / 10.
namespace testsupport::luxtts {

// How an output breaks the interface.
enum class OutputForm {
    normal,
    missing,  // the output is not declared
    float16,
    padded,   // a last dimension wider than read (28 more values per row)
    rank1,
    throws,   // the prediction fails with "scripted failure"
};

enum class Velocity { target, zero, table };

struct Script {
    OutputForm encoder = OutputForm::normal;
    OutputForm decoder = OutputForm::normal;
    OutputForm vocoder = OutputForm::normal;
    Velocity velocity = Velocity::target;
    double target = 0.25;
    // The vocoder returns only this many samples when set above 0.
    std::int64_t vocoderSamples = 0;
};

// The tabled velocity of decoder step `step` (0 … 3) at element i of the frame-major state.
float tableVelocity(int step, std::int64_t index);

platform::ml::ScriptedFunction textEncoder(const Script& script = {}, const std::string& id = "");
platform::ml::ScriptedFunction fmDecoder(const Script& script = {}, const std::string& id = "");
platform::ml::ScriptedFunction vocoder(std::int64_t bucket, const Script& script = {}, const std::string& id = "");

// A vocabulary of "_" (0), " " (1) and the letters a … z (2 …).
std::string tokensText();

// Every required file of the variants below `repository` (the "luxtts" folder);
// each bundle's id is its relative name ("gpu/TextEncoder.mlmodelc", ...).
void writeRepository(const std::filesystem::path& repository, const std::vector<std::string>& variants,
                     const Script& script = {});
// "Norvale/luxtts-coreml" with both variants, tokens.txt and config.json.
HubRepository hubRepository(const Script& script = {});

// How many times a bundle of this id was loaded in this process.
int loadCount(const std::string& id);

// What the scripted models saw since the last reset().
struct Record {
    std::vector<std::int32_t> tokens;
    std::vector<float> encoderMask;
    std::vector<float> t;
    std::vector<float> guidanceScale;
    std::vector<float> decoderMask;                // of the first step
    std::vector<std::vector<float>> x;             // per step, all 1024 × 100 values
    std::vector<float> textCondition;              // of the first step
    std::vector<float> speechCondition;            // of the first step
    std::vector<std::vector<const void*>> arrays;  // per step, the six inputs' storage
    std::vector<float> mel;                        // the vocoder's input, 100 × bucket
    std::int64_t melBucket = 0;
};
Record record();
void reset();

}  // namespace testsupport::luxtts

#pragma once

#include "platform/ml/MLModel.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

// Scripted stand-ins for the seven legacy Kokoro stage models, honouring the
// chain's feature names, element types and shapes. E (acoustic frames) is the
// sum of the "pred_dur" the alignment stage receives; the tail answers 600 * E
// samples of a 220 Hz sine of amplitude 0.5 unless scripted otherwise.
namespace testsupport::dudevarer {

struct StageScript {
    std::string outputType = "float32";  // "float16" or "float32"
    std::string durations;               // postAlbert: comma-separated "duration" values
    double durationPerToken = 0;         // postAlbert: when set, this "duration" for each input token instead
    std::string omitOutput;              // an output the model does not declare
    bool throws = false;                 // the prediction fails
    bool requestsStop = false;           // the prediction requests stopSource().request_stop() first
    double amplitude = 0.5;              // tail: the sine's amplitude
};

// Stage raw value ("albert", ...) to script; a stage not named gets the defaults.
using ChainScript = std::map<std::string, StageScript>;

// Writes the seven bundles into `folder` (named as the stages' bundles) and
// loads them, keyed by stage raw value. Stages in `skip` are left out.
std::map<std::string, std::shared_ptr<const platform::ml::MLModel>> loadChain(
    const std::filesystem::path& folder, const ChainScript& script, const std::vector<std::string>& skip = {});

// The bundle function of one stage (its model registered), for bundles served by a hub.
platform::ml::ScriptedFunction stageFunction(const std::string& stage, const StageScript& script = {});
// The stage's bundle folder name ("KokoroAlbert.mlmodelc", ...).
std::string bundleName(const std::string& stage);

// Stage models made since the last reset().
int stageLoads();
// While held, each stage load waits before it completes until releaseLoads().
void holdLoads();
// Waits until a load is waiting on the hold.
void waitUntilLoadHeld();
void releaseLoads();

// What the scripted stages saw during the runs since the last reset().
struct Record {
    struct Span {
        std::string stage;
        const std::byte* begin;
        const std::byte* end;
    };
    std::vector<std::string> stagesRun;
    std::vector<Span> inputs;
    std::vector<Span> outputs;
    std::vector<float> tailAudio;
};

Record& record();
void reset();
// The source whose stop() a stage scripted with `requestsStop` requests.
std::stop_source& stopSource();

// The tail's sample i.
float sineSample(std::size_t index, double amplitude = 0.5);

}  // namespace testsupport::dudevarer

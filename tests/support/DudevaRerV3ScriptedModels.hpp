#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Scripted stand-ins for every ANE-v3 Kokoro model, declaring the chain's
// feature names, element types and shapes (the runtime rejects anything else)
// and answering shapes true to the chain. E is the sum of "pred_dur"; "F0" is a
// voiced 200 Hz curve of 2E values; the audio answers are 600 * E samples of
// dudevarer::sineSample.
namespace testsupport::dudevarerv3 {

// Per model key ("Albert_32", "PostAlbert", "SourceGenerator", ...), text settings:
// - "outputType": "float16" or "float32" (default) for every output;
// - "omit": an output the model does not declare;
// - "durations" (PostAlbert): comma-separated "duration" values, default one 2 per token;
// - "bertTokens" (Albert_n): positions in "bert_dur" instead of n;
// - "f0Count" (Prosody): "F0" values instead of 2E;
// - "features" (Decoder_n): "float32" answers features in single precision;
// - "form" (SourceGenerator): "default", "ref_s", "weights11N", "weights1N1", "weightsRank1";
// - "answer" (SourceGenerator): "audio" (default), "waveform", "x_pre" or "none";
// - "answer" (Tail): "sine" (default), "nan" or "short";
// - "blocks": "1" makes the model wait in its prediction until release().
using ModelScript = std::map<std::string, std::string>;
using Script = std::map<std::string, ModelScript>;

struct Layout {
    std::vector<std::int64_t> albertBuckets{32, 64};
    std::vector<std::int64_t> decoderBuckets{120, 200};
    bool packages = false;  // packages instead of compiled bundles
};

struct Folders {
    std::filesystem::path base;
    std::filesystem::path fast;
    std::filesystem::path decoder;
};

// The three model folders under `root` with "fast/native-source.json".
Folders writeModels(const std::filesystem::path& root, const Script& script = {}, const Layout& layout = {});
// One model as a bundle or package named `stem` in `directory`.
void writeModel(const std::filesystem::path& directory, const std::string& stem, const std::string& key,
                const ModelScript& script = {}, bool package = false);

// One prediction as the scripted model saw it.
struct Call {
    struct Input {
        std::string type;  // "Float16", "Float32", "Int32"
        std::vector<std::int64_t> shape;
        std::vector<float> values;
    };
    std::string model;
    std::map<std::string, Input> inputs;
};

struct Log {
    std::vector<Call> calls;
    std::vector<std::string> events;  // "enter Key" and "exit Key", in order
    std::vector<float> audio;         // the last audio answer
};

Log log();
// Clears the log; whether the models keep one stays as set.
void reset();
// On by default. Off, the models log nothing and copy of their inputs only the
// values their answers read, so a heap measurement sees the engine's memory and
// the models' answers alone.
void keepLog(bool keep);
// Waits until a blocking model has entered its prediction; release() lets it go on.
void waitUntilBlocked();
void release();

}  // namespace testsupport::dudevarerv3

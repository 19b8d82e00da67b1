#pragma once

#include "platform/ml/ScriptedModel.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A scripted streaming Sortformer model ("SortformerScriptedStreaming") that
// hears the voices of a SyntheticConversation by their carriers.
//
// Inputs as the model set fills them: "chunk" float32 [1, chunkMelFrames, 128],
// "chunk_lengths", "spkcache_lengths", "fifo_lengths" int32 [1], "spkcache"
// float32 [1, spkcacheLen, 512] and "fifo" float32 [1, fifoLen, 512].
//
// A valid mel frame belongs to the speaker whose carrier band is loudest,
// when that band is above silence; a model frame (8 mel frames, the last one
// possibly shorter) to the speaker of most of its frames, when that is at
// least half of them. Its embedding row is the unit vector of that speaker
// (dimension = speaker), zeros for silence; "chunk_pre_encoder_lengths_out"
// is the count of model frames. "speaker_preds_out" [1, spkcacheLen + fifoLen
// + chunkMelFrames / 8, 4] holds one row per valid cache, FIFO and chunk row,
// packed in that order: 0.95 in the row's slot, 0 elsewhere. Slots number the
// speakers by first appearance among those rows (a fifth speaker gets none),
// and a cache or FIFO row's speaker is its embedding's largest dimension.
namespace testsupport {

struct SortformerScriptedOptions {
    std::int64_t chunkMelFrames = 112;
    std::int64_t fifoLen = 40;
    std::int64_t spkcacheLen = 188;
    bool plainNames = false;    // outputs without "_out"
    // "chunk_pre_encoder_lengths_out" unusable (float32, the runtime has no empty
    // arrays) beside a good "chunk_pre_encoder_lengths".
    bool unusableLengths = false;
    bool float16Embeddings = false;
    std::string omit;  // an output left out
    // Creator metadata; a key absent from the map is left out.
    std::map<std::string, std::string> geometry{{"chunk_len", "6"},
                                                {"chunk_left_context", "1"},
                                                {"chunk_right_context", "7"},
                                                {"fifo_len", "40"},
                                                {"spkcache_len", "188"}};
    std::int64_t failAtCall = 0;  // the 1-based step that throws
    bool gatedLoad = false;       // loading waits for releaseSortformerLoad()
    std::string log;              // steps counted under this name
    std::optional<std::int64_t> chunkLengthOverride;  // reported instead of the model frames
};

// The offline model ("SortformerScriptedOffline"): "mel" float32 [1, 128, 3072]
// band-major and "mel_length" int32 [1] in, "speaker_preds" float32 [1, 384, 4]
// out. An output frame sounds every speaker whose carrier band is above
// silence, and near the loudest band, in at least half of its valid mel frames; speakers are numbered by
// first appearance in the window, then the slots are permuted by one of the
// 24 permutations chosen from the window's first frame, so that neighbouring
// windows disagree. Frames past the valid ones are 0.
struct OfflineSortformerScriptedOptions {
    std::string predsName = "speaker_preds";
    std::string predsType = "float32";  // or "int32"
    std::int64_t predsFrames = 384;
    // Instead of voices: every valid frame gives slot 0 the value 0.1 × the call's number (1, 2, ...).
    bool countingCalls = false;
};

// What the offline model was given in each call since the last take: the
// valid mel frames and the window's first mel frame (frame-major).
struct OfflineSortformerCall {
    std::int64_t melLength;
    std::vector<float> firstFrame;
};
std::vector<OfflineSortformerCall> takeOfflineSortformerCalls();

void registerSortformerScriptedModels();
platform::ml::ScriptedFunction offlineSortformerFunction(const OfflineSortformerScriptedOptions& options = {});
// The slot order the offline model applies to a window beginning with this mel frame (frame-major).
std::vector<int> offlineSortformerPermutation(const float* firstMelFrame);
platform::ml::ScriptedFunction sortformerStreamingFunction(const SortformerScriptedOptions& options = {});
// The model as the bundle "<folder>/<name>.mlmodelc".
std::filesystem::path writeSortformerBundle(const std::filesystem::path& folder,
                                            const SortformerScriptedOptions& options = {},
                                            const std::string& name = "Sortformer_v2.1");

// Gated loads wait until released; waitForSortformerLoad() blocks until one waits.
void waitForSortformerLoad();
void releaseSortformerLoad();

// The speaker a mel frame sounds, as the scripted model reads it.
std::optional<int> sortformerFrameSpeaker(const float* melFrame);

}  // namespace testsupport

#pragma once

#include "engine/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <filesystem>
#include <string>
#include <vector>

// Scripted Nemotron 3 graphs that make their inputs visible in their outputs.
//
// Monolithic "Nemotron3ScriptedMono": the six monolithic inputs; packed row r
// of "speaker_preds" is the first 8 values of the r-th valid cache row, FIFO
// row or chunk row (chunk row u: mel frame 8u), zero after the valid rows;
// "speaker_preds_10ms" repeats every row 8 times; embedding row u of
// "chunk_pre_encode_embs" is mel frames 8u ... 8u + 3 side by side.
// Split "Nemotron3ScriptedSplit": "packed", "attn_bias", "output_mask"; row r
// of "speaker_preds" is packed[r][0 ... 5], attn_bias[r] and output_mask[r].
//
// Voices "Nemotron3ScriptedVoices" (monolithic): hears the voices of a
// testsupport::SyntheticConversation. The pre-encoder embedding of an encoder
// frame is the unit vector over the voices loud in at least half of its 8 mel
// frames (zeros for silence). Every valid packed row (cache, FIFO, chunk)
// holds the voices of its embedding; voices take slots by first appearance
// among those rows, so slots stay stable while the cache keeps every voice.
// A row scores 0.95 in its voices' slots and 0.02 elsewhere.
namespace nemotron3test {

struct ScriptedOptions {
    std::string type = "float32";  // of every output, or "float16"
    bool embeddings = true;        // false: no "chunk_pre_encode_embs"
    bool refusesBackings = false;  // "speaker_preds_10ms" comes one row longer than declared
    bool shortPredictions = false;  // "speaker_preds" comes one row shorter than declared
    int failAtFifoLength = -1;     // the monolithic step throws when "fifo_lengths" holds this
};

platform::ml::ScriptedFunction monolithicFunction(const tessaro::Nemotron3Config& config,
                                                  const ScriptedOptions& options = {});
platform::ml::ScriptedFunction voicesFunction(const tessaro::Nemotron3Config& config, int voices);
platform::ml::ScriptedFunction splitFunction(const tessaro::Nemotron3Config& config,
                                             const ScriptedOptions& options = {});

// Little-endian float files.
std::string floatBytes(const std::vector<float>& values);
// The test's known projection: row k, column d = ((7k + 3d) mod 11 - 5) / 8.
std::vector<float> knownProjection();
// Writes the model and the weight files of `config` into `folder`.
void writeModelFolder(const std::filesystem::path& folder, const tessaro::Nemotron3Config& config,
                      const ScriptedOptions& options = {});

}  // namespace nemotron3test

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A scripted English grapheme-to-phoneme encoder and decoder with the real
// models' inputs and outputs, written as bundles into the synthesis cache's
// "Models/kokoro" folder and loaded through the bundle road.
//
// Encoder "G2PScriptedEncoder": in "input_ids" int32 [1, L]; out
// "encoder_hidden_states" float32 [1, L, 1] holding the ids.
//
// Decoder "G2PScriptedDecoder": in "decoder_input_ids" int32 [1, n], the hidden
// states, "position_ids" int32 [1, n] and "causal_mask" float32 [1, n, n], both
// checked (a wrong one fails the prediction); out "logits" [1, n, V]. Row i
// scores the token that follows the first i + 1 ids: the script's entry for that
// prefix, else in echo mode the encoder id after the prefix (so a word comes back
// as its grapheme ids), else `otherwise`. The chosen token scores 1, the others 0.
namespace testsupport {

struct G2PScriptedOptions {
    // Decoder prefix (its ids so far, start id first) → the token that follows.
    std::map<std::vector<std::int32_t>, std::int32_t> script{};
    bool echo = false;
    std::int32_t otherwise = 2;  // the end id of the default vocabulary
    std::int64_t vocabularySize = 64;
    std::string logitsType = "float32";  // or "float16"
    std::string logitsName = "logits";
    std::string hiddenStatesName = "encoder_hidden_states";
    std::vector<std::int64_t> tiedWith{};  // indices that score as high as the chosen token
    bool nanScores = false;              // every token but the chosen one scores NaN
    bool encoderFails = false;
    bool decoderFails = false;
};

void registerG2PScriptedModels();

// The folder the English G2P model reads under a cache home.
std::filesystem::path g2pModelFolder(const std::filesystem::path& cacheHome);

// Writes "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc" into `folder`.
void writeG2PScriptedBundles(const std::filesystem::path& folder, const G2PScriptedOptions& options = {});

// Models of either kind made since the process started.
int g2pScriptedEncoderLoads();
int g2pScriptedDecoderLoads();

}  // namespace testsupport

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A scripted byte-level multilingual grapheme-to-phoneme encoder and decoder with
// the real models' inputs and outputs, written as bundles into the synthesis
// cache's "Models/kokoro" folder and loaded through the bundle road.
//
// Encoder "MultilingualG2PScriptedEncoder": in "input_ids" and "attention_mask",
// int32 [1, L], the mask all ones (else the prediction fails); out
// "last_hidden_state" float32 [1, L, 1] holding 1000 + each id.
//
// Decoder "MultilingualG2PScriptedDecoder": in "decoder_input_ids" int32 [1, n],
// "encoder_hidden_states" and "encoder_attention_mask", which must be the
// encoder's output and mask for the same L (else the prediction fails); out
// "logits" [1, n, V]. It reads the input text back from the hidden states and
// emits the answer scripted for it (or, unscripted, the bytes after "<code>: "),
// one id per step, then the end id 1 unless `neverEnds`. The chosen id scores 1,
// the others 0.
namespace testsupport {

struct MultilingualG2PScriptedOptions {
    // Input text ("<fra>: " + word) → the ids to emit before the end id.
    std::map<std::string, std::vector<std::int32_t>> answers{};
    bool neverEnds = false;  // after the answer, the id of "a" forever
    std::int64_t vocabularySize = 300;
    std::string logitsType = "float32";  // or "float16"
    bool encoderFails = false;
    bool decoderFails = false;
};

void registerMultilingualG2PScriptedModels();

// Writes "MultilingualG2PEncoder.mlmodelc" and "MultilingualG2PDecoder.mlmodelc"
// into `folder`; `brokenDecoder` writes a decoder bundle that fails to load.
void writeMultilingualG2PScriptedBundles(const std::filesystem::path& folder,
                                         const MultilingualG2PScriptedOptions& options = {},
                                         bool brokenDecoder = false);

// The byte ids of a text, each byte + 3.
std::vector<std::int32_t> multilingualByteIds(const std::string& text);

// Models of either kind made since the process started, and the input length of
// the latest encoder prediction.
int multilingualG2PEncoderLoads();
int multilingualG2PDecoderLoads();
std::int64_t multilingualG2PLastInputLength();

}  // namespace testsupport

#pragma once

#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include <optional>
#include <vector>

namespace tessaro {

// The raw tensors of a language pack's "constants_bin" folder.
struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // 32 values
    std::vector<float> textEmbedTable;  // rows of 1024 values, row i for token i
    SentencePieceTokenizer tokenizer;
    // 1024 values; absent in packs that predate cloned-voice prefill.
    std::optional<std::vector<float>> bosBeforeVoice;
};

}  // namespace tessaro

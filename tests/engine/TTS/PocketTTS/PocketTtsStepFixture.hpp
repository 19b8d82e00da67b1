#pragma once

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "tests/support/PocketTtsCharacterTokenizer.hpp"

#include <functional>
#include <string>

// The feature names of the scripted PocketTTS step models, a tokenizer whose
// counts are easy to work out, and the error text of a call.
namespace tessaro::pocket_tts_steps {

inline PocketTtsLayerKeys layerKeys(int layers, bool split, bool flowLm) {
    PocketTtsLayerKeys keys;
    if (split) keys.vCacheKeys.emplace();
    for (int layer = 0; layer < layers; ++layer) {
        const std::string index = std::to_string(layer);
        keys.cacheKeys.push_back((split ? "new_k_cache" : "new_cache") + index);
        if (split) keys.vCacheKeys->push_back("new_v_cache" + index);
        keys.positionKeys.push_back("new_position" + index);
    }
    if (flowLm) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "eos_logit";
    }
    return keys;
}

inline PocketTtsMimiKeys mimiKeys() {
    return {"audio", {{"frame", "frame_next"}, {"sum", "sum_next"}}, {{"frame", {1}}, {"sum", {1, 32}}}};
}

// One token per character and one for the leading "▁": a text's token count is
// 1 + its length in characters (0 for the empty text).
inline const SentencePieceTokenizer& characterTokenizer() {
    static const SentencePieceTokenizer tokenizer(testsupport::pocket_tts::characterTokenizerModel());
    return tokenizer;
}

// The description of the PocketTTS error the body throws; "no error" when it returns.
inline std::string failureText(const std::function<void()>& body) {
    try {
        body();
    } catch (const PocketTTSError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace tessaro::pocket_tts_steps

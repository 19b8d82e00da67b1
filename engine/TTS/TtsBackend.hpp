#pragma once

namespace tessaro {

// The engine's speech synthesis back ends.
enum class TtsBackend {
    pocketTts,
    dudevaRer,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    inflect,
    chatterbox,
    chatterboxNano,
    duravuv,
};

}  // namespace tessaro

#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro {

// A shipped voice's precomputed flow-LM cache.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        // Keys then values, each [cacheSeqLen, 16, 64].
        std::vector<float> cache;
        // The layer's position counter after the voice.
        std::int64_t offset = 0;
        bool operator==(const LayerCache&) const = default;
    };

    std::vector<LayerCache> layers;  // in layer order
    std::int64_t cacheSeqLen = 0;
    bool operator==(const PocketTtsVoiceCacheSnapshot&) const = default;
};

// A voice: conditioning rows of a cloned voice, or the cache of a shipped one.
struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;  // promptLength rows of 1024 values
    std::int64_t promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
    bool operator==(const PocketTtsVoiceData&) const = default;
};

}  // namespace tessaro

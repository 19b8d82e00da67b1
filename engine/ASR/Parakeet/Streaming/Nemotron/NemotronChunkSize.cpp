/*
 * Maps each English Nemotron streaming chunk length to its millisecond value, its model repository
 * and its folder name, and maps milliseconds back to a size. The reverse lookup walks the list
 * from allNemotronChunkSizes, so a new enum member is found only once it is also added to that
 * array.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

namespace tessaro {

int rawValue(NemotronChunkSize size) { return static_cast<int>(size); }

std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(int value) {
    // This is a linear scan over the three sizes, so 1000 or any other unlisted value gives
    // nullopt.
    for (NemotronChunkSize size : allNemotronChunkSizes()) {
        if (rawValue(size) == value) return size;
    }
    return std::nullopt;
}

const std::array<NemotronChunkSize, 3>& allNemotronChunkSizes() {
    // Listed longest first, and callers that iterate all sizes see this order.
    static constexpr std::array<NemotronChunkSize, 3> sizes{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                            NemotronChunkSize::ms560};
    return sizes;
}

Repo repo(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
        case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    // Reached only for a value cast into the enum outside its three members; such a value gets the
    // 2240 ms repository.
    return Repo::nemotronStreaming2240;
}

// For example, 560 gives "nemotron_coreml_560ms".
std::string subdirectory(NemotronChunkSize size) { return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms"; }

}  // namespace tessaro

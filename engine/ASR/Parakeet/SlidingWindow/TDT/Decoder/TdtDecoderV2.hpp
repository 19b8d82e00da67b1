#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"

namespace tessaro {

class TdtDecoderV2 {
public:
    static constexpr std::int64_t v2BlankId = 1024;

    // The settings with blank id 1024, rebuilt through ASRConfig's initialiser
    // (so its clamps apply again); unchanged when the blank id is already 1024.
    static ASRConfig adaptConfigForV2(const ASRConfig& config);
};

}  // namespace tessaro

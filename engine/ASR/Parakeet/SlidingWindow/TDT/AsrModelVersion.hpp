#pragma once

namespace tessaro {

// The batch Parakeet model versions, in this order.
enum class AsrModelVersion { v2, v3, redux, ultra, phonon2, tdtCtc110m, tdtJa };

// v3, redux, ultra and phonon2.
bool isV3Family(AsrModelVersion version);

}  // namespace tessaro

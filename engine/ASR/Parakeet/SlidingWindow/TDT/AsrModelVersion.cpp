#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"

namespace tessaro {

bool isV3Family(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v3:
        case AsrModelVersion::redux:
        case AsrModelVersion::ultra:
        case AsrModelVersion::phonon2: return true;
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m:
        case AsrModelVersion::tdtJa: return false;
    }
    return false;
}

}  // namespace tessaro

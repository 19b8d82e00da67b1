/*
 * Maps each AsrModelVersion to its fixed properties: v3-family membership, its case name, the
 * blank token id, the decoder layer count, the encoder width, whether the encoder is fused, and
 * the hub repository. Each property is a switch or a single comparison over the enum. The returns
 * after the switches cover values outside the listed enumerators; all of them except isV3Family
 * give v3's answer.
 */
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
    // A value outside the listed enumerators is not counted as v3 family here, although the other
    // fallbacks in this file use v3's values.
    return false;
}

std::string_view caseName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return "v2";
        case AsrModelVersion::v3: return "v3";
        case AsrModelVersion::redux: return "redux";
        case AsrModelVersion::ultra: return "ultra";
        case AsrModelVersion::phonon2: return "phonon2";
        case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
        case AsrModelVersion::tdtJa: return "tdtJa";
    }
    return "v3";
}

// Loading requires the vocabulary to hold every id from 0 up to this value, so this also sets the
// smallest vocabulary a version accepts.
std::int64_t blankId(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m: return 1024;
        case AsrModelVersion::tdtJa: return 3072;
        case AsrModelVersion::v3:
        case AsrModelVersion::redux:
        case AsrModelVersion::ultra:
        case AsrModelVersion::phonon2: return 8192;
    }
    return 8192;
}

// tdtCtc110m is the only version that differs here and in the next two functions: it has one
// layer, a 512 width and a fused encoder.
std::int64_t decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }

std::int64_t encoderHiddenSize(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 512 : 1024; }

bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

Repo repository(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return Repo::parakeetV2;
        case AsrModelVersion::v3: return Repo::parakeetV3;
        case AsrModelVersion::redux: return Repo::parakeetRedux;
        case AsrModelVersion::ultra: return Repo::parakeetUltra;
        case AsrModelVersion::phonon2: return Repo::phonon2;
        case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
        case AsrModelVersion::tdtJa: return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

}  // namespace tessaro

#pragma once

#include "engine/Repo.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace tessaro {

// The batch Parakeet model versions, in this order.
enum class AsrModelVersion { v2, v3, redux, ultra, phonon2, tdtCtc110m, tdtJa };

inline constexpr std::array<AsrModelVersion, 7> allAsrModelVersions{
    AsrModelVersion::v2,    AsrModelVersion::v3,         AsrModelVersion::redux, AsrModelVersion::ultra,
    AsrModelVersion::phonon2, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa};

// v3, redux, ultra and phonon2.
bool isV3Family(AsrModelVersion version);

// The case's name as written in code ("v2", "tdtCtc110m", ...).
std::string_view caseName(AsrModelVersion version);
// The TDT blank token; the vocabulary holds every id below it.
std::int64_t blankId(AsrModelVersion version);
// LSTM layers of the prediction network.
std::int64_t decoderLayers(AsrModelVersion version);
// Width of one encoder frame.
std::int64_t encoderHiddenSize(AsrModelVersion version);
// The preprocessor model also encodes; the set has no encoder model.
bool hasFusedEncoder(AsrModelVersion version);
// The hub repository the version is downloaded from and cached under.
Repo repository(AsrModelVersion version);

}  // namespace tessaro

#pragma once

#include "engine/Repo.hpp"

#include <array>
#include <optional>
#include <string>

namespace tessaro {

// The chunk lengths, in ms, the English Nemotron streaming model comes in.
enum class NemotronChunkSize { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

int rawValue(NemotronChunkSize size);
// Exactly 2240, 1120 or 560.
std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(int value);
const std::array<NemotronChunkSize, 3>& allNemotronChunkSizes();
Repo repo(NemotronChunkSize size);
// The size's folder in the hub repository: "nemotron_coreml_<ms>ms".
std::string subdirectory(NemotronChunkSize size);

}  // namespace tessaro

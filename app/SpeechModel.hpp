#pragma once

#include "app/Domain.hpp"
#include "engine/Repo.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace quenly {

// The user's choice of speech model, stored by its raw value.
enum class SpeechModel { v3, ultra };

// The engine's batch model versions that the application loads; the engine adapter maps
// them onto the engine's own enumeration.
enum class AsrModelVersion { v3, ultra };

template <>
struct RawValues<SpeechModel> {
    static constexpr SpeechModel defaultValue = SpeechModel::v3;
    static constexpr std::array<std::pair<SpeechModel, std::string_view>, 2> table{{
        {SpeechModel::v3, "v3"},
        {SpeechModel::ultra, "ultra"},
    }};
    static constexpr std::array<SpeechModel, 2> cases{SpeechModel::v3, SpeechModel::ultra};
};

// The name the settings page shows.
std::string_view displayName(SpeechModel model);

AsrModelVersion modelVersion(SpeechModel model);

// The engine repository whose folder holds the model set.
tessaro::Repo repository(SpeechModel model);

}  // namespace quenly

#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// The seven stages of the legacy Kokoro chain, in running order.
enum class DudevaRerStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

inline constexpr std::array<DudevaRerStage, 7> allDudevaRerStages{
    DudevaRerStage::albert, DudevaRerStage::postAlbert, DudevaRerStage::alignment, DudevaRerStage::prosody,
    DudevaRerStage::noise,  DudevaRerStage::vocoder,    DudevaRerStage::tail};

std::string_view rawValue(DudevaRerStage stage);
// Exactly the case names, case-sensitive.
std::optional<DudevaRerStage> dudevaRerStageFromRawValue(std::string_view text);
// The stage's compiled model in the variant's model folder.
std::string_view bundleName(DudevaRerStage stage);

}  // namespace tessaro

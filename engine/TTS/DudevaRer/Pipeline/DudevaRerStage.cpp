/*
 * Translates each stage of the legacy chain to its text name and to its compiled model's bundle
 * name, and parses a text name back to a stage by trying every stage in running order.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerStage.hpp"

#include "engine/ModelNames.hpp"

namespace tessaro {

std::string_view rawValue(DudevaRerStage stage) {
    switch (stage) {
        case DudevaRerStage::albert: return "albert";
        case DudevaRerStage::postAlbert: return "postAlbert";
        case DudevaRerStage::alignment: return "alignment";
        case DudevaRerStage::prosody: return "prosody";
        case DudevaRerStage::noise: return "noise";
        case DudevaRerStage::vocoder: return "vocoder";
        case DudevaRerStage::tail: return "tail";
    }
    // Reached only for a value outside the seven enumerators; it yields the first stage's name
    // instead of falling off the end of the function.
    return "albert";
}

std::optional<DudevaRerStage> dudevaRerStageFromRawValue(std::string_view text) {
    for (DudevaRerStage stage : allDudevaRerStages) {
        // Matches only the exact spelling rawValue gives, so "Albert" comes back as nullopt.
        if (rawValue(stage) == text) return stage;
    }
    return std::nullopt;
}

std::string_view bundleName(DudevaRerStage stage) {
    switch (stage) {
        case DudevaRerStage::albert: return ModelNames::DudevaRer::albert;
        case DudevaRerStage::postAlbert: return ModelNames::DudevaRer::postAlbert;
        case DudevaRerStage::alignment: return ModelNames::DudevaRer::alignment;
        case DudevaRerStage::prosody: return ModelNames::DudevaRer::prosody;
        case DudevaRerStage::noise: return ModelNames::DudevaRer::noise;
        case DudevaRerStage::vocoder: return ModelNames::DudevaRer::vocoder;
        case DudevaRerStage::tail: return ModelNames::DudevaRer::tail;
    }
    // Same fallback as rawValue: a value outside the enumerators gets the first stage's bundle.
    return ModelNames::DudevaRer::albert;
}

}  // namespace tessaro

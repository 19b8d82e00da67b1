/*
 * Maps each dictation phase to a status-item symbol name and a title, then forms the label by
 * prefixing the title.
 */
#include "app/StatusItemPresentation.hpp"

namespace quenly {

namespace {

// Each phase but error has a fixed pair of strings; an error takes its title from the phase's own
// message.
std::pair<std::string, std::string> symbolAndTitle(const DictationPhase& phase) {
    using Kind = DictationPhase::Kind;
    switch (phase.kind()) {
        case Kind::preparing:
            return {"arrow.down.circle", "Preparing Parakeet"};
        case Kind::ready:
            return {"waveform.circle.fill", "Ready"};
        case Kind::recording:
            return {"mic.circle.fill", "Listening"};
        case Kind::transcribing:
            return {"waveform.circle", "Transcribing"};
        case Kind::inserted:
            return {"waveform.circle.fill", "Inserted"};
        case Kind::copied:
            return {"waveform.circle.fill", "Copied"};
        case Kind::noteSaved:
            return {"waveform.circle.fill", "Saved to Notes"};
        case Kind::cancelled:
            return {"waveform.circle.fill", "Cancelled"};
        case Kind::error:
            return {"exclamationmark.circle.fill", phase.message()};
    }
    // Reached only for a kind outside the listed cases; both strings are then empty, so forPhase
    // yields the label "Vellora: " with nothing after it.
    return {};
}

}  // namespace

StatusItemPresentation StatusItemPresentation::forPhase(const DictationPhase& phase) {
    auto [symbol, title] = symbolAndTitle(phase);
    std::string label = "Vellora: " + title;
    return {std::move(symbol), std::move(title), std::move(label)};
}

}  // namespace quenly

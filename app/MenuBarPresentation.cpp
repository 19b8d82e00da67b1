/*
 * Chooses the menu-bar panel's header title and attention line, and builds the accessibility
 * labels of recent transcripts. stateSentence checks its rules in a fixed order: an error phase, a
 * failed model, missing microphone access, missing accessibility access, then the preparation
 * stage. So an error message hides a missing permission, and a failed model hides both permission
 * messages.
 */
#include "app/MenuBarPresentation.hpp"

#include "platform/text/UnicodeText.hpp"

namespace quenly {

std::string_view MenuBarPresentation::headerState(const DictationPhase& phase) {
    using Kind = DictationPhase::Kind;
    switch (phase.kind()) {
        case Kind::preparing:
            return "Preparing Parakeet";
        case Kind::ready:
            return "Ready";
        case Kind::recording:
            return "Listening";
        case Kind::transcribing:
            return "Transcribing";
        case Kind::inserted:
            return "Inserted";
        case Kind::copied:
            return "Copied";
        case Kind::noteSaved:
            return "Saved to Notes";
        case Kind::cancelled:
            return "Cancelled";
        case Kind::error:
            return "Needs attention";
    }
    // Reached only for a kind outside the enumeration.
    return {};
}

std::optional<std::string> MenuBarPresentation::stateSentence(const DictationPhase& phase,
                                                              const ModelPreparationStage& preparation,
                                                              bool microphoneIsAuthorized,
                                                              bool accessibilityIsAuthorized,
                                                              const std::optional<std::string>& statusMessage) {
    using Stage = ModelPreparationStage::Kind;
    if (phase.kind() == DictationPhase::Kind::error) return phase.message();
    if (preparation.kind() == Stage::failed) return "The speech model is unavailable. Retry it in Settings.";
    if (!microphoneIsAuthorized) return "Microphone access is needed. Allow it in Settings.";
    if (!accessibilityIsAuthorized) return "Accessibility access is needed to insert transcriptions.";
    switch (preparation.kind()) {
        case Stage::downloading:
            return "Downloading the model";
        case Stage::ready:
            // Once the model is ready, a present but empty status message counts as nothing to
            // say.
            if (statusMessage && !statusMessage->empty()) return statusMessage;
            return std::nullopt;
        case Stage::contactingSource:
            return "Contacting the model source";
        case Stage::optimizing:
            return "Optimising the model for this computer";
        case Stage::failed:
            // failed already returned above, so this case only ends the switch.
            break;
    }
    return std::nullopt;
}

std::string MenuBarPresentation::pasteLabel(std::string_view transcript) {
    constexpr std::size_t shownCharacters = 80;
    const auto boundaries = platform::text::UnicodeText::graphemeBoundaries(transcript);
    // With more than 80 boundaries, the cut is made at boundaries[80], so it never splits a
    // user-perceived character. With 80 or fewer, the whole transcript is kept.
    const std::size_t end = boundaries.size() > shownCharacters ? boundaries[shownCharacters] : transcript.size();
    return "Paste transcription: " + std::string(transcript.substr(0, end));
}

}  // namespace quenly

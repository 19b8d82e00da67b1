#pragma once

#include "app/Domain.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quenly {

class MenuBarPresentation {
public:
    // The title of the menu-bar panel's header for a phase.
    static std::string_view headerState(const DictationPhase& phase);
    // The line under the header that says what needs attention; the first rule that applies
    // wins, and nothing is said while all is well.
    static std::optional<std::string> stateSentence(const DictationPhase& phase,
                                                    const ModelPreparationStage& preparation,
                                                    bool microphoneIsAuthorized, bool accessibilityIsAuthorized,
                                                    const std::optional<std::string>& statusMessage);
    // A recent transcript's accessibility label: its first 80 user-perceived characters.
    static std::string pasteLabel(std::string_view transcript);
};

}  // namespace quenly

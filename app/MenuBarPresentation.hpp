#pragma once

#include "app/Domain.hpp"

#include <string_view>

namespace quenly {

class MenuBarPresentation {
public:
    // The title of the menu-bar panel's header for a phase.
    static std::string_view headerState(const DictationPhase& phase);
};

}  // namespace quenly

#pragma once

#include "platform/ui/ScreenProvider.hpp"

namespace platform::ui {

// Qt's screens in their order, the primary one as the main screen.
class QtScreenProvider final : public ScreenProvider {
public:
    std::vector<Screen> screens() const override;
    std::optional<Screen> mainScreen() const override;
};

}  // namespace platform::ui

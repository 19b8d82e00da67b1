#pragma once

#include "platform/ui/PanelEventSources.hpp"

namespace platform::ui {

// The application's own events through an application event filter, and its state changes.
// Presses in other applications are not heard.
class QtPanelEventSources final : public PanelEventSources {
public:
    runtime::Subscription monitorLocal(std::function<void()> onEscape, std::function<void(Point)> onPress) override;
    runtime::Subscription monitorGlobalPresses(std::function<void(Point)> onPress) override;
    runtime::Subscription observeResignActive(std::function<void()> onResign) override;
};

}  // namespace platform::ui

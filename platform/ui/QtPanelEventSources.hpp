#pragma once

#include "platform/ui/PanelEventSources.hpp"

namespace platform::ui {

// The application's own events through an application event filter, its state changes, and
// presses anywhere through an X connection of their own (none without X).
class QtPanelEventSources final : public PanelEventSources {
public:
    runtime::Subscription monitorLocal(std::function<void()> onEscape, std::function<void(Point)> onPress) override;
    runtime::Subscription monitorGlobalPresses(std::function<void(Point)> onPress) override;
    runtime::Subscription observeResignActive(std::function<void()> onResign) override;
};

}  // namespace platform::ui

#pragma once

#include "platform/runtime/Subscription.hpp"
#include "platform/ui/ScreenGeometry.hpp"

#include <functional>

namespace platform::ui {

// What can dismiss a panel, heard only while the returned subscriptions live. Every event
// passes on to its receiver unchanged. Main thread.
class PanelEventSources {
public:
    virtual ~PanelEventSources() = default;

    // Presses addressed to this application: Escape (automatic repeats aside) and mouse
    // buttons, the latter with the pointer's place.
    virtual runtime::Subscription monitorLocal(std::function<void()> onEscape, std::function<void(Point)> onPress) = 0;
    // Left and right mouse buttons pressed anywhere, with the pointer's place at arrival; called
    // on the main thread. Hears nothing where the display cannot tell.
    virtual runtime::Subscription monitorGlobalPresses(std::function<void(Point)> onPress) = 0;
    // The application stopped being the active one.
    virtual runtime::Subscription observeResignActive(std::function<void()> onResign) = 0;
};

}  // namespace platform::ui

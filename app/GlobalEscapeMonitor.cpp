/*
 * Opens a keyboard tap of its own and forwards only key-down events with the wanted code that are
 * not repeats. The returned subscription owns the tap and disconnects it when it ends.
 */
#include "app/GlobalEscapeMonitor.hpp"

#include "platform/input/X11KeyboardTap.hpp"

#include <memory>

namespace quenly {

platform::runtime::Subscription GlobalEscapeMonitor::start(platform::runtime::MainExecutor& executor,
                                                           std::function<void()> onEscape) {
    auto tap = std::make_shared<platform::input::X11KeyboardTap>(executor);
    const bool watching = tap->connect([onEscape = std::move(onEscape)](const platform::input::KeyEvent& event) {
        if (event.type == platform::input::KeyEvent::Type::keyDown && event.keyCode == 53 && !event.isRepeat) onEscape();
    });
    if (!watching) return {};
    return platform::runtime::Subscription([tap] { tap->disconnect(); });
}

}  // namespace quenly

/*
 * Reports and toggles the autostart entry, asking the locator for the executable on each call
 * rather than once.
 */
#include "app/SystemLoginItemService.hpp"

#include "platform/system/RunningExecutable.hpp"

#include <stdexcept>

namespace quenly {

SystemLoginItemService::SystemLoginItemService(ExecutableLocator executable)
    : executable_(executable ? std::move(executable) : platform::system::RunningExecutable::path) {}

LoginItemState SystemLoginItemService::state() const {
    // Without a path the entry is not consulted at all.
    if (!executable_()) return LoginItemState::unavailable;
    return entry_.isEnabled() ? LoginItemState::enabled : LoginItemState::disabled;
}

void SystemLoginItemService::registerItem() {
    const auto executable = executable_();
    if (!executable) throw std::runtime_error("The program file of Vellora cannot be found.");
    entry_.enable(*executable);
}

void SystemLoginItemService::unregisterItem() { entry_.disable(); }

}  // namespace quenly

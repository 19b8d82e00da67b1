#pragma once

#include "app/LoginItemService.hpp"
#include "platform/system/AutostartEntry.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace quenly {

// Opening at login through the desktop's autostart entry "quenly.desktop", which runs
// the executable of this process. Without a findable executable it is unavailable;
// approval and registration states do not occur here.
class SystemLoginItemService final : public LoginItemService {
public:
    using ExecutableLocator = std::function<std::optional<std::filesystem::path>()>;

    // Without a locator, the running executable.
    explicit SystemLoginItemService(ExecutableLocator executable = {});

    LoginItemState state() const override;
    void registerItem() override;
    void unregisterItem() override;

private:
    ExecutableLocator executable_;
    platform::system::AutostartEntry entry_{"quenly.desktop", "Vellora"};
};

}  // namespace quenly

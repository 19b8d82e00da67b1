#pragma once

#include "platform/runtime/Subscription.hpp"

#include <functional>
#include <optional>

namespace quenly {

// A software-update framework's standard updater, with its own interface for an update.
// The product has none on Linux; the update controller is written against this seam.
class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;

    // Throws when the updater cannot start.
    virtual void start() = 0;
    virtual bool canCheckForUpdates() const = 0;
    // The handler may run on any thread; nullopt is a change that carries no new value.
    virtual platform::runtime::Subscription observeCanCheckForUpdates(std::function<void(std::optional<bool>)> handler) = 0;
    // A check the user asked for, shown in the updater's own interface.
    virtual void checkForUpdates() = 0;
};

}  // namespace quenly

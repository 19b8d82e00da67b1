#pragma once

#include "platform/system/SystemEvents.hpp"

#include <memory>
#include <optional>
#include <string>

namespace platform::system {

// SystemEvents from logind on the system bus: PrepareForSleep of the manager, and Lock,
// Unlock and the Active property of this process's session. Without a system bus (logged
// once) or without a session, the missing events simply never come. Main thread only, with
// a Qt application running.
class LogindSystemEvents final : public SystemEvents {
public:
    // On the system bus, or on the bus at `busAddress` when one is given.
    explicit LogindSystemEvents(std::optional<std::string> busAddress = std::nullopt);
    ~LogindSystemEvents() override;
    LogindSystemEvents(const LogindSystemEvents&) = delete;
    LogindSystemEvents& operator=(const LogindSystemEvents&) = delete;

    runtime::Subscription observe(Handler handler) override;

private:
    class Listener;
    std::shared_ptr<Listener> listener_;
};

}  // namespace platform::system

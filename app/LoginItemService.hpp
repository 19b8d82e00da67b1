#pragma once

namespace quenly {

enum class LoginItemState { enabled, disabled, requiresApproval, needsRegistration, unavailable };

// The system's switch for opening the application at login.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    virtual LoginItemState state() const = 0;
    // Both throw an exception whose what() is the system's description of the failure.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

}  // namespace quenly

#pragma once

// The login-item service and the software updater as the settings' controllers see them,
// scripted by the tests.

#include "app/LoginItemService.hpp"
#include "app/SoftwareUpdater.hpp"
#include "app/UpdateController.hpp"
#include "app/UpdateHostBundle.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace quenly::testing {

class FakeLoginItemService final : public LoginItemService {
public:
    LoginItemState current = LoginItemState::disabled;
    // What the state becomes after a request, and what the request throws.
    std::optional<LoginItemState> stateAfterRequest;
    std::optional<std::string> failure;
    int registerCalls = 0;
    int unregisterCalls = 0;

    // Runs at every read of the state.
    std::function<void()> onRead;

    LoginItemState state() const override {
        if (onRead) onRead();
        return current;
    }
    void registerItem() override {
        ++registerCalls;
        finishRequest();
    }
    void unregisterItem() override {
        ++unregisterCalls;
        finishRequest();
    }

private:
    void finishRequest() {
        if (stateAfterRequest) current = *stateAfterRequest;
        if (failure) throw std::runtime_error(*failure);
    }
};

class FakeUpdater final : public SoftwareUpdater {
public:
    bool startFails = false;
    std::atomic<bool> canCheck{true};
    int checks = 0;

    void start() override {
        if (startFails) throw std::runtime_error("no feed signature");
    }
    bool canCheckForUpdates() const override { return canCheck; }
    platform::runtime::Subscription observeCanCheckForUpdates(std::function<void(std::optional<bool>)> handler) override {
        std::lock_guard lock(state_->mutex);
        state_->handler = std::move(handler);
        return platform::runtime::Subscription([state = state_] {
            std::lock_guard lock(state->mutex);
            state->handler = nullptr;
        });
    }
    void checkForUpdates() override { ++checks; }

    // Called from any thread, as the framework's observation would be.
    void flip(std::optional<bool> value) {
        if (value) canCheck = *value;
        std::lock_guard lock(state_->mutex);
        if (state_->handler) state_->handler(value);
    }

private:
    struct State {
        std::mutex mutex;
        std::function<void(std::optional<bool>)> handler;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Hands out one fake updater, which the test keeps watching after the controller owns it.
struct UpdaterSource {
    bool startFails = false;
    bool canCheck = true;
    int created = 0;
    FakeUpdater* last = nullptr;

    UpdateController::UpdaterFactory factory() {
        return [this](const UpdateHostBundle&) {
            ++created;
            auto updater = std::make_unique<FakeUpdater>();
            updater->startFails = startFails;
            updater->canCheck = canCheck;
            last = updater.get();
            return updater;
        };
    }
};

// An installed-looking host with the given identifier and feed.
inline UpdateHostBundle hostBundle(std::filesystem::path url, std::optional<std::string> identifier,
                                  std::optional<std::string> feed) {
    UpdateHostBundle host{std::move(url), std::move(identifier), {{"CFBundleShortVersionString", "1.4"}}};
    if (feed) host.infoDictionary.emplace(UpdateHostBundle::feedKey, *feed);
    return host;
}

}  // namespace quenly::testing

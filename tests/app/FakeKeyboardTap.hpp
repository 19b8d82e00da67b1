/*
 * Keyboard tap double for tests: connect stores the handler, send calls it at once, and
 * loseConnection clears it before reporting connectionLost. Public fields let a test refuse trust
 * or connection, count connections and inspect grabs and claims.
 */
#pragma once

#include "platform/input/KeyboardTap.hpp"

#include <utility>
#include <vector>

namespace quenly::testing {

// A key stream the test drives: events reach the handler at once, on the test's thread.
class FakeKeyboardTap final : public platform::input::KeyboardTap {
public:
    using KeyChord = platform::input::KeyChord;
    using KeyEvent = platform::input::KeyEvent;

    bool trusted = true;
    bool reachable = true;
    int connections = 0;
    std::vector<KeyChord> grabbed;
    std::vector<KeyChord> claimed;

    bool isTrusted() override { return trusted; }
    bool connect(Handler handler) override {
        // Dropping the old handler first means a refused connect leaves the tap disconnected.
        disconnect();
        if (!reachable) return false;
        handler_ = std::move(handler);
        ++connections;
        return true;
    }
    void disconnect() override { handler_ = nullptr; }
    bool isConnected() const override { return static_cast<bool>(handler_); }
    void setGrabs(std::vector<KeyChord> newGrabs, std::vector<KeyChord> newClaims) override {
        grabbed = std::move(newGrabs);
        claimed = std::move(newClaims);
    }
    platform::runtime::Subscription holdGrab(KeyChord, std::function<void()>) override { return {}; }

    // Nothing happens while disconnected, as no event arrives then.
    void send(const KeyEvent& event) {
        // Calling a copy keeps the handler alive if it disconnects the tap while it runs.
        if (const auto handler = handler_) handler(event);
    }
    void loseConnection() {
        // Clearing before the call makes isConnected false inside the handler, and a reconnect
        // made there is kept.
        const auto handler = std::exchange(handler_, nullptr);
        if (handler) handler(KeyEvent{KeyEvent::Type::connectionLost});
    }

private:
    Handler handler_;
};

}  // namespace quenly::testing

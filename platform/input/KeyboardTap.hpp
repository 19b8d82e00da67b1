#pragma once

#include "platform/input/KeyEvent.hpp"
#include "platform/runtime/Subscription.hpp"

#include <functional>
#include <vector>

namespace platform::input {

// The system-wide key stream and the passive grabs that can swallow chords. Events reach the
// handler on the main executor, in the order the keys were pressed; the decision to swallow a
// grabbed chord is made at once on the stream's own thread from the claimed chords, so the
// keyboard never waits on the main thread. Main thread only.
class KeyboardTap {
public:
    using Handler = std::function<void(const KeyEvent&)>;

    virtual ~KeyboardTap() = default;

    // The server offers what watching and synthesising keys need (XTEST and XInput 2.2).
    virtual bool isTrusted() = 0;
    // Starts the stream; false when there is no display or no raw key events. A lost
    // connection ends the stream with a connectionLost event.
    virtual bool connect(Handler handler) = 0;
    // Ends the stream and its thread; no event reaches the handler after it returns.
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;

    // The chords the key monitor wants grabbed, and those of them it swallows now; a
    // grabbed press that nobody claims is replayed to the focused window.
    virtual void setGrabs(std::vector<KeyChord> grabbed, std::vector<KeyChord> claimed) = 0;
    // Grabs and swallows a chord for as long as the returned subscription lives, running
    // onPress on the main executor at each press; a grab goes with its last holder.
    virtual runtime::Subscription holdGrab(KeyChord chord, std::function<void()> onPress) = 0;
};

}  // namespace platform::input

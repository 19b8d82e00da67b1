#pragma once

#include "platform/runtime/Published.hpp"

#include <functional>

namespace quenly {

// Background sound playback. Until sounds exist this player plays nothing; it keeps the
// ducked state the shell gives it while recording. Main thread only.
class BackgroundSoundPlayer {
public:
    bool isDucked() const { return isDucked_.value(); }
    platform::runtime::Subscription subscribeIsDucked(std::function<void(const bool&)> observer,
                                                      platform::runtime::SubscribeOptions options = {}) {
        return isDucked_.subscribe(std::move(observer), options);
    }

    // Publishes only a change.
    void setDucked(bool ducked) {
        if (ducked != isDucked_.value()) isDucked_.set(ducked);
    }

private:
    platform::runtime::Published<bool> isDucked_{false};
};

}  // namespace quenly

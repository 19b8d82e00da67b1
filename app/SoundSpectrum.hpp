#pragma once

#include "platform/runtime/Published.hpp"

#include <vector>

namespace quenly {

// The 28 smoothed spectrum levels (0 to 1) that the views draw. Main thread only.
class SoundSpectrum {
public:
    static constexpr std::size_t bandCount = 28;

    const std::vector<float>& bands() const { return bands_.value(); }
    platform::runtime::Subscription subscribeBands(std::function<void(const std::vector<float>&)> observer,
                                                   platform::runtime::SubscribeOptions options = {}) {
        return bands_.subscribe(std::move(observer), options);
    }
    // The player's tear-down writes zeros here.
    void setBands(std::vector<float> bands) { bands_.set(std::move(bands)); }

    // Rises at once, falls smoothly; a list of another length is ignored.
    void receive(const std::vector<float>& levels);

private:
    platform::runtime::Published<std::vector<float>> bands_{std::vector<float>(bandCount, 0.0f)};
};

}  // namespace quenly

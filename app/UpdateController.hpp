#pragma once

#include "app/SoftwareUpdater.hpp"
#include "app/UpdateHostBundle.hpp"
#include "app/UpdatePresentation.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Published.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quenly {

// Decides once whether updates are possible and publishes whether a check can start now.
// Main thread only.
class UpdateController {
public:
    using UpdaterFactory = std::function<std::unique_ptr<SoftwareUpdater>(const UpdateHostBundle&)>;

    // Without a factory no updater can start, so a host with a feed is not configured either.
    UpdateController(const UpdateHostBundle& hostBundle, platform::runtime::MainExecutor& executor,
                     UpdaterFactory makeUpdater = {});
    ~UpdateController();
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    const UpdateAvailability& availability() const { return availability_->value(); }
    platform::runtime::Subscription subscribeAvailability(std::function<void(const UpdateAvailability&)> observer,
                                                          platform::runtime::SubscribeOptions options = {}) {
        return availability_->subscribe(std::move(observer), options);
    }
    const std::string& versionSummary() const { return versionSummary_; }

    // Acts only while a check can start.
    void checkForUpdates();

private:
    static bool isApplicationBundle(const UpdateHostBundle& bundle);
    void startUpdater(const UpdateHostBundle& hostBundle, platform::runtime::MainExecutor& executor,
                      const UpdaterFactory& makeUpdater);

    std::string versionSummary_;
    // Shared so that a late can-check change, posted from another thread, finds it gone.
    std::shared_ptr<platform::runtime::Published<UpdateAvailability>> availability_;
    std::unique_ptr<SoftwareUpdater> updater_;
    platform::runtime::Subscription canCheckObservation_;
};

}  // namespace quenly

/*
 * Decides at construction which availability applies: not bundled, not configured, or a running
 * updater whose can-check flag maps to ready or busy. The published value starts as not configured
 * and stays so unless an updater starts. After that, the updater's can-check notifications are
 * posted to the main executor before they change the value. checkForUpdates forwards to the
 * updater only while the value is ready.
 */
#include "app/UpdateController.hpp"

namespace quenly {
namespace {

UpdateAvailability availabilityFor(bool canCheck) {
    return canCheck ? UpdateAvailability::ready() : UpdateAvailability::busy();
}

}  // namespace

UpdateController::UpdateController(const UpdateHostBundle& hostBundle, platform::runtime::MainExecutor& executor,
                                   UpdaterFactory makeUpdater)
    : versionSummary_(UpdatePresentation::versionSummary(hostBundle.info(UpdateHostBundle::shortVersionKey),
                                                         hostBundle.info(UpdateHostBundle::buildKey))),
      availability_(std::make_shared<platform::runtime::Published<UpdateAvailability>>(
          UpdateAvailability::unavailable(UpdateUnavailableReason::notConfigured))) {
    if (!isApplicationBundle(hostBundle)) {
        availability_->set(UpdateAvailability::unavailable(UpdateUnavailableReason::notBundled));
        return;
    }
    if (!UpdateFeedConfiguration::isConfigured(hostBundle.info(UpdateHostBundle::feedKey))) return;
    startUpdater(hostBundle, executor, makeUpdater);
}

// The observation goes before the updater it watches.
UpdateController::~UpdateController() { canCheckObservation_.cancel(); }

void UpdateController::startUpdater(const UpdateHostBundle& hostBundle, platform::runtime::MainExecutor& executor,
                                    const UpdaterFactory& makeUpdater) {
    // A missing factory, a null updater or a throwing start all leave the not-configured state in
    // place and keep no updater.
    if (!makeUpdater) return;
    auto updater = makeUpdater(hostBundle);
    if (!updater) return;
    try {
        updater->start();
    } catch (...) {
        return;  // the not-configured sentence says enough
    }
    updater_ = std::move(updater);
    availability_->set(availabilityFor(updater_->canCheckForUpdates()));
    canCheckObservation_ = updater_->observeCanCheckForUpdates(
        [weak = std::weak_ptr(availability_), &executor](std::optional<bool> canCheck) {
            // An absent value carries no change and is ignored.
            if (!canCheck) return;
            executor.post([weak, value = *canCheck] {
                if (const auto availability = weak.lock()) availability->set(availabilityFor(value));
            });
        });
}

void UpdateController::checkForUpdates() {
    if (availability() == UpdateAvailability::ready() && updater_) updater_->checkForUpdates();
}

bool UpdateController::isApplicationBundle(const UpdateHostBundle& bundle) {
    auto path = bundle.url;
    // A path ending in a separator has no filename, so its parent is used instead: "X.app/"
    // becomes "X.app" and passes the extension test.
    if (!path.has_filename()) path = path.parent_path();
    return path.extension() == ".app" && bundle.bundleIdentifier.has_value();
}

}  // namespace quenly

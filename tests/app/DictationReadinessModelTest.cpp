/*
 * Checks that DictationReadinessModel mirrors a coordinator's switch availability, permission and
 * preparation state as subscribable values. Each test drives a CoordinatorHarness of fakes, runs
 * queued work on its executor, then reads the values, a notification count or the derived
 * SettingsReadiness.
 */
#include "app/DictationReadinessModel.hpp"

#include "tests/app/DictationCoordinatorFakes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace quenly;
using namespace quenly::testing;

namespace {

// Counts every change the model announces.
struct ChangeLog {
    // One counting lambda taking const auto& serves all five values whatever their type, and the
    // returned subscriptions are stored so they live as long as the log.
    explicit ChangeLog(DictationReadinessModel& model) {
        const auto count = [this](const auto&) { ++changes; };
        subscriptions.push_back(model.canChangeSpeechModel.subscribe(count));
        subscriptions.push_back(model.microphoneIsAuthorized.subscribe(count));
        subscriptions.push_back(model.microphoneIsDenied.subscribe(count));
        subscriptions.push_back(model.accessibilityIsAuthorized.subscribe(count));
        subscriptions.push_back(model.modelPreparation.subscribe(count));
    }
    int changes = 0;
    std::vector<platform::runtime::Subscription> subscriptions;
};

}  // namespace

TEST(DictationReadinessModelTest, StartsWithTheCoordinatorsValues) {
    CoordinatorHarness h;
    // Refreshing before the model exists means the model must pick up the already refreshed values
    // when it is constructed, not wait for a later notification.
    h.coordinator->refreshPermissionState();
    DictationReadinessModel model(*h.coordinator);
    EXPECT_TRUE(model.canChangeSpeechModel.value());
    EXPECT_TRUE(model.microphoneIsAuthorized.value());
    EXPECT_FALSE(model.microphoneIsDenied.value());
    EXPECT_TRUE(model.accessibilityIsAuthorized.value());
    EXPECT_EQ(model.modelPreparation.value(), ModelPreparationStage::contactingSource());
}

TEST(DictationReadinessModelTest, AnUnchangedRefreshNotifiesNobody) {
    CoordinatorHarness h;
    h.coordinator->refreshPermissionState();
    DictationReadinessModel model(*h.coordinator);
    ChangeLog log(model);
    // Repeating the refresh with unchanged platform state, plus level and timer activity, must add
    // nothing. Starting to record only makes the speech model unchangeable, which is the single
    // expected change.
    h.coordinator->refreshPermissionState();
    h.startRecording();
    h.capture->levelHandler(0.5f);
    h.executor.advance(1);  // levels and elapsed time
    EXPECT_EQ(log.changes, 1);  // only the switch availability moved
    EXPECT_FALSE(model.canChangeSpeechModel.value());

    // Revoking accessibility trust is a real change, so the count rises from 1 to 2.
    h.permissionPlatform->trusted = false;
    h.coordinator->refreshPermissionState();
    EXPECT_EQ(log.changes, 2);
    EXPECT_FALSE(model.accessibilityIsAuthorized.value());
}

TEST(DictationReadinessModelTest, FollowsThePreparationAndDerivesTheSettingsReadiness) {
    CoordinatorHarness h;
    h.coordinator->refreshPermissionState();
    DictationReadinessModel model(*h.coordinator);
    std::vector<ModelPreparationStage> seen;
    const auto log = model.modelPreparation.subscribe([&](const ModelPreparationStage& stage) { seen.push_back(stage); });

    // With holds set, the preparation stays pending after reporting both download stages, so
    // readiness can be read mid-download with speechModelIsReady still false.
    h.engine->stages = {ModelPreparationStage::downloading(0.42), ModelPreparationStage::downloading(0.43)};
    h.engine->preparations.holds = true;
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    EXPECT_EQ(model.settingsReadiness(), (SettingsReadiness{true, true, false}));
    h.engine->preparations.release();
    h.executor.runUntilIdle();
    h.engine->preparations = {};
    EXPECT_EQ(seen, (std::vector<ModelPreparationStage>{ModelPreparationStage::downloading(0.42),
                                                        ModelPreparationStage::downloading(0.43),
                                                        ModelPreparationStage::ready()}));
    EXPECT_EQ(model.settingsReadiness(), (SettingsReadiness{true, true, true}));
    h.startRecording();
    EXPECT_TRUE(model.settingsReadiness().speechModelIsReady);

    h.coordinator->cancelActiveDictation();
    // A preparation that fails with an exception leaves speechModelIsReady false, even after an
    // earlier success.
    h.engine->preparations.error = std::make_exception_ptr(std::runtime_error("x"));
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    EXPECT_EQ(model.settingsReadiness(), (SettingsReadiness{true, true, false}));
}

// The model is destroyed before the coordinator changes its permission and preparation state. The
// coordinator must still record the denial without reaching the released model.
TEST(DictationReadinessModelTest, AReleasedModelIsNeverCalled) {
    CoordinatorHarness h;
    auto model = std::make_unique<DictationReadinessModel>(*h.coordinator);
    model.reset();
    h.permissionPlatform->status = MicrophoneAuthorization::denied;
    h.coordinator->refreshPermissionState();
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    EXPECT_TRUE(h.coordinator->microphoneIsDenied());
}

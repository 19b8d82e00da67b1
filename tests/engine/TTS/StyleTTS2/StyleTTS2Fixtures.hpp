#pragma once

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/StyleTTS2ScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace testsupport::styletts2 {

// The StyleTTS2 error an action throws; a test failure when it throws none.
inline tessaro::StyleTTS2Error errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const tessaro::StyleTTS2Error& error) {
        return error;
    }
    ADD_FAILURE() << "no StyleTTS2Error";
    return tessaro::StyleTTS2Error::notInitialized();
}

// Whether the action ends with a cancellation (the engine's or the network's).
inline bool isCancellation(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return tessaro::RetryPolicy::isCancellation(std::current_exception());
    }
    return false;
}

// A loopback hub reached through REGISTRY_URL and a home and cache folder of the
// test's own, so the default models root is empty at the start.
class HubFixture : public ::testing::Test {
protected:
    HubFixture() : hub(std::make_unique<LoopbackHub>()) {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::HFClient::setOfflineMode(false);
        environment.set("REGISTRY_URL", hub->baseUrl());
        environment.set("MODEL_REGISTRY_URL", std::nullopt);
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        environment.set("CI", std::nullopt);
    }
    ~HubFixture() override {
        tessaro::HFClient::setOfflineMode(false);
        tessaro::ModelRegistry::resetForTesting();
    }

    // The default models root under the test's cache folder.
    std::filesystem::path defaultRoot() const { return home / "cache" / "tessaro" / "Models"; }

    void serveAll(const std::string& lexicon = R"({"lower": {}, "caseSensitive": {}})") {
        hub->serve(repository());
        hub->serve(kokoroRepository(lexicon));
    }

    TemporaryFolder home;
    ProcessEnvironment environment;
    std::unique_ptr<LoopbackHub> hub;
};

}  // namespace testsupport::styletts2

/*
 * Base fixture for Supertonic3 tests that need a model repository. It points the model registry at
 * a loopback hub and keeps a temporary folder as the models root. The repository can be served for
 * download or written straight into the cache, and one of the two must happen before a manager
 * initializes. style and errorOf help tests build inputs and inspect failures.
 */
#pragma once

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "tests/engine/TTS/Supertonic3/Supertonic3Fixtures.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace testsupport::supertonic3 {

// The loopback hub as the model hub, a models root in a temporary folder and
// a clean record of the scripted models.
class HubTest : public ::testing::Test {
protected:
    // Each test starts from a reset registry, the hub's URL, online mode and an empty record of
    // scripted calls, so counts from one test never carry into the next.
    HubTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        resetRecord();
    }
    // Resetting again keeps the loopback URL from outliving the hub it names.
    ~HubTest() override { tessaro::ModelRegistry::resetForTesting(); }

    // The published configuration unless `ttsJson` says otherwise.
    void serve(const std::map<std::string, Parameters>& parameters = {}, const std::string& ttsJson = publishedTtsJson()) {
        // Downloads see the same bundles, tts.json, indexer and voice style files that
        // repository() builds.
        hub.serve(repository(ttsJson, parameters));
    }

    // The same repository written straight into the cache below `models`, so no download runs.
    void writeRepository(const std::filesystem::path& models, const std::map<std::string, Parameters>& parameters = {},
                         const std::string& ttsJson = publishedTtsJson()) const {
        // The cache folder sits at models/supertonic-3, the same place repositoryFolder() names
        // when models is the root.
        const auto folder = models / "supertonic-3";
        for (const auto& path : bundlePaths()) {
            const auto extra = parameters.find(path);
            const auto function = bundleFunction(path, extra == parameters.end() ? Parameters{} : extra->second);
            // Unlike serve, this writes no voice style files, only bundles, tts.json and the
            // indexer.
            platform::ml::writeScriptedBundle(folder / path, function);
        }
        root.write(folder / "tts.json", ttsJson);
        root.write(folder / "unicode_indexer.json", indexerJson());
    }

    tessaro::Supertonic3VoiceStyle style() const {
        // Each call rewrites style.json with offset 0 and loads it, so every call gives the same
        // style.
        return tessaro::Supertonic3VoiceStyle::load(root.write("style.json", styleJson()));
    }

    // Exceptions of any other type pass through uncaught.
    static tessaro::Supertonic3Error errorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const tessaro::Supertonic3Error& error) {
            return error;
        }
        // ADD_FAILURE marks the test failed without stopping it.
        ADD_FAILURE() << "no Supertonic3Error";
        return tessaro::Supertonic3Error::emptyText();
    }

    std::filesystem::path repositoryFolder() const { return root / "supertonic-3"; }

    LoopbackHub hub;
    TemporaryFolder root;
};

}  // namespace testsupport::supertonic3

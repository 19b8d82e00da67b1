#pragma once

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/engine/TTS/NeuTts/NeuTtsFixture.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/NeuTtsScriptedModels.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tessaro::neutts_test {

inline const std::string repositoryName = "Norvale/neutts-2e-coreml";

inline testsupport::HubAnswer answer(int status, std::string body) {
    testsupport::HubAnswer result;
    result.status = status;
    result.body = std::move(body);
    return result;
}

// The tokenizer the hub serves keeps 16 speech tokens: each load reads it
// again, 65,536 added tokens are slow to read under the sanitizers, and a
// synthesis looks up only the first.
inline std::string hubTokenizerJson() { return tokenizerJson({{}, 16, {}}); }

// A loopback hub started for the test, named by REGISTRY_URL, with the home
// and cache folders in a temporary folder.
class HubFixture : public ::testing::Test {
protected:
    HubFixture()
        : registry_("REGISTRY_URL", hub.baseUrl()),
          home_("HOME", home.path().string()),
          cache_("XDG_CACHE_HOME", (home / ".cache").string()) {
        ModelRegistry::resetForTesting();
        HFClient::setOfflineMode(false);
        testsupport::neutts::reset();
    }
    ~HubFixture() override {
        ModelRegistry::resetForTesting();
        HFClient::setOfflineMode(false);
    }

    static testsupport::neutts::Options scriptedOptions(std::vector<testsupport::neutts::DrawLogits> script = {}) {
        testsupport::neutts::Options options;
        options.vocabularySize = 1024;  // the scripts draw low ids only
        options.fillCaches = false;
        options.script = std::move(script);
        return options;
    }

    // Bundles, tokenizer.json and the references except `unlisted`, which the
    // hub does not have.
    static testsupport::HubRepository repository(const testsupport::neutts::Options& options,
                                                 const std::set<std::string>& unlisted = {}) {
        testsupport::HubRepository repo(repositoryName);
        for (const auto& [file, function] : testsupport::neutts::bundles(options)) repo.bundle(file, function);
        repo.file("tokenizer.json", hubTokenizerJson());
        for (const auto& [file, json] : referenceFiles()) {
            if (!unlisted.contains(file)) repo.file(file, json);
        }
        return repo;
    }

    std::vector<std::string> referenceRequests() const {
        std::vector<std::string> paths;
        for (const auto& request : hub.requests()) {
            if (request.path.find("/resolve/main/samples/") != std::string::npos) paths.push_back(request.path);
        }
        return paths;
    }

    std::size_t listingRequests() const {
        return hub.requestsFor("/api/models/" + repositoryName + "/tree/main").size();
    }

    static std::string resolvePath(const std::string& file) { return "/" + repositoryName + "/resolve/main/" + file; }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder home;

private:
    platform::foundation::ScopedEnvironment registry_;
    platform::foundation::ScopedEnvironment home_;
    platform::foundation::ScopedEnvironment cache_;
};

}  // namespace tessaro::neutts_test

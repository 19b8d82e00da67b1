/*
 * Shared scaffolding for the hub download tests: scripted models the runtime loads on demand, a
 * fixture that points the user folders and the model registry at a temporary folder and a loopback
 * hub, and collectors for log lines and progress reports. The scripted-model registry is
 * process-wide, so each registration runs once per process, while the fixture clears the per-test
 * load counts. Counters and collectors sit behind mutexes because loads, logging and progress
 * reports may arrive on other threads. A test builds a model function with plainModel, flakyModel
 * or OpenedBundles::bundle, scripts hub answers with answer, then checks requests, log lines and
 * progress.
 */
#pragma once

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/ml/MLError.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hubtest {

namespace fs = std::filesystem;
using platform::foundation::ScopedEnvironment;

// A model that declares nothing: loading is all the hub tests ask of it.
class EmptyModel : public platform::ml::ScriptedModel {
public:
    void predict(const platform::ml::MLFeatureProvider&, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs&) const override {}
};

// "hub-test" loads always; "hub-test-flaky" refuses the first "failures"
// loads of the bundle named by "id", as a model the runtime cannot run.
class ScriptedModels {
public:
    // Registrations go into a process-wide registry, so call_once keeps every fixture after the
    // first from adding the same names again.
    static void registerOnce() {
        static std::once_flag once;
        std::call_once(once, [] {
            platform::ml::ScriptedModelRegistry::add("hub-test", [](const platform::ml::ScriptedParameters&) {
                return std::make_unique<EmptyModel>();
            });
            platform::ml::ScriptedModelRegistry::add("hub-test-flaky", [](const platform::ml::ScriptedParameters& p) {
                std::lock_guard lock(mutex());
                // Post-increment compares the count before this load: with failures 2 the first
                // two loads of an id throw and the third succeeds, and the count keeps rising on
                // later loads. A missing failures value means 0, so nothing throws.
                if (loads()[p.text("id")]++ < p.integer("failures", 0)) {
                    throw platform::ml::MLError(platform::ml::MLError::Code::invalidBundle,
                                                "The model cannot run on this runtime.");
                }
                return std::unique_ptr<platform::ml::ScriptedModel>(std::make_unique<EmptyModel>());
            });
        });
    }
    // operator[] inserts a zero entry for an id that was never loaded, so an unseen id reads as 0.
    static int loadsOf(const std::string& id) {
        std::lock_guard lock(mutex());
        return loads()[id];
    }
    // The fixture calls this before each test, so load counts don't carry over between tests that
    // reuse an id.
    static void reset() {
        std::lock_guard lock(mutex());
        loads().clear();
    }

private:
    // Function-local statics are created on first use and shared by every test in the process.
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::map<std::string, int>& loads() {
        static std::map<std::string, int> instance;
        return instance;
    }
};

// "hub-test-opened" records which bundles are opened, in order, by "id".
class OpenedBundles {
public:
    // HubFixture does not call this, so a test that opens bundles through bundle() must register
    // it itself.
    static void registerOnce() {
        static std::once_flag once;
        std::call_once(once, [] {
            platform::ml::ScriptedModelRegistry::add("hub-test-opened", [](const platform::ml::ScriptedParameters& p) {
                std::lock_guard lock(mutex());
                opened().push_back(p.text("id"));
                return std::make_unique<EmptyModel>();
            });
        });
    }
    static std::vector<std::string> take() {
        std::lock_guard lock(mutex());
        // Swaps in an empty list under the lock, so each call returns only the opens made since
        // the previous call.
        return std::exchange(opened(), {});
    }
    static platform::ml::ScriptedFunction bundle(const std::string& id) { return {"hub-test-opened", {{"id", id}}}; }

private:
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::vector<std::string>& opened() {
        static std::vector<std::string> instance;
        return instance;
    }
};

// A scripted answer with a body.
inline testsupport::HubAnswer answer(std::string body, int status = 200,
                                     std::string contentType = "application/json") {
    // Defaults to status 200 with a JSON content type.
    testsupport::HubAnswer made;
    made.status = status;
    made.body = std::move(body);
    made.contentType = std::move(contentType);
    return made;
}

inline platform::ml::ScriptedFunction plainModel() { return {"hub-test", {}}; }
// The failure count travels as text and is read back by p.integer in the flaky loader.
inline platform::ml::ScriptedFunction flakyModel(const std::string& id, int failures) {
    return {"hub-test-flaky", {{"id", id}, {"failures", std::to_string(failures)}}};
}

// Points the user's folders at a private temporary folder and the registry at
// the loopback hub; captures log lines.
class HubFixture : public ::testing::Test {
protected:
    // The environment members are declared after temporary, so temporary already exists when these
    // paths are built from it.
    HubFixture()
        : home_("HOME", (temporary / "home").string()),
          data_("XDG_DATA_HOME", (temporary / "data").string()),
          cache_("XDG_CACHE_HOME", (temporary / "cache").string()),
          tmp_("TMPDIR", (temporary / "tmp").string()),
          runtime_("XDG_RUNTIME_DIR", std::nullopt),
          token_("HF_TOKEN", std::nullopt),
          token2_("HUGGING_FACE_HUB_TOKEN", std::nullopt),
          token3_("HUGGINGFACEHUB_API_TOKEN", std::nullopt) {
        // Only tmp is created here, since TMPDIR names it; the home, data and cache folders are
        // not created.
        fs::create_directories(temporary / "tmp");
        // Registry state is reset and pointed at this test's hub before the test body runs, and
        // offline mode is switched off in case an earlier test left it on.
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        ScriptedModels::registerOnce();
        ScriptedModels::reset();
    }
    // Undoes the process-wide settings, so the next test starts from the same state whatever this
    // one changed.
    ~HubFixture() override {
        tessaro::HFClient::setOfflineMode(false);
        tessaro::ModelRegistry::resetForTesting();
    }

    // Where tests place downloaded models; the fixture does not create it.
    fs::path models() const { return temporary / "models"; }

    // Requests for paths that begin with `prefix`.
    std::size_t requestCount(const std::string& prefix = "/") const {
        const auto all = hub.requests();
        // rfind at position 0 matches only at the start, which makes this a starts-with check; the
        // default "/" counts every request whose path begins with a slash.
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& request) {
            return request.path.rfind(prefix, 0) == 0;
        }));
    }

    // Log lines containing `text`.
    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : log.lines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Waits no real time between attempts.
    static tessaro::HubTask noWait() {
        // The wait callback returns at once and ignores both the delay and the stop token, so
        // attempts follow each other without pause.
        return {{}, [](std::chrono::nanoseconds, std::stop_token) {}};
    }

    // Declared before the private environment members so that it is constructed first; the
    // constructor relies on this.
    const testsupport::TemporaryFolder temporary;
    testsupport::LoopbackHub hub;
    LogCapture log;

private:
    ScopedEnvironment home_, data_, cache_, tmp_, runtime_, token_, token2_, token3_;
};

// Collects progress reports from any thread.
class ProgressLog {
public:
    tessaro::ProgressHandler handler() {
        // Captures this, so the ProgressLog must outlive every copy of the handler given to the
        // code under test.
        return [this](const tessaro::DownloadProgress& progress) {
            std::lock_guard lock(mutex_);
            reports_.push_back(progress);
        };
    }
    std::vector<tessaro::DownloadProgress> reports() const {
        // Returns a copy taken under the lock, so callers read a snapshot while reports may still
        // be added.
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<tessaro::DownloadProgress> reports_;
};

}  // namespace hubtest

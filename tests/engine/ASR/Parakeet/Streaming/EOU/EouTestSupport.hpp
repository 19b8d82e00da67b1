/*
 * Supplies the end-of-utterance streaming tests with a fixed word-piece vocabulary and a gtest
 * fixture. The fixture points home, data, cache and temp into its temporary folder and passes no
 * value for the fused-model variable. writeSet writes a scripted model folder under a fresh name
 * that also labels its call log, and loaded builds a manager and loads it from such a folder.
 * calls then reads the counts recorded under the latest name, and append feeds speech-like samples
 * into a manager.
 */
#pragma once

#include "engine/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/EouScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace eoutest {

namespace fs = std::filesystem;
using tessaro::StreamingChunkSize;
using tessaro::StreamingEouAsrManager;
using testsupport::EouModelOptions;
using testsupport::EouScript;

// Word pieces of the scripted streams; 1024 and 1026 are the end-of-utterance
// token and the blank, 500 is missing from the file.
inline const std::map<std::int64_t, std::string>& pieces() {
    static const std::map<std::int64_t, std::string> instance{
        {10, "\u2581hello"}, {11, "\u2581wor"}, {12, "ld"}, {13, "\u2581again"}, {14, ","}, {15, "\u2581now"},
        {1024, "<EOU>"},     {1026, "<blank>"}};
    return instance;
}

// Private user folders, captured log lines, scripted model folders.
class EouFixture : public ::testing::Test {
protected:
    // As in the sliding-window fixture, temporary is declared before the environment members whose
    // initialisers read it; keep that order.
    EouFixture()
        : home_("HOME", (temporary / "home").string()),
          data_("XDG_DATA_HOME", (temporary / "data").string()),
          cache_("XDG_CACHE_HOME", (temporary / "cache").string()),
          tmp_("TMPDIR", (temporary / "tmp").string()),
          fused_("VESK_EOU_FUSED", std::nullopt) {
        fs::create_directories(temporary / "tmp");
    }

    fs::path modelsRoot() const { return temporary / "data" / "Tessaro" / "Models"; }

    // A new folder holding the scripted set; calls counted under its name.
    fs::path writeSet(EouModelOptions options) {
        // The serial is static and atomic, so it is shared by every fixture in the process, and
        // each written set in any test gets a distinct folder and log name: eou-1, eou-2 and so
        // on.
        static std::atomic<int> serial{0};
        // log is overwritten here, so calls() afterwards reports only the most recently written
        // set.
        log = "eou-" + std::to_string(++serial);
        const fs::path folder = temporary / log;
        testsupport::writeEouModelFolder(folder, options.logging(log), testsupport::eouVocabularyJson(pieces()));
        return folder;
    }

    std::unique_ptr<StreamingEouAsrManager> loaded(const EouModelOptions& options, std::int64_t debounceMs = 1280,
                                                   bool debugFeatures = false) {
        // The chunk size comes from the same options that writeSet receives, so the manager's
        // geometry matches the set written for it; debounce defaults to 1280 ms.
        auto manager = std::make_unique<StreamingEouAsrManager>(platform::ml::MLModelConfiguration{},
                                                                options.chunkSize, debounceMs, debugFeatures);
        manager->loadModelsFrom(writeSet(options));
        return manager;
    }

    testsupport::EouCallCounts calls() const { return testsupport::eouCallCounts(log); }

    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : logCapture.lines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    static void append(StreamingEouAsrManager& manager, std::size_t count, std::size_t offset = 0) {
        manager.appendAudio(*streamingtest::monoBuffer(streamingtest::speechLike(count, offset)));
    }

    const testsupport::TemporaryFolder temporary;
    LogCapture logCapture;
    std::string log;

private:
    platform::foundation::ScopedEnvironment home_, data_, cache_, tmp_, fused_;
};

}  // namespace eoutest

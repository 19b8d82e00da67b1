#pragma once

#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/EOU/EouTestSupport.hpp"
#include "tests/support/NemotronScriptedModels.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace nemotrontest {

namespace fs = std::filesystem;
using tessaro::StreamingNemotronAsrManager;
using testsupport::NemotronModelOptions;

// Word pieces of the scripted streams; 500 is missing from the file.
inline const std::map<std::int64_t, std::string>& pieces() {
    static const std::map<std::int64_t, std::string> instance{
        {10, "\u2581hello"}, {11, "\u2581wor"}, {12, "ld"}, {13, "\u2581again"}, {14, ","}, {1024, "<blank>"}};
    return instance;
}

// Private user folders and captured log lines (the streaming fixture's), and
// scripted Nemotron model folders.
class NemotronFixture : public eoutest::EouFixture {
protected:
    // A new folder holding the scripted set; calls counted and recorded under its name.
    fs::path writeSet(const NemotronModelOptions& options) {
        static std::atomic<int> serial{0};
        log = "nemotron-" + std::to_string(++serial);
        const fs::path folder = temporary / log;
        testsupport::writeNemotronModelFolder(folder, options.logging(log), testsupport::nemotronVocabularyJson(pieces()));
        return folder;
    }

    std::unique_ptr<StreamingNemotronAsrManager> loaded(const NemotronModelOptions& options) {
        auto manager = std::make_unique<StreamingNemotronAsrManager>(platform::ml::MLModelConfiguration{});
        manager->loadModelsFrom(writeSet(options));
        return manager;
    }

    testsupport::NemotronCallCounts nemotronCalls() const { return testsupport::nemotronCallCounts(log); }
    std::vector<testsupport::NemotronEncoderCall> encoderCalls() const { return testsupport::nemotronEncoderCalls(log); }

    static void append(StreamingNemotronAsrManager& manager, std::size_t count, std::size_t offset = 0) {
        manager.appendAudio(*streamingtest::monoBuffer(streamingtest::speechLike(count, offset)));
    }
};

}  // namespace nemotrontest

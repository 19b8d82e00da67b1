#pragma once

#include "engine/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tests/support/UnifiedScriptedModels.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace unifiedtest {

namespace fs = std::filesystem;

// The catalogue's configurations: left context 70, chunk and look-ahead as given.
inline tessaro::UnifiedConfig catalogue(std::int64_t chunkFrames, std::int64_t rightFrames, bool realign = true) {
    return tessaro::UnifiedConfig(70, chunkFrames, rightFrames, 16000, 1280, 128, 2, 640, 1024, 10, realign);
}

inline std::vector<tessaro::UnifiedConfig> streamingGeometries() {
    return {catalogue(13, 13), catalogue(7, 7), catalogue(2, 2), catalogue(7, 1)};
}

// Pieces of the tone codes; code 11 has none.
inline const std::map<std::int64_t, std::string>& pieces() {
    static const std::map<std::int64_t, std::string> instance{
        {0, "\u2581hel"}, {1, "lo"},       {2, "\u2581wor"}, {3, "ld"}, {4, "\u2581a"}, {5, "gain"},
        {6, "\u2581now"}, {7, "\u2581x"},  {8, "y"},         {9, "\u2581z"}, {10, "\u2581q"}, {1024, "<blank>"}};
    return instance;
}

// Private user folders, captured log lines, scripted model folders.
class UnifiedFixture : public ::testing::Test {
protected:
    UnifiedFixture()
        : home_("HOME", (temporary / "home").string()),
          data_("XDG_DATA_HOME", (temporary / "data").string()),
          cache_("XDG_CACHE_HOME", (temporary / "cache").string()),
          tmp_("TMPDIR", (temporary / "tmp").string()) {
        fs::create_directories(temporary / "tmp");
    }

    fs::path modelsRoot() const { return temporary / "data" / "Tessaro" / "Models"; }

    // A new folder holding the scripted set; calls counted under its name.
    fs::path writeSet(const testsupport::UnifiedModelOptions& options = {}) {
        static std::atomic<int> serial{0};
        log = "unified-" + std::to_string(++serial);
        const fs::path folder = temporary / log;
        testsupport::writeUnifiedModelFolder(folder, options.logging(log), testsupport::unifiedVocabularyJson(pieces()));
        return folder;
    }

    testsupport::UnifiedCallCounts calls() const { return testsupport::unifiedCallCounts(log); }

    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : logCapture.lines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    const testsupport::TemporaryFolder temporary;
    LogCapture logCapture;
    std::string log;

private:
    platform::foundation::ScopedEnvironment home_, data_, cache_, tmp_;
};

// Codes at the given frames, quiet elsewhere, `frames` frames in all.
inline std::vector<std::int64_t> codesAt(std::int64_t frames, const std::map<std::int64_t, std::int64_t>& codeAtFrame) {
    std::vector<std::int64_t> codes(static_cast<std::size_t>(frames), -1);
    for (const auto& [frame, code] : codeAtFrame) codes[static_cast<std::size_t>(frame)] = code;
    return codes;
}

}  // namespace unifiedtest

#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/CtcScriptedModels.hpp"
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
    fs::path writeSet(const testsupport::UnifiedModelOptions& options = {},
                      const std::map<std::int64_t, std::string>& vocabulary = pieces()) {
        static std::atomic<int> serial{0};
        log = "unified-" + std::to_string(++serial);
        const fs::path folder = temporary / log;
        testsupport::writeUnifiedModelFolder(folder, options.logging(log), testsupport::unifiedVocabularyJson(vocabulary));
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

// Words of the vocabulary streams: "kubernetis" is how the recogniser
// mishears the term; "\n" and "\t" end a word without starting one.
inline const std::map<std::int64_t, std::string>& vocabularyPieces() {
    static const std::map<std::int64_t, std::string> instance{
        {0, "\u2581deploy"}, {1, "\u2581kubernetis"}, {2, "\u2581now"}, {3, "\u2581the"}, {4, "\n"}, {5, "\t"}};
    return instance;
}

// A real boosting session's parts: the level-coded CTC pair and its letter
// tokenizer in the variant's default folder, and the terms "Kubernetes" and "Helm".
class UnifiedVocabularyFixture : public UnifiedFixture {
protected:
    UnifiedVocabularyFixture() {
        const auto tokenizer = tessaro::CtcModels::defaultCacheDirectory(tessaro::CtcModelVariant::ctc110m) / "tokenizer.json";
        streamingtest::writeText(tokenizer, testsupport::letterTokenizerJson());
    }

    const tessaro::CtcModels& ctcModels() {
        if (!ctcModels_) {
            testsupport::CtcScriptedOptions options;
            options.classes = 1025;  // 1,024 tokens and the blank
            options.hitLogit = 40.0f;
            ctcModels_ = testsupport::loadScriptedCtcModels(temporary / "ctc", options);
        }
        return *ctcModels_;
    }

    static tessaro::CustomVocabularyContext vocabulary() {
        return tessaro::CustomVocabularyContext{{tessaro::CustomVocabularyTerm("Kubernetes"), tessaro::CustomVocabularyTerm("Helm")},
                                                0.5f, -12.0f, 0.52f, 0.54f, 3};
    }

private:
    std::optional<tessaro::CtcModels> ctcModels_;
};

// Tone-coded unified tokens with `word` spoken to the CTC models one letter a
// frame from `frame` on (its word boundary first).
inline std::vector<float> withSpokenWord(std::vector<float> tones, const std::string& word, std::int64_t frame) {
    std::vector<std::int64_t> classes(tones.size() / 1280, -1);
    for (int id : testsupport::letterTokenIds(word)) classes.at(static_cast<std::size_t>(frame++)) = id;
    const auto levels = testsupport::ctcLevelCodedAudio(classes);
    for (std::size_t i = 0; i < levels.size(); ++i) tones[i] += levels[i];
    return tones;
}

}  // namespace unifiedtest

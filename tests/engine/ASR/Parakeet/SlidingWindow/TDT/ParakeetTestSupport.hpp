/*
 * Supplies the fixtures for the sliding-window TDT tests: a scripted vocabulary and token script,
 * synthetic 16 kHz recordings, and a gtest fixture that isolates each test. The fixture points the
 * home, data, cache and temp environment variables into its own temporary folder, and passes no
 * value for the runtime, emission-delay and CI variables, so host settings do not reach the code
 * under test. A test builds a scripted model set with wordSet or tableSet. It then either loads
 * the set with loadSet into the models folder under the redirected data home, or passes it to
 * manager, which loads it and wraps it in an AsrManager. Captured log lines are searched with
 * linesWith.
 */
#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/ParakeetModelSet.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace parakeettest {

namespace fs = std::filesystem;
using tessaro::AsrManager;
using tessaro::AsrModels;
using tessaro::AsrModelVersion;
using testsupport::ParakeetJointOptions;
using testsupport::ParakeetModelSet;

// The words of the scripted joints: "hello", "world", "again", "now", and a
// Cyrillic "privet" for the script filter.
inline const std::map<std::int64_t, std::string>& words() {
    // Ids 100 to 103 match script(); 200 is in the vocabulary but not in the script.
    static const std::map<std::int64_t, std::string> instance{{100, "\u2581hello"},
                                                              {101, "\u2581world"},
                                                              {102, "\u2581again"},
                                                              {103, "\u2581now"},
                                                              {200, "\u2581\u043f\u0440\u0438\u0432\u0435\u0442"}};
    return instance;
}
inline const std::vector<std::int64_t>& script() {
    // This order is the order in which wordSet hands the ids to parakeetWordJoint.
    static const std::vector<std::int64_t> instance{100, 101, 102, 103};
    return instance;
}

// 16 kHz audio: silence with bursts of noise, each burst a speech onset.
class Recording {
public:
    explicit Recording(std::int64_t sampleCount) : samples_(static_cast<std::size_t>(sampleCount), 0.0f) {}

    Recording& burst(std::int64_t from, std::int64_t to, float amplitude = 0.1f) {
        // Seeding from the burst's start makes the noise repeatable: the same range always yields
        // the same samples, and bursts at different starts get different seeds.
        std::mt19937 random(static_cast<unsigned>(from) + 11);
        std::uniform_real_distribution<float> value(-amplitude, amplitude);
        // The end is clamped to the recording length, so a burst that runs past the end is cut
        // short; a from at or beyond to writes nothing.
        for (std::int64_t index = from; index < std::min<std::int64_t>(to, size()); ++index) {
            samples_[static_cast<std::size_t>(index)] = value(random);
        }
        return *this;
    }
    std::int64_t size() const { return static_cast<std::int64_t>(samples_.size()); }
    const std::vector<float>& samples() const { return samples_; }

private:
    std::vector<float> samples_;
};

// Private user folders, captured log lines, and scripted model sets loaded from disk.
class ParakeetFixture : public ::testing::Test {
protected:
    // The environment members are declared after temporary, so the folder exists before these
    // initialisers read it, and on teardown the variables are restored before the folder is
    // destroyed; keep that declaration order.
    ParakeetFixture()
        : home_("HOME", (temporary / "home").string()),
          data_("XDG_DATA_HOME", (temporary / "data").string()),
          cache_("XDG_CACHE_HOME", (temporary / "cache").string()),
          tmp_("TMPDIR", (temporary / "tmp").string()),
          runtime_("XDG_RUNTIME_DIR", std::nullopt),
          delay_("TDT_EMISSION_DELAY_FRAMES", std::nullopt),
          ci_("CI", std::nullopt) {
        // Only tmp is created here, because TMPDIR points at it and code writing temporary files
        // needs it to exist.
        fs::create_directories(temporary / "tmp");
    }

    fs::path modelsRoot() const { return temporary / "data" / "Tessaro" / "Models"; }
    fs::path folderOf(AsrModelVersion version) const {
        return modelsRoot() / tessaro::folderName(tessaro::repository(version));
    }

    // The version's scripted set with the word joint (or `joint`), loaded from its folder.
    AsrModels loadSet(const ParakeetModelSet& set,
                      tessaro::ParakeetEncoderPrecision precision = tessaro::ParakeetEncoderPrecision::int8) {
        // The set is written on every call, so loading the same version twice overwrites the first
        // folder.
        set.writeTo(folderOf(set.version));
        return AsrModels::loadLocal(folderOf(set.version), set.version, std::nullopt, precision);
    }
    // blankId and hidden are always taken from the version, overriding whatever the caller put in
    // options; tableSet does the same.
    static ParakeetModelSet wordSet(AsrModelVersion version, ParakeetJointOptions options = {}) {
        options.blankId = tessaro::blankId(version);
        options.hidden = tessaro::encoderHiddenSize(version);
        return testsupport::scriptedParakeetSet(version, testsupport::parakeetWordJoint(script(), options), words());
    }
    static ParakeetModelSet tableSet(AsrModelVersion version, const std::map<std::int64_t, testsupport::TdtScriptStep>& table,
                                     ParakeetJointOptions options = {}) {
        options.blankId = tessaro::blankId(version);
        options.hidden = tessaro::encoderHiddenSize(version);
        return testsupport::scriptedParakeetSet(version, testsupport::parakeetTableJoint(table, options), words());
    }
    std::shared_ptr<AsrManager> manager(const ParakeetModelSet& set,
                                        const tessaro::ASRConfig& config = tessaro::ASRConfig::defaultConfig()) {
        // Uses loadSet's default int8 encoder precision; a test that needs another precision must
        // call loadSet itself.
        return std::make_shared<AsrManager>(config, loadSet(set));
    }

    // Plain substring match over every captured line, kept in capture order.
    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : log.lines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    // Files the disk-backed road left in the temporary folder.
    std::size_t temporaryFiles() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(temporary / "tmp")) {
            // rfind at position 0 only tests the prefix, so only names that start with the
            // streaming prefix count, and entries of any kind, folders included, are counted.
            if (entry.path().filename().string().rfind("tessaro-streaming-", 0) == 0) ++count;
        }
        return count;
    }

    const testsupport::TemporaryFolder temporary;
    LogCapture log;

private:
    platform::foundation::ScopedEnvironment home_, data_, cache_, tmp_, runtime_, delay_, ci_;
};

}  // namespace parakeettest

/*
 * Exercises OfflineDiarizerManager::prepareModels against a loopback hub that serves scripted
 * models into a temporary data folder. A repeated prepare skips the load unless it is forced. A
 * corrupted cached PLDA file is purged and replaced by a fallback download. When both loads fail,
 * the fallback's error is thrown. Purge failures are only logged. process loads models on demand
 * from the default folder when none were prepared.
 */
#include "engine/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include "engine/ModelNames.hpp"
#include "platform/foundation/Base64.hpp"
#include "tests/engine/Diarizer/Offline/OfflineErrorText.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace tessaro;

namespace {

namespace names = ModelNames::OfflineDiarizer;

// The offline models served by the loopback hub into a private data folder.
class OfflineDiarizerManagerModels : public hubtest::HubFixture {
protected:
    // Registers the scripted model functions, then packs each psi value from offlinePldaPsi as a
    // four-byte float to form the PLDA tensor's raw bytes.
    OfflineDiarizerManagerModels() {
        testsupport::registerOfflineDiarizerScriptedModels();
        std::string bytes;
        for (const double value : testsupport::offlinePldaPsi()) {
            const auto single = static_cast<float>(value);
            bytes.append(reinterpret_cast<const char*>(&single), sizeof single);  // little-endian here
        }
        serve(bytes);
    }

    // The repository with `psi` as the PLDA tensor's bytes.
    void serve(const std::string& psi) {
        // The repository holds the four scripted model bundles and a parameters JSON file. In that
        // file the psi tensor is the base64 of the given bytes, declared with shape [128].
        testsupport::HubRepository repository(remotePath(Repo::diarizer), revision(Repo::diarizer));
        repository.bundle(std::string(names::segmentationFile), testsupport::offlineSegmentationFunction());
        repository.bundle(std::string(names::fbankFile), testsupport::offlineFbankFunction());
        repository.bundle(std::string(names::embeddingFile), testsupport::offlineEmbeddingFunction());
        repository.bundle(std::string(names::pldaRhoFile), testsupport::offlinePldaRhoFunction());
        repository.file(std::string(names::pldaParameters),
                        "{\"tensors\":{\"psi\":{\"data_base64\":\"" + platform::foundation::Base64::encode(psi) +
                            "\",\"shape\":[128]}}}");
        // Calling serve again later replaces what the hub offers, which is how a test swaps in a
        // broken tensor.
        hub.serve(repository);
    }

    // Collects log lines equal to the text in full, so a line that only begins with it is not
    // counted.
    std::vector<std::string> exactly(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : log.lines())
            if (line == text) found.push_back(line);
        return found;
    }
};

}  // namespace

// The first call loads once and prewarms each stack once. The second call only logs that it skips.
// The third passes true as the force argument and loads again, so the load line appears twice.
TEST_F(OfflineDiarizerManagerModels, PreparingTwiceSkipsTheSecondLoad) {
    OfflineDiarizerManager manager({});
    manager.prepareModels(models());
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(exactly("Offline diarizer models loaded from " + models().string()).size(), 1u);
    EXPECT_EQ(linesWith("Segmentation model prewarmed in ").size(), 1u);
    EXPECT_EQ(linesWith("Embedding stack prewarmed in ").size(), 1u);
    manager.prepareModels(models());
    EXPECT_EQ(exactly("Offline diarizer models already prepared; skipping load").size(), 1u);
    EXPECT_EQ(exactly("Offline diarizer models loaded from " + models().string()).size(), 1u);

    manager.prepareModels(models(), std::nullopt, true);
    EXPECT_EQ(exactly("Offline diarizer models loaded from " + models().string()).size(), 2u);
}

// A first manager fills the cache. Truncating the PLDA parameters file to non-JSON then makes a
// new manager's initial load fail. It recovers by one fallback download, ending with a loaded
// model.
TEST_F(OfflineDiarizerManagerModels, ABrokenCacheIsPurgedAndLoadedOnceMore) {
    OfflineDiarizerManager(OfflineDiarizerConfig{}).prepareModels(models());
    const auto psi = models() / "speaker-diarization" / std::string(names::pldaParameters);
    ASSERT_TRUE(std::filesystem::exists(psi));
    std::ofstream(psi, std::ios::trunc) << "broken";

    OfflineDiarizerManager manager({});
    manager.prepareModels(models());
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(linesWith("Initial offline diarizer model load failed: ").size(), 1u);
    EXPECT_EQ(exactly("Attempting fallback download and compilation").size(), 1u);
    // Regex metacharacters in the models path are escaped so the folder matches literally. The
    // elapsed time must show exactly two decimals.
    const std::regex completed("Fallback download \\+ compile completed in [0-9]+\\.[0-9]{2}s at " +
                               std::regex_replace(models().string(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&"));
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return std::regex_match(line, completed); }),
              1);
}

// Serving empty psi bytes makes the freshly downloaded copy fail too. The thrown text comes from
// the fallback. The first logged failure must not contain it, which shows the error is from the
// second attempt and not the first.
TEST_F(OfflineDiarizerManagerModels, TwoFailedLoadsThrowTheSecondError) {
    OfflineDiarizerManager(OfflineDiarizerConfig{}).prepareModels(models());
    std::ofstream(models() / "speaker-diarization" / std::string(names::pldaParameters), std::ios::trunc) << "broken";
    serve("");

    OfflineDiarizerManager manager({});
    EXPECT_EQ(offlinetest::errorText([&] { manager.prepareModels(models()); }), "PLDA psi tensor is empty");
    EXPECT_FALSE(manager.models());
    const auto first = linesWith("Initial offline diarizer model load failed: ");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front().find("PLDA psi tensor is empty"), std::string::npos) << first.front();
    EXPECT_EQ(exactly("Attempting fallback download and compilation").size(), 1u);
    EXPECT_EQ(linesWith("Fallback offline diarizer model load failed: Processing failed: PLDA psi tensor is empty").size(),
              1u);
}

// A folder reached through a symbolic link to itself can be neither purged nor loaded.
TEST_F(OfflineDiarizerManagerModels, PurgeFailuresAreLoggedAndPassedOver) {
    // A directory link that points to itself cannot be resolved. So the forced purge, the initial
    // load, the removal before the fallback and the fallback load each fail once and log their own
    // line.
    const auto loop = temporary / "loop";
    std::filesystem::create_directory_symlink(loop, loop);
    OfflineDiarizerManager manager({});
    EXPECT_ANY_THROW(manager.prepareModels(loop / "models", std::nullopt, true));
    EXPECT_FALSE(manager.models());
    EXPECT_EQ(linesWith("Failed to purge diarizer cache during forced reload: ").size(), 1u);
    EXPECT_EQ(linesWith("Initial offline diarizer model load failed: ").size(), 1u);
    EXPECT_EQ(linesWith("Failed to remove cached diarizer repo before fallback: ").size(), 1u);
    EXPECT_EQ(linesWith("Fallback offline diarizer model load failed: ").size(), 1u);
}

// process is called without prepareModels, so the manager loads models itself. It logs the folder
// under the fixture's temporary data directory, normalised lexically for comparison.
TEST_F(OfflineDiarizerManagerModels, AJobWithoutModelsLoadsThemFromTheDefaultFolder) {
    OfflineDiarizerManager manager({});
    const testsupport::SyntheticConversation conversation({.seed = 3, .speakers = 2, .durationSeconds = 12});
    EXPECT_FALSE(manager.process(conversation.samples()).segments.empty());
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(exactly("Offline diarizer models loaded from " +
                      (temporary / "data" / "Tessaro" / "Models").lexically_normal().string())
                  .size(),
              1u);
}

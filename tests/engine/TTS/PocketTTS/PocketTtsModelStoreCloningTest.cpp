/*
 * Checks how the model store turns a recording into voice data with the Mimi encoder. The store
 * decides whether to apply the speaker projection and which warnings to log. The fixture points
 * the model registry at a loopback hub that serves nothing, and it captures the store's log
 * messages. loaded() writes a computing pack to disk, loads the store and its encoder, and keeps
 * that encoder. Each test compares store.cloneVoice with cloning straight through the encoder,
 * with and without the projection. That comparison shows whether the store applied the projection.
 */
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "platform/log/SystemLog.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/PocketTtsComputingPack.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace pocket = testsupport::pocket_tts;
using Cloner = PocketTtsVoiceCloner;

// The signal is deterministic and stays within ±1/3, so repeated clones of it compare equal.
std::vector<float> recording() {
    std::vector<float> samples(24000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(std::cos(static_cast<double>(i) / 50) / 3);
    }
    return samples;
}

// The reference results use these matrices, so a store clone matches projected() only if the store
// read files holding the same values.
const Cloner::SpeakerProjection projection{pocket::projectionMatrix(1), pocket::projectionMatrix(2)};

// The hub answers nothing, so a pack encoder that is not on disk is not found.
class PocketTtsModelStoreCloningTest : public ::testing::Test {
protected:
    // The log capture can run on other threads, so it appends under logMutex. Only entries in the
    // PocketTtsModelStore category are kept.
    PocketTtsModelStoreCloningTest() {
        ModelRegistry::resetForTesting();
        ModelRegistry::setBaseURL(hub.baseUrl());
        HFClient::setOfflineMode(false);
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            std::lock_guard lock(logMutex);
            if (entry.category == "PocketTtsModelStore") warnings.push_back(entry.message);
        });
    }
    // The capture is cleared before the members go away, because the callback holds `this`.
    ~PocketTtsModelStoreCloningTest() override {
        platform::log::SystemLog::setCapture({});
        ModelRegistry::resetForTesting();
    }

    // The static counter gives each pack a fresh encoder id and prefix, even across fixtures in
    // one process. emplace replaces any store from an earlier call. The main models load before
    // the encoder, and that encoder is kept to build the reference clones.
    PocketTtsModelStore& loaded(pocket::PackScript script) {
        script.encoder.id = "store_encoder" + std::to_string(++made);
        script.prefix = "store" + std::to_string(made);
        script.layers = transformerLayers(*pocketTtsLanguageFromRawValue(script.language));
        pack = pocket::writeComputingPack(root, script);
        store.emplace(*pocketTtsLanguageFromRawValue(script.language), root.path(), PocketTtsPrecision::int8,
                      PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
        store->loadIfNeeded();
        store->loadMimiEncoderIfNeeded();
        encoder = store->mimiEncoder();
        return *store;
    }

    PocketTtsVoiceData plain() const { return Cloner::cloneVoice(recording(), *encoder, std::nullopt); }
    PocketTtsVoiceData projected() const { return Cloner::cloneVoice(recording(), *encoder, projection); }

    // Only the three projection-related prefixes count; other store warnings are allowed.
    bool noProjectionWarning() {
        const auto lines = warningLines();
        return std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("PocketTTS live voice cloning") ||
                   line.starts_with("PocketTTS speaker projection") || line.starts_with("PocketTTS projection file");
        });
    }

    std::vector<std::string> warningLines() {
        std::lock_guard lock(logMutex);
        return warnings;
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder root;
    fs::path pack;
    std::optional<PocketTtsModelStore> store;
    std::shared_ptr<platform::ml::MLModel> encoder;
    static inline int made = 0;
    std::mutex logMutex;
    std::vector<std::string> warnings;
};

// A store that never loaded its encoder rejects both the samples overload and the file overload
// with the same wrapped message.
TEST_F(PocketTtsModelStoreCloningTest, CloningNeedsTheEncoderLoadedFirst) {
    PocketTtsModelStore empty(PocketTtsLanguage::english, root.path(), PocketTtsPrecision::int8,
                              PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
    for (const auto& call : std::vector<std::function<void()>>{[&] { empty.cloneVoice(recording()); },
                                                               [&] { empty.cloneVoice(root / "any.wav"); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(),
                         "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
        }
    }
}

TEST_F(PocketTtsModelStoreCloningTest, ThePacksOwnEncoderNeedsNoProjection) {
    // A pack-local encoder must give the unprojected result and log no projection warning.
    auto& german = loaded({.language = "german", .packEncoder = true});
    ASSERT_TRUE(german.mimiEncoderIsPackLocal());
    EXPECT_EQ(german.cloneVoice(recording()), plain());
    EXPECT_TRUE(noProjectionWarning());
}

// Both projection files are deleted after the first clone. The second clone is still projected, so
// the matrices are held in memory after the first read.
TEST_F(PocketTtsModelStoreCloningTest, TheSharedEncodersProjectionIsReadOnceAndKept) {
    auto& english = loaded({});
    ASSERT_FALSE(english.mimiEncoderIsPackLocal());
    EXPECT_EQ(english.cloneVoice(recording()), projected());
    fs::remove(root / "Models/pocket-tts/encoder_recover_pinv.bin");
    fs::remove(pack / "constants_bin/speaker_proj_weight.bin");
    EXPECT_EQ(english.cloneVoice(recording()), projected());
    EXPECT_TRUE(noProjectionWarning());
}

// Each row starts without the projection files. english clones unprojected without any warning;
// german and french_24l each log their own warning and no other warning from the checked families.
TEST_F(PocketTtsModelStoreCloningTest, WithoutTheProjectionFilesEachPackSaysWhatItLacksAndTriesAgain) {
    struct Row {
        std::string language;
        std::string warning;  // empty: none
    };
    const Row rows[] = {
        {"english", ""},
        {"german",
         "PocketTTS live voice cloning for the german (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, "
         "which is unavailable \u2014 the shared-encoder fallback produces garbled/truncated output for this pack. "
         "Retry once the encoder can be downloaded, or use the 24-layer variant (german_24l)."},
        {"french_24l",
         "PocketTTS speaker projection assets missing for french_24l (need encoder_recover_pinv.bin at repo root and "
         "speaker_proj_weight.bin in constants_bin). Live voice cloning will not place the voice correctly until they "
         "are available."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        // Wiping the models folder keeps files written for the previous row from reaching this
        // one.
        fs::remove_all(root / "Models");
        {
            std::lock_guard lock(logMutex);
            warnings.clear();
        }
        auto& pack = loaded({.language = row.language, .projectionFiles = false});
        EXPECT_EQ(pack.cloneVoice(recording()), plain());
        const auto lines = warningLines();
        // For english the empty string must not appear in the log, and a warning row must appear.
        const auto said = std::find(lines.begin(), lines.end(), row.warning) != lines.end();
        EXPECT_EQ(said, !row.warning.empty());
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line != row.warning && (line.starts_with("PocketTTS live voice cloning") ||
                                           line.starts_with("PocketTTS speaker projection assets"));
        }));
        // Nothing was kept: once the files are there the next clone is projected.
        root.write("Models/pocket-tts/encoder_recover_pinv.bin", pocket::floatBytes(projection.encoderRecoverPinv));
        root.write("Models/pocket-tts/v2.1/" + row.language + "/constants_bin/speaker_proj_weight.bin",
                   pocket::floatBytes(projection.targetProj));
        EXPECT_EQ(pack.cloneVoice(recording()), projected());
    }
}

TEST_F(PocketTtsModelStoreCloningTest, AProjectionFileOfTheWrongSizeIsIgnoredWithAWarning) {
    auto& english = loaded({});
    // The file is cut one byte short of 131072 (32768 floats of 4 bytes). The store must log the
    // size mismatch and clone without the projection.
    root.write("Models/pocket-tts/v2.1/english/constants_bin/speaker_proj_weight.bin",
               pocket::floatBytes(projection.targetProj).substr(0, 131071));
    EXPECT_EQ(english.cloneVoice(recording()), plain());
    const auto lines = warningLines();
    const std::string warning =
        "PocketTTS projection file speaker_proj_weight.bin has 131071 bytes, expected 131072; ignoring.";
    EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end());
}

}  // namespace
}  // namespace tessaro

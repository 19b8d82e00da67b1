/*
 * Runs the speech engine end to end without the network. A loopback hub serves a scripted two-word
 * model set. The engine downloads it into a temporary data directory, loads it, builds a
 * recognizer and decoder state, and transcribes a generated WAV file. The registry's base URL is
 * global state, so it is reset both before and after the test.
 */
#include "app/TessaroParakeetEngine.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ParakeetModelSet.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <random>

using platform::foundation::ScopedEnvironment;
using quenly::AsrModelVersion;
using tessaro::ParakeetEncoderPrecision;

namespace {

// Two noise bursts, each a word onset for the scripted models.
std::vector<float> twoWords() {
    // The 24000 samples at the 16 kHz rate used below last 1.5 s. The bursts span samples
    // 2560–9600 (0.16–0.6 s) and 14080–20000 (0.88–1.25 s), with silence before, between and
    // after.
    std::vector<float> samples(24000, 0.0f);
    // A fixed seed makes the noise identical on every run.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (std::size_t index = 2560; index < 9600; ++index) samples[index] = noise(random);
    for (std::size_t index = 14080; index < 20000; ++index) samples[index] = noise(random);
    return samples;
}

}  // namespace

TEST(TessaroParakeetEngineTest, DownloadsLoadsAndTranscribesThroughThePort) {
    const testsupport::TemporaryFolder temporary;
    const ScopedEnvironment data("XDG_DATA_HOME", (temporary / "data").string());
    const ScopedEnvironment home("HOME", (temporary / "home").string());
    // Pointing HOME and TMPDIR into the temporary folder and unsetting XDG_RUNTIME_DIR keeps every
    // location these variables control inside it.
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnvironment tmp("TMPDIR", temporary.path().string());
    testsupport::LoopbackHub hub;
    tessaro::ModelRegistry::resetForTesting();
    tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
    // The scripted joint is given token ids 100 and 101. The vocabulary maps them to the two word
    // pieces, each starting with the U+2581 word-boundary mark, so the decoded text is the two
    // words joined by a space.
    hub.serve(testsupport::scriptedParakeetSet(tessaro::AsrModelVersion::v3, testsupport::parakeetWordJoint({100, 101}),
                                               {{100, "\u2581hello"}, {101, "\u2581world"}})
                  .hubRepository());

    const quenly::TessaroParakeetEngine engine;
    const auto folder = tessaro::MLModelConfigurationUtils::defaultModelsDirectory(tessaro::Repo::parakeetV3);
    // Before the download, the int8 files for this version are absent.
    EXPECT_FALSE(engine.modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    int reports = 0;
    // download returns the folder it filled, and the progress callback must have fired at least
    // once.
    EXPECT_EQ(engine.download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                              [&reports](const tessaro::DownloadProgress&) { ++reports; }, {}),
              folder);
    EXPECT_GT(reports, 0);
    EXPECT_TRUE(engine.modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));

    const auto models = engine.loadLocal(folder, AsrModelVersion::v3, std::nullopt, ParakeetEncoderPrecision::int8,
                                         platform::ml::MLComputeUnits::cpuAndGPU);
    const auto recognizer = engine.makeRecognizer(tessaro::ASRConfig::defaultConfig());
    recognizer->loadModels(models);
    // The decoder state is sized from the loaded recognizer's layer count, which is 2 for the
    // scripted set.
    const int layers = recognizer->decoderLayerCount();
    EXPECT_EQ(layers, 2);
    const auto file = temporary / "dictation.wav";
    testing_audio::writeAudioFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 16000, twoWords());
    const auto state = engine.makeDecoderState(layers);
    EXPECT_EQ(recognizer->transcribe(file, *state, std::nullopt).text, "hello world");
    // Reset again so that the loopback URL does not carry over into later tests.
    tessaro::ModelRegistry::resetForTesting();
}

/*
 * Checks a six-layer PocketTtsStateEngine, built from the compiled bundle's prefill and generate
 * functions, against recorded PyTorch results in a JSON file. It prefills the voice rows,
 * snapshots the cache and, for each utterance, restores that snapshot, prefills the conditioning
 * and steps generateFrame. Each step's latent is fed back as the next sequence, so an error in one
 * step carries into the ones that follow.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include "platform/ml/MLModel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace tessaro {
namespace {

using nlohmann::json;

const std::filesystem::path bundle = std::filesystem::path(POCKET_TTS_TEST_BUNDLES) / "pocket_state.mlmodelc";

json reference() {
    std::ifstream file(std::filesystem::path(POCKET_TTS_TEST_BUNDLES) / "pocket_state.json");
    // Only the first entry under "cases" is read.
    return json::parse(file)["cases"][0];
}

std::vector<float> values(const json& array) { return array["data"].get<std::vector<float>>(); }

std::shared_ptr<platform::ml::MLModel> function(const std::string& name) {
    platform::ml::MLModelConfiguration configuration;
    configuration.functionName = name;
    return platform::ml::MLModel::load(bundle, configuration);
}

// Half-precision caches: the program and PyTorch may round a cached value apart.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& where) {
    ASSERT_EQ(actual.size(), expected.size()) << where;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        // The tolerance is 2e-3 absolute up to a magnitude of 1 and relative above it, so an
        // expected 10 allows 0.02.
        EXPECT_NEAR(actual[index], expected[index], 2e-3 * std::max(1.0F, std::abs(expected[index])))
            << where << " value " << index;
    }
}

// The PyTorch-exported stand-in of the stateful model: six layers of float16
// keys and values written through slice updates and read back by every step.
TEST(PocketTtsStateEngineBundleTest, TheExportedProgramGivesPyTorchsLatentsWithinHalfPrecision) {
    const json script = reference();
    PocketTtsStateEngine engine({function("prefill"), function("generate")}, 6);
    const auto voice = values(script["voice"]);
    // Rows are 1024 floats wide, so the row count is the flat size divided by 1024.
    engine.prefill(voice, static_cast<int>(voice.size() / 1024));
    const auto snapshot = engine.captureSnapshot();
    EXPECT_EQ(snapshot.position, 4);
    int utterance = 0;
    for (const auto& spoken : script["utterances"]) {
        // Each utterance starts from the same state left by the voice, not from the cache the
        // previous utterance wrote.
        engine.reset(snapshot);
        const auto conditioning = values(spoken["conditioning"]);
        engine.prefill(conditioning, static_cast<int>(conditioning.size() / 1024));
        auto sequence = values(spoken["sequence"]);
        int step = 0;
        for (const auto& expected : spoken["steps"]) {
            const auto where = "utterance " + std::to_string(utterance) + " step " + std::to_string(step++);
            const auto frame = engine.generateFrame(sequence, values(expected["noise"]));
            expectNear(frame.latent, values(expected["latent"]), where);
            // This tolerance scales with the actual logit, not the expected one.
            EXPECT_NEAR(frame.eosLogit, expected["is_eos"].get<float>(), 2e-3 * std::max(1.0F, std::abs(frame.eosLogit)))
                << where;
            sequence = frame.latent;
        }
        ++utterance;
    }
    // Without this count, a reference file with fewer utterances would pass with nothing checked.
    EXPECT_EQ(utterance, 2);
}

}  // namespace
}  // namespace tessaro

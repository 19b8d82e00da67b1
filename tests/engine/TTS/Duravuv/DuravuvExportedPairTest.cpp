/*
 * Compares the synthesizer's output for the exported text and acoustic models against reference
 * audio. The models and reference.json come from the folder named by the build-supplied
 * QUENLY_DURAVUV_TEST_MODELS, and the JSON also holds the ids and seed. Fields are read with at(),
 * so a missing key throws instead of defaulting.
 */
#include "engine/TTS/Duravuv/Pipeline/DuravuvSynthesizer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The exported stand-ins through the model-program backend against PyTorch's
// audio for the same ids and the noise of the same seed.
TEST(DuravuvExportedPairTest, SynthesisMatchesPyTorch) {
    const fs::path folder = QUENLY_DURAVUV_TEST_MODELS;
    std::ifstream file(folder / "reference.json");
    ASSERT_TRUE(file) << folder;
    const auto reference = nlohmann::json::parse(file);
    const auto ids = reference.at("ids").get<std::vector<std::int32_t>>();
    const auto expected = reference.at("audio").get<std::vector<float>>();
    const auto text = platform::ml::MLModel::load(folder / "DuravuvText.mlmodelc");
    const auto acoustic = platform::ml::MLModel::load(folder / "DuravuvAcoustic.mlmodelc");
    const auto audio = tessaro::DuravuvSynthesizer::synthesize(ids, 1.0f, reference.at("seed").get<std::uint64_t>(),
                                                               *text, *acoustic);
    // Sizes are asserted first so the loop never indexes past either vector.
    ASSERT_EQ(audio.size(), expected.size());
    for (std::size_t index = 0; index < audio.size(); ++index) {
        // Streaming the index makes a failure name the first sample that drifts.
        ASSERT_NEAR(audio[index], expected[index], 1e-4) << index;
    }
}

}  // namespace

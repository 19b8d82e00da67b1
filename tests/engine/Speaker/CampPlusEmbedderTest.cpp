/*
 * Tests CampPlusEmbedder against scripted CAM++ models that report what they received instead of
 * running a real network. Each test writes a fresh preprocessor and network bundle pair, loads
 * them through CampPlusModels and embeds audio. It then inspects the counts recorded by the
 * scripted network, the returned 192-value embedding or the error text. Audio passes from samples
 * through the preprocessor's `features` into the network's `embedding`, which the embedder reads
 * flat and normalises.
 */
#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Speaker/CampPlusEmbedder.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/engine/Speaker/ScriptedCampPlusModels.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using tessaro::CampPlusEmbedder;
using tessaro::CampPlusModels;

namespace {

namespace fs = std::filesystem;

class CampPlusEmbedderTest : public hubtest::HubFixture {
protected:
    // Registers the scripted model factories before any bundle naming them is loaded.
    CampPlusEmbedderTest() { campplustest::registerOnce(); }

    // An embedder over scripted models; `network` and `preprocessor` are their parameters.
    std::unique_ptr<CampPlusEmbedder> embedder(const platform::ml::ScriptedParameters& network = {},
                                               const platform::ml::ScriptedParameters& preprocessor = {}) {
        // The counter gives each embedder its own folder, so bundles with different parameters in
        // one test never overwrite each other.
        const auto folder = temporary / ("models" + std::to_string(++made_));
        platform::ml::writeScriptedBundle(folder / "CamPlusPreprocessor.mlmodelc", {"campplus-preprocessor", preprocessor});
        platform::ml::writeScriptedBundle(folder / "CamPlusPlus.mlmodelc", {"campplus-network", network});
        return std::make_unique<CampPlusEmbedder>(CampPlusModels::load(folder));
    }

    // Returns the ASRError message from one embed call, or an empty string when the call succeeds.
    static std::string failure(CampPlusEmbedder& embedder, std::span<const float> audio) {
        try {
            embedder.embed(audio);
        } catch (const tessaro::ASRError& error) {
            return error.what();
        }
        return {};
    }

    int made_ = 0;
};

// The scripted network's known output scaled to unit length, which is the embedding the embedder
// should return for it.
std::vector<float> normalisedKnownVector() {
    auto values = campplustest::rawEmbedding("known");
    const double norm = std::sqrt(std::inner_product(values.begin(), values.end(), values.begin(), 0.0));
    for (float& value : values) value = static_cast<float>(value / norm);
    return values;
}

double sumOfSquares(const std::vector<float>& values) {
    return std::inner_product(values.begin(), values.end(), values.begin(), 0.0);
}

}  // namespace

TEST_F(CampPlusEmbedderTest, TheWholeRecordingReachesThePreprocessorAtSixteenBitScale) {
    const auto embed = embedder();
    std::vector<float> second(16000, 0.0f);
    second[100] = 1.0f;
    second[200] = -0.5f;
    embed->embed(second);
    auto received = campplustest::ScriptedCampPlusNetwork::lastReceived();
    EXPECT_EQ(received.count, 16000);
    // Samples are scaled by 32768 before the preprocessor, so peak 1.0 becomes 32768 and the sum
    // (1.0 − 0.5) × 32768 is 16384.
    EXPECT_EQ(received.peak, 32768.0);
    EXPECT_EQ(received.sum, 16384.0);

    // Ten minutes at 16 kHz is 9,600,000 samples, and all of them arrive in one preprocessor call.
    const std::vector<float> tenMinutes(9'600'000, 0.001f);
    embed->embed(tenMinutes);
    received = campplustest::ScriptedCampPlusNetwork::lastReceived();
    EXPECT_EQ(received.count, 9'600'000);
    EXPECT_NEAR(received.sum, 9'600'000 * 0.001 * 32768, 1.0);
}

TEST_F(CampPlusEmbedderTest, TheEmbeddingIsReadFlatAndScaledToUnitLength) {
    const auto expected = normalisedKnownVector();
    // Float16 and int32 outputs and a rank-3 shape must all give the same vector; the raw values
    // are small integers, so none of these types alters them.
    const platform::ml::ScriptedParameters rows[] = {
        {}, {{"outputType", "float16"}}, {{"outputType", "int32"}}, {{"rank", "3"}}};
    for (const auto& row : rows) {
        const auto embedding = embedder(row)->embed(std::vector<float>(400, 0.1f));
        ASSERT_EQ(embedding.size(), 192u);
        EXPECT_NEAR(sumOfSquares(embedding), 1.0, 1e-6);
        for (std::size_t i = 0; i < embedding.size(); ++i) ASSERT_FLOAT_EQ(embedding[i], expected[i]) << i;
    }
    // An all-zero raw embedding comes back as zeros rather than being divided by its zero length.
    const auto zeros = embedder({{"values", "zeros"}})->embed(std::vector<float>(400, 0.1f));
    EXPECT_EQ(zeros, std::vector<float>(192, 0.0f));
}

TEST_F(CampPlusEmbedderTest, MissingOutputsAndEmptyAudioAreProcessingFailures) {
    const std::vector<float> audio(400, 0.1f);
    EXPECT_EQ(failure(*embedder({}, {{"featuresName", "other"}}), audio),
              "ASR processing failed: CAM++ preprocessor produced no `features`");
    EXPECT_EQ(failure(*embedder({{"embeddingName", "other"}}), audio),
              "ASR processing failed: CAM++ produced no `embedding`");
    // An empty sample span is rejected with its own message.
    EXPECT_EQ(failure(*embedder(), {}), "ASR processing failed: CAM++ needs at least one audio sample");
}

TEST_F(CampPlusEmbedderTest, AFileIsConvertedToSixteenKilohertzMono) {
    const auto embed = embedder();
    const auto file = temporary / "stereo.wav";
    // 66,150 frames at 44.1 kHz is 1.5 seconds, which resampled to 16 kHz mono is about 24,000
    // samples.
    testing_audio::writeAudioFile(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                  testing_audio::interleavedTone(2, 44100, 66150, 440.0));
    EXPECT_EQ(embed->embed(file).size(), 192u);
    EXPECT_NEAR(static_cast<double>(campplustest::ScriptedCampPlusNetwork::lastReceived().count), 1.5 * 16000, 1.0);

    const auto unreadable = temporary / "notes.wav";
    std::ofstream(unreadable) << "not audio";
    // The error expected from the embedder is whatever the converter itself throws for this file,
    // so the embedder must pass that error through with its text unchanged.
    std::string expected;
    try {
        tessaro::AudioConverter().resampleAudioFile(unreadable);
    } catch (const std::exception& error) {
        expected = error.what();
    }
    ASSERT_FALSE(expected.empty());
    try {
        embed->embed(unreadable);
        ADD_FAILURE() << "embedded an unreadable file";
    } catch (const std::exception& error) {
        EXPECT_EQ(error.what(), expected);
    }
}

TEST(CampPlusCosineTest, IsTheDotProductOverTheShorterArray) {
    const auto unit = normalisedKnownVector();
    EXPECT_NEAR(CampPlusEmbedder::cosine(unit, unit), 1.0f, 1e-6f);
    EXPECT_EQ(CampPlusEmbedder::cosine({}, unit), 0.0f);
    const std::vector<float> ones(192, 1.0f);
    const std::vector<float> hundred(100, 2.0f);
    // Unequal lengths use only the shared prefix: 100 products of 1 × 2 sum to 200 in either
    // argument order, and an empty array gives 0.
    EXPECT_EQ(CampPlusEmbedder::cosine(ones, hundred), 200.0f);
    EXPECT_EQ(CampPlusEmbedder::cosine(hundred, ones), 200.0f);
}

#include "engine/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/EOU/EouTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

// One adopter of the contract: how to make it, where its default models go
// and a stream whose transcript is known.
struct EouAdopter {
    static std::unique_ptr<tessaro::StreamingAsrManager> make() {
        return std::make_unique<tessaro::StreamingEouAsrManager>();
    }
    static void placeModels(const std::filesystem::path& modelsRoot) {
        testsupport::writeEouModelFolder(
            modelsRoot / "parakeet-eou-streaming" / "parakeet-eou-streaming" / "160ms",
            testsupport::EouModelOptions().withScript({{{0, 0}, {10}}, {{1, 1}, {11, 12}}, {{3, 0}, {13}}}),
            testsupport::eouVocabularyJson(eoutest::pieces()));
    }
    static constexpr std::size_t streamSamples = 2560 + 1280 * 3;
    static constexpr const char* firstPartial = "hello";
    static constexpr const char* text = "hello world again";
    static constexpr const char* displayName = "Parakeet EOU 120M (160ms)";
};

template <class Adopter>
class StreamingAsrManagerContractTest : public eoutest::EouFixture {};

using Adopters = ::testing::Types<EouAdopter>;
TYPED_TEST_SUITE(StreamingAsrManagerContractTest, Adopters);

TYPED_TEST(StreamingAsrManagerContractTest, LifecycleThroughTheContract) {
    TypeParam::placeModels(this->modelsRoot());
    const std::unique_ptr<tessaro::StreamingAsrManager> manager = TypeParam::make();
    tessaro::StreamingAsrManager& recogniser = *manager;
    EXPECT_EQ(recogniser.displayName(), TypeParam::displayName);
    EXPECT_EQ(recogniser.getPartialTranscript(), "");

    const auto stream = streamingtest::speechLike(TypeParam::streamSamples);
    const auto buffer = streamingtest::monoBuffer(stream);
    recogniser.appendAudio(*buffer);
    EXPECT_THROW(recogniser.processBufferedAudio(), tessaro::ASRError);  // not loaded

    recogniser.loadModels();
    std::vector<std::string> partials;
    recogniser.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    recogniser.appendAudio(*buffer);
    recogniser.processBufferedAudio();
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.front(), TypeParam::firstPartial);
    EXPECT_EQ(partials.back(), recogniser.getPartialTranscript());  // always the whole text
    EXPECT_EQ(recogniser.finish(), TypeParam::text);

    recogniser.reset();
    partials.clear();
    recogniser.appendAudio(*buffer);
    EXPECT_EQ(recogniser.finish(), TypeParam::text);
    EXPECT_FALSE(partials.empty());  // the callback stayed

    recogniser.cleanup();
    EXPECT_EQ(recogniser.getPartialTranscript(), "");
    recogniser.appendAudio(*buffer);
    try {
        recogniser.processBufferedAudio();
        ADD_FAILURE();
    } catch (const tessaro::ASRError& error) {
        EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::notInitialized);
    }
}

}  // namespace

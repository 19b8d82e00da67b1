/*
 * Runs one lifecycle scenario against every StreamingAsrManager implementation through the base
 * interface alone. Each adopter struct says how to build its manager, which scripted model files
 * to write under the fixture's models root, which audio to feed, and which display name, first
 * partial and final text to expect. CatalogueAdopter keeps an adopter's files and expectations but
 * builds the manager through createManager, so a catalogue-made manager must behave exactly like a
 * directly built one. decodeBuffered picks the call that really reaches the models, so the
 * not-loaded checks also hold for the manager that decodes only at finish.
 */
#include "engine/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Streaming/ParakeetModelVariant.hpp"
#include "engine/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/EOU/EouTestSupport.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronTestSupport.hpp"
#include "tests/support/UnifiedScriptedModels.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

// One adopter of the contract: how to make it, where its default models go
// and a stream whose transcript is known.
struct EouAdopter {
    // Built with no arguments, so loadModels() must find the folder that placeModels writes under
    // the fixture's models root.
    static std::unique_ptr<tessaro::StreamingAsrManager> make() {
        return std::make_unique<tessaro::StreamingEouAsrManager>();
    }
    static void placeModels(const std::filesystem::path& modelsRoot) {
        // The scripted model and the vocabulary from eoutest::pieces() together yield the three
        // words expected in text.
        testsupport::writeEouModelFolder(
            modelsRoot / "parakeet-eou-streaming" / "parakeet-eou-streaming" / "160ms",
            testsupport::EouModelOptions().withScript({{{0, 0}, {10}}, {{1, 1}, {11, 12}}, {{3, 0}, {13}}}),
            testsupport::eouVocabularyJson(eoutest::pieces()));
    }
    // 2560 + 3 × 1280 = 6400 samples, which monoBuffer tags as 16 kHz mono.
    static std::vector<float> stream() { return streamingtest::speechLike(2560 + 1280 * 3); }
    // When true, processBufferedAudio itself must raise partials, and decodeBuffered uses it for
    // the not-loaded checks.
    static constexpr bool decodesWhileProcessing = true;
    // The first string the partial callback receives, checked only after finish has run.
    static constexpr const char* firstPartial = "hello";
    static constexpr const char* text = "hello world again";
    static constexpr const char* displayName = "Parakeet EOU 120M (160ms)";
};

// Both unified adopters share these values, so the streaming and offline managers read the same
// model folder with the same settings.
tessaro::UnifiedConfig unifiedConfig() { return tessaro::UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10, true); }

void placeUnifiedModels(const std::filesystem::path& modelsRoot) {
    // Both unified managers are built with std::nullopt and still load, so they must look in this
    // folder under the models root.
    const auto folder = modelsRoot / "parakeet-unified-en-0.6b";
    // The ▁ mark starts a word: ids 0 and 1 decode to "hello", and ids 2 and 3 decode to "world".
    testsupport::writeUnifiedModelFolder(folder, {},
                                         testsupport::unifiedVocabularyJson({{0, "\u2581hel"}, {1, "lo"}, {2, "\u2581wor"}, {3, "ld"}}));
    // The metadata file holds only an empty JSON object.
    streamingtest::writeText(folder / "metadata.json", "{}");
}

// Tone-coded: tokens 0 and 1 in the first window, 2 and 3 in the second.
std::vector<float> unifiedStream() {
    // Entries left at -1 add no token, because the expected text holds only the four coded pieces.
    std::vector<std::int64_t> codes(40, -1);
    codes[3] = 0;
    codes[4] = 1;
    codes[20] = 2;
    codes[21] = 3;
    return testsupport::unifiedToneAudio(codes);
}

// Decodes window by window while processing, so partials arrive before finish.
struct StreamingUnifiedAdopter {
    static std::unique_ptr<tessaro::StreamingAsrManager> make() {
        return std::make_unique<tessaro::StreamingUnifiedAsrManager>(std::nullopt, unifiedConfig(),
                                                                     tessaro::UnifiedEncoderPrecision::int8);
    }
    static void placeModels(const std::filesystem::path& modelsRoot) { placeUnifiedModels(modelsRoot); }
    static std::vector<float> stream() { return unifiedStream(); }
    static constexpr bool decodesWhileProcessing = true;
    static constexpr const char* firstPartial = "hello";
    // Only two words, because unifiedStream codes just ids 0 to 3.
    static constexpr const char* text = "hello world";
    static constexpr const char* displayName = "Parakeet Unified 0.6B (2080ms)";
};

// Transcribes the whole stream at finish; processing does nothing.
struct OfflineUnifiedAdopter {
    // Same model folder and audio as StreamingUnifiedAdopter, but a different manager class and
    // display name.
    static std::unique_ptr<tessaro::StreamingAsrManager> make() {
        return std::make_unique<tessaro::UnifiedAsrManager>(std::nullopt, unifiedConfig(),
                                                            tessaro::UnifiedEncoderPrecision::int8);
    }
    static void placeModels(const std::filesystem::path& modelsRoot) { placeUnifiedModels(modelsRoot); }
    static std::vector<float> stream() { return unifiedStream(); }
    static constexpr bool decodesWhileProcessing = false;
    // The only partial comes from finish, so it already holds the whole text.
    static constexpr const char* firstPartial = "hello world";
    static constexpr const char* text = "hello world";
    static constexpr const char* displayName = "Parakeet Unified 0.6B (offline 15s batch)";
};

// Small scripted models in the 2240 ms folder: two chunks, then the tail.
struct NemotronAdopter {
    // Built with no arguments, like the EOU manager, so it relies on the default folder layout
    // under the models root.
    static std::unique_ptr<tessaro::StreamingAsrManager> make() {
        return std::make_unique<tessaro::StreamingNemotronAsrManager>();
    }
    static void placeModels(const std::filesystem::path& modelsRoot) {
        testsupport::writeNemotronModelFolder(
            modelsRoot / "nemotron-streaming" / "2240ms",
            testsupport::NemotronModelOptions().withScript({{0, {10}}, {4, {11, 12}}, {7, {13}}}),
            testsupport::nemotronVocabularyJson(nemotrontest::pieces()));
    }
    // 2 × 3840 + 1000 = 8680 samples.
    static std::vector<float> stream() { return streamingtest::speechLike(2 * 3840 + 1000); }
    static constexpr bool decodesWhileProcessing = true;
    static constexpr const char* firstPartial = "hello";
    static constexpr const char* text = "hello world again";
    static constexpr const char* displayName = "Nemotron 0.6B (2240ms)";  // until its metadata is read
};

// An adopter made by name through the variant catalogue.
template <class Adopter, tessaro::StreamingModelVariant variant>
struct CatalogueAdopter : Adopter {
    // Only make is replaced; placeModels, stream and every expectation come from the base adopter.
    static std::unique_ptr<tessaro::StreamingAsrManager> make() { return tessaro::createManager(variant); }
};

// The call that decodes buffered audio: processing, or finishing where processing does nothing.
template <class Adopter>
void decodeBuffered(tessaro::StreamingAsrManager& recogniser) {
    // For the offline manager, processBufferedAudio does nothing, so only finish can show that
    // models are missing.
    if (Adopter::decodesWhileProcessing) {
        recogniser.processBufferedAudio();
    } else {
        recogniser.finish();
    }
}

// Derives from the EOU fixture only to get a fresh modelsRoot() for each typed test; the adopter
// decides what is written there.
template <class Adopter>
class StreamingAsrManagerContractTest : public eoutest::EouFixture {};

using tessaro::StreamingModelVariant;
using Adopters = ::testing::Types<
    EouAdopter, StreamingUnifiedAdopter, OfflineUnifiedAdopter, NemotronAdopter,
    CatalogueAdopter<EouAdopter, StreamingModelVariant::parakeetEou160ms>,
    CatalogueAdopter<NemotronAdopter, StreamingModelVariant::nemotron2240ms>,
    CatalogueAdopter<StreamingUnifiedAdopter, StreamingModelVariant::parakeetUnified2080ms>,
    CatalogueAdopter<OfflineUnifiedAdopter, StreamingModelVariant::parakeetUnifiedOffline15s>>;
// Each test body runs once per listed type: four direct adopters and four catalogue variants.
TYPED_TEST_SUITE(StreamingAsrManagerContractTest, Adopters);

TYPED_TEST(StreamingAsrManagerContractTest, LifecycleThroughTheContract) {
    TypeParam::placeModels(this->modelsRoot());
    const std::unique_ptr<tessaro::StreamingAsrManager> manager = TypeParam::make();
    tessaro::StreamingAsrManager& recogniser = *manager;
    // The display name is checked before loading, so it must not depend on model files. For
    // Nemotron, the expected value is the pre-metadata name.
    EXPECT_EQ(recogniser.displayName(), TypeParam::displayName);
    // Before any audio, the partial transcript is empty.
    EXPECT_EQ(recogniser.getPartialTranscript(), "");

    const auto stream = TypeParam::stream();
    const auto buffer = streamingtest::monoBuffer(stream);
    recogniser.appendAudio(*buffer);
    // Audio can be appended before loading; only the decoding call fails, with an ASRError.
    EXPECT_THROW(decodeBuffered<TypeParam>(recogniser), tessaro::ASRError);  // not loaded

    recogniser.loadModels();
    recogniser.reset();  // audio buffered before loading is no part of the stream
    std::vector<std::string> partials;
    recogniser.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    recogniser.appendAudio(*buffer);
    // Called for every adopter, including the offline one, which must then raise no partial.
    recogniser.processBufferedAudio();
    if (TypeParam::decodesWhileProcessing) {
        ASSERT_FALSE(partials.empty());
        EXPECT_EQ(partials.back(), recogniser.getPartialTranscript());  // always the whole text
    } else {
        EXPECT_TRUE(partials.empty());
    }
    // finish decodes whatever processing left and returns the full transcript.
    EXPECT_EQ(recogniser.finish(), TypeParam::text);
    ASSERT_FALSE(partials.empty());
    // The first partial is checked here, after finish, because for the offline adopter finish is
    // the only source of partials.
    EXPECT_EQ(partials.front(), TypeParam::firstPartial);

    // Second stream on the same manager: reset, then finish alone must decode all buffered audio
    // with no processing call in between.
    recogniser.reset();
    partials.clear();
    recogniser.appendAudio(*buffer);
    EXPECT_EQ(recogniser.finish(), TypeParam::text);
    EXPECT_FALSE(partials.empty());  // the callback stayed

    // cleanup must also clear the transcript and leave the manager unloaded while it still accepts
    // appended audio.
    recogniser.cleanup();
    EXPECT_EQ(recogniser.getPartialTranscript(), "");
    recogniser.appendAudio(*buffer);
    try {
        decodeBuffered<TypeParam>(recogniser);
        // Reached only if decoding did not throw; the catch below then also requires the
        // notInitialized kind, not just any ASRError.
        ADD_FAILURE();
    } catch (const tessaro::ASRError& error) {
        EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::notInitialized);
    }
}

}  // namespace

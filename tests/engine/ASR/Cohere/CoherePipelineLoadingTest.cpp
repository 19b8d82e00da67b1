/*
 * Checks how the Cohere pipeline loads its encoder, decoder and vocab.json, and which error and
 * log lines each failure produces. The fixture writes scripted model bundles and a vocabulary into
 * a temporary folder and loads them with all three paths pointing at that folder, while capturing
 * the pipeline's log. A hub test serves the same bundles from a fake repository, downloads them
 * into the default model cache and transcribes from there, covering the path from download to
 * text. Other tests pin the prefix that each error case puts in front of its message.
 */
#include "engine/ASR/Cohere/CohereAsrError.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "tests/engine/ASR/Cohere/CohereTestSupport.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

using namespace cohere_test;
using tessaro::CohereAsrError;
using testsupport::CohereBundleOptions;

namespace {

namespace fs = std::filesystem;

// Extends the shared fixture so a test can load with its own vocabulary text or decoder variant,
// and records the log lines captured under the name CoherePipeline for the whole test.
class CoherePipelineLoadingTest : public PipelineFixture {
protected:
    // Rewrites the bundle with default options and the given vocab.json text, so each call
    // replaces whatever vocabulary an earlier call left behind.
    CoherePipeline::LoadedModels loadWith(const std::string& vocabulary) {
        testsupport::writeCohereModels(folder.path(), {}, vocabulary);
        return loadFolder();
    }
    // Defaults to v2, the only decoder the default writer options produce, so asking for v1 finds
    // no decoder.
    CoherePipeline::LoadedModels loadFolder(CoherePipeline::DecoderVariant variant = CoherePipeline::DecoderVariant::v2) {
        return CoherePipeline::loadModels(folder.path(), folder.path(), folder.path(), variant,
                                          platform::ml::MLComputeUnits::cpuOnly);
    }
    // Error and log messages embed this full path string, so expectations built with it match them
    // exactly.
    std::string path(const std::string& file) const { return (folder.path() / file).string(); }

    testsupport::CapturedLog log{"CoherePipeline"};
};

}  // namespace

TEST_F(CoherePipelineLoadingTest, LoadsBothModelsAndTheVocabularyWithItsLogLines) {
    // The fixture vocabulary has 16 keys. The key x and the 20-digit key are dropped, and +12 and
    // -3 are read as 12 and -3. That leaves the 14 tokens reported in the last log line, with key
    // 27 kept even though its text is empty.
    const auto models = load();
    EXPECT_EQ(models.decoderVariant, CoherePipeline::DecoderVariant::v2);
    ASSERT_TRUE(models.encoder && models.decoder);
    EXPECT_EQ(models.vocabulary, (tessaro::TokenVocabulary{{0, "<unk>"},
                                                           {3, "<|endoftext|>"},
                                                           {4, "<|startoftranscript|>"},
                                                           {7, "<|startofcontext|>"},
                                                           {20, "\xE2\x96\x81" "caf"},
                                                           {21, "<0xC3>"},
                                                           {22, "<0xA9>"},
                                                           {23, "<|nospeech|>"},
                                                           {24, "\xE2\x96\x81" "au"},
                                                           {25, "\xE2\x96\x81" "lait"},
                                                           {26, "<0xFF>"},
                                                           {27, ""},
                                                           {12, "twelve"},
                                                           {-3, "minus"}}));
    // The encoder is logged before the decoder, and the vocabulary line comes last.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Loading encoder from " + path("cohere_encoder.mlmodelc"),
                                  "Loading decoder from " + path("cohere_decoder_cache_external_v2.mlmodelc"),
                                  "Loaded vocabulary with 14 tokens",
                              }));
    for (const auto& entry : log.entries()) EXPECT_EQ(entry.type, platform::log::LogType::info);
}

// The v1 decoder file is checked before any model loads, so no log line appears, and what() begins
// with the modelNotFound prefix.
TEST_F(CoherePipelineLoadingTest, AMissingDecoderFailsBeforeAnyModelIsLoaded) {
    testsupport::writeCohereModels(folder.path(), {}, vocabularyJson);
    try {
        loadFolder(CoherePipeline::DecoderVariant::v1);
        FAIL() << "no error";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.errorCase(), CohereAsrError::Case::modelNotFound);
        EXPECT_EQ(error.message(),
                  "Decoder not found at " + path("cohere_decoder_cache_external.mlmodelc") + " (variant: v1).");
        EXPECT_EQ(std::string(error.what()).rfind("Model not found: Decoder not found at ", 0), 0u);
    }
    EXPECT_TRUE(log.messages().empty());
}

// The missing k_cache_0 input is only found after both models have loaded, which is why there are
// exactly two log lines and no vocabulary line.
TEST_F(CoherePipelineLoadingTest, ADecoderWithoutExternalCachesFailsAfterBothLoads) {
    CohereBundleOptions options;
    options.fault = "noCacheInput";
    testsupport::writeCohereModels(folder.path(), options, vocabularyJson);
    EXPECT_EQ(errorText([&] { loadFolder(); }), "Decoding failed: Decoder at " +
                                                    path("cohere_decoder_cache_external_v2.mlmodelc") +
                                                    " is not cache-external (missing k_cache_0).");
    EXPECT_EQ(log.messages().size(), 2u);
}

// Unlike the decoder, the encoder is not checked up front, so the runtime's own MLError reaches
// the caller unwrapped.
TEST_F(CoherePipelineLoadingTest, AMissingEncoderFailsWithTheRuntimesError) {
    testsupport::writeCohereModels(folder.path(), {}, vocabularyJson);
    fs::remove_all(folder.path() / "cohere_encoder.mlmodelc");
    EXPECT_THROW(loadFolder(), platform::ml::MLError);
}

TEST_F(CoherePipelineLoadingTest, VocabulariesThatAreNotObjectsOfStringsAreRefused) {
    // A bracket nest 100000 deep adds a deeply nested array as the last case, and it is refused
    // with the same message as the flat wrong shapes.
    std::string nested(100000, '[');
    nested += std::string(100000, ']');
    for (const std::string& vocabulary : {std::string(R"(["a", "b"])"), std::string(R"({"0": "a", "1": 5})"),
                                          std::string(R"({"0": ["a"]})"), std::string("\"text\""), nested}) {
        SCOPED_TRACE(vocabulary.substr(0, 20));
        EXPECT_EQ(errorText([&] { loadWith(vocabulary); }), "Model not found: Invalid vocab.json format");
    }
}

TEST_F(CoherePipelineLoadingTest, MalformedJsonFailsWithTheParsersErrorAndAMissingFileWithTheFileError) {
    const std::string malformed = errorText([&] { loadWith("{\"0\": \"a\",\n  \"1\" }"); });
    EXPECT_NE(malformed.find("parse error"), std::string::npos) << malformed;
    EXPECT_NE(malformed.find("line 2, column"), std::string::npos) << malformed;

    // Passing nullopt and then removing vocab.json leaves no vocabulary file. The read then fails
    // with std::system_error rather than a CohereAsrError.
    testsupport::writeCohereModels(folder.path(), {}, std::nullopt);
    fs::remove(folder.path() / "vocab.json");
    EXPECT_THROW(loadFolder(), std::system_error);
}

// A key that is not a number is dropped silently, and the log count reflects only the ids that
// were kept.
TEST_F(CoherePipelineLoadingTest, SkipsKeysThatAreNotIds) {
    const auto models = loadWith(R"({"0": "a", "x": "b", "12": "c"})");
    EXPECT_EQ(models.vocabulary, (tessaro::TokenVocabulary{{0, "a"}, {12, "c"}}));
    EXPECT_EQ(log.messages().back(), "Loaded vocabulary with 2 tokens");
}

// For every case, what() is the case's prefix, a colon and a space, then the message, while
// message() stays bare.
TEST(CohereAsrErrorTest, DescriptionsArePrefixAndMessage) {
    using Case = CohereAsrError::Case;
    const std::vector<std::pair<Case, std::string>> cases{{Case::modelNotFound, "Model not found: m"},
                                                          {Case::encodingFailed, "Encoding failed: m"},
                                                          {Case::decodingFailed, "Decoding failed: m"},
                                                          {Case::invalidInput, "Invalid input: m"},
                                                          {Case::generationFailed, "Generation failed: m"}};
    for (const auto& [errorCase, description] : cases) {
        const CohereAsrError error(errorCase, "m");
        EXPECT_EQ(std::string(error.what()), description);
        EXPECT_EQ(error.message(), "m");
    }
}

namespace {

class CoherePipelineHubTest : public hubtest::HubFixture {};

}  // namespace

// The repository also holds a README outside q8, but the load below reads only from the q8 folder
// in the cache.
TEST_F(CoherePipelineHubTest, DownloadsTheQ8FolderAndLoadsItFromTheModelCache) {
    testsupport::CohereScriptedModels::registerOnce();
    testsupport::CohereScriptedModels::reset();
    const CohereBundleOptions options;
    hub.serve(testsupport::HubRepository("Norvale/cohere-transcribe-03-2026-coreml")
                  .bundle("q8/cohere_encoder.mlmodelc", testsupport::cohereEncoder(options))
                  .bundle("q8/cohere_decoder_cache_external_v2.mlmodelc", testsupport::cohereDecoder(options))
                  .file("q8/vocab.json", vocabularyJson)
                  .file("README.md", "readme"));
    const auto models = tessaro::MLModelConfigurationUtils::defaultModelsDirectory();
    tessaro::ModelHub::download(tessaro::Repo::cohereTranscribeCoreml, models, std::nullopt, {}, {30, 0, 0, 4},
                                nullptr, std::nullopt, noWait());
    const fs::path q8 = tessaro::MLModelConfigurationUtils::defaultModelsDirectory(tessaro::Repo::cohereTranscribeCoreml);
    // With the repository given, the directory resolves to its q8 folder under the temporary
    // directory.
    EXPECT_EQ(q8, temporary / "data" / "Tessaro" / "Models" / "cohere-transcribe" / "q8");
    EXPECT_TRUE(fs::exists(q8 / "vocab.json"));

    const auto loaded = CoherePipeline::loadModels(q8, q8, q8, CoherePipeline::DecoderVariant::v2,
                                                   platform::ml::MLComputeUnits::cpuOnly);
    // Window 0 emits tokens 20, 21 and 22 and then ends. The word-start marker leaves no leading
    // space, and the two byte tokens join into one two-byte UTF-8 character, giving the expected
    // text.
    testsupport::CohereScriptedModels::script(0, testsupport::tokensThenEnd({{20, 21, 22}}));
    CoherePipeline pipeline(std::make_shared<tessaro::CohereMelSpectrogram>(frontEndConfig()));
    // One second of noise in French, with at most 20 new tokens, penalty 1.0 and n-gram value 0.
    const auto result = pipeline.transcribe(noise(16000), loaded, Language::french, 20, 1.0f, 0);
    EXPECT_EQ(result.text, "caf\xC3\xA9");
    // Clears the script set up here so later tests start without it.
    testsupport::CohereScriptedModels::reset();
}

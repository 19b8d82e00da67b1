/*
 * Checks how the multilingual streaming config reads metadata.json: built-in values for the 1120
 * ms model, which spellings of each integer key are taken, three fallbacks derived from values
 * that were read, collections taken whole or not at all, prompt lookup by language code, and the
 * errors for bad files or values that overflow the model's inputs. Each case writes a new numbered
 * file through the MetadataFiles fixture and builds a config from it, so no case sees another's
 * file.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

using tessaro::NemotronMultilingualStreamingConfig;

namespace {

using NemotronMultilingualStreamingConfigTest = nemotrontest::MetadataFiles;

// Pairs a key with a pointer to the member it fills, so one loop can read any listed integer field
// through config.*field and compare it with that key's fallback.
struct IntegerKey {
    const char* key;
    std::int64_t NemotronMultilingualStreamingConfig::*field;
    std::int64_t fallback;  // with nothing else in the file
};

// The defaults agree with each other: chunkMs 1120 is 112 frames times 10, totalMelFrames 121 is
// 112 plus 9, and chunkSamples 17920 is 112 times 160. The last line expects an empty object to
// give exactly these defaults.
TEST_F(NemotronMultilingualStreamingConfigTest, BuiltInValuesAreThe1120msModel) {
    const NemotronMultilingualStreamingConfig config;
    EXPECT_EQ(config.chunkMelFrames, 112);
    EXPECT_EQ(config.chunkMs, 1120);
    EXPECT_EQ(config.totalMelFrames, 121);
    EXPECT_EQ(config.vocabSize, 13087);
    EXPECT_EQ(config.blankIdx, 13087);
    EXPECT_EQ(config.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 56, 1024}));
    EXPECT_EQ(config.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(config.numPrompts, 128);
    EXPECT_EQ(config.defaultPromptId, 101);
    EXPECT_EQ(config.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_TRUE(config.langTagTokenIds.empty());
    EXPECT_EQ(config.chunkSamples(), 17920);
    EXPECT_EQ(NemotronMultilingualStreamingConfig(write("{}")), config);
}

TEST_F(NemotronMultilingualStreamingConfigTest, EveryIntegerKeyTakesIntegralNumbersAndFallsBackOtherwise) {
    const std::vector<IntegerKey> keys{
        {"sample_rate", &NemotronMultilingualStreamingConfig::sampleRate, 16000},
        {"mel_features", &NemotronMultilingualStreamingConfig::melFeatures, 128},
        {"chunk_mel_frames", &NemotronMultilingualStreamingConfig::chunkMelFrames, 112},
        {"chunk_ms", &NemotronMultilingualStreamingConfig::chunkMs, 1120},
        {"pre_encode_cache", &NemotronMultilingualStreamingConfig::preEncodeCache, 9},
        {"total_mel_frames", &NemotronMultilingualStreamingConfig::totalMelFrames, 121},
        {"vocab_size", &NemotronMultilingualStreamingConfig::vocabSize, 13087},
        {"blank_idx", &NemotronMultilingualStreamingConfig::blankIdx, 13087},
        {"encoder_dim", &NemotronMultilingualStreamingConfig::encoderDim, 1024},
        {"decoder_hidden", &NemotronMultilingualStreamingConfig::decoderHidden, 640},
        {"decoder_layers", &NemotronMultilingualStreamingConfig::decoderLayers, 2},
        {"num_prompts", &NemotronMultilingualStreamingConfig::numPrompts, 128},
        {"default_prompt_id", &NemotronMultilingualStreamingConfig::defaultPromptId, 101},
    };
    for (const auto& key : keys) {
        for (const auto& form : nemotrontest::integerForms()) {
            // Each file holds one key alone, so a key whose fallback is derived (chunk_ms,
            // total_mel_frames, blank_idx) is derived from the built-in 112 frames or vocabulary
            // 13087, which is why the table's fallbacks equal the defaults.
            const NemotronMultilingualStreamingConfig config(
                write(std::string("{\"") + key.key + "\": " + form.json + "}"));
            // Only "7", "7.0" and "-7" are taken; a fraction, a quoted number, null, a boolean, an
            // array and 1e30, which exceeds 64 bits, all give the fallback.
            EXPECT_EQ(config.*key.field, form.taken ? nemotrontest::formValue(form) : key.fallback)
                << key.key << " = " << form.json;
        }
    }
}

TEST_F(NemotronMultilingualStreamingConfigTest, ThreeFallbacksDeriveFromValuesRead) {
    struct Case {
        const char* json;
        std::int64_t chunkMs;
        std::int64_t totalMelFrames;
        std::int64_t blankIdx;
    };
    // chunk_ms falls back to chunk_mel_frames times 10 and total_mel_frames to chunk_mel_frames
    // plus 9, so 56 frames give 560 and 65; a pre_encode_cache of 4 still gives 65, so the 9 is
    // fixed. Rejected values such as 1120.5 and "x" fall back the same way. blank_idx falls back
    // to vocab_size when that was read as an integer (4000 or 4000.0), to 13087 when vocab_size is
    // the string "4000", and an explicit 3999 wins.
    const std::vector<Case> cases{
        {R"({"chunk_mel_frames": 56, "chunk_ms": 560})", 560, 65, 13087},
        {R"({"chunk_mel_frames": 56})", 560, 65, 13087},
        {R"({"chunk_mel_frames": 56, "pre_encode_cache": 4})", 560, 65, 13087},  // plus 9, not the cache
        {R"({"chunk_mel_frames": 56, "chunk_ms": 1120.5, "total_mel_frames": "x"})", 560, 65, 13087},
        {R"({"vocab_size": 4000})", 1120, 121, 4000},
        {R"({"vocab_size": 4000.0, "blank_idx": "4000"})", 1120, 121, 4000},
        {R"({"vocab_size": "4000"})", 1120, 121, 13087},
        {R"({"vocab_size": 4000, "blank_idx": 3999})", 1120, 121, 3999},
    };
    for (const auto& row : cases) {
        const NemotronMultilingualStreamingConfig config(write(row.json));
        EXPECT_EQ(config.chunkMs, row.chunkMs) << row.json;
        EXPECT_EQ(config.totalMelFrames, row.totalMelFrames) << row.json;
        EXPECT_EQ(config.blankIdx, row.blankIdx) << row.json;
    }
}

TEST_F(NemotronMultilingualStreamingConfigTest, CollectionsAreTakenOnlyWhenEveryValueIsAnInteger) {
    // 7.0 counts as the integer 7, and the tag list's 5 and 5.0 collapse into one set member,
    // leaving {3, 5}.
    const NemotronMultilingualStreamingConfig taken(write(
        R"({"prompt_dictionary": {"en": 3, "fr": 7.0}, "lang_tag_token_ids": [5, 3, 5.0],
            "cache_channel_shape": [1, 2], "cache_time_shape": [3.0]})"));
    EXPECT_EQ(taken.promptDictionary, (std::map<std::string, std::int64_t>{{"en", 3}, {"fr", 7}}));
    EXPECT_EQ(taken.langTagTokenIds, (std::set<std::int64_t>{3, 5}));
    EXPECT_EQ(taken.cacheChannelShape, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(taken.cacheTimeShape, (std::vector<std::int64_t>{3}));

    // One non-integer value anywhere ("7", 3.5, "56"), or an object in place of the
    // cache_time_shape array, sends that whole collection back to its built-in value.
    const NemotronMultilingualStreamingConfig mixed(write(
        R"({"prompt_dictionary": {"en": 3, "fr": "7"}, "lang_tag_token_ids": [5, 3.5],
            "cache_channel_shape": [1, 24, "56", 1024], "cache_time_shape": {"a": 1}})"));
    EXPECT_EQ(mixed.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_TRUE(mixed.langTagTokenIds.empty());
    EXPECT_EQ(mixed.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 56, 1024}));
    EXPECT_EQ(mixed.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));

    // An array in place of the prompt object and a bare number in place of the tag list also fall
    // back.
    const NemotronMultilingualStreamingConfig wrongTypes(write(R"({"prompt_dictionary": [1], "lang_tag_token_ids": 4})"));
    EXPECT_EQ(wrongTypes.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_TRUE(wrongTypes.langTagTokenIds.empty());
}

TEST_F(NemotronMultilingualStreamingConfigTest, PromptsAreFoundByCodeAndItsFormsElseTheDefault) {
    NemotronMultilingualStreamingConfig config;
    config.promptDictionary = {{"auto", 101}, {"en-US", 5}, {"en", 3}, {"fr", 7}};
    // The cases expect lookup to ignore case and read "_" as "-" ("en_US" and "EN-us" give 5), to
    // fall back from a missing full code to its leading language ("fr-CA" gives 7), and to skip
    // empty parts at the ends ("-en", "_fr_"). "en--US" does not reach the "en-US" entry but does
    // reach "en". Unknown, empty or absent codes get defaultPromptId 101, and "auto" gives 101
    // from the dictionary itself.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
        {"en_US", 5}, {"EN-us", 5}, {"fr-CA", 7}, {"-en", 3},  {"de", 101},    {"", 101},
        {std::nullopt, 101}, {"en-US", 5}, {"EN", 3}, {"en--US", 3}, {"auto", 101}, {"_fr_", 7},
    };
    for (const auto& [language, prompt] : cases) {
        EXPECT_EQ(config.promptId(language), prompt) << language.value_or("<none>");
    }
    // With an empty dictionary every lookup returns defaultPromptId, set here to 9 so it differs
    // from the dictionary's "auto" value.
    config.promptDictionary.clear();
    config.defaultPromptId = 9;
    EXPECT_EQ(config.promptId("en"), 9);
}

TEST_F(NemotronMultilingualStreamingConfigTest, BadFilesAndValuesBeyondTheModelInputsFail) {
    // A top-level array, string or number is valid JSON but not an object, so it is refused as
    // ASRError processingFailed. Malformed text and a missing file surface instead as the parser's
    // and the filesystem's own exceptions.
    for (const char* text : {"[1, 2, 3]", "\"text\"", "42"}) {
        expectProcessingFailed([&] { NemotronMultilingualStreamingConfig{write(text)}; },
                               "Invalid multilingual metadata.json format");
    }
    EXPECT_THROW(NemotronMultilingualStreamingConfig{write("{")}, nlohmann::json::parse_error);
    EXPECT_THROW(NemotronMultilingualStreamingConfig{temporary / "missing.json"}, std::system_error);
    // The derived fallbacks: frames x 10, frames + 9; the chunk's samples.
    expectProcessingFailed(
        [&] { NemotronMultilingualStreamingConfig{write(R"({"chunk_mel_frames": 9223372036854775807})")}; },
        "metadata.json value of chunk_mel_frames is out of range");
    // Even with chunk_ms and total_mel_frames given, so nothing needs deriving, the chunk's
    // samples (frames times 160) still overflow, and the error still names chunk_mel_frames.
    expectProcessingFailed([&] {
        NemotronMultilingualStreamingConfig{write(R"({"chunk_mel_frames": 9223372036854775807, "chunk_ms": 1,
                                                    "total_mel_frames": 1})")};
    }, "metadata.json value of chunk_mel_frames is out of range");
    // vocab_size 4294967296 (2^32) is read and then carried into the derived blank_idx, which is
    // out of range, so the error names blank_idx, a key the file never held.
    expectProcessingFailed([&] { NemotronMultilingualStreamingConfig{write(R"({"vocab_size": 4294967296})")}; },
                           "metadata.json value of blank_idx is out of range");
}

}  // namespace

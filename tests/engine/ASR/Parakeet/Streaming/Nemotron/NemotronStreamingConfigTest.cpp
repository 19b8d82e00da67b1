/*
 * Checks the single-language streaming config: built-in values for the 2240 ms model, which
 * spellings each integer key takes, shape arrays taken whole or not at all, fallbacks that are
 * fixed numbers and never derived from other keys, and the errors for bad files and values beyond
 * the model's inputs. Unlike the multilingual config, a key missing from a file falls back to the
 * 1120 ms geometry, so an empty file does not reproduce the built-in 2240 ms values.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

using tessaro::NemotronStreamingConfig;

namespace {

using NemotronStreamingConfigTest = nemotrontest::MetadataFiles;

struct IntegerKey {
    const char* key;
    std::int64_t NemotronStreamingConfig::*field;
    std::int64_t fallback;
};

// The built-ins agree with each other: 2240 ms is 224 frames times 10, 233 is 224 plus 9, and
// 35840 samples is 224 times 160.
TEST_F(NemotronStreamingConfigTest, BuiltInValuesAreThe2240msModel) {
    const NemotronStreamingConfig config;
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.melFeatures, 128);
    EXPECT_EQ(config.chunkMelFrames, 224);
    EXPECT_EQ(config.chunkMs, 2240);
    EXPECT_EQ(config.preEncodeCache, 9);
    EXPECT_EQ(config.totalMelFrames, 233);
    EXPECT_EQ(config.vocabSize, 1024);
    EXPECT_EQ(config.blankIdx, 1024);
    EXPECT_EQ(config.encoderDim, 1024);
    EXPECT_EQ(config.decoderHidden, 640);
    EXPECT_EQ(config.decoderLayers, 2);
    EXPECT_EQ(config.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 70, 1024}));
    EXPECT_EQ(config.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(config.chunkSamples(), 35840);
}

// Every integer key in every spelling: taken, or its fixed fallback (the
// chunk keys fall back to the 1120 ms geometry).
TEST_F(NemotronStreamingConfigTest, EveryIntegerKeyTakesIntegralNumbersAndFallsBackOtherwise) {
    const std::vector<IntegerKey> keys{
        {"sample_rate", &NemotronStreamingConfig::sampleRate, 16000},
        {"mel_features", &NemotronStreamingConfig::melFeatures, 128},
        {"chunk_mel_frames", &NemotronStreamingConfig::chunkMelFrames, 112},
        {"chunk_ms", &NemotronStreamingConfig::chunkMs, 1120},
        {"pre_encode_cache", &NemotronStreamingConfig::preEncodeCache, 9},
        {"total_mel_frames", &NemotronStreamingConfig::totalMelFrames, 121},
        {"vocab_size", &NemotronStreamingConfig::vocabSize, 1024},
        {"blank_idx", &NemotronStreamingConfig::blankIdx, 1024},
        {"encoder_dim", &NemotronStreamingConfig::encoderDim, 1024},
        {"decoder_hidden", &NemotronStreamingConfig::decoderHidden, 640},
        {"decoder_layers", &NemotronStreamingConfig::decoderLayers, 2},
    };
    for (const auto& key : keys) {
        // Before the spellings, each key is checked when missing from an empty object, where the
        // chunk keys give 112, 1120 and 121 rather than the built-in 224, 2240 and 233.
        EXPECT_EQ(NemotronStreamingConfig(write("{}")).*key.field, key.fallback) << key.key << " missing";
        for (const auto& form : nemotrontest::integerForms()) {
            // As in the multilingual test, "7", "7.0" and "-7" are taken and every other spelling
            // falls back.
            const NemotronStreamingConfig config(write(std::string("{\"") + key.key + "\": " + form.json + "}"));
            EXPECT_EQ(config.*key.field, form.taken ? nemotrontest::formValue(form) : key.fallback)
                << key.key << " = " << form.json;
        }
    }
}

TEST_F(NemotronStreamingConfigTest, ShapeArraysAreTakenOnlyWhenEveryElementIsAnInteger) {
    struct Case {
        const char* json;
        std::vector<std::int64_t> channel;
        std::vector<std::int64_t> time;
    };
    const std::vector<std::int64_t> channelFallback{1, 24, 70, 1024};
    const std::vector<std::int64_t> timeFallback{1, 24, 1024, 8};
    // Both shape keys get the same JSON in each row. "[]" has no non-integer element, so it is
    // taken as an empty shape. One string, fraction, null or nested array, or a value that is not
    // an array, restores both built-in shapes.
    const std::vector<Case> cases{
        {"[1, 2, 3]", {1, 2, 3}, {1, 2, 3}},
        {"[1.0, 2, 3.0]", {1, 2, 3}, {1, 2, 3}},
        {"[]", {}, {}},
        {"[1, 24, \"1024\", 8]", channelFallback, timeFallback},
        {"[1, 2.5]", channelFallback, timeFallback},
        {"[1, null]", channelFallback, timeFallback},
        {"[[1], 2]", channelFallback, timeFallback},
        {"\"1,2\"", channelFallback, timeFallback},
        {"{\"a\": 1}", channelFallback, timeFallback},
        {"7", channelFallback, timeFallback},
    };
    for (const auto& row : cases) {
        const NemotronStreamingConfig config(write(std::string("{\"cache_channel_shape\": ") + row.json +
                                                   ", \"cache_time_shape\": " + row.json + "}"));
        EXPECT_EQ(config.cacheChannelShape, row.channel) << row.json;
        EXPECT_EQ(config.cacheTimeShape, row.time) << row.json;
    }
}

TEST_F(NemotronStreamingConfigTest, FallbacksAreFixedNumbersNeverDerived) {
    // With 56 frames and 560 ms, totalMelFrames stays at the fixed 121 rather than 65.
    // chunkSamples is 8960, which is 56 times 160, so the sample count follows the frames read.
    const NemotronStreamingConfig chunk(write(R"({"chunk_mel_frames": 56, "chunk_ms": 560})"));
    EXPECT_EQ(chunk.totalMelFrames, 121);
    EXPECT_EQ(chunk.preEncodeCache, 9);
    EXPECT_EQ(chunk.chunkSamples(), 8960);
    // Frames alone leave chunk_ms at 1120, and vocab_size 4000 leaves blank_idx at 1024. The
    // string "16000" falls back to an equal value, and unknown keys are ignored.
    EXPECT_EQ(NemotronStreamingConfig(write(R"({"chunk_mel_frames": 56})")).chunkMs, 1120);
    EXPECT_EQ(NemotronStreamingConfig(write(R"({"vocab_size": 4000})")).blankIdx, 1024);
    EXPECT_EQ(NemotronStreamingConfig(write(R"({"sample_rate": "16000"})")).sampleRate, 16000);
    EXPECT_EQ(NemotronStreamingConfig(write(R"({"chunk_ms": 1120.5})")).chunkMs, 1120);
    EXPECT_EQ(NemotronStreamingConfig(write(R"({"chunk_ms": 560.0, "unknown": [1]})")).chunkMs, 560);
    // A full 2240 ms file, as the hub publishes it.
    const NemotronStreamingConfig full(write(
        R"({"sample_rate": 16000, "mel_features": 128, "chunk_mel_frames": 224, "chunk_ms": 2240,
            "pre_encode_cache": 9, "total_mel_frames": 233, "vocab_size": 1024, "blank_idx": 1024,
            "encoder_dim": 1024, "decoder_hidden": 640, "decoder_layers": 2,
            "cache_channel_shape": [1, 24, 70, 1024], "cache_time_shape": [1, 24, 1024, 8]})"));
    EXPECT_EQ(full, NemotronStreamingConfig());
}

TEST_F(NemotronStreamingConfigTest, BadFilesAndValuesBeyondTheModelInputsFail) {
    // A top-level "null" is refused here as well, like any other non-object. Truncated JSON and
    // 1e400, which is beyond a double's range, fail in the parser itself.
    for (const char* text : {"[1, 2, 3]", "\"text\"", "42", "null"}) {
        expectProcessingFailed([&] { NemotronStreamingConfig{write(text)}; }, "Invalid metadata.json format");
    }
    EXPECT_THROW(NemotronStreamingConfig{write("{\"chunk_ms\": ")}, nlohmann::json::parse_error);
    EXPECT_THROW(NemotronStreamingConfig{write("{\"chunk_ms\": 1e400}")}, nlohmann::json::parse_error);
    EXPECT_THROW(NemotronStreamingConfig{temporary / "missing.json"}, std::system_error);
    // chunk_mel_frames x 160 samples beyond 64 bits; a blank the 32-bit token input cannot carry.
    expectProcessingFailed([&] { NemotronStreamingConfig{write(R"({"chunk_mel_frames": 57646075230342349})")}; },
                           "metadata.json value of chunk_mel_frames is out of range");
    // 2147483648 is 2^31, one past the int32 maximum; the next line shows that 2147483647 is still
    // accepted.
    expectProcessingFailed([&] { NemotronStreamingConfig{write(R"({"blank_idx": 2147483648})")}; },
                           "metadata.json value of blank_idx is out of range");
    EXPECT_EQ(NemotronStreamingConfig(write(R"({"blank_idx": 2147483647})")).blankIdx, 2147483647);
}

}  // namespace

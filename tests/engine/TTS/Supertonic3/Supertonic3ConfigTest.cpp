/*
 * Checks how Supertonic3Config reads a tts.json document. defaults() must equal the constants, and
 * decode takes four numbers from the ae and ttl objects. Anything incomplete, mistyped or
 * unparsable throws std::runtime_error.
 */
#include "engine/TTS/Supertonic3/Supertonic3Config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaro {
namespace {

TEST(Supertonic3ConfigTest, DefaultsAreTheConstants) {
    const auto defaults = Supertonic3Config::defaults();
    EXPECT_EQ(defaults.ae.sampleRate, 44100);
    EXPECT_EQ(defaults.ae.baseChunkSize, 512);
    EXPECT_EQ(defaults.ttl.chunkCompressFactor, 6);
    EXPECT_EQ(defaults.ttl.latentDim, 24);
}

// Keys other than the four are skipped at any depth, and encoding the result and decoding it again
// must give the same value.
TEST(Supertonic3ConfigTest, DecodesEveryKeyAndIgnoresUnknownOnes) {
    const auto config = Supertonic3Config::decode(
        R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256, "extra": [1]},
            "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}, "other": {}})");
    EXPECT_EQ(config, (Supertonic3Config{{22050, 256}, {4, 16}}));
    EXPECT_EQ(Supertonic3Config::decode(config.encoded()), config);
}

// In order: no ttl object, no base_chunk_size, a fraction, a string, a number past the signed
// 64-bit range, objects of the wrong kind, a top-level array, cut-off JSON and empty input.
TEST(Supertonic3ConfigTest, RejectsMissingKeysWrongTypesAndMalformedJson) {
    const char* const documents[] = {
        R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256}})",
        R"({"ae": {"sample_rate": 22050}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}})",
        R"({"ae": {"sample_rate": 22050.5, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}})",
        R"({"ae": {"sample_rate": "22050", "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}})",
        R"({"ae": {"sample_rate": 18446744073709551615, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}})",
        R"({"ae": [], "ttl": {}})",
        R"([1, 2])",
        R"({"ae": )",
        "",
    };
    for (const auto* document : documents) EXPECT_THROW(Supertonic3Config::decode(document), std::runtime_error) << document;
}

}  // namespace
}  // namespace tessaro

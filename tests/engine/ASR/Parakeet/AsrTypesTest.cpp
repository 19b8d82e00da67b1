/*
 * Unit tests for the Parakeet ASR value types: ASRConfig construction and defaults, turning token
 * timings into word timings, the performance summary text, ASRResult's real-time factor and
 * rescoring copy, JSON round trips of results, and ASRError descriptions. Each test builds values
 * directly and compares them with expected fields, strings or JSON, so no model or audio is
 * involved. The JSON tests fix the wire contract: optional keys are left out when empty, null
 * reads back as absent, a bad document throws without touching the target, and non-finite numbers
 * are written as null.
 */
#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <system_error>

namespace tessaro {
namespace {

using nlohmann::json;

// Builds a config that varies only concurrency, the seam-gap minimum and the mel-context override;
// the other positional arguments match what DefaultSettings expects from ASRConfig::defaultConfig,
// in the same order.
ASRConfig configWith(std::int64_t concurrency, double minGap, std::optional<bool> melContext) {
    return ASRConfig(16000, TdtConfig::defaultConfig(), 1024, concurrency, true, 480000, melContext, false, true, minGap,
                     true);
}

TEST(ASRConfigTest, ConstructorClampsConcurrencyAndSeamGap) {
    struct Case {
        std::int64_t concurrency;
        double minGap;
        std::int64_t storedConcurrency;
        double storedGap;
    };
    // Concurrency below 1 is expected to be stored as 1 and a gap below 0.5 as 0.5, so 0 and -3
    // both give 1 and 0.2 gives 0.5; values already at or above those floors are kept unchanged.
    const Case cases[] = {{0, 0.2, 1, 0.5}, {-3, 0.5, 1, 0.5}, {1, 1.5, 1, 1.5}, {8, 3.0, 8, 3.0}};
    for (const auto& c : cases) {
        const auto config = configWith(c.concurrency, c.minGap, std::nullopt);
        EXPECT_EQ(config.parallelChunkConcurrency(), c.storedConcurrency) << c.concurrency;
        EXPECT_EQ(config.seamGapRepairMinGapSeconds(), c.storedGap) << c.minGap;
    }
}

// With no override the config reports true and keeps the override empty, so callers can tell
// "unset" from an explicit true.
TEST(ASRConfigTest, MelChunkContextDefaultsToTrueUnlessOverridden) {
    EXPECT_TRUE(configWith(4, 1.5, std::nullopt).melChunkContext());
    EXPECT_FALSE(configWith(4, 1.5, std::nullopt).melChunkContextOverride().has_value());
    EXPECT_FALSE(configWith(4, 1.5, false).melChunkContext());
    EXPECT_TRUE(configWith(4, 1.5, true).melChunkContext());
}

// Pins every default of ASRConfig and TdtConfig so that a changed default breaks this test instead
// of silently changing decoding.
TEST(ASRConfigTest, DefaultSettings) {
    const auto& config = ASRConfig::defaultConfig();
    EXPECT_EQ(config.sampleRate(), 16000);
    EXPECT_EQ(config.tdtConfig(), TdtConfig::defaultConfig());
    EXPECT_EQ(config.encoderHiddenSize(), 1024);
    EXPECT_EQ(config.parallelChunkConcurrency(), 4);
    EXPECT_TRUE(config.streamingEnabled());
    EXPECT_EQ(config.streamingThreshold(), 480000);
    EXPECT_TRUE(config.melChunkContext());
    EXPECT_FALSE(config.dualDecodeArbitration());
    EXPECT_TRUE(config.seamGapRepair());
    EXPECT_EQ(config.seamGapRepairMinGapSeconds(), 1.5);
    EXPECT_TRUE(config.seamTimingRealignment());

    const auto& tdt = TdtConfig::defaultConfig();
    EXPECT_TRUE(tdt.includeTokenDuration);
    EXPECT_EQ(tdt.maxSymbolsPerStep, 10);
    EXPECT_EQ(tdt.durationBins, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tdt.blankId, 8192);
    EXPECT_EQ(tdt.boundarySearchFrames, 20);
    EXPECT_EQ(tdt.maxTokensPerChunk, 150);
    EXPECT_EQ(tdt.consecutiveBlankLimit, 5);
}

// Token id 0 and confidence 1.0 are fixed because word building only reads the text and the times.
TokenTiming token(std::string text, double start, double end) { return {std::move(text), 0, start, end, 1.0f}; }

TEST(BuildWordTimingsTest, TokensToWords) {
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    // The U+2581 marker or a leading space starts a new word, and a word spans from its first
    // token's start to its last token's end, for example "Hel" 0.0 plus "lo" 0.2 gives "Hello"
    // 0.0–0.2. A bare marker, <blank>, <pad> and empty tokens add nothing, <unk> is kept as text,
    // and trimming removes horizontal whitespace but keeps line feeds. A marker followed by a
    // combining mark does not start a word, and invalid UTF-8 bytes pass through unchanged.
    const Case cases[] = {
        {"markers join pieces",
         {token("\u2581Hel", 0.0, 0.1), token("lo", 0.1, 0.2), token("\u2581world", 0.3, 0.5)},
         {{"Hello", 0.0, 0.2}, {"world", 0.3, 0.5}}},
        {"leading piece opens its own word", {token("lo", 0, 1), token("\u2581x", 1, 2)}, {{"lo", 0, 1}, {"x", 1, 2}}},
        {"bare marker and blank dropped",
         {token("\u2581", 0, 1), token("<blank>", 1, 2), token("\u2581a", 2, 3)},
         {{"a", 2, 3}}},
        {"space starts a word", {token("x", 0, 1), token(" ok", 1, 2)}, {{"x", 0, 1}, {"ok", 1, 2}}},
        {"unk is kept", {token("\u2581a", 0, 1), token("<unk>", 1, 2)}, {{"a<unk>", 0, 2}}},
        {"pad and empty skipped", {token("\u2581a", 0, 1), token("<pad>", 1, 2), token("", 2, 3), token("b", 3, 4)},
         {{"ab", 0, 4}}},
        {"whitespace-only words dropped", {token("\u2581\t", 0, 1), token("\u2581 ", 1, 2)}, {}},
        {"horizontal whitespace trimmed, line feed kept",
         {token("\u2581a\u00a0", 0, 1), token("\u2581b\n", 1, 2)},
         {{"a", 0, 1}, {"b\n", 1, 2}}},
        {"marker with combining mark is no word start", {token("\u2581a", 0, 1), token("\u2581\u0301", 1, 2)},
         {{"a\u2581\u0301", 0, 2}}},
        {"nothing usable", {token("<blank>", 0, 1)}, {}},
        {"invalid UTF-8 survives", {token("\u2581a\xff", 0, 1), token("\xfe", 1, 2)}, {{"a\xff\xfe", 0, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildWordTimings(c.tokens), c.words);
    }
}

// Fields in order: preprocessor, encoder, decoder and total seconds, RTFx, peak memory in MB, and
// optional GPU utilization.
ASRPerformanceMetrics metrics(std::optional<float> gpu) {
    return {0.0126, 1.5, 0.25, 2.0, 37.54f, 512.26f, gpu};
}

TEST(ASRPerformanceMetricsTest, Summary) {
    // Times print with three decimals, so 0.0126 becomes 0.013s, while RTFx and memory print with
    // one, so 37.54 becomes 37.5x and 512.26 becomes 512.3 MB; a missing GPU figure prints as N/A.
    EXPECT_EQ(metrics(std::nullopt).summary(),
              "Performance Metrics:\n- Preprocessor: 0.013s\n- Encoder: 1.500s\n- Decoder: 0.250s\n- Total: 2.000s\n"
              "- RTFx: 37.5x real-time\n- Peak Memory: 512.3 MB\n- GPU Utilization: N/A");
    const auto withGpu = metrics(12.34f).summary();
    // Only the last line changes when a GPU figure is present: 12.34 prints as 12.3% with one
    // decimal.
    EXPECT_EQ(withGpu.substr(withGpu.rfind('\n') + 1), "- GPU Utilization: 12.3%");
}

TEST(ASRResultTest, RtfxAndRescoring) {
    ASRResult result{"hi", 0.9f, 3.0, 1.5, std::nullopt, metrics(std::nullopt), std::nullopt, std::nullopt};
    // RTFx is duration over processing time: 3.0 / 1.5 = 2.0.
    EXPECT_FLOAT_EQ(result.rtfx(), 2.0f);
    result.processingTime = 0;
    // A zero processing time is not guarded, so 3.0 / 0 gives infinity.
    EXPECT_TRUE(std::isinf(result.rtfx()));
    result.duration = 0;
    // With both values zero the division is 0 / 0, which gives NaN.
    EXPECT_TRUE(std::isnan(result.rtfx()));

    // withRescoring returns a copy with the new text and term lists and leaves confidence and
    // metrics as they were.
    const auto rescored = result.withRescoring("hey", std::vector<std::string>{"hey"}, std::nullopt);
    EXPECT_EQ(rescored.text, "hey");
    EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"hey"});
    EXPECT_FALSE(rescored.ctcAppliedTerms);
    EXPECT_EQ(rescored.performanceMetrics, result.performanceMetrics);
    EXPECT_EQ(rescored.confidence, result.confidence);
}

TEST(ASRResultJsonTest, RoundTripsWithOptionalKeysOmitted) {
    const ASRResult bare{"plain", 0.5f, 2.0, 0.25, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const json encoded = bare;
    // Only the four required keys are written; every empty optional is left out of the object
    // instead of being written as null.
    EXPECT_EQ(encoded.size(), 4u);
    for (const char* key : {"tokenTimings", "performanceMetrics", "ctcDetectedTerms", "ctcAppliedTerms"}) {
        EXPECT_FALSE(encoded.contains(key)) << key;
    }
    EXPECT_EQ(json::parse(encoded.dump()).get<ASRResult>(), bare);

    const ASRResult full{"full", 0.75f, 4.0, 0.5, std::vector<TokenTiming>{{"\u2581a", 7, 0.0, 0.08, 0.5f}},
                         metrics(40.0f), std::vector<std::string>{"x"}, std::vector<std::string>{}};
    const json fullJson = full;
    EXPECT_EQ(fullJson.at("tokenTimings").at(0).at("tokenId"), 7);
    EXPECT_EQ(fullJson.at("performanceMetrics").at("gpuUtilization"), 40.0f);
    EXPECT_EQ(json::parse(fullJson.dump()).get<ASRResult>(), full);
    // An empty GPU figure is left out of the metrics object as well.
    EXPECT_FALSE(json(metrics(std::nullopt)).contains("gpuUtilization"));

    const WordTiming word{"w", 1.0, 2.0};
    EXPECT_EQ(json::parse(json(word).dump()).get<WordTiming>(), word);
}

// An explicit null on an optional key decodes the same way as a missing key.
TEST(ASRResultJsonTest, NullOptionalKeysReadAsAbsent) {
    const auto decoded = json::parse(R"({"text":"t","confidence":1,"duration":1,"processingTime":1,
        "tokenTimings":null,"performanceMetrics":null,"ctcDetectedTerms":null})")
                             .get<ASRResult>();
    EXPECT_FALSE(decoded.tokenTimings);
    EXPECT_FALSE(decoded.performanceMetrics);
    EXPECT_FALSE(decoded.ctcDetectedTerms);
}

TEST(ASRResultJsonTest, MissingOrWrongTypedRequiredKeysFailWithoutPartialValue) {
    // Covers missing required keys, wrong JSON types (a boolean is not taken as a number), a
    // non-object root, and numbers that do not fit their field: 1e300 and 1e39 are beyond float
    // range, and 9223372036854775808 is one past the int64 maximum.
    const char* documents[] = {
        R"({"confidence":1,"duration":1,"processingTime":1})",
        R"({"text":5,"confidence":1,"duration":1,"processingTime":1})",
        R"({"text":"t","confidence":"high","duration":1,"processingTime":1})",
        R"({"text":"t","confidence":true,"duration":1,"processingTime":1})",
        R"({"text":"t","confidence":1,"duration":1})",
        R"({"text":"t","confidence":1,"duration":1,"processingTime":1,"tokenTimings":[{"token":"a"}]})",
        R"({"text":"t","confidence":1,"duration":1,"processingTime":1,
            "tokenTimings":[{"token":"a","tokenId":1.5,"startTime":0,"endTime":1,"confidence":1}]})",
        R"({"text":"t","confidence":1,"duration":1,"processingTime":1,"ctcAppliedTerms":[1]})",
        R"({"text":"t","confidence":1,"duration":1,"processingTime":1,"performanceMetrics":{"rtfx":1}})",
        R"({"text":"t","confidence":1,"duration":1,"processingTime":1,"performanceMetrics":{"preprocessorTime":0,
            "encoderTime":0,"decoderTime":0,"totalProcessingTime":0,"rtfx":1,"peakMemoryMB":1,"gpuUtilization":"x"}})",
        R"([1,2])",
        R"({"text":"t","confidence":1e300,"duration":1,"processingTime":1})",
        R"({"text":"t","confidence":1,"duration":1,"processingTime":1,
            "tokenTimings":[{"token":"a","tokenId":9223372036854775808,"startTime":0,"endTime":1,"confidence":1}]})",
        R"({"text":"t","confidence":1,"duration":1,"processingTime":1,"performanceMetrics":{"preprocessorTime":0,
            "encoderTime":0,"decoderTime":0,"totalProcessingTime":0,"rtfx":1,"peakMemoryMB":1,"gpuUtilization":1e39}})",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        // The target starts with a known text so the test can show that a failed decode leaves it
        // unchanged rather than half filled.
        ASRResult target{"untouched", 0, 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        EXPECT_THROW(json::parse(document).get_to(target), json::exception);
        EXPECT_EQ(target.text, "untouched");
    }
}

TEST(ASRResultJsonTest, NonFiniteNumbersBecomeNullAndReadBackAsNaN) {
    ASRResult result{"zero time", 1.0f, 5.0, 0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    ASRPerformanceMetrics figures = metrics(std::numeric_limits<float>::quiet_NaN());
    // processingTime is 0, so this RTFx is 5.0 / 0, which is infinite, while the GPU figure is
    // NaN.
    figures.rtfx = result.rtfx();  // infinite
    result.performanceMetrics = figures;
    const auto text = json(result).dump();
    // Searching the dumped text for "inf" and "nan" shows no bare non-finite tokens, which plain
    // JSON cannot hold.
    EXPECT_EQ(text.find("inf"), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);
    const auto reparsed = json::parse(text);  // valid JSON
    EXPECT_TRUE(reparsed.at("performanceMetrics").at("rtfx").is_null());
    const auto decoded = reparsed.get<ASRResult>();
    // A null RTFx reads back as NaN, but a null optional GPU figure reads back as absent.
    EXPECT_TRUE(std::isnan(decoded.performanceMetrics->rtfx));
    EXPECT_FALSE(decoded.performanceMetrics->gpuUtilization);
    EXPECT_EQ(decoded.processingTime, 0.0);
}

TEST(ASRErrorTest, Descriptions) {
    // The same system error is built twice: once wrapped as the nested cause and once to get its
    // what() text for the expected messages.
    const auto underlying = std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "open"));
    const std::string underlyingText = std::system_error(ENOENT, std::generic_category(), "open").what();
    // Most kinds add a fixed prefix to the message or to the cause's text; unsupportedPlatform
    // returns its message unchanged, and the last four kinds take no argument and have fixed text.
    const std::pair<ASRError, std::string> cases[] = {
        {ASRError::processingFailed("bad window"), "ASR processing failed: bad window"},
        {ASRError::unsupportedPlatform("needs more"), "needs more"},
        {ASRError::streamingConversionFailed(underlying), "Streaming audio conversion failed: " + underlyingText},
        {ASRError::fileAccessFailed("/tmp/a b.wav", underlying),
         "Failed to access audio file at /tmp/a b.wav: " + underlyingText},
        {ASRError::encoderInstantiationFailed("no program"), "Encoder ANE program failed to instantiate: no program"},
        {ASRError::notInitialized(), "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), "CoreML model compilation failed after recovery attempts."},
    };
    for (const auto& [error, description] : cases) EXPECT_EQ(error.what(), description);
    // Besides what(), a file-access error keeps its kind, the path and the same exception_ptr it
    // was given.
    const auto fileError = ASRError::fileAccessFailed("/x.wav", underlying);
    EXPECT_EQ(fileError.kind(), ASRError::Kind::fileAccessFailed);
    EXPECT_EQ(fileError.file(), "/x.wav");
    EXPECT_EQ(fileError.underlying(), underlying);
    EXPECT_EQ(ASRError::processingFailed("m").message(), "m");
}

}  // namespace
}  // namespace tessaro

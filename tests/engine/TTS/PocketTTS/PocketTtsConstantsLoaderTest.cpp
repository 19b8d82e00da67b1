/*
 * Checks how PocketTtsConstantsLoader reads a language pack and its voice files. It covers the
 * float tables, the tokenizer and the optional bos_before_voice file, the order in which file
 * faults are reported, how voice names are reduced, and a table of broken safetensors voice files.
 * Each fault case runs through failureOf, which turns a thrown LoadError into a Failure value.
 * expectFailure then compares its case, text, expected and actual numbers. The fixture creates
 * english/constants_bin in a fresh temporary folder before each test, so voice tests can write
 * straight into it.
 */
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

#include "engine/Shared/AppLogger.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/SentencePieceModelWriter.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace tessaro {
namespace {

namespace pack = testsupport::pocket_tts;
using LoadError = PocketTtsConstantsLoader::LoadError;
using Case = LoadError::Case;
using testsupport::SafetensorsWriter;
using testsupport::TemporaryFolder;

// Serves as the expected number when a header length is too large for a signed 64-bit size, and as
// the actual number when a tensor's start plus count overflows.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// A three-piece SentencePiece model. The pack test checks that all three pieces come back, and the
// BPE row prepends a model-type field to these same bytes.
std::string tokenizerModel() {
    testsupport::SentencePieceModelWriter writer;
    writer.piece("<unk>", 0).piece("\u2581", -1).piece("a", -2);
    return writer.bytes();
}

// expected and actual default to 0, so a row that names only a case and a text also requires the
// loader to report both numbers as 0.
struct Failure {
    Case errorCase;
    std::string text;
    std::int64_t expected = 0;
    std::int64_t actual = 0;
};

// Returns nullopt when the body finishes. Exceptions other than LoadError are not caught, so they
// escape and fail the test.
std::optional<Failure> failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const LoadError& error) {
        return Failure{error.errorCase(), error.text(), error.expected(), error.actual()};
    }
    return std::nullopt;
}

// ASSERT_TRUE only returns from this helper, so when nothing was thrown the four field checks are
// skipped rather than dereferencing an empty optional.
void expectFailure(const std::optional<Failure>& failure, const Failure& expected) {
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->errorCase, expected.errorCase);
    EXPECT_EQ(failure->text, expected.text);
    EXPECT_EQ(failure->expected, expected.expected);
    EXPECT_EQ(failure->actual, expected.actual);
}

class PocketTtsConstantsLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(constants()); }
    std::filesystem::path constants() const { return folder / "english" / "constants_bin"; }
    std::filesystem::path directory() const { return folder / "english"; }

    TemporaryFolder folder;
};

// writeConstants with 3 rows gives a 3 x 1024 text embedding table and a 32-float bos embedding.
// The single log line names the pack folder.
TEST_F(PocketTtsConstantsLoaderTest, LoadsEveryConstantOfAPack) {
    pack::writeConstants(folder, "english", tokenizerModel(), 3);
    testsupport::CapturedLog log("PocketTtsConstantsLoader");
    const auto bundle = PocketTtsConstantsLoader::load(directory());
    EXPECT_EQ(bundle.bosEmbedding, pack::ramp(32, 0.5F));
    EXPECT_EQ(bundle.textEmbedTable, pack::ramp(3 * 1024, 0, 0.25F));
    EXPECT_EQ(bundle.tokenizer.pieces().size(), 3U);
    EXPECT_EQ(bundle.bosBeforeVoice, pack::ramp(1024, -1));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Loaded PocketTTS constants from english"});
}

// The false argument leaves out bos_before_voice. The path ends in a separator, yet the log still
// names the pack as "english". The missing-file notice is logged before the success line.
TEST_F(PocketTtsConstantsLoaderTest, MissingBosBeforeVoiceLogsAndLeavesItAbsent) {
    pack::writeConstants(folder, "english", tokenizerModel(), 1, false);
    testsupport::CapturedLog log("PocketTtsConstantsLoader");
    const auto bundle = PocketTtsConstantsLoader::load(folder.path() / "english/");
    EXPECT_EQ(bundle.bosBeforeVoice, std::nullopt);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].message,
              "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
              "language pack is updated");
    EXPECT_EQ(entries[1].message, "Loaded PocketTTS constants from english");
}

// Each row builds a fresh french_24l pack in its own folder, then writes or removes the listed
// files. Rows that also delete tokenizer.model show that a fault in an earlier float file is
// reported before the missing tokenizer. A size check counts whole floats: 129 bytes read as 32
// values and pass, 3 bytes read as 0 values, and 1023 * 4 + 3 bytes read as 1023 values. The table
// must hold whole 1024-value rows, so 1024 values pass and 1025 fail. The corrupt-tokenizer row
// also empties bos_before_voice, showing that the tokenizer is loaded and fails before that file
// is checked.
TEST_F(PocketTtsConstantsLoaderTest, FileFaultsFailInLoadOrder) {
    const std::string floats33(33 * 4, '\0');
    const std::string tableOfOneRow(1024 * 4, '\0');
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> files;  // absent: removed
        std::optional<Failure> expected;
    };
    const Row rows[] = {
        {"bos_emb missing", {{"bos_emb.bin", std::nullopt}, {"tokenizer.model", std::nullopt}},
         Failure{Case::fileNotFound, "bos_emb"}},
        {"bos_emb of 129 bytes", {{"bos_emb.bin", std::string(129, '\0')}}, std::nullopt},
        {"bos_emb of 132 bytes", {{"bos_emb.bin", floats33}, {"tokenizer.model", std::nullopt}},
         Failure{Case::invalidSize, "bos_emb", 32, 33}},
        {"table missing", {{"text_embed_table.bin", std::nullopt}}, Failure{Case::fileNotFound, "text_embed_table"}},
        {"table of 0 bytes", {{"text_embed_table.bin", ""}, {"tokenizer.model", std::nullopt}},
         Failure{Case::invalidSize, "text_embed_table", 1024, 0}},
        {"table of 3 bytes", {{"text_embed_table.bin", "abc"}}, Failure{Case::invalidSize, "text_embed_table", 1024, 0}},
        {"table of 1025 values", {{"text_embed_table.bin", tableOfOneRow + "abcd"}},
         Failure{Case::invalidSize, "text_embed_table", 1024, 1025}},
        {"table of one row", {{"text_embed_table.bin", tableOfOneRow}}, std::nullopt},
        {"tokenizer missing after both float files", {{"tokenizer.model", std::nullopt}},
         Failure{Case::fileNotFound, "tokenizer.model"}},
        {"tokenizer corrupt", {{"tokenizer.model", "\x0B"}, {"bos_before_voice.bin", ""}},
         Failure{Case::tokenizerLoadFailed,
                 "The operation couldn\u2019t be completed. (Tessaro.SentencePieceProto.ParseError error 0.)"}},
        {"tokenizer of a BPE model",
         {{"tokenizer.model", testsupport::fieldBytes(2, testsupport::fieldVarint(3, 2)) + tokenizerModel()}},
         Failure{Case::tokenizerLoadFailed, "The SentencePiece model is of type BPE; only unigram models can be read."}},
        {"bos_before_voice of 1023 values", {{"bos_before_voice.bin", std::string(1023 * 4 + 3, '\0')}},
         Failure{Case::invalidSize, "bos_before_voice", 1024, 1023}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TemporaryFolder rowFolder;
        // writeConstants returns the pack root, and each file sits under its constants_bin folder.
        const auto pack = pack::writeConstants(rowFolder, "french_24l", tokenizerModel());
        for (const auto& [file, content] : row.files) {
            if (content) {
                rowFolder.write(pack / "constants_bin" / file, *content);
            } else {
                std::filesystem::remove(pack / "constants_bin" / file);
            }
        }
        const auto failure = failureOf([&] { PocketTtsConstantsLoader::load(pack); });
        if (row.expected) {
            expectFailure(failure, *row.expected);
        } else {
            // Rows without an expected failure must load without throwing any LoadError.
            EXPECT_EQ(failure.has_value(), false);
        }
    }
}

// voiceWriter(24, 125) writes 24 layers, each with a cache of 2 x 125 x 1024 floats counting up
// from layer * 1000 and an offset of 125 + layer. A safetensors voice yields no audio prompt and a
// prompt length of 0, and carries its state only as the cache snapshot.
TEST_F(PocketTtsConstantsLoaderTest, LoadsA24LayerVoiceWithItsInfoLine) {
    pack::voiceWriter(24, 125).write(constants() / "alba.safetensors");
    testsupport::CapturedLog log("PocketTtsConstantsLoader");
    const auto voice = PocketTtsConstantsLoader::loadVoice("alba", directory());
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.promptLength, 0);
    ASSERT_TRUE(voice.cacheSnapshot.has_value());
    const auto& snapshot = *voice.cacheSnapshot;
    EXPECT_EQ(snapshot.cacheSeqLen, 125);
    ASSERT_EQ(snapshot.layers.size(), 24U);
    for (std::size_t layer = 0; layer < 24; ++layer) {
        const auto& cache = snapshot.layers[layer];
        EXPECT_EQ(cache.offset, 125 + static_cast<std::int64_t>(layer));
        ASSERT_EQ(cache.cache.size(), 2U * 125 * 1024);
        EXPECT_EQ(cache.cache.front(), static_cast<float>(layer) * 1000);
        EXPECT_EQ(cache.cache.back(), static_cast<float>(layer) * 1000 + 2 * 125 * 1024 - 1);
    }
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Loaded PocketTTS voice 'alba' from safetensors (24 layers, seq=125)"});
}

// The pairs show that a name keeps Unicode letters, digits, combining marks and underscores, and
// drops separators, punctuation and spaces. For example, "../alba" becomes "alba" and "a b\tc"
// becomes "abc". A name that reduces to nothing fails as fileNotFound and quotes the raw name. A
// usable name whose file is absent quotes the reduced file name instead.
TEST_F(PocketTtsConstantsLoaderTest, VoiceNamesKeepLettersNumbersAndUnderscores) {
    struct Row {
        const char* name;
        const char* file;  // null: the name is unusable
    };
    const Row rows[] = {
        {"my-voice!", "myvoice"},  {"Zo\u00EB_2", "Zo\u00EB_2"},       {"\u65E5\u672C\u8A9E", "\u65E5\u672C\u8A9E"},
        {"../alba", "alba"},       {"e\u0301t\u00E9", "e\u0301t\u00E9"}, {"\u0669\u2167x", "\u0669\u2167x"},
        {"a b\tc", "abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The file is written under the reduced name and loaded by the raw name, then removed so
        // that a later row cannot pass on a leftover file.
        pack::voiceWriter(1, 1).write(constants() / (std::string(row.file) + ".safetensors"));
        EXPECT_NO_THROW(PocketTtsConstantsLoader::loadVoice(row.name, directory()));
        std::filesystem::remove(constants() / (std::string(row.file) + ".safetensors"));
    }
    // None of these names keeps any character. The last one is a single byte that is not valid
    // UTF-8.
    for (const char* unusable : {"-/.", "", " \u2014 ", "\xFF"}) {
        expectFailure(failureOf([&] { PocketTtsConstantsLoader::loadVoice(unusable, directory()); }),
                      {Case::fileNotFound, std::string("invalid voice name: ") + unusable});
    }
    expectFailure(failureOf([&] { PocketTtsConstantsLoader::loadVoice("my-voice!", directory()); }),
                  {Case::fileNotFound, "myvoice.safetensors"});
}

// One voice-file fault per row; the file label is "v".
struct VoiceRow {
    // Builds the whole file lazily, and the same file is overwritten for each row.
    const char* name;
    std::function<std::string()> bytes;
    std::optional<Failure> expected;
};

// The header text is set verbatim, so it may be JSON that a real writer would never produce. The
// data bytes follow it.
std::string withHeader(const std::string& header, const std::string& data = "") {
    SafetensorsWriter writer;
    writer.setHeaderText(header);
    writer.setTrailingBytes(data);
    return writer.bytes();
}

// An 8-byte little-endian header length, such as 3 as 03 00 00 00 00 00 00 00. It lets a row claim
// a header larger than the bytes that follow.
std::string lengthPrefix(std::uint64_t length) {
    std::string bytes(8, '\0');
    for (int index = 0; index < 8; ++index) bytes[index] = static_cast<char>((length >> (8 * index)) & 0xFF);
    return bytes;
}

// Writes a valid cache and offset pair per index. A cache of shape [2, 1, sequence, 16, 64] holds
// 2 x sequence x 1024 floats, and each offset is one I64 holding the layer index.
SafetensorsWriter layers(std::initializer_list<int> indices, std::int64_t sequence = 1) {
    SafetensorsWriter writer;
    for (const int layer : indices) {
        writer.add(pack::cacheName(layer), "F32", {2, 1, sequence, 16, 64},
                   pack::floatBytes(pack::ramp(static_cast<std::size_t>(2 * sequence * 1024))));
        writer.add(pack::offsetName(layer), "I64", {1}, pack::int64Bytes(layer));
    }
    return writer;
}

// With depth 100000 this checks that deep nesting parses and falls through to the missing-layers
// error instead of failing in the parser.
std::string deepArray(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// In the overflow rows, expected is the file size and actual is where the span ends. For [0,5] the
// file is an 8-byte prefix, a 53-byte header and 4 data bytes, 65 in all, while the span ends at
// 66. For [1, int64 max] the 79-byte file is compared with a sum that overflows and is reported as
// int64Max.
TEST_F(PocketTtsConstantsLoaderTest, VoiceFileFaultsFailWithTheirMessages) {
    const std::string p = "v.safetensors: ";
    const VoiceRow rows[] = {
        {"seven bytes", [] { return std::string(7, '\0'); }, Failure{Case::invalidSize, p + "too small", 8, 7}},
        {"header length 2^63",
         [] { return lengthPrefix(std::uint64_t{1} << 63) + "{}"; },
         Failure{Case::invalidSize, p + "header length 9223372036854775808 exceeds Int.max", int64Max, 10}},
        {"header past the file", [] { return lengthPrefix(3) + "{}"; },
         Failure{Case::invalidSize, p + "header overflow", 10, 3}},
        {"header filling the file, no data", [] { return withHeader("{}"); },
         Failure{Case::invalidSize, p + "no transformer.layers.*.self_attn/cache entries", 1, 0}},
        {"header not an object", [] { return withHeader("[1]"); },
         Failure{Case::malformed, p + "header is not a JSON object"}},
        {"header nested 100,000 deep", [] { return withHeader("{\"a\":" + deepArray(100000) + "}"); },
         Failure{Case::invalidSize, p + "no transformer.layers.*.self_attn/cache entries", 1, 0}},
        {"metadata and non-objects ignored",
         [] {
             // A valid one-layer voice, so the row passes only if __metadata__ and the non-object
             // member are skipped.
             auto writer = layers({0});
             writer.addMember("__metadata__", "{\"dtype\":1}");
             writer.addMember("count", "7");
             return writer.bytes();
         },
         std::nullopt},
        {"entry without dtype", [] { return withHeader("{\"x\":{\"shape\":[],\"data_offsets\":[0,0]}}"); },
         Failure{Case::malformed, p + "malformed entry 'x'"}},
        {"shape not an array", [] { return withHeader("{\"x\":{\"dtype\":\"F32\",\"shape\":1,\"data_offsets\":[0,0]}}"); },
         Failure{Case::malformed, p + "malformed entry 'x'"}},
        {"three offsets",
         [] { return withHeader("{\"x\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[0,0,0]}}"); },
         Failure{Case::malformed, p + "malformed entry 'x'"}},
        {"text in a shape",
         [] { return withHeader("{\"x\":{\"dtype\":\"F32\",\"shape\":[\"1\"],\"data_offsets\":[0,0]}}"); },
         Failure{Case::malformed, p + "bad shape for 'x'"}},
        {"fraction in a shape",
         [] { return withHeader("{\"x\":{\"dtype\":\"F32\",\"shape\":[1.5],\"data_offsets\":[0,0]}}"); },
         Failure{Case::malformed, p + "bad shape for 'x'"}},
        {"shape beyond 64 bits",
         [] { return withHeader("{\"x\":{\"dtype\":\"F32\",\"shape\":[9223372036854775808],\"data_offsets\":[0,0]}}"); },
         Failure{Case::malformed, p + "bad shape for 'x'"}},
        {"offset of null",
         [] { return withHeader("{\"x\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[null,0]}}"); },
         Failure{Case::malformed, p + "bad offsets for 'x'"}},
        {"offset beyond 64 bits",
         [] { return withHeader("{\"x\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[0,1e300]}}"); },
         Failure{Case::malformed, p + "bad offsets for 'x'"}},
        {"whole numbers written as decimals",
         [] {
             auto writer = layers({0});
             // The shape is rewritten as [2.0], which must be accepted as the whole number 2.
             writer.add("x", "U8", {2}, "ab").shapeJson = "[2.0]";
             return writer.bytes();
         },
         std::nullopt},
        {"empty span [5, 5]",
         [] {
             auto writer = layers({0});
             // A zero-length span whose begin equals its end is accepted even though it starts
             // past byte 0.
             writer.add("x", "U8", {0}, "").offsetsJson = "[5,5]";
             return writer.bytes();
         },
         std::nullopt},
        {"negative span [6, 5]",
         [] {
             auto writer = layers({0});
             // The end comes before the begin, giving expected 6 and actual 5.
             writer.add("x", "U8", {0}, "").offsetsJson = "[6,5]";
             return writer.bytes();
         },
         Failure{Case::invalidSize, p + "negative span for 'x'", 6, 5}},
        {"span past the file",
         [] { return withHeader("{\"x\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[0,5]}}", "abcd"); },
         Failure{Case::invalidSize, p + "tensor 'x' overflows file", 65, 66}},
        {"negative begin",
         [] { return withHeader("{\"x\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[-4,4]}}", "abcd"); },
         Failure{Case::invalidSize, p + "tensor 'x' overflows file", 66, 66}},
        {"start plus count beyond 64 bits",
         [] {
             return withHeader("{\"x\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[1,9223372036854775807]}}");
         },
         Failure{Case::invalidSize, p + "tensor 'x' overflows file", 79, int64Max}},
        {"offsets missing for layer 5",
         [] {
             auto writer = layers({0, 1, 2, 3, 4});
             // Layer 5 gets a cache but no offset, so the two index lists printed in the message
             // differ by that one entry.
             writer.add(pack::cacheName(5), "F32", {2, 1, 1, 16, 64}, pack::floatBytes(pack::ramp(2048)));
             return writer.bytes();
         },
         Failure{Case::malformed,
                 p + "cache/offset layer indices differ (caches: [0, 1, 2, 3, 4, 5], offsets: [0, 1, 2, 3, 4])"}},
        {"layers 0, 1 and 3", [] { return layers({0, 1, 3}).bytes(); },
         Failure{Case::invalidSize, p + "layer indices not contiguous (gap at 2)", 2, 3}},
        {"layers 1 and 2", [] { return layers({1, 2}).bytes(); },
         Failure{Case::invalidSize, p + "layer indices not contiguous (gap at 0)", 0, 1}},
        {"duplicate layer index",
         [] {
             auto writer = layers({0, 1});
             // "01" reads as layer 1, which duplicates the layer already written.
             writer.add("transformer.layers.01.self_attn/cache", "F32", {2, 1, 1, 16, 64}, "");
             return writer.bytes();
         },
         Failure{Case::malformed, p + "duplicate layer index 1"}},
        {"names that are not layers skipped",
         [] {
             // None of these names has the exact transformer.layers.<digits>.self_attn/cache form.
             // A non-digit index, a missing suffix, a different suffix and a space before the
             // digits are all skipped rather than rejected.
             auto writer = layers({0});
             writer.add("transformer.layers.x.self_attn/cache", "F32", {1}, "");
             writer.add("transformer.layers.1", "F32", {1}, "");
             writer.add("transformer.layers.1.self_attn/other", "F32", {1}, "");
             writer.add("transformer.layers. 1.self_attn/cache", "F32", {1}, "");
             return writer.bytes();
         },
         std::nullopt},
        {"layer 0 with 32 values per head",
         [] {
             SafetensorsWriter writer;
             // A last dimension of 32 instead of 64 is rejected on the first layer's shape alone.
             writer.add(pack::cacheName(0), "F32", {2, 1, 125, 16, 32}, "");
             writer.add(pack::offsetName(0), "I64", {1}, pack::int64Bytes(0));
             return writer.bytes();
         },
         Failure{Case::malformed, p + "unexpected cache shape [2, 1, 125, 16, 32]"}},
        {"layer 1 of another length",
         [] {
             // Layer 0 has sequence 5 and layer 1 has sequence 4, so later layers are compared
             // with layer 0's shape.
             auto writer = layers({0}, 5);
             writer.add(pack::cacheName(1), "F32", {2, 1, 4, 16, 64}, "");
             writer.add(pack::offsetName(1), "I64", {1}, pack::int64Bytes(0));
             return writer.bytes();
         },
         Failure{Case::malformed, p + "cache shape mismatch at layer 1 ([2, 1, 4, 16, 64] vs [2, 1, 5, 16, 64])"}},
        {"layer 1 in half precision",
         [] {
             auto writer = layers({0});
             writer.add(pack::cacheName(1), "F16", {2, 1, 1, 16, 64}, "");
             writer.add(pack::offsetName(1), "I64", {1}, pack::int64Bytes(0));
             return writer.bytes();
         },
         Failure{Case::malformed, p + "layer 1 cache dtype F16 (want F32)"}},
        {"offset of I32",
         [] {
             SafetensorsWriter writer;
             writer.add(pack::cacheName(0), "F32", {2, 1, 1, 16, 64}, "");
             // The offset must be I64 of shape [1]. The remaining rows change only the dtype, only
             // the shape, or only the byte count.
             writer.add(pack::offsetName(0), "I32", {1}, "abcd");
             return writer.bytes();
         },
         Failure{Case::malformed, p + "layer 0 offset shape/dtype unexpected ([1], I32)"}},
        {"offset of shape []",
         [] {
             SafetensorsWriter writer;
             writer.add(pack::cacheName(0), "F32", {2, 1, 1, 16, 64}, "");
             writer.add(pack::offsetName(0), "I64", {}, pack::int64Bytes(0));
             return writer.bytes();
         },
         Failure{Case::malformed, p + "layer 0 offset shape/dtype unexpected ([], I64)"}},
        {"offset of shape [2]",
         [] {
             SafetensorsWriter writer;
             writer.add(pack::cacheName(0), "F32", {2, 1, 1, 16, 64}, "");
             writer.add(pack::offsetName(0), "I64", {2}, pack::int64Bytes(0) + pack::int64Bytes(1));
             return writer.bytes();
         },
         Failure{Case::malformed, p + "layer 0 offset shape/dtype unexpected ([2], I64)"}},
        {"offset span of 4 bytes",
         [] {
             SafetensorsWriter writer;
             writer.add(pack::cacheName(0), "F32", {2, 1, 1, 16, 64}, "");
             // Shape and dtype are right, but the 4-byte span cannot hold one int64, so it fails
             // as invalidSize with expected 8 and actual 4.
             writer.add(pack::offsetName(0), "I64", {1}, "abcd");
             return writer.bytes();
         },
         Failure{Case::invalidSize, p + "layer 0 offset span 4 bytes (want 8)", 8, 4}},
    };
    for (const VoiceRow& row : rows) {
        SCOPED_TRACE(row.name);
        folder.write("english/constants_bin/v.safetensors", row.bytes());
        const auto failure = failureOf([&] { PocketTtsConstantsLoader::loadVoice("v", directory()); });
        if (row.expected) {
            expectFailure(failure, *row.expected);
        } else {
            EXPECT_EQ(failure.has_value(), false);
        }
    }
}

// An empty header, a truncated object, an invalid byte in a key and a number outside double range
// all fail as malformed. The message carries the JSON library's parse_error text after a fixed
// prefix.
TEST_F(PocketTtsConstantsLoaderTest, HeaderThatIsNotJsonFailsWithTheParserText) {
    for (const std::string& header : {std::string(), std::string("{\"a\":"), std::string("{\"\xFF\":1}"),
                                      std::string("{\"a\":1e400}")}) {
        SafetensorsWriter writer;
        writer.setHeaderText(header);
        folder.write("english/constants_bin/v.safetensors", writer.bytes());
        const auto failure = failureOf([&] { PocketTtsConstantsLoader::loadVoice("v", directory()); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->errorCase, Case::malformed);
        EXPECT_TRUE(failure->text.starts_with("v.safetensors: header JSON parse failed: [json.exception.parse_error"))
            << failure->text;
    }
}

}  // namespace
}  // namespace tessaro

/*
 * Checks loading of the Chatterbox embedding tables and voice files from safetensors, and the size
 * checks for the multilingual and Nano variants. Tests write tensors with SafetensorsWriter into a
 * temporary folder, load them through load, loadNano or loadVoice, and compare sizes and values.
 * The validate and validateNano checks instead run on tables built in memory by sized, with each
 * limit moved by one. Failures are read as text through malformedAssetMessage.
 */
#include "engine/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "tests/engine/TTS/Chatterbox/MalformedAsset.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using tessaro::ChatterboxTable;
using testsupport::SafetensorsWriter;
using Tables = tessaro::ChatterboxTables;

// Values that half precision holds exactly, repeating every 2048 values.
std::vector<float> ramp(std::int64_t rows, std::int64_t cols) {
    std::vector<float> values(static_cast<std::size_t>(rows * cols));
    // A vector shorter than 2048, such as ramp(1, 192), is filled only as far as it goes. Values
    // start at -128 and rise in steps of 1/8.
    for (std::size_t index = 0; index < std::min<std::size_t>(2048, values.size()); ++index) {
        values[index] = static_cast<float>(static_cast<int>(index) - 1024) / 8.0F;
    }
    // Each pass copies the filled prefix right after itself, doubling it. For 5000 values, 2048
    // are copied to make 4096, then min(4096, 904) = 904 finish the vector.
    for (std::size_t done = 2048; done < values.size(); done *= 2) {
        std::copy_n(values.begin(), std::min(done, values.size() - done), values.begin() + static_cast<std::ptrdiff_t>(done));
    }
    return values;
}

// Writes the four voice tensors; prompt token i is i × 7 % 6561, so token 3 is 21.
void addVoice(SafetensorsWriter& writer, std::int64_t width, std::int64_t tokens, std::int64_t featureRows) {
    writer.addF32("t3_cond_emb", {1, 34, width}, ramp(34, width));
    writer.addF16("prompt_feat", {1, featureRows, 80}, ramp(featureRows, 80));
    std::vector<std::int32_t> ids(static_cast<std::size_t>(tokens));
    for (std::size_t index = 0; index < ids.size(); ++index) ids[index] = static_cast<std::int32_t>(index * 7 % 6561);
    writer.addI32("prompt_token", {1, tokens}, ids);
    writer.addF32("embedding", {1, 192}, ramp(1, 192));
}

ChatterboxTable sized(std::int64_t rows, std::int64_t cols) { return {rows, cols, {}}; }  // checks read only sizes

class ChatterboxTables : public testing::Test {
protected:
    testsupport::TemporaryFolder folder;
};


TEST_F(ChatterboxTables, LoadsTheMultilingualTablesAtTheirRealSizes) {
    SafetensorsWriter writer;
    const auto text = ramp(2454, 1024);
    // The text table has a leading dimension of 1 and still loads as 2454 rows of 1024.
    writer.addF32("text_emb", {1, 2454, 1024}, text);
    const auto speech = ramp(8194, 1024);
    writer.addF16("speech_emb", {8194, 1024}, speech);
    writer.addF32("text_pos_emb", {256, 1024}, ramp(256, 1024));
    writer.addF16("speech_pos_emb", {1024, 1024}, ramp(1024, 1024));
    const auto tables = Tables::load(writer.write(folder / "tables.safetensors"));
    EXPECT_EQ(tables.textEmb.rows, 2454);
    EXPECT_EQ(tables.textEmb.cols, 1024);
    EXPECT_TRUE(tables.textEmb.values == text);
    // The half-precision speech table must equal the float ramp exactly, which holds only because
    // ramp's values survive half precision.
    EXPECT_TRUE(tables.speechEmb.values == speech);
    EXPECT_EQ(tables.textPos.rows, 256);
    EXPECT_EQ(tables.speechPos.rows, 1024);
    SafetensorsWriter voiceWriter;
    // 150 prompt tokens with 300 feature rows, two rows per token.
    addVoice(voiceWriter, 1024, 150, 300);
    const auto voice = Tables::loadVoice(voiceWriter.write(folder / "voice.safetensors"));
    EXPECT_EQ(voice.condEmb.rows, 34);
    EXPECT_EQ(voice.promptTokens.size(), 150U);
    EXPECT_EQ(voice.promptTokens[3], 21);
    EXPECT_EQ(voice.promptFeat.rows, 300);
    EXPECT_EQ(voice.embedding, ramp(1, 192));
    EXPECT_NO_THROW(Tables::validate(tables, voice));
}

TEST_F(ChatterboxTables, LoadsTheNanoTablesAtTheirRealSizes) {
    SafetensorsWriter writer;
    const auto text = ramp(50276, 768);
    // Nano stores text in half precision and speech in float, the reverse of the multilingual
    // file.
    writer.addF16("text_emb", {50276, 768}, text);
    writer.addF32("speech_emb", {6563, 768}, ramp(6563, 768));
    writer.addF32("text_pos_emb", {1, 1}, std::vector<float>{1});
    const auto tables = Tables::loadNano(writer.write(folder / "tables.safetensors"));
    EXPECT_EQ(tables.textEmb.rows, 50276);
    EXPECT_TRUE(tables.textEmb.values == text);
    EXPECT_EQ(tables.speechEmb.rows, 6563);
    SafetensorsWriter voiceWriter;
    // 500 tokens with 1000 feature rows, the cap on feature rows.
    addVoice(voiceWriter, 768, 500, 1000);
    const auto voice = Tables::loadVoice(voiceWriter.write(folder / "voice.safetensors"));
    EXPECT_NO_THROW(Tables::validateNano(tables, voice));
}

// Each file lacks more than one tensor, so the message names the first one read. speech_emb is
// read before the also missing speech_pos_emb, and t3_cond_emb before prompt_token.
TEST_F(ChatterboxTables, MissingTensorsAreNamedInReadingOrder) {
    SafetensorsWriter tables;
    tables.addF32("text_emb", {2, 2}, ramp(2, 2));
    tables.addF32("text_pos_emb", {2, 2}, ramp(2, 2));
    EXPECT_EQ(malformedAssetMessage([&] { Tables::load(tables.write(folder / "t.safetensors")); }),
              "missing tensor 'speech_emb'");
    SafetensorsWriter voice;
    voice.addF32("embedding", {1, 192}, ramp(1, 192));
    voice.addF32("prompt_feat", {2, 80}, ramp(2, 80));
    EXPECT_EQ(malformedAssetMessage([&] { Tables::loadVoice(voice.write(folder / "v.safetensors")); }),
              "missing tensor 't3_cond_emb'");
    SafetensorsWriter floatTokens;
    floatTokens.addF32("t3_cond_emb", {1, 4}, ramp(1, 4));
    floatTokens.addF32("prompt_feat", {2, 80}, ramp(2, 80));
    floatTokens.addF32("prompt_token", {1, 1}, ramp(1, 1));
    // With every tensor present, a float prompt_token fails its type check instead.
    EXPECT_EQ(malformedAssetMessage([&] { Tables::loadVoice(floatTokens.write(folder / "f.safetensors")); }),
              "tensor 'prompt_token': expected I32, got F32");
}

Tables goodTables() {
    // Every size sits exactly at its multilingual limit, so each break below moves a single value
    // one step past it.
    return {sized(2454, 1024), sized(8194, 1024), sized(256, 1024), sized(1024, 1024)};
}

// 500 tokens, 1000 feature rows of 80 and 192 embedding values. The width sets the conditioning
// columns to match the tables being checked.
Tables::Voice goodVoice(std::int64_t width) {
    Tables::Voice voice;
    voice.condEmb = sized(34, width);
    voice.promptTokens.assign(500, 1);
    voice.promptFeat = sized(1000, 80);
    voice.embedding.assign(192, 0.0F);
    return voice;
}

// Each change breaks one check at its limit; the voice changes also apply to Nano.
const std::vector<std::pair<const char*, std::function<void(Tables::Voice&)>>> voiceBreaks{
    {"feature rows 2T + 1", [](auto& v) { v.promptFeat.rows = 1001; v.promptTokens.assign(500, 1); }},
    {"feature rows over 1000", [](auto& v) { v.promptFeat.rows = 1002; v.promptTokens.assign(501, 1); }},
    {"feature columns 81", [](auto& v) { v.promptFeat.cols = 81; }},
    {"embedding 191", [](auto& v) { v.embedding.resize(191); }},
    {"embedding 193", [](auto& v) { v.embedding.resize(193); }},
};

TEST_F(ChatterboxTables, MultilingualChecksHoldAtEveryLimit) {
    EXPECT_NO_THROW(Tables::validate(goodTables(), goodVoice(1024)));
    const std::vector<std::pair<const char*, std::function<void(Tables&)>>> tableBreaks{
        {"text rows", [](auto& t) { t.textEmb.rows = 2453; }},
        {"speech rows", [](auto& t) { t.speechEmb.rows = 8193; }},
        {"text positions", [](auto& t) { t.textPos.rows = 255; }},
        {"speech positions", [](auto& t) { t.speechPos.rows = 1023; }},
        {"text columns", [](auto& t) { t.textEmb.cols = 1025; }},
        {"speech position columns", [](auto& t) { t.speechPos.cols = 1023; }},
    };
    for (const auto& [label, breakTables] : tableBreaks) {
        auto tables = goodTables();
        breakTables(tables);
        auto badVoice = goodVoice(1024);
        // The voice is broken as well, yet the tables message is expected, which shows validate
        // checks the tables before the voice.
        badVoice.embedding.clear();
        EXPECT_EQ(malformedAssetMessage([&] { Tables::validate(tables, badVoice); }), "tables dimensions mismatch")
            << label;
    }
    auto widerVoice = goodVoice(1024);
    // The conditioning columns must equal the tables' width of 1024.
    widerVoice.condEmb.cols = 768;
    EXPECT_EQ(malformedAssetMessage([&] { Tables::validate(goodTables(), widerVoice); }), "voice dimensions mismatch");
    for (const auto& [label, breakVoice] : voiceBreaks) {
        auto voice = goodVoice(1024);
        breakVoice(voice);
        EXPECT_EQ(malformedAssetMessage([&] { Tables::validate(goodTables(), voice); }), "voice dimensions mismatch")
            << label;
    }
}

TEST_F(ChatterboxTables, NanoChecksHoldAtEveryLimit) {
    const Tables::Nano good{sized(50276, 768), sized(6563, 768)};
    EXPECT_NO_THROW(Tables::validateNano(good, goodVoice(768)));
    // Each entry breaks one Nano limit: 50276 text rows, 6563 speech rows, or the 768 width of
    // either table.
    const std::vector<Tables::Nano> badTables{
        {sized(50275, 768), sized(6563, 768)},
        {sized(50276, 768), sized(6562, 768)},
        {sized(50276, 1024), sized(6563, 768)},
        {sized(50276, 768), sized(6563, 767)},
    };
    for (const auto& tables : badTables) {
        // The 1024-wide voice is also wrong here, yet the tables message wins, so validateNano
        // checks tables first.
        EXPECT_EQ(malformedAssetMessage([&] { Tables::validateNano(tables, goodVoice(1024)); }),
                  "tables dimensions mismatch");
    }
    // Correct tables with a 1024-wide voice fail on the voice.
    EXPECT_EQ(malformedAssetMessage([&] { Tables::validateNano(good, goodVoice(1024)); }), "voice dimensions mismatch");
    for (const auto& [label, breakVoice] : voiceBreaks) {
        auto voice = goodVoice(768);
        breakVoice(voice);
        EXPECT_EQ(malformedAssetMessage([&] { Tables::validateNano(good, voice); }), "voice dimensions mismatch")
            << label;
    }
}

}  // namespace

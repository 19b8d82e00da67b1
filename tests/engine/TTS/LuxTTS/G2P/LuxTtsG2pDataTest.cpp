/*
 * Checks how the G2P data is read: the lexicon as raw-deflate-compressed rows of tab-separated
 * fields, and the aux tables as JSON. Inputs come from the shared fixture, and some are edited
 * through the JSON library to give missing or wrongly typed members. Failures of shape or content
 * must be LuxTtsError with the tokenizer-failure case and a fixed message. JSON syntax errors must
 * instead reach the caller as the parser's own parse_error.
 */
#include "engine/TTS/LuxTTS/G2P/LuxTtsG2pData.hpp"

#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "platform/foundation/RawDeflate.hpp"
#include "tests/support/LuxTtsG2pFixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace tessaro {
namespace {

namespace Fixture = testsupport::LuxTtsG2pFixture;
using platform::foundation::RawDeflate;
using Row = LuxTtsG2pData::Row;

// Runs the action and returns the LuxTtsError message, after checking that its case is
// tokenizerFailed. It returns "no error" when nothing is thrown; any other exception escapes and
// fails the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.errorCase(), LuxTtsError::Case::tokenizerFailed);
        return error.what();
    }
    return "no error";
}

// Copies the fixture aux JSON with one top-level member replaced by the parsed value, or removed
// when the value is an empty string.
std::string auxWith(const std::string& member, const std::string& value) {
    auto json = nlohmann::json::parse(Fixture::auxJson());
    if (value.empty()) {
        json.erase(member);
    } else {
        json[member] = nlohmann::json::parse(value);
    }
    return json.dump();
}

}  // namespace

TEST(LuxTtsG2pDataTest, LexiconRowsAndVariants) {
    // The fixture rows cover the edge cases: a row with no tab is dropped, and fields after the
    // pronunciation are optional. When a key repeats, the later row wins ("dup" gives "second").
    const auto entries = LuxTtsG2pData::readLexicon(Fixture::compressedLexicon());
    const auto row = [&](const std::string& key) { return entries.at(key); };
    EXPECT_FALSE(entries.contains("notab"));
    EXPECT_EQ(row("onlymid").mid, "pron");
    EXPECT_FALSE(row("onlymid").final || row("onlymid").unstr || row("onlymid").vowel || row("onlymid").pause ||
                 row("onlymid").start || row("onlymid").rvar);
    EXPECT_EQ(row("emptymid").mid, "");
    EXPECT_EQ(row("twotabs").final, std::nullopt);  // two tabs in a row: absent, never empty
    EXPECT_EQ(row("twotabs").unstr, "unstr2");
    EXPECT_EQ(row("dup").mid, "second");
    // The carriage return and line feed pair is one character: the row goes on.
    EXPECT_EQ(row("crlf").mid, "one\r\nnext");
    EXPECT_EQ(row("crlf").final, "two");
    EXPECT_FALSE(entries.contains("next"));
    // The seven fields of a full row, in order: mid, final, unstr, vowel, pause, start, rvar.
    const Row full = row("full");
    EXPECT_EQ((std::vector<std::string>{full.mid, *full.final, *full.unstr, *full.vowel, *full.pause, *full.start,
                                        *full.rvar}),
              (std::vector<std::string>{"m", "f", "u", "v", "p", "s", "r"}));
    EXPECT_EQ(row("USA").mid, "juːɛsˈeɪ_LEX");  // keys are taken verbatim
    EXPECT_FALSE(entries.contains("usa"));
}

TEST(LuxTtsG2pDataTest, LexiconFailures) {
    // Half the compressed stream fails as truncated data. Every lexicon failure message starts
    // with the tokenizer-failure prefix.
    const auto compressed = Fixture::compressedLexicon();
    EXPECT_EQ(errorOf([&] { LuxTtsG2pData::readLexicon(compressed.substr(0, compressed.size() / 2)); }),
              "LuxTTS tokenizer failure: cannot decompress lexicon: unexpected end of compressed data");
    EXPECT_EQ(errorOf([] { LuxTtsG2pData::readLexicon("\xff\xff\xff\xff"); }),
              "LuxTTS tokenizer failure: cannot decompress lexicon: invalid block type");
    // Well-formed deflate whose text is not UTF-8 fails after decompression, with its own message.
    EXPECT_EQ(errorOf([] { LuxTtsG2pData::readLexicon(RawDeflate::compress("word\t\xff\xfe\n")); }),
              "LuxTTS tokenizer failure: lexicon is not UTF-8");
}

TEST(LuxTtsG2pDataTest, AuxTables) {
    // maxPhraseLength is 3 from the fixture's longest phrase. Flag words are split on whitespace,
    // so the double space in "big  deal" gives no empty word. An absent mid is nullopt and an
    // empty one is "", and readAux fills no lexicon entries.
    const auto data = LuxTtsG2pData::readAux(Fixture::auxJson());
    EXPECT_EQ(data.maxPhraseLength, 3u);
    const auto& newYork = data.phrases.at("new york");
    EXPECT_EQ(newYork.rvar, "nuː jˈɔːɹk_R");
    EXPECT_EQ(newYork.startcap, "nuː jˈɔːɹk_SC");
    EXPECT_EQ(newYork.flagWords, (std::vector<std::string>{"new", "york"}));
    EXPECT_TRUE(data.phrases.at("thank you").atEndOnly);
    EXPECT_FALSE(data.phrases.at("odd one").atEndOnly);  // "flags" that is not an array
    EXPECT_EQ(data.phrases.at("big  deal").flagWords, (std::vector<std::string>{"big", "deal"}));
    EXPECT_EQ(data.phrases.at("ice cream").mid, std::nullopt);
    EXPECT_EQ(data.phrases.at("hot dog").mid, "");
    EXPECT_EQ(data.homographs.at("record").at("past"), "ɹɪkˈɔːɹdɪd");
    EXPECT_EQ(data.letters.at("u"), "jˈuː");
    EXPECT_EQ(data.pauseWords, (LuxTtsStringSet{"and", "but"}));
    EXPECT_EQ(data.allcapsWords, (LuxTtsStringSet{"nasa"}));
    EXPECT_EQ(data.verbextend, (LuxTtsStringSet{"really"}));
    EXPECT_TRUE(data.entries.empty());
}

TEST(LuxTtsG2pDataTest, MissingSetsAreEmptyAndNoPhrasesMeansLengthOne) {
    // With no phrases the longest phrase counts as one word. A flag set missing from "flag_sets"
    // reads as empty, and the other sets are kept.
    auto json = nlohmann::json::parse(Fixture::auxJson());
    json["phrases"] = nlohmann::json::object();
    json["flag_sets"].erase("nounf");
    const auto data = LuxTtsG2pData::readAux(json.dump());
    EXPECT_EQ(data.maxPhraseLength, 1u);
    EXPECT_TRUE(data.nounf.empty());
    EXPECT_EQ(data.verbf, (LuxTtsStringSet{"to"}));
}

TEST(LuxTtsG2pDataTest, AuxOfTheWrongShapeIsRejected) {
    // The top level must be an object. "letters", "phrases", "homographs" and "flag_sets" are
    // required, and each must hold values of the expected JSON types; every case gives the same
    // message.
    const std::vector<std::string> malformed{
        "[]",
        auxWith("letters", ""),
        auxWith("phrases", ""),
        auxWith("homographs", ""),
        auxWith("flag_sets", ""),
        auxWith("flag_sets", R"({"verbf": "to"})"),
        auxWith("flag_sets", R"({"verbf": ["to", 3]})"),
        auxWith("phrases", R"({"a b": "ab"})"),
        auxWith("homographs", R"({"record": {"verb": 1}})"),
        auxWith("homographs", R"({"record": "x"})"),
        auxWith("letters", R"({"a": 1})"),
        auxWith("letters", R"([])"),
    };
    for (const auto& json : malformed) {
        EXPECT_EQ(errorOf([&] { LuxTtsG2pData::readAux(json); }), "LuxTTS tokenizer failure: malformed G2P aux JSON")
            << json;
    }
}

TEST(LuxTtsG2pDataTest, JsonSyntaxErrorsPassThrough) {
    // Syntax errors, including invalid UTF-8 inside a key, are not wrapped into LuxTtsError.
    EXPECT_THROW(LuxTtsG2pData::readAux(R"({"phrases": )"), nlohmann::json::parse_error);
    EXPECT_THROW(LuxTtsG2pData::readAux("{\"phrases\": {\"\xff\": {}}}"), nlohmann::json::parse_error);
    // A number beyond the double range is malformed text like any other.
    EXPECT_THROW(LuxTtsG2pData::readAux("887E887E8"), nlohmann::json::parse_error);
    EXPECT_THROW(LuxTtsG2pData::readAux(R"({"phrases": {}, "letters": {"a": 1e400}})"), nlohmann::json::parse_error);
}

}  // namespace tessaro

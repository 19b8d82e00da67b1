/*
 * Tests DudevaRerLexicon, which loads a JSON file whose required "lower" object maps words to
 * token arrays, joined into one string per word, with optional "caseSensitive" and "hAspire"
 * members. Lookups try the exact key in the case-sensitive table first, then the fully lower-cased
 * word in "lower". Keys and queries are compared in composed Unicode form. Any read or decode
 * failure rejects the whole file with an inputProcessingFailed error that names the file.
 */
#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using testsupport::TemporaryFolder;

class DudevaRerLexiconTest : public ::testing::Test {
protected:
    // Writes the JSON to a file named like a real cache file, then loads it.
    DudevaRerLexicon load(std::string_view json) {
        return DudevaRerLexicon::contentsOf(folder.write("fr_lexicon_cache.json", json));
    }

    // The message of the load failure, or "" when the file loads.
    std::string failure(const std::filesystem::path& file) {
        try {
            DudevaRerLexicon::contentsOf(file);
        } catch (const DudevaRerError& error) {
            // Every load failure must be reported as inputProcessingFailed, whatever its cause.
            EXPECT_EQ(error.errorCase(), DudevaRerError::Case::inputProcessingFailed);
            return error.what();
        }
        return "";
    }

    TemporaryFolder folder;
};

TEST_F(DudevaRerLexiconTest, JoinsEachWordsTokensInFileOrder) {
    // Tokens are concatenated, an empty token adds nothing, and the unknown top-level member is
    // ignored.
    const auto lexicon = load(R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "abc": ["a", "", "c"], "rien": []},
                                  "other": 1})");
    EXPECT_EQ(lexicon.lookup("bonjour"), "bɔ̃ʒuʁ");
    EXPECT_EQ(lexicon.lookup("abc"), "ac");
    EXPECT_EQ(lexicon.lookup("rien"), "");  // an empty token list is a hit, not a miss
    EXPECT_EQ(lexicon.lower().size(), 3u);
}

TEST_F(DudevaRerLexiconTest, AbsentOrNullOptionalMembersAreEmpty) {
    // A missing member and an explicit null both load as empty.
    for (const auto* json : {R"({"lower": {}})", R"({"lower": {}, "caseSensitive": null, "hAspire": null})"}) {
        const auto lexicon = load(json);
        EXPECT_TRUE(lexicon.lower().empty() && lexicon.caseSensitive().empty() && lexicon.hAspireWords().empty())
            << json;
        EXPECT_EQ(lexicon.lookup("a"), std::nullopt);
        // Even the empty word misses in an empty table.
        EXPECT_EQ(lexicon.lookup(""), std::nullopt);
    }
}

TEST_F(DudevaRerLexiconTest, CaseSensitiveEntriesComeFirst) {
    const auto lexicon = load(R"({"lower": {"us": ["ʌ", "s"], "Paris": ["x"]},
                                  "caseSensitive": {"US": ["j", "u", "ɛ", "s"], "Nice": ["n", "i", "s"], "X": []}})");
    EXPECT_EQ(lexicon.lookup("US"), "juɛs");
    // "Us" has no exact case-sensitive entry, so it falls through to the lower-case table as "us".
    EXPECT_EQ(lexicon.lookup("Us"), "ʌs");
    EXPECT_EQ(lexicon.lookup("us"), "ʌs");
    EXPECT_EQ(lexicon.lookup("Nice"), "nis");
    // Case-sensitive keys match exactly: "NICE" and "nice" miss, because only "Nice" is listed and
    // "lower" has no "nice".
    EXPECT_EQ(lexicon.lookup("NICE"), std::nullopt);
    EXPECT_EQ(lexicon.lookup("nice"), std::nullopt);
    EXPECT_EQ(lexicon.lookup("Paris"), std::nullopt);  // a capital in "lower" is never found
    EXPECT_EQ(lexicon.lookup("paris"), std::nullopt);
    EXPECT_EQ(lexicon.lookup("X"), "");  // an empty case-sensitive hit does not fall through
}

TEST_F(DudevaRerLexiconTest, HAspireWordsCollapseDuplicates) {
    const auto lexicon = load(R"({"lower": {"héros": ["e", "ʁ", "o"]}, "hAspire": ["héros", "haricot", "héros"]})");
    // A repeated word is kept only once in the set.
    EXPECT_EQ(lexicon.hAspireWords(), (DudevaRerLexicon::WordSet{"héros", "haricot"}));
}

TEST_F(DudevaRerLexiconTest, CanonicallyEquivalentSpellingsAreOneKey) {
    // The file's key is decomposed (e + U+0301); the words asked for are precomposed, and the other way round.
    const auto lexicon = load("{\"lower\": {\"cafe\\u0301\": [\"k\", \"a\", \"f\", \"e\"], \"\\u00e9t\\u00e9\": [\"e\"]},"
                              " \"hAspire\": [\"he\\u0301ros\"]}");
    EXPECT_EQ(lexicon.lookup("caf\u00e9"), "kafe");
    // Upper-case input is lower-cased and composed before the lookup.
    EXPECT_EQ(lexicon.lookup("CAF\u00c9"), "kafe");
    EXPECT_EQ(lexicon.lookup("e\u0301te\u0301"), "e");
    EXPECT_TRUE(lexicon.hAspireWords().contains("h\u00e9ros"));
}

TEST_F(DudevaRerLexiconTest, AComposedKeyWinsOverAnEquivalentDecomposedOne) {
    // The composed entry comes second in the file, yet it survives as the only key.
    const auto lexicon = load("{\"lower\": {\"e\\u0301\": [\"decomposed\"], \"\\u00e9\": [\"composed\"]}}");
    EXPECT_EQ(lexicon.lookup("\u00e9"), "composed");
    EXPECT_EQ(lexicon.lower().size(), 1u);
}

TEST_F(DudevaRerLexiconTest, LowerCasingIsFullAndLocaleIndependent) {
    const auto lexicon = load("{\"lower\": {\"i\\u0307stanbul\": [\"i\"], \"stra\\u00dfe\": [\"s\"]}}");
    EXPECT_EQ(lexicon.lookup("\u0130STANBUL"), "i");  // İ lower-cases to i and a combining dot
    // Lower-casing leaves ß as it is, which matches the stored "straße".
    EXPECT_EQ(lexicon.lookup("STRA\u00dfE"), "s");
}

TEST_F(DudevaRerLexiconTest, BuiltFromTablesKeysAreComposedToo) {
    // Keys given to the constructor are normalised the same way as keys read from a file.
    const DudevaRerLexicon lexicon({{"n\u0303u", "ɲu"}}, {{"A\u0301", "a"}}, {});
    EXPECT_EQ(lexicon.lookup("\u00f1u"), "ɲu");
    EXPECT_EQ(lexicon.lookup("\u00c1"), "a");
}

TEST_F(DudevaRerLexiconTest, TheEmptyLexiconFindsNothing) {
    const auto& empty = DudevaRerLexicon::empty();
    EXPECT_EQ(empty.lookup("de"), std::nullopt);
    EXPECT_EQ(empty.lookup(""), std::nullopt);
    EXPECT_TRUE(empty.hAspireWords().empty());
    // empty() returns the same instance on every call.
    EXPECT_EQ(&empty, &DudevaRerLexicon::empty());
}

TEST_F(DudevaRerLexiconTest, AFileThatCannotBeReadOrDecodedFailsWhole) {
    // The prefix names the file. The reason after it comes from the OS for a missing file and from
    // the JSON library for malformed content.
    const std::string prefix = "DudevaRer input processing failed: Failed to load lexicon cache es_lexicon_cache.json: ";
    EXPECT_EQ(failure(folder / "es_lexicon_cache.json"),
              prefix + "cannot open " + (folder / "es_lexicon_cache.json").string() + ": No such file or directory");
    // A null "lower" counts as missing, unlike the optional members. A wrong type anywhere fails
    // the whole file rather than skipping one entry, and the parser rejects ill-formed UTF-8.
    const std::vector<std::pair<std::string, std::string>> rows{
        {R"({"caseSensitive": {"a": ["a"]}})", "required member \"lower\" is missing"},
        {R"({"lower": null})", "required member \"lower\" is missing"},
        {R"({"lower": {"a": ["a", 1]}})", "type must be string, but is number"},
        {R"({"lower": {"a": "a"}})", "type must be array, but is string"},
        {R"({"lower": []})", "type must be object, but is array"},
        {R"([{"lower": {}}])", "type must be object, but is array"},
        {R"({"lower": {}, "caseSensitive": {"a": [null]}})", "type must be string, but is null"},
        {R"({"lower": {}, "hAspire": "h"})", "type must be array, but is string"},
        {R"({"lower": {"a": ["a"]})", "[json.exception.parse_error.101] parse error at line 1, column 23: "
                                      "syntax error while parsing object - unexpected end of input; expected '}'"},
        {"{\"lower\": {\"\xff\": []}}", "[json.exception.parse_error.101] parse error at line 1, column 13: "
                                        "syntax error while parsing object key - invalid string: ill-formed UTF-8 "
                                        "byte; last read: '\"\xFF'; expected string literal"},
    };
    for (const auto& [json, reason] : rows) {
        EXPECT_EQ(failure(folder.write("es_lexicon_cache.json", json)), prefix + reason) << json;
    }
}

}  // namespace
}  // namespace tessaro

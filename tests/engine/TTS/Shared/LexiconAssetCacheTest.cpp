/*
 * Exercises the lexicon cache against a real us_lexicon_cache.json in a temporary folder.
 * ensureLoaded decodes its lower and caseSensitive objects into two phoneme tables, filters every
 * phoneme list to the allowed token set, and logs one info line per actual load. The tests pin
 * when a call reloads, what a missing, empty or malformed file does to tables already held, and
 * the exact error text thrown.
 */
#include "engine/TTS/Shared/LexiconAssetCache.hpp"

#include "engine/TTS/Shared/TTSError.hpp"
#include "platform/log/SystemLog.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <string>

using tessaro::LexiconAssetCache;
using tessaro::PhonemeTable;
using tessaro::TTSError;

namespace {

// Every token used in withLetters, so with the default set no phoneme is filtered out.
const std::unordered_set<std::string> allTokens{"h", "ə", "l", "O", "ʊ", "w", "ɜ", "d", "ˈ", "A", "B"};

class LexiconAssetCacheTest : public ::testing::Test {
protected:
    void writeFile(std::string_view json) const { folder_.write("us_lexicon_cache.json", json); }

    // The error's description, or "" when ensureLoaded succeeds.
    std::string loadError(const std::unordered_set<std::string>& allowed = allTokens) {
        // Only TTSError is caught; any other exception escapes and fails the test.
        try {
            cache_.ensureLoaded(folder_.path(), allowed);
        } catch (const TTSError& error) {
            EXPECT_EQ(error.errorCase(), TTSError::Case::processingFailed);
            return error.what();
        }
        return {};
    }

    std::vector<std::string> loadLines() const {
        std::vector<std::string> lines;
        for (const auto& entry : log_.entries()) {
            // Every captured entry must be an info line; the messages are returned in order.
            EXPECT_EQ(entry.type, platform::log::LogType::info);
            lines.push_back(entry.message);
        }
        return lines;
    }

    testsupport::TemporaryFolder folder_;
    testsupport::CapturedLog log_{"LexiconAssetCache"};
    // Each test gets a new fixture, so the cache starts empty and the log holds only that test's
    // lines.
    LexiconAssetCache cache_;
};

// The ignored key shows that keys other than lower and caseSensitive are skipped.
constexpr const char* withLetters =
    R"({"lower": {"hello": ["h", "ə", "l", "O", "ʊ"], "world": ["w", "ɜ", "l", "d"]},
        "caseSensitive": {"A": ["A"], "B": ["B"]}, "ignored": 1})";

}  // namespace

TEST_F(LexiconAssetCacheTest, LoadsBothTablesAndLogsTheWordCount) {
    writeFile(withLetters);
    EXPECT_EQ(loadError(), "");
    const auto lexicons = cache_.lexicons();
    EXPECT_EQ(lexicons.word, (PhonemeTable{{"hello", {"h", "ə", "l", "O", "ʊ"}}, {"world", {"w", "ɜ", "l", "d"}}}));
    EXPECT_EQ(lexicons.caseSensitive, (PhonemeTable{{"A", {"A"}}, {"B", {"B"}}}));
    // Both tables hold two entries here, and the logged line reports 2.
    EXPECT_EQ(loadLines(), std::vector<std::string>{"Loaded lexicon cache: 2 entries"});
}

TEST_F(LexiconAssetCacheTest, AnEmptyCaseSensitiveTableReloadsOnEveryCallWithTheLastAllowedTokens) {
    writeFile(R"({"lower": {"hello": ["h", "ə", "l", "O", "ʊ"]}, "caseSensitive": {}})");
    EXPECT_EQ(loadError(), "");
    // With caseSensitive empty, this second call loads again and filters with its own set, so
    // hello keeps only h and l, and two load lines are logged.
    EXPECT_EQ(loadError({"h", "l"}), "");
    EXPECT_EQ(cache_.lexicons().word, (PhonemeTable{{"hello", {"h", "l"}}}));
    EXPECT_EQ(loadLines().size(), 2u);
}

TEST_F(LexiconAssetCacheTest, ALoadWithCaseSensitiveEntriesIsKeptEvenAfterTheFileIsGone) {
    writeFile(withLetters);
    EXPECT_EQ(loadError(), "");
    std::filesystem::remove(folder_ / "us_lexicon_cache.json");
    // Once caseSensitive holds entries, the call neither reads the file nor applies the new set of
    // only h, so hello keeps all five tokens.
    EXPECT_EQ(loadError({"h"}), "");
    EXPECT_EQ(cache_.lexicons().word.at("hello"), (std::vector<std::string>{"h", "ə", "l", "O", "ʊ"}));
    EXPECT_EQ(loadLines().size(), 1u);
}

TEST_F(LexiconAssetCacheTest, WordsKeepOnlyAllowedTokensAndStayWhenNoneIsAllowed) {
    writeFile(withLetters);
    EXPECT_EQ(loadError({"l", "A"}), "");
    const auto lexicons = cache_.lexicons();
    EXPECT_EQ(lexicons.word, (PhonemeTable{{"hello", {"l"}}, {"world", {"l"}}}));
    // B has no allowed token, but its entry stays with an empty list; filtering reaches both
    // tables.
    EXPECT_EQ(lexicons.caseSensitive, (PhonemeTable{{"A", {"A"}}, {"B", {}}}));
}

TEST_F(LexiconAssetCacheTest, AnEmptyAllowedSetEmptiesEveryList) {
    writeFile(withLetters);
    EXPECT_EQ(loadError({}), "");
    EXPECT_EQ(cache_.lexicons().word, (PhonemeTable{{"hello", {}}, {"world", {}}}));
}

TEST_F(LexiconAssetCacheTest, AMissingFileLeavesTheStateAsItWas) {
    EXPECT_EQ(loadError(), "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
    writeFile(R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    EXPECT_EQ(loadError(), "");
    std::filesystem::remove(folder_ / "us_lexicon_cache.json");
    // The failed load leaves the table from the earlier successful load in place.
    EXPECT_EQ(loadError(), "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
    EXPECT_EQ(cache_.lexicons().word, (PhonemeTable{{"hello", {"h"}}}));
}

TEST_F(LexiconAssetCacheTest, AnEmptyLowerTableFailsAndStoresNothing) {
    writeFile(R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    EXPECT_EQ(loadError(), "");
    writeFile(R"({"lower": {}, "caseSensitive": {"A": ["A"]}})");
    // The entry A from this file is not stored: the failure keeps the old word table and the
    // still-empty caseSensitive one.
    EXPECT_EQ(loadError(), "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
    EXPECT_EQ(cache_.lexicons().word, (PhonemeTable{{"hello", {"h"}}}));
    EXPECT_TRUE(cache_.lexicons().caseSensitive.empty());
}

// A malformed file empties both tables, so nothing half-loaded is ever handed out.
TEST_F(LexiconAssetCacheTest, MalformedFilesEmptyBothTablesAndNameTheDecoderError) {
    const std::string prefix = "Processing failed: Failed to load lexicon cache: ";
    const struct {
        std::string json;
        std::string detail;
    } rows[] = {
        {R"({"lower": {"hello": ["h"]}})", "[json.exception.out_of_range.403] key 'caseSensitive' not found"},
        {R"({"caseSensitive": {}})", "[json.exception.out_of_range.403] key 'lower' not found"},
        {R"({"lower": [], "caseSensitive": {}})", "[json.exception.type_error.303]"},
        {R"({"lower": {"a": "h"}, "caseSensitive": {}})", "[json.exception.type_error.303]"},
        {R"({"lower": {"a": ["h", 1]}, "caseSensitive": {}})", "[json.exception.type_error.303]"},
        {R"([1, 2])", "[json.exception.type_error.304]"},
        {"{\"lower\": {", "[json.exception.parse_error.101]"},
        {"\xFF", "[json.exception.parse_error.101]"},
        {R"({"lower": {"a": [1e400]}, "caseSensitive": {}})", "[json.exception.parse_error.101]"},
    };
    for (const auto& row : rows) {
        // Each row starts from a good load, so the empty tables after it show that the failure
        // cleared them.
        writeFile(R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
        ASSERT_EQ(loadError(), "");
        writeFile(row.json);
        const auto error = loadError();
        EXPECT_TRUE(error.starts_with(prefix + row.detail)) << row.json << " → " << error;
        EXPECT_TRUE(cache_.lexicons().word.empty()) << row.json;
        EXPECT_TRUE(cache_.lexicons().caseSensitive.empty()) << row.json;
    }
}

TEST_F(LexiconAssetCacheTest, AnUnreadableFileIsAFailedLoad) {
    // A directory in place of the file cannot be read and fails like a malformed file.
    std::filesystem::create_directories(folder_ / "us_lexicon_cache.json");
    EXPECT_TRUE(loadError().starts_with("Processing failed: Failed to load lexicon cache: "));
}

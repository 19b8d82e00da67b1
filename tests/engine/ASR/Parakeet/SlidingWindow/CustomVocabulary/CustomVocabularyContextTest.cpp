/*
 * Checks reading a vocabulary file as JSON or as plain text: how the format is detected, how
 * lines, aliases and line breaks are split, and how bad input is rejected. It also checks the
 * warnings the JSON sanitiser logs, settings and clamping, writing and reading a config back, and
 * filling in missing CTC ids. The fixture captures log entries of the vocabulary category and
 * standard-error lines for the whole test and removes both captures in TearDown. Most tests write
 * one file and load it.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using Aliases = std::optional<std::vector<std::string>>;

class CustomVocabularyContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            // Only this category is kept, so log lines from other parts do not affect the counts
            // below.
            if (entry.category == "CustomVocabulary") logged.push_back(entry.message);
        });
        platform::log::StandardError::setCapture([this](std::string_view line) { console.emplace_back(line); });
    }
    void TearDown() override {
        platform::log::SystemLog::setCapture({});
        platform::log::StandardError::setCapture({});
    }

    std::filesystem::path write(std::string_view content) { return folder.write("vocabulary.txt", content); }

    testsupport::TemporaryFolder folder;
    std::vector<std::string> logged;
    std::vector<std::string> console;
};

// The defaults a context takes when the file sets nothing: alpha 0.5, CTC score -12, similarity
// 0.52, combined confidence 0.54 and term length 3.
void expectDefaults(const CustomVocabularyContext& context) {
    EXPECT_EQ(context.alpha, 0.5f);
    EXPECT_EQ(context.minCtcScore, -12.0f);
    EXPECT_EQ(context.minSimilarity, 0.52f);
    EXPECT_EQ(context.minCombinedConfidence, 0.54f);
    EXPECT_EQ(context.minTermLength, 3);
}

std::vector<std::string> texts(const CustomVocabularyContext& context) {
    std::vector<std::string> out;
    for (const auto& term : context.terms) out.push_back(term.text);
    return out;
}

TEST_F(CustomVocabularyContextTest, FormatSniffing) {
    // Leading whitespace and line breaks before '{' still select JSON. A leading '[' or a
    // byte-order mark before '{' selects plain text instead, so that line is split at its first
    // colon and gives the term `{"terms"`. Empty or blank files give no terms and the defaults.
    const struct { const char* content; std::vector<std::string> terms; } cases[] = {
        {"\n\r\n  \t{\"terms\": [{\"text\": \"Kubernetes\"}]}", {"Kubernetes"}},
        {"[\"a\"]", {"[\"a\"]"}},
        {"\xEF\xBB\xBFKubernetes\nkubectl", {"Kubernetes", "kubectl"}},
        {"\xEF\xBB\xBF{\"terms\": []}", {"{\"terms\""}},
        {"", {}},
        {" \t\r\n", {}},
    };
    for (const auto& c : cases) {
        const auto context = CustomVocabularyContext::loadVocabularyFile(write(c.content));
        EXPECT_EQ(texts(context), c.terms) << c.content;
        expectDefaults(context);
    }
}

TEST_F(CustomVocabularyContextTest, PlainTextLines) {
    // '#' starts a comment only at the start of the trimmed line. The text splits at the first
    // colon only, and empty aliases are skipped. A colon with nothing after it leaves aliases
    // absent rather than empty, and an empty term drops the line. A tab inside the term is removed
    // but a space is kept, and an ideographic space is trimmed like ASCII whitespace.
    const struct { const char* line; std::vector<std::string> terms; Aliases aliases; } cases[] = {
        {"  # note", {}, std::nullopt},
        {"C# : c sharp", {"C#"}, std::vector<std::string>{"c sharp"}},
        {"Foo:", {"Foo"}, std::nullopt},
        {": bar", {}, std::nullopt},
        {"Foo: , ,bar ,", {"Foo"}, std::vector<std::string>{"bar"}},
        {"a: b: c", {"a"}, std::vector<std::string>{"b: c"}},
        {"\tFoo\u3000", {"Foo"}, std::nullopt},
        {"Foo\tBar", {"FooBar"}, std::nullopt},
        {"Foo Bar", {"Foo Bar"}, std::nullopt},
        {"Café: cafe", {"Café"}, std::vector<std::string>{"cafe"}},
        {"R2-D2", {"R2-D2"}, std::nullopt},
        {"Bell\a: \t", {"Bell\a"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto context = CustomVocabularyContext::loadFromSimpleFormat(write(c.line));
        EXPECT_EQ(texts(context), c.terms) << c.line;
        // Dropped lines have nothing more to check.
        if (context.terms.empty()) continue;
        EXPECT_EQ(context.terms[0].aliases, c.aliases) << c.line;
        // Plain-text terms always get weight 10, and no token ids or floor.
        EXPECT_EQ(context.terms[0].weight, 10.0f);
        EXPECT_EQ(context.terms[0].tokenIds, std::nullopt);
        EXPECT_EQ(context.terms[0].minSimilarity, std::nullopt);
    }
    // Plain-text loading logs no sanitiser warnings, even for the bell character kept in a term.
    EXPECT_TRUE(logged.empty());
}

TEST_F(CustomVocabularyContextTest, PlainTextLineBreaks) {
    // CRLF, lone CR, NEL, the line and paragraph separators, vertical tab and form feed each end a
    // line. Blank lines are dropped and the repeated "h" is kept twice.
    const auto context = CustomVocabularyContext::loadFromSimpleFormat(
        write("\xEF\xBB\xBF" "a\r\nb\rc\u0085d\u2028e\u2029f\vg\fh\n\n\nh"));
    EXPECT_EQ(texts(context), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "h"}));
    expectDefaults(context);
}

TEST_F(CustomVocabularyContextTest, PlainTextErrors) {
    // Invalid UTF-8 after a valid line fails the whole file rather than skipping the bad line.
    EXPECT_THROW(CustomVocabularyContext::loadFromSimpleFormat(write("ok\n\xC3\x28")), CustomVocabularyDecodingError);
    EXPECT_ANY_THROW(CustomVocabularyContext::loadVocabularyFile(folder / "missing.txt"));
}

TEST_F(CustomVocabularyContextTest, JsonSanitiserWarnings) {
    const auto context = CustomVocabularyContext::load(write(R"({"terms": [
        {"text": "Café"}, {"text": "R2-D2"}, {"text": "rock'n'roll"}, {"text": "Jean-Luc"}, {"text": "\t"},
        {"text": "Foo\tBar", "aliases": ["\t", "ok"]}, {"text": "x", "aliases": ["\n"]}]})"));
    EXPECT_EQ(texts(context), (std::vector<std::string>{"Café", "R2-D2", "rock'n'roll", "Jean-Luc", "FooBar", "x"}));
    EXPECT_EQ(context.terms[4].aliases, (Aliases{{"ok"}}));
    EXPECT_EQ(context.terms[5].aliases, std::nullopt);
    // Warnings are logged for terms only, not for the stripped aliases, which gives five entries.
    ASSERT_EQ(logged.size(), 5u);
    EXPECT_EQ(logged[0], "Term 'Café': contains diacritics - consider adding ASCII alias");
    EXPECT_EQ(logged[1], "Term 'R2-D2': contains numbers, contains unusual characters");
    EXPECT_EQ(logged[2], "Term '\t': contains control characters");
    EXPECT_EQ(logged[3], "Term '\t' is empty after sanitization, skipping");
    EXPECT_EQ(logged[4], "Term 'Foo\tBar': contains control characters");
    // Each logged warning is also echoed once to standard error.
    EXPECT_EQ(console.size(), 5u);
}

TEST_F(CustomVocabularyContextTest, JsonSettingsAndTerms) {
    // "minTermLength" as 3.0 is accepted because it is integral, and the unknown "extra" key is
    // ignored. The per-term floors 1.7 and -0.2 are clamped to 1.0 and 0.0.
    const auto context = CustomVocabularyContext::load(write(R"({"alpha": 0.7, "minCtcScore": -9,
        "minSimilarity": 0.6, "minCombinedConfidence": 0.5, "minTermLength": 3.0, "extra": true,
        "terms": [{"text": "Kubernetes", "weight": 2.5, "aliases": ["cube entities"], "tokenIds": [1, 2],
                   "ctcTokenIds": [3], "minSimilarity": 1.7}, {"text": "k8s", "minSimilarity": -0.2}]})"));
    EXPECT_EQ(context.alpha, 0.7f);
    EXPECT_EQ(context.minCtcScore, -9.0f);
    EXPECT_EQ(context.minSimilarity, 0.6f);
    EXPECT_EQ(context.minCombinedConfidence, 0.5f);
    EXPECT_EQ(context.minTermLength, 3);
    ASSERT_EQ(context.terms.size(), 2u);
    EXPECT_EQ(context.terms[0], CustomVocabularyTerm("Kubernetes", 2.5f, Aliases{{"cube entities"}},
                                                     std::vector<int>{1, 2}, std::vector<int>{3}, 1.0f));
    EXPECT_EQ(context.terms[1].minSimilarity, 0.0f);
    expectDefaults(CustomVocabularyContext::load(write(R"({"terms": []})")));
}

TEST_F(CustomVocabularyContextTest, JsonDecodingErrors) {
    // Rejected documents: "terms" missing or not an array, a top-level array, a term length that
    // is fractional or out of range, a fractional token id, a term text that is not a string or is
    // missing, aliases that are not an array, a weight that is not a number, and truncated JSON.
    const char* documents[] = {
        R"({"alpha": 0.5})",
        R"([{"text": "a"}])",
        R"({"terms": [{"text": "a"}], "minTermLength": 3.5})",
        R"({"terms": [{"text": "a"}], "minTermLength": 99999999999999999999})",
        R"({"terms": [{"text": "a", "tokenIds": [1.5]}]})",
        R"({"terms": [{"text": 5}]})",
        R"({"terms": [{"weight": 1}]})",
        R"({"terms": [{"text": "a", "aliases": "b"}]})",
        R"({"terms": [{"text": "a", "weight": "heavy"}]})",
        R"({"terms": {"text": "a"}})",
        R"({"terms": [)",
    };
    for (const char* document : documents) {
        EXPECT_THROW(CustomVocabularyContext::load(write(document)), CustomVocabularyDecodingError) << document;
    }
}

TEST_F(CustomVocabularyContextTest, WrittenDocumentReadsBackEqual) {
    CustomVocabularyConfig config;
    config.terms = {CustomVocabularyTerm("Kubernetes", 2.5f, Aliases{{"cube"}}, std::vector<int>{1},
                                         std::vector<int>{2, 3}, 0.52f),
                    CustomVocabularyTerm("plain")};
    config.minSimilarity = 0.52f;
    config.minTermLength = 4;
    const std::string written = config.encode();
    // Output is compact with keys in alphabetical order, and unset settings and term fields are
    // omitted, so "plain" writes only its text.
    EXPECT_EQ(written, R"({"minSimilarity":0.52,"minTermLength":4,"terms":[{"aliases":["cube"],"ctcTokenIds":[2,3],)"
                       R"("minSimilarity":0.52,"text":"Kubernetes","tokenIds":[1],"weight":2.5},{"text":"plain"}]})");
    EXPECT_EQ(CustomVocabularyConfig::decode(written), config);
    // The derived lowercase text is never written.
    EXPECT_EQ(written.find("textLowercased"), std::string::npos);
}

TEST_F(CustomVocabularyContextTest, TokenizingMissingCtcTokens) {
    const CustomVocabularyContext context{
        {CustomVocabularyTerm("keep", 1.0f, std::nullopt, std::vector<int>{9}, std::vector<int>{7}),
         CustomVocabularyTerm("empty", 2.0f, Aliases{{"m t"}}, std::nullopt, std::vector<int>{}, 0.3f),
         CustomVocabularyTerm("none"), CustomVocabularyTerm("absent")},
        0.1f, -3.0f, 0.2f, 0.3f, 5};
    std::vector<std::string> encoded;
    // The callback records each text it is asked to encode, so the test can check which terms were
    // tokenized and in what order.
    const auto result = context.tokenizingMissingCtcTokens([&](const std::string& text) {
        encoded.push_back(text);
        return text == "none" || text == "absent" ? std::vector<int>{} : std::vector<int>{42, 43};
    });
    // Only terms without CTC ids, or with an empty list, are encoded, in vocabulary order. "keep"
    // keeps its [7].
    EXPECT_EQ(encoded, (std::vector<std::string>{"empty", "none", "absent"}));
    ASSERT_EQ(result.context.terms.size(), 2u);
    EXPECT_EQ(result.context.terms[0], context.terms[0]);
    EXPECT_EQ(result.context.terms[1], CustomVocabularyTerm("empty", 2.0f, Aliases{{"m t"}}, std::nullopt,
                                                            std::vector<int>{42, 43}, 0.3f));
    EXPECT_EQ(result.tokenized, 1);
    // Terms that still encode to nothing are removed and reported by text. Only the one term that
    // received ids counts as tokenized, and the settings are copied unchanged.
    EXPECT_EQ(result.dropped, (std::vector<std::string>{"none", "absent"}));
    EXPECT_EQ(result.context.alpha, 0.1f);
    EXPECT_EQ(result.context.minTermLength, 5);
}

}  // namespace
}  // namespace tessaro

/*
 * Checks InlineMarkdown::runs, which splits text into InlineRun pieces carrying emphasis, strong,
 * code and link fields, and keeps every other character as typed. A table covers emphasis, code
 * spans, links, escapes and unbalanced delimiters. Further tests check that HTML and entities stay
 * literal, that long runs of openers give one plain run, that a text parses the same after a
 * longer one, and that bytes which are not UTF-8 throw.
 */
#include "platform/text/InlineMarkdown.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using platform::text::InlineMarkdown;
using platform::text::InlineRun;

namespace {

// Each helper builds a run with one field set and the rest at their defaults, so expectations
// compare whole runs.
InlineRun plain(std::string text) { return InlineRun{.text = std::move(text)}; }
InlineRun em(std::string text) { return InlineRun{.text = std::move(text), .emphasis = true}; }
InlineRun strong(std::string text) { return InlineRun{.text = std::move(text), .strong = true}; }
InlineRun code(std::string text) { return InlineRun{.text = std::move(text), .code = true}; }
InlineRun linked(std::string text, std::string destination) {
    return InlineRun{.text = std::move(text), .link = std::move(destination)};
}

// A source text and the runs it should give, in order.
struct Case {
    std::string text;
    std::vector<InlineRun> runs;
};

}  // namespace

TEST(InlineMarkdownTest, StylesInlineSyntaxAndKeepsTheRestAsTyped) {
    // Images keep only their alt text and drop the destination, and link titles are dropped. Block
    // syntax such as headings, lists and quotes stays plain, and so do underscores inside a word
    // and stars with spaces around them. A delimiter with no partner stays text: in "**a*" one
    // star pairs and the spare star is plain.
    const std::vector<Case> cases{
        {"", std::vector<InlineRun>{}},
        {"Buy milk", {plain("Buy milk")}},
        {"a *b* c", {plain("a "), em("b"), plain(" c")}},
        {"_b_ and __c__", {em("b"), plain(" and "), strong("c")}},
        {"**bold** text", {strong("bold"), plain(" text")}},
        {"***both***", {InlineRun{.text = "both", .emphasis = true, .strong = true}}},
        {"*a **b** c*", {em("a "), InlineRun{.text = "b", .emphasis = true, .strong = true}, em(" c")}},
        {"`a *b*` c", {code("a *b*"), plain(" c")}},
        {"`` a`b ``", {code("a`b")}},
        {"see [the site](https://example.com) now",
         {plain("see "), linked("the site", "https://example.com"), plain(" now")}},
        {"[a *b*](<x y>)", {linked("a ", "x y"), InlineRun{.text = "b", .emphasis = true, .link = "x y"}}},
        {"[t](u \"title\")", {linked("t", "u")}},
        {"![a cat](file:///etc/passwd)", {plain("a cat")}},
        {"\\*not\\* emphasis", {plain("*not* emphasis")}},
        {"snake_case_name", {plain("snake_case_name")}},
        {"2 * 3 * 4", {plain("2 * 3 * 4")}},
        {"# Heading\n- item\n> quote", {plain("# Heading\n- item\n> quote")}},
        {"two  spaces\n\nkept", {plain("two  spaces\n\nkept")}},
        {"*unbalanced", {plain("*unbalanced")}},
        {"**a*", {plain("*"), em("a")}},
        {"[no link] (x)", {plain("[no link] (x)")}},
        {"[a](b", {plain("[a](b")}},
        {"`open", {plain("`open")}},
        {"[[a](b)](c)", {plain("["), linked("a", "b"), plain("](c)")}},
        {"a \\ b", {plain("a \\ b")}},
        // An escaped backtick leaves the rest of its run to open a shorter code span.
        {"\\``a`` b`", {plain("`"), code("a`` b")}},
        {"![an [x](y) z](w)", {plain("an "), linked("x", "y"), plain(" z")}},
        {"`  `", {code("  ")}},
        {"a **b [c](d) e** f",
         {plain("a "), strong("b "), InlineRun{.text = "c", .strong = true, .link = "d"}, strong(" e"), plain(" f")}},
    };
    for (const Case& c : cases) {
        // Adjacent plain text is expected back as a single run, as with "2 * 3 * 4", so the whole
        // vector must match.
        EXPECT_EQ(InlineMarkdown::runs(c.text), c.runs) << c.text;
    }
}

TEST(InlineMarkdownTest, MarkupAndEntitiesStayText) {
    // Tags and character references are not interpreted: each string comes back as one plain run,
    // byte for byte.
    const std::vector<std::string> hostile{
        "<img src=\"file:///etc/passwd\">",
        "<script>alert(1)</script>",
        "&lt;b&gt; &amp; &#60;",
    };
    for (const std::string& text : hostile) {
        EXPECT_EQ(InlineMarkdown::runs(text), std::vector<InlineRun>{plain(text)}) << text;
    }
}

TEST(InlineMarkdownTest, LongRunsOfUnmatchedOpenersStayText) {
    // Each input opens many spans and closes none, and all of it must come back as a single plain
    // run.
    const std::string stars(20000, '*');
    const std::string brackets(20000, '[');
    std::string mixed;
    // 10000 copies of "[* " give 30000 characters that mix link and emphasis openers.
    for (int i = 0; i < 10000; ++i) mixed += "[* ";
    // The 20000 backticks and the "a" that follows have no closing backtick run, so no code span
    // opens.
    for (const std::string& text : {stars, brackets, mixed, std::string(20000, '`') + "a"}) {
        const auto runs = InlineMarkdown::runs(text);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0], plain(text));
    }
}

// The parser keeps its buffers from one text to the next: nothing of a long text may show in
// the runs of a shorter one read after it.
TEST(InlineMarkdownTest, ATextReadsTheSameAfterALongerOne) {
    std::string longer;
    // Each repetition gives six runs: strong "a", a space, link "b", a space, code "d", and the
    // plain " * " left by the escaped star. 5000 repetitions therefore give 30000 runs.
    for (int i = 0; i < 5000; ++i) longer += "**a** [b](c) `d` \\* ";
    const std::string shorter = "x *y* `z`";
    // The shorter text is parsed before and after the longer one, and both results must agree.
    const auto alone = InlineMarkdown::runs(shorter);
    EXPECT_EQ(InlineMarkdown::runs(longer).size(), 6u * 5000);
    EXPECT_EQ(InlineMarkdown::runs(shorter), alone);
    EXPECT_EQ(alone, (std::vector<InlineRun>{plain("x "), em("y"), plain(" "), code("z")}));
}

TEST(InlineMarkdownTest, RefusesTextThatIsNotUtf8) {
    // The byte 0xFF never occurs in UTF-8, so runs() throws invalid_argument instead of returning
    // runs.
    EXPECT_THROW(InlineMarkdown::runs("a \xff b"), std::invalid_argument);
}

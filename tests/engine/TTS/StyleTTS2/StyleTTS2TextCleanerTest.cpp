/*
 * Checks the StyleTTS2 symbol table and its encoder. The table must map its 177 symbols to ids one
 * to one, and chosen symbols must keep the ids the model expects. Text the table cannot spell is
 * dropped rather than failing.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Cleaner = tessaro::StyleTTS2TextCleaner;
using Ids = std::vector<std::int32_t>;

// Every symbol must round-trip: its position in symbols() is its dictionary id, and encoding it
// alone without the pad gives exactly that id. So no entry is split into smaller symbols or
// shadowed by a duplicate.
TEST(StyleTTS2TextCleanerTest, TableHoldsOneHundredSeventySevenSymbols) {
    EXPECT_EQ(Cleaner::vocabularySize(), 177);
    ASSERT_EQ(Cleaner::symbols().size(), 177u);
    EXPECT_EQ(Cleaner::dictionary().size(), 177u);
    for (std::size_t id = 0; id < Cleaner::symbols().size(); ++id) {
        const auto& symbol = Cleaner::symbols()[id];
        EXPECT_EQ(Cleaner::dictionary().at(symbol), std::int32_t(id)) << symbol;
        EXPECT_EQ(Cleaner::encode(symbol, false), Ids{std::int32_t(id)}) << symbol;
    }
}

TEST(StyleTTS2TextCleanerTest, SymbolsHaveTheModelsIds) {
    const struct {
        std::string text;
        std::int32_t id;
    } rows[] = {
        {"$", 0},          {";", 1},         {"\u2014", 9},     {"\"", 11},      {"\u201D", 15},
        {" ", 16},         {"A", 17},        {"Z", 42},         {"a", 43},       {"z", 68},
        {"\u0251", 69},    {"\u00E7", 78},   {"c\u0327", 78},   {"\u02A4", 82},  {"\u2C71", 137},
        {"\u02C8", 156},   {"\u2198", 173},  {"'\u0329", 174},  {"'", 175},      {"\u1D7B", 176},
    };
    // The precomposed c with cedilla and c followed by a combining cedilla both encode to 78, so
    // the encoder accepts either spelling.
    for (const auto& row : rows) EXPECT_EQ(Cleaner::encode(row.text, false), Ids{row.id}) << row.text;
}

// With prependPad, the pad id 0 comes first even for empty text. The IPA row expects the letter
// and its combining mark to vanish together, while the following x still gives 66. The last row
// takes a quote with a combining mark as one symbol, 174, between two plain quotes.
TEST(StyleTTS2TextCleanerTest, EncodingDropsWhatTheTableLacks) {
    const struct {
        std::string text;
        bool prependPad;
        Ids ids;
    } rows[] = {
        {"\u1D7B", true, {0, 176}},
        {"", true, {0}},
        {"", false, {}},
        {"a1b2", false, {43, 44}},                         // digits
        {"\u0251\u0303x", false, {66}},                    // an IPA letter with a mark outside the table
        {"k\u00E6t \u20AC\U0001F600!", false, {53, 72, 62, 16, 5}},  // euro sign, emoji
        {"a\xFF" "b", false, {43, 44}},                    // ill-formed UTF-8 reads as U+FFFD
        {"''\u0329'", false, {175, 174, 175}},
    };
    for (const auto& row : rows) EXPECT_EQ(Cleaner::encode(row.text, row.prependPad), row.ids) << row.text;
}

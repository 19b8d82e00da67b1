/*
 * Checks the symbol table that maps text to model token ids. Each Unicode scalar found in the
 * table becomes its index, and scalars missing from the table are dropped without error.
 * Intersperse then puts pad 0 before, between and after the ids.
 */
#include "engine/TTS/Zudoror/InflectSymbols.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace symbols = tessaro::InflectSymbols;
using Ids = std::vector<std::int32_t>;

TEST(InflectSymbols, TableHoldsTheFourGroupsInOrder) {
    const auto& all = symbols::symbols();
    ASSERT_EQ(all.size(), 178U);
    // Pad '_' is at 0 and space ends the first group at 16. ASCII letters run from 17 to 68, and
    // other scalars start at 69.
    EXPECT_EQ(all[0], U'_');
    EXPECT_EQ(all[1], U';');
    EXPECT_EQ(all[16], U' ');
    EXPECT_EQ(all[17], U'A');
    EXPECT_EQ(all[68], U'z');
    EXPECT_EQ(all[69], U'\u0251');
    EXPECT_EQ(all[174], U'\'');
    EXPECT_EQ(all[175], U'\u0329');
    EXPECT_EQ(all[176], U'\'');
    EXPECT_EQ(all[177], U'\u1D7B');
    // The apostrophe sits at both 174 and 176, so 178 entries hold only 177 distinct scalars.
    EXPECT_EQ(std::set<char32_t>(all.begin(), all.end()).size(), 177U);
}

TEST(InflectSymbols, SequenceMapsScalars) {
    const std::vector<std::pair<std::string, Ids>> rows{
        {"\u00F0\u0259", {81, 83}},
        {"'", {176}},
        {"A", {17}},
        {" ", {16}},
        {"\u0329", {175}},
        {"\u1D7B", {177}},
        {"_", {0}},
        {"\u2026\u201D", {10, 15}},
        {"0123456789", {}},
        {"a-b[c]", {43, 44, 45}},
        // A combining mark outside the table leaves only its letter.
        {"a\u0308", {43}},
        {"", {}},
    };
    // Digits and unlisted marks such as '-', '[' and ']' vanish, so "a-b[c]" keeps only a, b and
    // c.
    for (const auto& [text, ids] : rows) EXPECT_EQ(symbols::sequence(text), ids) << text;
}

TEST(InflectSymbols, ApostropheNeverGivesItsFirstIndex) {
    // Whatever follows it, an apostrophe resolves to the later duplicate at 176.
    for (const std::int32_t id : symbols::sequence("'\u02C8'")) EXPECT_NE(id, 174);
}

TEST(InflectSymbols, IntersperseSurroundsEachIdentifierWithPads) {
    EXPECT_EQ(symbols::intersperse({81, 83}), (Ids{0, 81, 0, 83, 0}));
    EXPECT_EQ(symbols::intersperse({17}), (Ids{0, 17, 0}));
    // An empty list still yields one pad, so n ids always become 2n + 1.
    EXPECT_EQ(symbols::intersperse({}), (Ids{0}));
    EXPECT_EQ(symbols::intersperse(symbols::sequence("123")), (Ids{0}));
}

}  // namespace

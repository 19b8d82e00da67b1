/*
 * Tests NameTable as a map from names to ints. find gives -1 for an absent name, including the
 * empty one and a prefix of a held name. insert returns false on a duplicate and keeps the first
 * value. 5000 names all survive growth, with or without reserve.
 */
#include "platform/ml/mil/NameTable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::ml::mil::NameTable;

namespace {

TEST(NameTableTest, FindsWhatItHoldsAndRefusesADuplicate) {
    NameTable table;
    EXPECT_EQ(table.find("x"), -1);
    EXPECT_TRUE(table.insert("x", 3));
    EXPECT_TRUE(table.insert("x_1", 4));
    EXPECT_FALSE(table.insert("x", 9));
    EXPECT_EQ(table.find("x"), 3);
    EXPECT_EQ(table.find("x_1"), 4);
    EXPECT_EQ(table.find("x_"), -1);
    EXPECT_EQ(table.find(""), -1);
}

TEST(NameTableTest, KeepsEveryNameThroughGrowth) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("var_" + std::to_string(i));
    for (bool reserved : {false, true}) {
        NameTable table;
        if (reserved) table.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(table.insert(names[i], static_cast<int>(i)));
        for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(table.find(names[i]), static_cast<int>(i));
        EXPECT_EQ(table.find("var_5000"), -1);
    }
}

}  // namespace

/*
 * Checks that HubPath::resolve joins only plain relative names under the folder, and refuses
 * escapes, empty or dot parts, and control characters.
 */
#include "engine/Shared/Download/HubPath.hpp"

#include <gtest/gtest.h>

using tessaro::HubPath;

TEST(HubPathTest, OnlyPlainRelativePathsInsideTheFolder) {
    const std::filesystem::path folder = "/models/repo";
    EXPECT_EQ(HubPath::resolve(folder, "Encoder.mlmodelc/weights/weight.bin"),
              std::filesystem::path("/models/repo/Encoder.mlmodelc/weights/weight.bin"));
    // A name that merely starts with two dots is an ordinary name, not a parent reference.
    EXPECT_EQ(HubPath::resolve(folder, "..data"), std::filesystem::path("/models/repo/..data"));
    // The split literal keeps b out of the hex escape, and the length-3 constructor keeps the NUL
    // that a plain literal would stop at.
    const std::string refused[] = {"",         "/etc/passwd", "../outside", "a/../../b", "a/./b",
                                   "a//b",     "a/",          "..",         ".",         std::string("a\0b", 3),
                                   "a\nb",    "a\x7f" "b", "\x7f",      "a\tb",       "a\x1f"};
    for (const auto& name : refused) EXPECT_FALSE(HubPath::resolve(folder, name)) << name;
}

#include "platform/foundation/UnreadableFile.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::foundation::UnreadableFile;

TEST(UnreadableFileTest, SetAsideKeepsEveryEarlierCopy) {
    testsupport::TemporaryFolder folder;
    const auto file = folder / "store.json";
    for (const char* content : {"first", "second", "third"}) {
        folder.write("store.json", content);
        EXPECT_TRUE(UnreadableFile::setAside(file));
    }
    EXPECT_FALSE(fs::exists(file));
    std::vector<std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_TRUE(entry.path().filename().string().starts_with("store.json.unreadable-"));
        std::ifstream in(entry.path());
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(UnreadableFileTest, AMissingFileNeedsNoSettingAside) {
    testsupport::TemporaryFolder folder;
    EXPECT_TRUE(UnreadableFile::setAside(folder / "absent.json"));
}

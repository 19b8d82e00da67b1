#include "platform/foundation/Environment.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Uuid.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform::foundation;

namespace {

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

}  // namespace

TEST(EnvironmentTest, ScopedOverridesNestAndRestore) {
    {
        ScopedEnvironment outer("QUENLY_TEST_VARIABLE", "outer");
        EXPECT_EQ(Environment::get("QUENLY_TEST_VARIABLE"), "outer");
        {
            ScopedEnvironment inner("QUENLY_TEST_VARIABLE", std::nullopt);
            EXPECT_EQ(Environment::get("QUENLY_TEST_VARIABLE"), std::nullopt);
        }
        EXPECT_EQ(Environment::get("QUENLY_TEST_VARIABLE"), "outer");
    }
    EXPECT_EQ(Environment::get("QUENLY_TEST_VARIABLE"), std::nullopt);
}

TEST(UuidTest, TextIsUpperCaseCanonicalAndRoundTrips) {
    const auto id = Uuid::random();
    const auto text = id.string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');  // version 4
    EXPECT_EQ(Uuid::parse(text), id);
    EXPECT_EQ(Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e")->string(),
              "0F8FAD5B-D9CB-469F-A165-70867728950E");
}

TEST(UuidTest, MalformedTextIsRejected) {
    for (const char* text : {"", "0F8FAD5B-D9CB-469F-A165-70867728950", "0F8FAD5BXD9CB-469F-A165-70867728950E",
                             "0F8FAD5B-D9CB-469F-A165-70867728950G", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"}) {
        EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
    }
}

TEST(PathsTest, XdgFoldersFollowTheEnvironment) {
    ScopedEnvironment home("HOME", "/home/someone");
    {
        ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(Paths::dataHome(), fs::path("/home/someone/.local/share"));
    }
    {
        ScopedEnvironment data("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(Paths::dataHome(), fs::path("/home/someone/.local/share"));
    }
    ScopedEnvironment data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(Paths::dataHome(), fs::path("/data"));
}

TEST(PathsTest, CacheHomeFollowsTheEnvironment) {
    ScopedEnvironment home("HOME", "/home/someone");
    {
        ScopedEnvironment cache("XDG_CACHE_HOME", std::nullopt);
        EXPECT_EQ(Paths::cacheHome(), fs::path("/home/someone/.cache"));
    }
    {
        ScopedEnvironment cache("XDG_CACHE_HOME", "relative/ignored");
        EXPECT_EQ(Paths::cacheHome(), fs::path("/home/someone/.cache"));
    }
    ScopedEnvironment cache("XDG_CACHE_HOME", "/var/cache/someone");
    EXPECT_EQ(Paths::cacheHome(), fs::path("/var/cache/someone"));
}

TEST(PathsTest, TemporaryFolderPrefersRuntimeThenTmpdir) {
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnvironment tmpdir("TMPDIR", std::nullopt);
    EXPECT_EQ(Paths::userTemporaryDirectory(), fs::path("/tmp"));
    {
        ScopedEnvironment t("TMPDIR", "/var/tmp");
        EXPECT_EQ(Paths::userTemporaryDirectory(), fs::path("/var/tmp"));
        ScopedEnvironment r("XDG_RUNTIME_DIR", "/run/user/0");
        EXPECT_EQ(Paths::userTemporaryDirectory(), fs::path("/run/user/0"));
    }
}

TEST(FileSystemTest, AtomicWriteCreatesPrivateFileAndReplacesContents) {
    const testsupport::TemporaryFolder temporary;
    const auto& root = temporary.path();
    const auto folder = root / "a" / "b";
    FileSystem::createPrivateDirectories(folder);
    EXPECT_EQ(modeOf(root / "a"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);

    const auto file = folder / "data.json";
    FileSystem::writeFileAtomically(file, "first");
    FileSystem::writeFileAtomically(file, "second");
    EXPECT_EQ(FileSystem::readFile(file), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

TEST(FileSystemTest, FailuresThrowAndLeaveNoTemporaryFile) {
    const testsupport::TemporaryFolder temporary;
    const auto& root = temporary.path();
    FileSystem::writeFileAtomically(root / "plain", "x");
    EXPECT_THROW(FileSystem::createPrivateDirectories(root / "plain" / "sub"), std::system_error);
    // A folder standing where the file should go cannot be replaced by rename.
    fs::create_directory(root / "folder");
    EXPECT_THROW(FileSystem::writeFileAtomically(root / "folder", "x"), std::system_error);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator{}), 2);
    EXPECT_THROW(FileSystem::readFile(root / "missing"), std::system_error);
}

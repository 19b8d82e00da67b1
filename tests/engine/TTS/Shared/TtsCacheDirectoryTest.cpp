/*
 * Checks TtsCacheDirectory::ensure against a temporary home or cache root. It resolves tessaro
 * under XDG_CACHE_HOME or, when that is unset, under HOME/.cache, and creates missing folders with
 * mode 0700. It keeps an existing folder and its mode, fails on a file at the path, and tolerates
 * concurrent callers.
 */
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"

#include "platform/foundation/Environment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

using platform::foundation::ScopedEnvironment;
namespace fs = std::filesystem;

namespace {

// Returns 0 when stat fails, so a missing path never matches an expected mode; the mask keeps the
// permission, setuid, setgid and sticky bits.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777u;
}

}  // namespace

TEST(TtsCacheDirectoryTest, DefaultsToTheHomeCacheAndCreatesMissingParents) {
    testsupport::TemporaryFolder home;
    ScopedEnvironment homeVariable("HOME", home.path().string());
    ScopedEnvironment cacheVariable("XDG_CACHE_HOME", std::nullopt);
    const auto folder = tessaro::TtsCacheDirectory::ensure();
    EXPECT_EQ(folder, home / ".cache" / "tessaro");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
    // The created parent .cache gets 0700 too, not only the final folder.
    EXPECT_EQ(modeOf(home / ".cache"), 0700u);
}

TEST(TtsCacheDirectoryTest, FollowsTheCacheVariableAndLeavesAnExistingFolderAlone) {
    testsupport::TemporaryFolder root;
    ScopedEnvironment cacheVariable("XDG_CACHE_HOME", (root / "cache").string());
    const auto existing = root / "cache" / "tessaro";
    root.write("cache/tessaro/Models/kept.bin", "x");
    // The 0755 set here must survive ensure, showing that an existing folder is not given new
    // permissions.
    fs::permissions(existing, fs::perms(0755));
    EXPECT_EQ(tessaro::TtsCacheDirectory::ensure(), existing);
    EXPECT_EQ(modeOf(existing), 0755u);
    EXPECT_TRUE(fs::exists(existing / "Models" / "kept.bin"));
}

TEST(TtsCacheDirectoryTest, AFileAtThePathIsNotADirectory) {
    testsupport::TemporaryFolder root;
    ScopedEnvironment cacheVariable("XDG_CACHE_HOME", root.path().string());
    root.write("tessaro", "not a folder");
    try {
        tessaro::TtsCacheDirectory::ensure();
        FAIL() << "a file at the cache path was taken for the folder";
    } catch (const std::system_error& error) {
        // The failure surfaces as std::system_error whose code equals ENOTDIR.
        EXPECT_EQ(error.code(), std::error_code(ENOTDIR, std::generic_category()));
    }
}

TEST(TtsCacheDirectoryTest, ConcurrentCallsAllSucceed) {
    testsupport::TemporaryFolder root;
    ScopedEnvironment cacheVariable("XDG_CACHE_HOME", (root / "a" / "b" / "c").string());
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    // Eight threads race to create the three missing parents and the folder. A thrown exception is
    // swallowed and simply not counted, so all eight must return the expected path.
    for (int thread = 0; thread < 8; ++thread) {
        threads.emplace_back([&] {
            try {
                if (tessaro::TtsCacheDirectory::ensure() == root / "a" / "b" / "c" / "tessaro") ++succeeded;
            } catch (const std::exception&) {
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), 8);
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c" / "tessaro"));
}

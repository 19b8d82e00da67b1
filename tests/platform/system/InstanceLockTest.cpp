/*
 * Tests InstanceLock::acquire, which creates the lock's folder and file with owner-only
 * permissions and returns a holder. It returns nullptr while another holder keeps the lock. It
 * throws std::system_error when the folder cannot be made.
 */
#include "platform/system/InstanceLock.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <system_error>

using platform::system::InstanceLock;

TEST(InstanceLockTest, MakesThePrivateFolderAndFileAndHoldsTheLockUntilReleased) {
    testsupport::TemporaryFolder folder;
    const auto file = folder / "data" / "Quenly" / "quenly.lock";
    auto first = InstanceLock::acquire(file);
    ASSERT_NE(first, nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits, leaving only permissions to compare.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second holder (a second open file, as another process would have) is refused.
    EXPECT_EQ(InstanceLock::acquire(file), nullptr);
    // Releasing the holder frees the lock for the next acquire.
    first.reset();
    EXPECT_NE(InstanceLock::acquire(file), nullptr);
}

TEST(InstanceLockTest, AFolderThatCannotBeMadeThrows) {
    testsupport::TemporaryFolder folder;
    folder.write("data", "a file where the folder should be");
    EXPECT_THROW(InstanceLock::acquire(folder / "data" / "Quenly" / "quenly.lock"), std::system_error);
}

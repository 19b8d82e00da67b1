/*
 * Tests FreeSpace::availableBytes against statvfs on the same path, and its error for a missing
 * path. It also tests cappedProduct, which multiplies a block count by a block size and saturates
 * at the largest int64_t instead of wrapping.
 */
#include "platform/foundation/FreeSpace.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <limits>
#include <system_error>

using platform::foundation::FreeSpace;

TEST(FreeSpaceTest, ReportsAvailableBlocksOfTheFileSystem) {
    testsupport::TemporaryFolder folder;
    struct statvfs info {};
    ASSERT_EQ(statvfs(folder.path().c_str(), &info), 0);
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
    const auto expected = static_cast<std::int64_t>(info.f_bavail * info.f_frsize);
    // Other programs write meanwhile; the reading only has to be of the same file system.
    EXPECT_NEAR(static_cast<double>(FreeSpace::availableBytes(folder.path())), static_cast<double>(expected), 256e6);
    // A path naming a file, not a folder, also gives a reading.
    EXPECT_GE(FreeSpace::availableBytes(folder.write("file", "x")), 0);
}

TEST(FreeSpaceTest, MissingPathThrowsNamingIt) {
    testsupport::TemporaryFolder folder;
    try {
        FreeSpace::availableBytes(folder / "missing");
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos);
    }
}

TEST(FreeSpaceTest, ProductBeyondSixtyThreeBitsIsCapped) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::uint64_t blocks, size;
        std::int64_t expected;
    };
    const Case cases[] = {
        {0, 4096, 0},
        {10, 0, 0},
        {1'000'000, 4096, 4'096'000'000},
        {static_cast<std::uint64_t>(largest), 1, largest},
        {static_cast<std::uint64_t>(largest) / 2 + 1, 2, largest},
        {std::numeric_limits<std::uint64_t>::max(), 4096, largest},
        {std::uint64_t{1} << 40, std::uint64_t{1} << 40, largest},
    };
    for (const auto& c : cases) EXPECT_EQ(FreeSpace::cappedProduct(c.blocks, c.size), c.expected) << c.blocks;
}

/*
 * Tests PartialFileReader::open and its reads on a regular file, on paths where no regular file
 * stands, and on symbolic links. Each test works in a fresh temporary folder named by a random
 * UUID, which TearDown removes.
 */
#include "engine/Shared/Download/PartialFileReader.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Uuid.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using platform::crypto::Digest;
using tessaro::PartialFileReader;

namespace {

class PartialFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random UUID keeps parallel or repeated runs from sharing a folder.
        folder = fs::path(::testing::TempDir()) / ("reader-" + platform::foundation::Uuid::random().string());
        fs::create_directories(folder);
        file = folder / "file.partial";
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    fs::path file;
};

}  // namespace

TEST_F(PartialFileReaderTest, ReadsARegularFile) {
    platform::foundation::FileSystem::writeFileAtomically(file, "0123456789");
    const auto reader = PartialFileReader::open(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), 10);
    EXPECT_EQ(reader->head(4), "0123");
    // Asking for more bytes than the file holds returns the whole file.
    EXPECT_EQ(reader->head(512), "0123456789");
    Digest::Hasher hasher(Digest::Hasher::Algorithm::sha256);
    reader->hashPrefix(hasher, 6);
    EXPECT_EQ(hasher.finish(), Digest::sha256("012345"));
    Digest::Hasher past(Digest::Hasher::Algorithm::sha256);
    // Hashing 11 bytes of a 10-byte file throws instead of hashing a shorter prefix.
    EXPECT_THROW(reader->hashPrefix(past, 11), std::system_error);
}

TEST_F(PartialFileReaderTest, NothingToReadWhereNoRegularFileStands) {
    // A missing path, a directory and a FIFO all give an empty result rather than an error.
    EXPECT_FALSE(PartialFileReader::open(file));
    fs::create_directory(file);
    EXPECT_FALSE(PartialFileReader::open(file));
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(PartialFileReader::open(file));  // without a writer, and without waiting for one
}

TEST_F(PartialFileReaderTest, ALinkIsRefusedWhereverItPoints) {
    platform::foundation::FileSystem::writeFileAtomically(folder / "target", "0123");
    for (const fs::path& target : {folder / "target", folder / "missing"}) {
        SCOPED_TRACE(target.string());
        // A link is refused with too_many_symbolic_link_levels whether its target exists or not.
        fs::create_symlink(target, file);
        try {
            PartialFileReader::open(file);
            ADD_FAILURE() << "the link was opened";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
        }
        fs::remove(file);
    }
}

/*
 * Tests PartialFileWriter, which takes an open descriptor and a path used in error messages,
 * appends chunks and reports the first failure through finish(). openAppending seeds the file with
 * "held " and opens it with O_APPEND, so every case checks that new bytes land after what the file
 * already held. Further cases cover a device that rejects every write and a writer destroyed
 * without finish().
 */
#include "engine/Shared/Download/PartialFileWriter.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Uuid.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using tessaro::PartialFileWriter;

namespace {

class PartialFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(::testing::TempDir()) / ("writer-" + platform::foundation::Uuid::random().string());
        fs::create_directories(folder);
        file = folder / "file.partial";
    }
    void TearDown() override { fs::remove_all(folder); }

    int openAppending(const std::string& start) {
        platform::foundation::FileSystem::writeFileAtomically(file, start);
        // O_APPEND places every write at the end of the seeded text.
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return fd;
    }

    fs::path folder;
    fs::path file;
};

}  // namespace

TEST_F(PartialFileWriterTest, WritesEveryByteInOrderAfterWhatTheFileHeld) {
    std::string bytes(3 * (1 << 20) + 5, '\0');
    // Byte values depend on both i and i / 4099, so a chunk written twice, dropped or out of place
    // changes the file contents.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 4099);
    struct Case {
        std::string name;
        std::size_t length;
        std::size_t chunk;
    };
    // Covers zero bytes, chunks smaller than the data, a chunk size that does not divide the 3 MiB
    // + 5 length, and everything in one call.
    const std::vector<Case> cases{
        {"nothing", 0, 1},
        {"small chunks", 1000, 7},
        {"odd chunks", bytes.size(), 524'287},
        {"one huge chunk", bytes.size(), bytes.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PartialFileWriter writer(openAppending("held "), file);
        for (std::size_t offset = 0; offset < c.length; offset += c.chunk) {
            // The last chunk is shortened to what remains, for example 1000 bytes in chunks of 7
            // end with a 6-byte chunk.
            ASSERT_TRUE(writer.append(std::string_view(bytes).substr(offset, std::min(c.chunk, c.length - offset))));
        }
        // A null exception pointer means every append reached the file.
        EXPECT_EQ(writer.finish(), nullptr);
        EXPECT_TRUE(platform::foundation::FileSystem::readFile(file) == "held " + bytes.substr(0, c.length));
    }
}

TEST_F(PartialFileWriterTest, AWriteFailureIsReportedAndStopsFurtherWrites) {
    // Every write to /dev/full fails with ENOSPC, which gives a failure without filling a real
    // disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << "/dev/full is needed to make writes fail";
    PartialFileWriter writer(full, "/dev/full");
    EXPECT_FALSE(writer.append("tail"));
    // After the first failure, later appends keep returning false, whatever their size.
    EXPECT_FALSE(writer.append(std::string(1 << 20, 'z')));
    const auto error = writer.finish();
    ASSERT_NE(error, nullptr);
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code(), std::errc::no_space_on_device);
        // The message names the path given to the constructor.
        EXPECT_NE(std::string(failure.what()).find("/dev/full"), std::string::npos);
    }
    EXPECT_NE(writer.finish(), nullptr);  // asked again after a cancelled transfer
}

TEST_F(PartialFileWriterTest, AnAbandonedWriterLeavesWhatItWasGivenForResuming) {
    {
        // The writer is destroyed without finish(); the 5 seeded bytes and all 3 MiB appended stay
        // on disk.
        PartialFileWriter writer(openAppending("held "), file);
        ASSERT_TRUE(writer.append(std::string(3 << 20, 'y')));
    }
    EXPECT_EQ(fs::file_size(file), 5 + (3u << 20));
}

/*
 * Tests MappedFile::map on a file with an embedded zero byte, an empty file, and paths that are
 * not regular files. An empty file maps to a null pointer and zero bytes, while a folder, a FIFO
 * and a missing path throw std::system_error.
 */
#include "platform/foundation/MappedFile.hpp"
#include "platform/foundation/FileSystem.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <system_error>

using platform::foundation::FileSystem;
using platform::foundation::MappedFile;
using testsupport::TemporaryFolder;

namespace {

TEST(MappedFile, MapsTheWholeFile) {
    TemporaryFolder folder;
    const auto path = folder.path() / "data.bin";
    // The embedded zero byte shows bytes() uses the file length, not a C-string length.
    FileSystem::writeFileAtomically(path, std::string("ab\0cd", 5));
    const auto mapped = MappedFile::map(path);
    EXPECT_EQ(mapped->bytes(), std::string_view("ab\0cd", 5));
}

TEST(MappedFile, EmptyFileMapsToNothing) {
    TemporaryFolder folder;
    const auto path = folder.path() / "empty.bin";
    FileSystem::writeFileAtomically(path, "");
    const auto mapped = MappedFile::map(path);
    EXPECT_EQ(mapped->byteCount(), 0u);
    EXPECT_EQ(mapped->data(), nullptr);
}

TEST(MappedFile, RefusesWhatIsNotARegularFile) {
    TemporaryFolder folder;
    const auto fifo = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(MappedFile::map(folder.path()), std::system_error);
    EXPECT_THROW(MappedFile::map(fifo), std::system_error);
    EXPECT_THROW(MappedFile::map(folder.path() / "missing"), std::system_error);
}

}  // namespace

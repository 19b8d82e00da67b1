/*
 * Tests the Digest helpers against expected lowercase hex digests, both for strings and for files
 * written to a temporary folder. A file of several megabytes must hash the same as the same bytes
 * in memory. The incremental Hasher is checked too: a copy continues on its own, updateFromFile
 * can hash only a prefix, and a prefix longer than the file throws std::system_error, as does a
 * missing file.
 */
#include "platform/crypto/Digest.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

using platform::crypto::Digest;

namespace {

struct Known {
    std::string data;
    std::string sha256;
    std::string sha1;
};

// Expected SHA-256 and SHA-1 hex strings for the empty string and "abc". The empty case covers a
// zero-length file as well.
const Known cases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
};

}  // namespace

TEST(DigestTest, KnownVectorsOfDataAndFiles) {
    const testsupport::TemporaryFolder folder;
    for (const auto& known : cases) {
        EXPECT_EQ(Digest::sha256(known.data), known.sha256);
        EXPECT_EQ(Digest::sha1(known.data), known.sha1);
        const auto file = folder.write("data", known.data);
        EXPECT_EQ(Digest::sha256OfFile(file), known.sha256);
        EXPECT_EQ(Digest::sha1OfFile(file), known.sha1);
    }
}

TEST(DigestTest, FileLargerThanOneReadMatchesDataDigest) {
    // 3 MiB plus 17 bytes, so a file read must span several chunks and end on a partial one. The
    // bytes follow i × 31 + 7, truncated to char, so they are not all alike.
    std::string bytes(3 * (1 << 20) + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    const testsupport::TemporaryFolder folder;
    const auto file = folder.write("data", bytes);
    EXPECT_EQ(Digest::sha256OfFile(file), Digest::sha256(bytes));
    EXPECT_EQ(Digest::sha1OfFile(file), Digest::sha1(bytes));
}

TEST(DigestTest, MissingFileThrows) {
    EXPECT_THROW(Digest::sha256OfFile("/nonexistent/digest-test"), std::system_error);
}

TEST(DigestTest, HasherFedInPiecesAndFromAFilePrefixMatchesOneShot) {
    const std::string bytes(2 * (1 << 20) + 5, 'q');
    const testsupport::TemporaryFolder folder;
    const auto file = folder.write("data", bytes);

    Digest::Hasher pieces(Digest::Hasher::Algorithm::sha256);
    pieces.update("abc");
    Digest::Hasher copy = pieces;  // continues on its own
    pieces.update(bytes);
    // Hashes only the first 1 << 20 bytes of the file after "abc", which the expected value below
    // mirrors with substr.
    copy.updateFromFile(file, 1 << 20);
    EXPECT_EQ(pieces.finish(), Digest::sha256("abc" + bytes));
    EXPECT_EQ(copy.finish(), Digest::sha256("abc" + bytes.substr(0, 1 << 20)));

    Digest::Hasher sha1(Digest::Hasher::Algorithm::sha1);
    sha1.updateFromFile(file);
    EXPECT_EQ(sha1.finish(), Digest::sha1(bytes));
}

TEST(DigestTest, HasherRefusesAFileShorterThanItsLimit) {
    const testsupport::TemporaryFolder folder;
    const auto file = folder.write("data", "short");
    Digest::Hasher hasher(Digest::Hasher::Algorithm::sha256);
    // Asking for 6 bytes from a 5-byte file throws rather than hashing fewer bytes.
    EXPECT_THROW(hasher.updateFromFile(file, 6), std::system_error);
}

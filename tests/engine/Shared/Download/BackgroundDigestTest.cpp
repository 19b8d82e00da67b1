/*
 * Checks that BackgroundDigest, which starts from a given SHA-256 Hasher and is fed through
 * update, finishes with the same digest as hashing the whole input at once. This must hold for any
 * chunk sizes and when the hasher already holds a prefix. Destroying one without finish must still
 * return.
 */
#include "engine/Shared/Download/BackgroundDigest.hpp"

#include <gtest/gtest.h>

using platform::crypto::Digest;
using tessaro::BackgroundDigest;

TEST(BackgroundDigestTest, MatchesTheOneShotDigestWhateverTheChunking) {
    std::string bytes(5 * (1 << 20) + 333, '\0');
    // The bytes follow i × 7 + 3, so a chunk hashed out of order, twice or not at all changes the
    // digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    struct Case {
        std::string name;
        std::size_t length;
        std::size_t chunk;
    };
    const std::vector<Case> cases{
        {"empty", 0, 1}, {"shorter than a block", 1000, 17}, {"exactly one block", 1 << 20, 4096},
        {"many blocks in odd chunks", bytes.size(), 65'537}, {"one huge chunk", bytes.size(), bytes.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundDigest digest{Digest::Hasher(Digest::Hasher::Algorithm::sha256)};
        for (std::size_t offset = 0; offset < c.length; offset += c.chunk) {
            digest.update(std::string_view(bytes).substr(offset, std::min(c.chunk, c.length - offset)));
        }
        EXPECT_EQ(digest.finish(), Digest::sha256(bytes.substr(0, c.length)));
    }
}

TEST(BackgroundDigestTest, ContinuesAResumedPrefix) {
    Digest::Hasher prefix(Digest::Hasher::Algorithm::sha256);
    prefix.update("resumed ");
    BackgroundDigest digest(prefix);
    digest.update(std::string(3 << 20, 'x'));
    EXPECT_EQ(digest.finish(), Digest::sha256("resumed " + std::string(3 << 20, 'x')));
}

TEST(BackgroundDigestTest, AnAbandonedDigestStopsItsThread) {
    BackgroundDigest digest{Digest::Hasher(Digest::Hasher::Algorithm::sha256)};
    // finish is never called: the destructor alone has to stop the work, or this case does not
    // end.
    digest.update(std::string(9 << 20, 'y'));
}

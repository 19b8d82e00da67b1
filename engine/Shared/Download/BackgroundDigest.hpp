#pragma once

#include "engine/Shared/Download/BlockPipeline.hpp"
#include "platform/crypto/Digest.hpp"

#include <string>
#include <string_view>

namespace tessaro {

// The digest of a byte stream worked out on a thread of its own, so that
// hashing a download overlaps its transfer. A few 1 MiB blocks are in flight
// at most; a feeder that runs ahead waits for the hashing.
class BackgroundDigest {
public:
    // Continues `start`, which may already hold a resumed file's first bytes.
    explicit BackgroundDigest(platform::crypto::Digest::Hasher start);

    // From one thread at a time.
    void update(std::string_view chunk);
    // Lower-case hexadecimal of everything fed so far.
    std::string finish();

private:
    platform::crypto::Digest::Hasher hasher_;
    BlockPipeline blocks_;  // after the hasher: its thread stops before the hasher goes
};

}  // namespace tessaro

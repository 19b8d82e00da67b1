#pragma once

#include "platform/crypto/Digest.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tessaro {

// The digest of a byte stream worked out on a thread of its own, so that
// hashing a download overlaps its transfer. A few 1 MiB blocks are in flight
// at most; a feeder that runs ahead waits for the hashing.
class BackgroundDigest {
public:
    // Continues `start`, which may already hold a resumed file's first bytes.
    explicit BackgroundDigest(platform::crypto::Digest::Hasher start);
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // From one thread at a time.
    void update(std::string_view chunk);
    // Lower-case hexadecimal of everything fed so far.
    std::string finish();

private:
    void hashBlocks();
    void handOver();

    platform::crypto::Digest::Hasher hasher_;
    std::string block_;  // being filled by update
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queued_;
    std::deque<std::string> spare_;  // hashed blocks kept for reuse
    bool hashing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tessaro

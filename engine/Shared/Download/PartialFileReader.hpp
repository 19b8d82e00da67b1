#pragma once

#include "platform/crypto/Digest.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaro {

// Reads what a partial file already holds, never through a symbolic link: a
// link planted in its place must lend neither its target's size nor its
// bytes to a download, just as the transfer never writes through one.
class PartialFileReader {
public:
    // Nothing readable there, or something other than a regular file: none.
    // A symbolic link: throws std::system_error (ELOOP).
    static std::optional<PartialFileReader> open(const std::filesystem::path& file);

    PartialFileReader(PartialFileReader&& other) noexcept;
    PartialFileReader& operator=(PartialFileReader&&) = delete;
    PartialFileReader(const PartialFileReader&) = delete;
    PartialFileReader& operator=(const PartialFileReader&) = delete;
    ~PartialFileReader();

    std::int64_t size() const { return size_; }
    // At most the first `count` bytes.
    std::string head(std::size_t count) const;
    // Feeds the first `count` bytes to `hasher`; throws std::system_error
    // when they cannot be read.
    void hashPrefix(platform::crypto::Digest::Hasher& hasher, std::int64_t count) const;

private:
    PartialFileReader(int handle, std::int64_t size, std::filesystem::path path);
    // Up to `length` bytes at `offset`; fewer only at the end of the file.
    std::size_t readAt(char* into, std::size_t length, std::int64_t offset) const;

    int handle_;
    std::int64_t size_;
    std::filesystem::path path_;
};

}  // namespace tessaro
